// The editor element on the test platform: the geometry it writes into the
// editor, what it paints (order, colours, clips) and the scroll requests it
// carries out. Test fonts advance half the font size per cell: at the
// default size 13 a cell is 6.5 px and a line 20 px.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "app/editor/editor.h"
#include "app/editor/editor_element.h"
#include "app/editor/editor_input.h"
#include "app/config/settings.h"
#include "app/config/theme.h"
#include "ui/test/test_platform.h"

namespace velto::testing {
namespace {

// Every expected x and y below is built from these two sizes and text_left.
constexpr float kCell = 6.5f;
constexpr float kLine = 20;

// A window whose whole content is one editor element.
struct Host {
  // Left empty until open() hands it the editor, so the window can open first and render nothing.
  std::optional<ui::Entity<Editor>> editor;
  ui::AnyElement render(ui::Window&, ui::Context<Host>&) {
    if (!editor) return ui::AnyElement();
    return EditorElement(*editor);
  }
};

class EditorElementTest : public ::testing::Test {
 protected:
  // Opens a window of the given size, sets the Night theme as a global, creates the editor and
  // hands it to the host. It then runs until parked, so a frame is painted and ed().layout is
  // filled for cache() to read.
  void open(std::string_view text, ui::Size size = {800, 600},
            std::optional<std::filesystem::path> path = std::nullopt) {
    ui::WindowOptions options;
    options.bounds = ui::Bounds{{0, 0}, size};
    auto [id, host] = cx.open_window<Host>([](ui::Context<Host>&) { return Host{}; }, options);
    window_id = id;
    host_ = host;
    theme = Theme::build(theme::palette(ThemeName::Night));
    app().set_global(theme);
    editor = app().new_entity<Editor>([&](Editor::Cx& c) {
      return Editor::create(path, text, std::nullopt, 1, nullptr, window(), c);
    });
    host_.update(app(), [&](Host& h, ui::Context<Host>& c) {
      h.editor = editor;
      c.notify();
    });
    cx.run_until_parked();
  }
  ui::App& app() { return cx.app(); }
  ui::Window& window() { return cx.window(window_id); }
  // Changes the editor and notifies it, then redraws through the host, so the scene and the layout
  // cache show the change when this returns.
  template <typename F>
  void with(F&& f) {
    editor.update(app(), [&](Editor& e, Editor::Cx& c) {
      f(e, c);
      c.notify();
    });
    redraw();
  }
  // Notifying the host and running until parked paints a new frame.
  void redraw() {
    host_.update(app(), [](Host&, ui::Context<Host>& c) { c.notify(); });
    cx.run_until_parked();
  }
  const Editor& ed() { return editor.read(app()); }
  const ui::Scene& scene() { return cx.frame(window_id).scene(); }
  // Replaces the selections wholesale; next_id 100 stays clear of the small ids the tests give
  // their selections.
  void select(std::vector<Selection> items) {
    with([&](Editor& e, Editor::Cx&) {
      Selections s;
      s.items = std::move(items);
      s.next_id = 100;
      e.document.set_selections(std::move(s));
    });
  }
  void focus() {
    window().focus(ed().focus_handle);
    redraw();
  }
  const LayoutCache& cache() { return *ed().layout; }
  // The text area's clip reaches 2 px left of text_left and is 2 px wider than the text width. It
  // tells text primitives painted inside it apart from the gutter's numbers.
  ui::Bounds text_clip() {
    const LayoutCache& l = cache();
    return {{l.text_left - 2, l.top}, {l.text_width() + 2, l.height}};
  }
  // The text pieces painted inside the text area: (x, y, text).
  struct Piece {
    float x, y;
    std::string text;
    bool operator==(const Piece&) const = default;
  };
  // Text primitives masked by exactly the text clip, with their origins.
  std::vector<Piece> text_pieces() {
    std::vector<Piece> out;
    ui::Bounds clip = text_clip();
    for (const ui::TextPrimitive* t : scene().texts())
      if (t->mask == clip) out.push_back({t->origin.x, t->origin.y, std::string(t->line.text())});
    return out;
  }
  // Every other text primitive; in these tests those are the line numbers.
  std::vector<Piece> gutter_pieces() {
    std::vector<Piece> out;
    ui::Bounds clip = text_clip();
    for (const ui::TextPrimitive* t : scene().texts())
      if (!(t->mask == clip)) out.push_back({t->origin.x, t->origin.y, std::string(t->line.text())});
    return out;
  }
  // Quads are found by their exact background after the same conversion the element uses, so each
  // theme colour picks out one kind of painted box.
  std::vector<const ui::QuadPrimitive*> quads_of(const Hsla& colour) {
    std::vector<const ui::QuadPrimitive*> out;
    ui::Color c = editor_element::color_of(colour);
    for (const ui::QuadPrimitive* q : scene().quads())
      if (q->background == c) out.push_back(q);
    return out;
  }

  ui::TestAppContext cx;
  ui::WindowId window_id = 0;
  ui::Entity<Host> host_;
  ui::Entity<Editor> editor;
  Theme theme;
};

// Lines "l0" to "l<n-1>" joined by newlines with none after the last, so lines(n) has exactly n
// lines.
std::string lines(size_t n) {
  std::string s;
  for (size_t i = 0; i < n; ++i) s += "l" + std::to_string(i) + (i + 1 < n ? "\n" : "");
  return s;
}

// One digit gives a gutter of 2 × 6.5 + 36 = 49 px, and 600 px of height holds 30 lines of 20 px.
// The number's x is one cell plus 18 px left of the text.
TEST_F(EditorElementTest, AnEmptyDocumentHasOneNumberedLineAndNoScrollbar) {
  open("");
  EXPECT_FLOAT_EQ(cache().gutter_width, 2 * kCell + 36);
  EXPECT_FLOAT_EQ(cache().line_height, kLine);
  EXPECT_EQ(cache().visible_lines, 30u);
  EXPECT_FALSE(cache().overflow);
  std::vector<Piece> gutter = gutter_pieces();
  ASSERT_EQ(gutter.size(), 1u);
  EXPECT_EQ(gutter[0].text, "1");
  EXPECT_FLOAT_EQ(gutter[0].x, cache().text_left - 18 - kCell);
  EXPECT_TRUE(text_pieces().empty());
}

TEST_F(EditorElementTest, TheHundredthLineWidensTheGutterByOneCell) {
  open(lines(99));
  float narrow = cache().text_left;
  with([](Editor& e, Editor::Cx&) { e.document.rope.insert(e.document.rope.len_chars(), "\nx"); });
  EXPECT_FLOAT_EQ(cache().text_left - narrow, kCell);
  EXPECT_FLOAT_EQ(cache().gutter_width, 3 * kCell + 36);
  EXPECT_EQ(text_pieces().front(), (Piece{3 * kCell + 36, 0, "l0"}));
}

TEST_F(EditorElementTest, TabsAndNonAsciiCharsSitOnTheCellGrid) {
  // Tab width 4: b starts at the tab stop; the wide char is shaped alone and
  // takes two cells; a combining mark stays with its letter.
  open("a\tb\n\xe4\xb8\xad" "x\ne\xcc\x81z");
  float left = cache().text_left;
  EXPECT_EQ(text_pieces(), (std::vector<Piece>{{left, 0, "a"},
                                               {left + 4 * kCell, 0, "b"},
                                               {left, kLine, "\xe4\xb8\xad"},
                                               {left + 2 * kCell, kLine, "x"},
                                               {left, 2 * kLine, "e\xcc\x81z"}}));
}

// A run's first field is its length in bytes: "a" (1) + "é" (2) + "中" (3) = 6. Straight and wavy
// underlines differ, so the runs are red, blue "bc", wavy "d" and straight "ef".
TEST_F(EditorElementTest, SegmentsMergeRunsOfEqualStyle) {
  SegmentStyle red{ui::rgb(0xff0000), {}, SegmentStyle::None};
  SegmentStyle blue{ui::rgb(0x0000ff), {}, SegmentStyle::None};
  Segment s;
  for (char32_t c : {U'a', U'\u00e9', U'\u4e2d'}) s.push(c, red);
  ASSERT_EQ(s.runs.size(), 1u);
  EXPECT_EQ(s.runs[0].first, 6u);
  s.push(U'b', blue);
  s.push(U'c', blue);
  EXPECT_EQ(s.runs.back().first, 2u);
  SegmentStyle wavy{ui::rgb(0x0000ff), ui::rgb(0xff0000), SegmentStyle::Wavy};
  SegmentStyle straight = wavy;
  straight.underline = SegmentStyle::Straight;
  s.push(U'd', wavy);
  s.push(U'e', straight);
  s.push(U'f', straight);
  EXPECT_EQ(s.runs.size(), 4u);
  EXPECT_EQ(s.text, "a\u00e9\u4e2d" "bcdef");
  // The underline colour does not count without an underline.
  SegmentStyle plain_a{ui::rgb(0x0000ff), ui::rgb(0x111111), SegmentStyle::None};
  SegmentStyle plain_b{ui::rgb(0x0000ff), ui::rgb(0x222222), SegmentStyle::None};
  EXPECT_EQ(plain_a, plain_b);
}

// Offsets: b = 1, the first newline = 3, g = 8, so 1..9 ends after g. A line whose break is
// selected gets one extra cell: "bc" plus the break is 3 cells, "de" plus the break 3, and "fg" 2.
TEST_F(EditorElementTest, ASelectionOverThreeLinesDrawsThreeRectangles) {
  open("abc\nde\nfghij");
  select({Selection{std::nullopt, 1, 9, 0}});  // b .. g
  float left = cache().text_left;
  std::vector<const ui::QuadPrimitive*> q = quads_of(theme.selection);
  ASSERT_EQ(q.size(), 3u);
  EXPECT_EQ(q[0]->bounds, (ui::Bounds{{left + kCell, 0}, {3 * kCell, kLine}}));  // one cell past "c"
  EXPECT_EQ(q[1]->bounds, (ui::Bounds{{left, kLine}, {3 * kCell, kLine}}));
  EXPECT_EQ(q[2]->bounds, (ui::Bounds{{left, 2 * kLine}, {2 * kCell, kLine}}));
  EXPECT_TRUE(quads_of(theme.line_highlight).empty()) << "no caret line without an empty selection";
}

TEST_F(EditorElementTest, RangesClipAtTheTextAreaAndEndAtALineStartAddsNothing) {
  open("0123456789\nabc");
  with([](Editor& e, Editor::Cx&) { e.scroll_x = 5 * kCell; });
  select({Selection{std::nullopt, 1, 11, 0}});
  std::vector<const ui::QuadPrimitive*> q = quads_of(theme.selection);
  ASSERT_EQ(q.size(), 1u) << "the range ends at the start of line 1";
  EXPECT_FLOAT_EQ(q[0]->bounds.origin.x, cache().text_left - 2);
  EXPECT_FLOAT_EQ(q[0]->bounds.origin.x + q[0]->bounds.size.width, cache().text_left + 6 * kCell);
}

TEST_F(EditorElementTest, PaintOrderAndClips) {
  open("find me\nfind\nx");
  focus();
  with([&](Editor& e, Editor::Cx&) {
    e.find_bar.emplace();
    e.find_bar->matches = {{0, 4}, {8, 12}};
    e.find_bar->current = 1;
    Selections s;
    s.items = {Selection{std::nullopt, 2, 6, 0}, Selection::cursor(14, 1)};
    s.next_id = 2;
    e.document.set_selections(std::move(s));
    e.find_bar->cache_key = FindCacheKey{e.document.revision, e.document.marked};
  });
  // Backgrounds: caret line, matches, selection; then the text and carets
  // under the text clip; then numbers and no scrollbar.
  std::vector<std::string> order;
  ui::Color caret_line = editor_element::color_of(theme.line_highlight);
  ui::Color match = editor_element::color_of(theme.match_highlight);
  Hsla half = theme.accent;
  half.a *= 0.5f;
  ui::Color current = editor_element::color_of(half);
  ui::Color selection = editor_element::color_of(theme.selection);
  ui::Color caret = editor_element::color_of(theme.cursor);
  ui::Bounds clip = text_clip();
  for (const ui::Primitive& p : scene().primitives()) {
    if (auto* q = std::get_if<ui::QuadPrimitive>(&p)) {
      if (q->background == caret_line) order.push_back("caret-line");
      else if (q->background == match) order.push_back("match");
      else if (q->background == current) order.push_back("current");
      else if (q->background == selection) order.push_back("selection");
      else if (q->background == caret) order.push_back(q->mask == clip ? "caret(clipped)" : "caret");
    } else if (auto* t = std::get_if<ui::TextPrimitive>(&p)) {
      std::string label = t->mask == clip ? "text" : "number";
      // Neighbouring text primitives of the same kind merge into one label, so the list shows
      // painting layers rather than lines.
      if (order.empty() || order.back() != label) order.push_back(label);
    }
  }
  // Both selections paint a caret, and both carets are under the text clip; only the empty one's
  // line gets the caret-line background.
  EXPECT_EQ(order, (std::vector<std::string>{"caret-line", "match", "current", "selection", "text",
                                             "caret(clipped)", "caret(clipped)", "number"}));
}

// Matches boxed at their display columns on a line with a tab and a wide
// character, counted on from one match to the next; none past the right
// edge of the text area, except the next-line part of a match that runs
// over the line break; then the same with the text scrolled sideways.
TEST_F(EditorElementTest, FindMatchesAlongOneLineAreBoxedAtTheirColumns) {
  // Columns: tab 0-3, "ab" 4-5, 中 6-7, "ab" 8-9, dashes 10-209, "ab" 210-211.
  open("\tab\xE4\xB8\xAD" "ab" + std::string(200, '-') + "ab\nab");
  // The tab fills columns 0-3 and 中 is two cells wide, so char 6 (the first dash) sits at column
  // 10 and each later char is 4 columns right of its offset: match 100..102 is at columns 104-106.
  const float left = cache().text_left;
  auto boxes = [&] {
    std::vector<std::pair<float, float>> out;
    for (const ui::QuadPrimitive* q : quads_of(theme.match_highlight))
      out.push_back({q->bounds.origin.x, q->bounds.origin.x + q->bounds.size.width});
    return out;
  };
  auto x = [&](float column) { return left + column * kCell; };
  with([&](Editor& e, Editor::Cx&) {
    e.find_bar.emplace();
    e.find_bar->matches = {{1, 3}, {4, 6}, {100, 102}, {150, 152}, {206, 211}};
    e.find_bar->cache_key = FindCacheKey{e.document.revision, e.document.marked};
  });
  // The text area ends between columns 106 and 154, which decides which boxes are drawn.
  ASSERT_LT(x(106), left + cache().text_width());
  ASSERT_GT(x(154), left + cache().text_width());
  using Boxes = std::vector<std::pair<float, float>>;
  EXPECT_EQ(boxes(), (Boxes{{x(4), x(6)}, {x(8), x(10)}, {x(104), x(106)}, {x(0), x(2)}}));

  // Scrolling 100 cells brings columns 154 and 210 into view. The line-0 part of the last match
  // now spans 3 cells, "ab" plus the break, and its line-1 part at column 0 falls left of the text
  // area and is not drawn.
  const float scroll = 100 * kCell;
  with([&](Editor& e, Editor::Cx&) { e.scroll_x = scroll; });
  EXPECT_EQ(boxes(), (Boxes{{x(104) - scroll, x(106) - scroll},
                            {x(154) - scroll, x(156) - scroll},
                            {x(210) - scroll, x(213) - scroll}}));
}

TEST_F(EditorElementTest, CaretsOnlyWhileFocused) {
  open("abc\ndef");
  select({Selection::cursor(5)});
  EXPECT_TRUE(quads_of(theme.cursor).empty());
  EXPECT_EQ(quads_of(theme.line_highlight).size(), 1u);
  focus();
  std::vector<const ui::QuadPrimitive*> carets = quads_of(theme.cursor);
  ASSERT_EQ(carets.size(), 1u);
  EXPECT_EQ(carets[0]->bounds, (ui::Bounds{{cache().text_left + kCell, kLine}, {2, kLine}}));
  // The current line number takes the text colour.
  ui::Color text = editor_element::color_of(theme.text);
  size_t current = 0;
  for (const ui::TextPrimitive* t : scene().texts())
    if (t->line.runs().size() == 1 && t->line.runs()[0].color == text && t->line.text() == "2") ++current;
  EXPECT_EQ(current, 1u);
}

TEST_F(EditorElementTest, DiagnosticsUnderlineByTheMostSevereAndHintsOnlyMark) {
  open("abcd\nefgh");
  with([](Editor& e, Editor::Cx&) {
    e.document.set_diagnostics({{"w", {}, 0, 2, Severity::Warning},
                                {"e", {}, 1, 2, Severity::Error},
                                {"h", {}, 3, 4, Severity::Hint},
                                {"empty", {}, 6, 6, Severity::Information}});
  });
  std::vector<std::pair<std::string, ui::Color>> underlined;
  for (const ui::TextPrimitive* t : scene().texts())
    for (const ui::ShapedRun& r : t->line.runs())
      if (r.underline) {
        EXPECT_TRUE(r.underline->wavy);
        underlined.emplace_back(std::string(t->line.text().substr(r.start, r.end - r.start)), *r.underline->color);
      }
  ui::Color warning = editor_element::color_of(theme.warning), error = editor_element::color_of(theme.error),
            info = editor_element::color_of(theme.accent);
  EXPECT_EQ(underlined, (std::vector<std::pair<std::string, ui::Color>>{{"a", warning}, {"b", error}, {"f", info}}));
}

// Marking range 1..2 with the text "xy" splits the first line into two runs, the second one
// underlined.
TEST_F(EditorElementTest, MarkedTextIsUnderlinedStraightInTheTextColour) {
  open("ab");
  with([](Editor& e, Editor::Cx&) { e.document.set_marked(CharRange{1, 2}, "xy", std::nullopt); });
  const ui::TextPrimitive* t = scene().texts().front();
  ASSERT_EQ(t->line.runs().size(), 2u);
  ASSERT_TRUE(t->line.runs()[1].underline);
  EXPECT_FALSE(t->line.runs()[1].underline->wavy);
  EXPECT_EQ(*t->line.runs()[1].underline->color, editor_element::color_of(theme.foreground));
}

// 1500 one-char hints, one every 6 chars across 2000 lines, each add a text_muted marker quad up
// to the cap of 1000. The thumb is text_muted at 0.35 of its alpha, raised to the 24 px minimum,
// and sits 2 px into the 10 px track at the window's right edge.
TEST_F(EditorElementTest, TheScrollbarMarksAtMostAThousandDiagnostics) {
  open(lines(2000));
  with([](Editor& e, Editor::Cx&) {
    std::vector<Diagnostic> many;
    for (size_t i = 0; i < 1500; ++i) many.push_back({"m", {}, i * 6, i * 6 + 1, Severity::Hint});
    e.document.set_diagnostics(std::move(many));
  });
  EXPECT_TRUE(cache().overflow);
  EXPECT_EQ(quads_of(theme.text_muted).size(), 1000u);
  Hsla thumb_colour = theme.text_muted;
  thumb_colour.a *= 0.35f;
  std::vector<const ui::QuadPrimitive*> thumb = quads_of(thumb_colour);
  ASSERT_EQ(thumb.size(), 1u);
  EXPECT_FLOAT_EQ(thumb[0]->bounds.size.height, 24) << "raised to the minimum";
  EXPECT_FLOAT_EQ(thumb[0]->bounds.origin.x, 800 - 10 + 2);
  EXPECT_EQ(thumb[0]->radii, ui::Corners::all(3));
}

TEST_F(EditorElementTest, ScrollRequestsCentreAndKeepInView) {
  open(lines(100));  // 30 whole lines visible
  with([](Editor& e, Editor::Cx&) { e.autoscroll = Autoscroll::center(e.document.rope.line_to_char(50)); });
  EXPECT_FLOAT_EQ(ed().scroll_top, 40) << "a third of the view above the line";
  with([](Editor& e, Editor::Cx&) { e.autoscroll = Autoscroll::center(e.document.rope.line_to_char(45)); });
  EXPECT_FLOAT_EQ(ed().scroll_top, 40) << "already on screen: only keep-in-view";
  select({Selection::cursor(0)});
  with([](Editor& e, Editor::Cx&) {
    e.document.set_selections(Selections::single(Selection::cursor(e.document.rope.line_to_char(80))));
    e.autoscroll = Autoscroll{Autoscroll::KeepInView, 0};
  });
  EXPECT_FLOAT_EQ(ed().scroll_top, 81 - 30 + 2);
  // scroll_top 500 is clamped to 99, so the last line stays at the top and only its number is
  // painted; a negative value is clamped to 0.
  with([](Editor& e, Editor::Cx&) { e.scroll_top = 500; });
  EXPECT_FLOAT_EQ(ed().scroll_top, 99) << "pulled back to the last line";
  EXPECT_EQ(gutter_pieces().size(), 1u);
  with([](Editor& e, Editor::Cx&) { e.scroll_top = -3; });
  EXPECT_FLOAT_EQ(ed().scroll_top, 0);
}

// For the caret at column 200, scroll_x leaves it four cells in from the right edge of the text
// area; moving the caret to column 2 scrolls back to 0.
TEST_F(EditorElementTest, KeepInViewScrollsHorizontallyByFourCells) {
  open(std::string(300, 'x'), {400, 200});
  float width = cache().text_width();
  with([](Editor& e, Editor::Cx&) {
    e.document.set_selections(Selections::single(Selection::cursor(200)));
    e.autoscroll = Autoscroll{Autoscroll::KeepInView, 0};
  });
  EXPECT_FLOAT_EQ(ed().scroll_x, 200 * kCell - width + 4 * kCell);
  with([](Editor& e, Editor::Cx&) {
    e.document.set_selections(Selections::single(Selection::cursor(2)));
    e.autoscroll = Autoscroll{Autoscroll::KeepInView, 0};
  });
  EXPECT_FLOAT_EQ(ed().scroll_x, 0);
}

// Answers every advance with the given value.
struct FixedAdvance final : ui::TextSystem {
  // advance returns this value for every char, so the fallback and the cache can be driven
  // directly.
  std::optional<float> value;
  explicit FixedAdvance(std::optional<float> v) : value(v) {}
  ui::FontId resolve_font(const ui::Font&) override { return 0; }
  std::optional<float> advance(ui::FontId, float, char32_t) override { return value; }
  ui::FontMetrics metrics(ui::FontId, float) override { return {}; }
};

// A missing, NaN, infinite, zero or negative advance falls back to 0.6 × 20 = 12. CellWidth is
// reset before each try so that no cached width answers.
TEST_F(EditorElementTest, AFailedMeasureFallsBackToSixTenthsOfTheSize) {
  open("x");
  for (std::optional<float> advance : {std::optional<float>(), std::optional<float>(NAN),
                                       std::optional<float>(INFINITY), std::optional<float>(0.0f),
                                       std::optional<float>(-3.0f)}) {
    app().set_global(CellWidth{});
    FixedAdvance ts(advance);
    EXPECT_FLOAT_EQ(editor_element::cell_width(app(), ts, SharedString::literal("Mono"), 20), 12);
  }
  // The width for "Mono" at 20 is cached, so 7 is ignored there; any other size or family is
  // measured again.
  FixedAdvance seven(7.0f);
  EXPECT_FLOAT_EQ(editor_element::cell_width(app(), seven, SharedString::literal("Mono"), 20), 12)
      << "cached for the same family and size";
  EXPECT_FLOAT_EQ(editor_element::cell_width(app(), seven, SharedString::literal("Mono"), 21), 7);
  EXPECT_FLOAT_EQ(editor_element::cell_width(app(), seven, SharedString::literal("Other"), 21), 7);
}

// ---- platform text input

class EditorInput : public EditorElementTest {
 protected:
  // Records a failure without stopping the test when the window has no handler.
  ui::InputHandler& handler() {
    ui::InputHandler* h = window().input_handler();
    EXPECT_TRUE(h) << "the focused editor registers its input handler";
    return *h;
  }
  std::string text() { return ed().document.rope.to_string(); }
  size_t edits = 0;
  ui::Subscription counting;
  // Counts the editor's Edited events from this call on.
  void count_edits() {
    counting = app().subscribe<EditorEvent>(editor, [this](ui::Entity<Editor>, const EditorEvent& e, ui::App&) {
      if (e.is<EditorEvent::Edited>()) ++edits;
    });
  }
};

// "😀" takes two UTF-16 units at 1..3. Offset 2 falls inside it and rounds down to char 1, 3 is
// char 2, 99 clamps to the 3 chars, and a reversed 3..0 becomes chars 0..2. chars_within counts a
// UTF-8 string the same way.
TEST_F(EditorInput, Utf16OffsetsRoundDownInsideSurrogatePairs) {
  Rope rope("a\xf0\x9f\x98\x80" "b");  // UTF-16 length 4
  struct Case {
    size_t start, end;
    CharRange chars;
  };
  for (const Case& c : std::vector<Case>{{2, 2, {1, 1}}, {3, 3, {2, 2}}, {99, 99, {3, 3}}, {3, 0, {0, 2}}})
    EXPECT_EQ(editor_input::chars_from_utf16(rope, c.start, c.end), c.chars) << c.start << ".." << c.end;
  // Within a new composition text: whole chars before the offset.
  EXPECT_EQ(editor_input::chars_within("a\xf0\x9f\x98\x80" "b", 2), 1u);
  EXPECT_EQ(editor_input::chars_within("a\xf0\x9f\x98\x80" "b", 3), 2u);
  EXPECT_EQ(editor_input::chars_within("ab", 99), 2u);
}

TEST_F(EditorInput, QueriesAnswerInUtf16) {
  open("abcd");
  focus();
  // A reversed range is answered in order: {3, 1} gives "bc" and reports 1..3 as the range used.
  auto [got, used] = *handler().text_for_range({3, 1});
  EXPECT_EQ(got, "bc");
  EXPECT_EQ(used, (ui::Utf16Range{1, 3}));
  select({Selection{std::nullopt, 3, 1, 0}});
  ui::Utf16Selection sel = *handler().selected_text_range();
  EXPECT_EQ(sel.range, (ui::Utf16Range{1, 3}));
  EXPECT_TRUE(sel.reversed);
  EXPECT_FALSE(handler().marked_text_range());
  // Geometry: one cell at the start of the range; below the last line
  // answers the last line, left of the text its start.
  EXPECT_EQ(*handler().bounds_for_range({2, 4}), (ui::Bounds{{cache().text_left + 2 * kCell, 0}, {kCell, kLine}}));
  // A point below the last line answers on the last line, here column 2; a point left of the text
  // answers the line start.
  EXPECT_EQ(handler().character_index_for_point({cache().text_left + 2 * kCell + 1, 500}), 2u);
  EXPECT_EQ(handler().character_index_for_point({1, 5}), 0u);
}

TEST_F(EditorInput, GeometryBeforeTheFirstFrameIsAbsent) {
  open("abc");
  EditorInputHandler h(editor.downgrade(), app());
  // With the layout cleared, the geometry queries answer nothing.
  editor.update(app(), [](Editor& e, Editor::Cx&) { e.layout.reset(); });
  EXPECT_FALSE(h.bounds_for_range({0, 1}));
  EXPECT_FALSE(h.character_index_for_point({10, 10}));
}

TEST_F(EditorInput, TypedTextGoesToEverySelectionOnce) {
  open("ab\ncd");
  focus();
  count_edits();
  select({Selection::cursor(1, 0), Selection::cursor(4, 1)});
  cx.simulate_input(window_id, "x");
  EXPECT_EQ(text(), "axb\ncxd");
  cx.simulate_input(window_id, "yz");
  EXPECT_EQ(text(), "axyzb\ncxyzd");
  EXPECT_EQ(edits, 2u);
  // A range replaces the selections with one over it, keeping the primary's direction.
  handler().replace_text_in_range(ui::Utf16Range{0, 2}, "Q");
  EXPECT_EQ(text(), "Qyzb\ncxyzd");
}

// The reparse of a large file takes far longer than a frame: the keystroke
// paints with the edited old tree and the parse runs on a background
// thread, ending in the same highlights as a fresh parse.
TEST_F(EditorInput, AKeystrokeOnALargeFilePaintsAtOnceAndTheReparseFinishesWhenIdle) {
  std::string source;
  for (int i = 0; i < 8000; ++i)
    source += "// step\nfn step_" + std::to_string(i) + "(x: u32) -> u32 {\n    let name = \"value\";\n    x\n}\n";
  open(source, {800, 600}, std::filesystem::path("main.rs"));
  focus();
  size_t caret = ed().document.rope.line_to_char(2) + 12;  // after `let name`
  select({Selection::cursor(caret)});
  size_t painted = window().frame_count();
  app().update([&](ui::App& a) {
    handler().replace_text_in_range(std::nullopt, "x");
    host_.update(a, [](Host&, ui::Context<Host>& c) { c.notify(); });
  });
  EXPECT_GT(window().frame_count(), painted) << "the keystroke's own update paints";
  ASSERT_TRUE(ed().document.syntax_pending());
  bool typed = false;
  for (const Piece& p : text_pieces()) typed |= p.text.find("let namex") != std::string::npos;
  EXPECT_TRUE(typed);

  // A second key while the parse runs is carried over to its tree and parsed
  // by the next job.
  cx.simulate_input(window_id, "y");
  // After "y" no parse is pending and the text reads "let namexy". The tree then highlights every
  // byte the same as a new Syntax built on the final rope.
  EXPECT_FALSE(ed().document.syntax_pending());
  EXPECT_EQ(ed().document.rope.slice(caret - 8, caret + 2), "let namexy");
  const Rope& rope = ed().document.rope;
  std::optional<Syntax> fresh = Syntax::create(*ed().document.language, rope);
  ASSERT_TRUE(fresh);
  EXPECT_EQ(ed().document.syntax->highlights(rope, 0, rope.len_bytes()), fresh->highlights(rope, 0, rope.len_bytes()));
}

TEST_F(EditorInput, CompositionCommitsInPlaceOfTheMarkedText) {
  open("ab");
  focus();
  count_edits();
  select({Selection::cursor(1)});
  cx.simulate_ime_composition(window_id, "ni", ui::Utf16Range{0, 1});
  EXPECT_EQ(text(), "anib");
  EXPECT_EQ(*handler().marked_text_range(), (ui::Utf16Range{1, 3}));
  EXPECT_EQ(handler().selected_text_range()->range, (ui::Utf16Range{1, 2})) << "selected within the new text";
  // Committing the same text still counts as an edit.
  handler().replace_text_in_range(ui::Utf16Range{0, 0}, "ni");
  EXPECT_EQ(text(), "anib");
  EXPECT_FALSE(ed().document.marked);
  EXPECT_EQ(edits, 2u);
  // An empty commit removes the composition.
  cx.simulate_ime_composition(window_id, "x");
  handler().replace_text_in_range(std::nullopt, "");
  EXPECT_EQ(text(), "anib");
  EXPECT_EQ(edits, 4u);
  // Unmarking keeps the text.
  cx.simulate_ime_composition(window_id, "k");
  // unmark_text ends the composition and leaves "k" in the text.
  handler().unmark_text();
  EXPECT_EQ(text(), "anikb");
  EXPECT_FALSE(ed().document.marked);
}

// Without focus the editor registers no input handler.
TEST_F(EditorInput, AnUnfocusedEditorGetsNoInput) {
  open("ab");
  EXPECT_EQ(window().input_handler(), nullptr);
}

}  // namespace
}  // namespace velto::testing
