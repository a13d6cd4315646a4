/*
 * Tests the Buffer helpers (word steps, conversions between UTF-16 units and byte offsets,
 * character boundaries) and TextField itself. FieldTest subscribes to the field's FieldEvents and
 * observes its notifications, logging events and counting redraws, so each case checks exactly
 * what the owner hears. The cases cover the editing actions, set_text, type_text, confirm and
 * cancel, the clipboard, platform and input-method input counted in UTF-16 units, and focus loss.
 * FieldViewTest places a field inside a clickable row with key bindings in the "TextField"
 * context, and fakes the last paint to check how presses and input-method geometry map to offsets.
 * Selection offsets are bytes throughout, and platform ranges are UTF-16 units.
 */
#include "app/editor/text_field.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "app/config/actions.h"
#include "ui/div.h"
#include "ui/test/test_platform.h"

namespace velto {
namespace {

using ui::Utf16Range;

// `from`, `left` and `right` are byte offsets. The cases show that "a.-b" is a single step for
// word_left from 3, and that é, "_" and "1" join into one word.
TEST(Buffer, WordSteps) {
  struct Case {
    std::string_view text;
    size_t from;
    size_t left;
    size_t right;
  };
  const Case cases[] = {
      {"abc def", 7, 4, 7}, {"abc def", 4, 0, 7}, {"abc def", 3, 0, 7}, {"abc def", 0, 0, 3},
      {"  ", 2, 0, 2},      {"a.-b", 3, 0, 4},   {"é_1 x", 4, 0, 6},   {"", 0, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.text) + " @" + std::to_string(c.from));
    EXPECT_EQ(Buffer::word_left(c.text, c.from), c.left);
    EXPECT_EQ(Buffer::word_right(c.text, c.from), c.right);
  }
}

TEST(Buffer, Utf16RangesOverMultiByteCharacters) {
  // "é" is 2 bytes and one unit; the emoji is 4 bytes and two units.
  const std::string text = "aé\xF0\x9F\x98\x80" "b";  // bytes: a 0, é 1-2, emoji 3-6, b 7
  struct Case {
    size_t start, end;
    ByteRange expected;
  };
  // Units: "a" is 0, "é" is 1, the emoji is 2–3 and "b" is 4. Ranges are ordered, an end past the
  // text is clamped to it, and a position inside the emoji widens the range to cover the whole
  // character.
  const Case cases[] = {
      {0, 1, {0, 1}},  {1, 2, {1, 3}},  {2, 4, {3, 7}},
      {2, 3, {3, 7}},  // an end between the two units moves past the character
      {5, 2, {3, 8}},  // given end first: ordered
      {4, 99, {7, 8}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.start) + ".." + std::to_string(c.end));
    EXPECT_EQ(Buffer::range_from_utf16(text, c.start, c.end), c.expected);
  }
  // On empty text every position clamps to 0.
  EXPECT_EQ(Buffer::range_from_utf16("", 2, 5), (ByteRange{0, 0}));
  // Byte 7 comes after a, é and the emoji's two units, which is unit 4.
  EXPECT_EQ(Buffer::utf16_offset(text, 7), 4u);
  EXPECT_EQ(Buffer::previous_boundary(text, 7), 3u);
  EXPECT_EQ(Buffer::next_boundary(text, 3), 7u);
}

struct Root {};

struct FieldTest : ::testing::Test {
  ui::TestAppContext cx;
  ui::WindowId window_id = 0;
  ui::Entity<Root> root;
  ui::Entity<TextField> field;
  ui::FocusHandle elsewhere;
  std::vector<FieldEvent> events;
  int redraws = 0;
  // Kept alive here; dropping one stops its callback.
  std::vector<ui::Subscription> subscriptions;

  void SetUp() override {
    auto [id, r] = cx.open_window<Root>([](ui::Context<Root>&) { return Root{}; });
    window_id = id;
    root = r;
    elsewhere = cx.app().focus_handle();
    make("");
  }

  void make(std::string_view text) {
    // The old field's subscriptions go first, so nothing from it reaches the new log.
    subscriptions.clear();
    cx.app().update_window(window_id, [&](ui::Window& w, ui::App& app) { field = TextField::new_(text, w, app); });
    subscriptions.push_back(cx.app().subscribe<FieldEvent>(
        field, [this](ui::Entity<TextField>, const FieldEvent& e, ui::App&) { events.push_back(e); }));
    subscriptions.push_back(cx.app().observe(field, [this](ui::Entity<TextField>, ui::App&) { ++redraws; }));
    cx.run_until_parked();
    // Anything the field's creation caused is discarded, so each case starts from zero.
    events.clear();
    redraws = 0;
  }

  // Runs `f` on the field, then delivers its events.
  void with(const std::function<void(TextField&, TextField::Context&)>& f) {
    field.update(cx.app(), f);
    cx.run_until_parked();
  }
  // Sets the state directly, then clears the log and the counter so only the next step is
  // measured.
  void place(std::string_view text, size_t anchor, size_t head) {
    with([&](TextField& t, TextField::Context&) {
      t.text = std::string(text);
      t.anchor = anchor;
      t.head = head;
    });
    events.clear();
    redraws = 0;
  }
  const TextField& f() { return field.read(cx.app()); }
  void focus(const ui::FocusHandle& h) {
    cx.app().update_window(window_id, [&](ui::Window& w, ui::App&) { h.focus(w); });
    cx.run_until_parked();
  }
  std::vector<std::string> log() const {
    std::vector<std::string> out;
    for (const FieldEvent& e : events) {
      // Indexed by e.kind, so this order has to match FieldEvent's kinds.
      static const char* names[] = {"changed", "confirmed", "cancelled", "blurred"};
      std::string s = names[e.kind];
      // Only changed and confirmed events carry the field's text.
      if (e.kind == FieldEvent::Changed || e.kind == FieldEvent::Confirmed) s += " " + e.text.str();
      out.push_back(s);
    }
    return out;
  }
};

using Log = std::vector<std::string>;

TEST_F(FieldTest, NewFieldSelectsItsTextAndReportsNothing) {
  make("héllo");
  EXPECT_EQ(f().text, "héllo");
  EXPECT_EQ(f().anchor, 0u);
  // "héllo" is 6 bytes, because é takes two.
  EXPECT_EQ(f().head, 6u);
  EXPECT_EQ(f().confirmed, "héllo");
  EXPECT_FALSE(f().marked);
  EXPECT_TRUE(f().focus_handle.valid());
  EXPECT_TRUE(events.empty());
}

TEST_F(FieldTest, ActionsEditAndMoveByCharactersAndWords) {
  using Fn = void (TextField::*)(TextField::Context&);
  struct Case {
    const char* name;
    std::string_view text;
    size_t anchor, head;
    Fn action;
    std::string_view after;
    size_t after_anchor, after_head;
    bool changed;
  };
  // Each case gives the text and selection before, the action, the text and selection after, and
  // whether a changed event is expected. For example, "delete to start" at byte 5 of "abc def"
  // removes bytes 0..5 and leaves "ef", and "select to home" keeps the anchor at 1.
  const Case cases[] = {
      {"backspace at 0", "ab", 0, 0, &TextField::backspace, "ab", 0, 0, false},
      {"delete at end", "ab", 2, 2, &TextField::delete_, "ab", 2, 2, false},
      {"backspace over é", "aé", 3, 3, &TextField::backspace, "a", 1, 1, true},
      {"delete before é", "éa", 0, 0, &TextField::delete_, "a", 0, 0, true},
      {"backspace a selection", "abcd", 3, 1, &TextField::backspace, "ad", 1, 1, true},
      {"delete word left", "abc def", 7, 7, &TextField::delete_word_left, "abc ", 4, 4, true},
      {"delete word left again", "abc ", 4, 4, &TextField::delete_word_left, "", 0, 0, true},
      {"delete to start", "abc def", 5, 5, &TextField::delete_to_start, "ef", 0, 0, true},
      {"left collapses to start", "abcd", 3, 1, &TextField::left, "abcd", 1, 1, false},
      {"right collapses to end", "abcd", 3, 1, &TextField::right, "abcd", 3, 3, false},
      {"left over an emoji", "a\xF0\x9F\x98\x80", 5, 5, &TextField::left, "a\xF0\x9F\x98\x80", 1, 1, false},
      {"select left over é", "aé", 3, 3, &TextField::select_left, "aé", 3, 1, false},
      {"select left at 0", "ab", 0, 0, &TextField::select_left, "ab", 0, 0, false},
      {"select right at end", "ab", 2, 2, &TextField::select_right, "ab", 2, 2, false},
      {"word left ignores selection", "abc def", 0, 7, &TextField::word_left, "abc def", 4, 4, false},
      {"word right", "abc def", 3, 3, &TextField::word_right, "abc def", 7, 7, false},
      {"select to home", "abc", 1, 2, &TextField::select_to_home, "abc", 1, 0, false},
      {"select to end", "abc", 1, 1, &TextField::select_to_end, "abc", 1, 3, false},
      {"select all", "abc", 2, 2, &TextField::select_all, "abc", 0, 3, false},
      {"home", "abc", 1, 2, &TextField::home, "abc", 0, 0, false},
      {"end", "abc", 1, 2, &TextField::end, "abc", 3, 3, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    place(c.text, c.anchor, c.head);
    with([&](TextField& t, TextField::Context& tcx) { (t.*c.action)(tcx); });
    EXPECT_EQ(f().text, c.after);
    EXPECT_EQ(f().anchor, c.after_anchor);
    EXPECT_EQ(f().head, c.after_head);
    EXPECT_EQ(log(), c.changed ? Log{"changed " + std::string(c.after)} : Log{});
    EXPECT_EQ(redraws, 1);  // every action redraws, also when nothing changed
  }
}

TEST_F(FieldTest, SetTextTypeTextConfirmAndCancel) {
  with([](TextField& t, TextField::Context& c) { t.set_text("new", c); });
  // set_text also sets `confirmed` and leaves the head at the end of the text.
  EXPECT_EQ(log(), Log{});  // set_text loads without reporting
  EXPECT_EQ(f().confirmed, "new");
  EXPECT_EQ(f().head, 3u);

  // Typing "new" over the selected "new" leaves the text unchanged, so nothing is reported even
  // though the field redraws.
  with([](TextField& t, TextField::Context& c) { t.type_text("new", c); });
  EXPECT_EQ(log(), Log{});
  EXPECT_GT(redraws, 0);
  // ">" replaces the whole selection; typing leaves `confirmed` untouched.
  with([](TextField& t, TextField::Context& c) { t.type_text(">", c); });
  EXPECT_EQ(log(), Log{"changed >"});
  EXPECT_EQ(f().anchor, 1u);
  EXPECT_EQ(f().confirmed, "new");

  events.clear();
  with([](TextField& t, TextField::Context& c) { t.confirm(c); });
  with([](TextField& t, TextField::Context& c) { t.confirm(c); });  // equal to `confirmed`: still reported
  EXPECT_EQ(log(), (Log{"confirmed >", "confirmed >"}));

  // Cancel without commit-on-blur keeps the edited text.
  events.clear();
  place("edited", 6, 6);
  with([](TextField& t, TextField::Context& c) { t.cancel(c); });
  EXPECT_EQ(log(), Log{"cancelled"});
  EXPECT_EQ(f().text, "edited");

  // With it, the last committed text comes back, fully selected.
  events.clear();
  // Only this flag makes cancel restore `confirmed`.
  with([](TextField& t, TextField::Context&) { t.commit_on_blur = true; });
  with([](TextField& t, TextField::Context& c) { t.cancel(c); });
  EXPECT_EQ(log(), Log{"cancelled"});
  EXPECT_EQ(f().text, ">");
  EXPECT_EQ(f().anchor, 0u);
  EXPECT_EQ(f().head, 1u);
}

TEST_F(FieldTest, PasteJoinsEntriesAndTurnsLineBreaksIntoSpaces) {
  auto paste = [&] { with([](TextField& t, TextField::Context& c) { t.paste(c); }); };

  place("xy", 1, 1);
  // An empty clipboard does not even cause a redraw.
  paste();  // an empty clipboard: nothing at all
  EXPECT_EQ(f().text, "xy");
  EXPECT_EQ(redraws, 0);
  EXPECT_EQ(log(), Log{});

  cx.platform().write_to_clipboard(ui::ClipboardItem::plain("a\r\nb"));
  paste();
  // "\r" and "\n" each become a space, so "a  b" goes in at byte 1, and the caret lands after it
  // at 5.
  EXPECT_EQ(f().text, "xa  by");
  EXPECT_EQ(f().head, 5u);
  EXPECT_EQ(log(), Log{"changed xa  by"});

  // The editor's whole-line marker is ignored; every entry's text counts.
  events.clear();
  ui::ClipboardItem lines = ui::ClipboardItem::with_metadata("one\n", "velto-whole-lines");
  lines.entries.push_back({"two", std::nullopt});
  cx.platform().write_to_clipboard(lines);
  place("", 0, 0);
  paste();
  // "one\n" becomes "one " and "two" follows it directly.
  EXPECT_EQ(f().text, "one two");

  // An empty text deletes the selection.
  events.clear();
  cx.platform().write_to_clipboard(ui::ClipboardItem::plain(""));
  place("abc", 0, 2);
  paste();
  EXPECT_EQ(f().text, "c");
  EXPECT_EQ(log(), Log{"changed c"});

  // Invalid UTF-8 from outside never breaks the field's character boundaries.
  cx.platform().write_to_clipboard(ui::ClipboardItem::plain("a\xFF"));
  place("", 0, 0);
  paste();
  EXPECT_EQ(f().text, "a\xEF\xBF\xBD");
}

TEST_F(FieldTest, CopyAndCutLeaveTheClipboardAloneWithoutASelection) {
  cx.platform().write_to_clipboard(ui::ClipboardItem::plain("kept"));
  place("abc", 1, 1);
  with([](TextField& t, TextField::Context& c) { t.copy(c); });
  with([](TextField& t, TextField::Context& c) { t.cut(c); });
  // A collapsed selection leaves the clipboard as it was and reports nothing.
  EXPECT_EQ(cx.platform().clipboard()->text(), "kept");
  EXPECT_EQ(log(), Log{});

  place("abcé", 5, 1);
  with([](TextField& t, TextField::Context& c) { t.cut(c); });
  // Anchor 5 and head 1 are a reversed selection over bytes 1..5, that is "bcé".
  EXPECT_EQ(*cx.platform().clipboard(), ui::ClipboardItem::plain("bcé"));
  EXPECT_EQ(f().text, "a");
  EXPECT_EQ(log(), Log{"changed a"});
}

TEST_F(FieldTest, CompositionUpdatesReportNothingAndDeletingActionsRemoveThem) {
  place("ab", 1, 1);
  // With no replacement range, the text goes in at the caret and is marked as bytes 1..4. The
  // selection {0,1} is relative to the marked text, so it covers "x", bytes 1..2.
  with([](TextField& t, TextField::Context& c) { t.replace_and_mark_text_in_range(std::nullopt, "xé", Utf16Range{0, 1}, c); });
  EXPECT_EQ(f().text, "axéb");
  EXPECT_EQ(f().marked, (ByteRange{1, 4}));
  EXPECT_EQ(f().anchor, 1u);
  EXPECT_EQ(f().head, 2u);
  EXPECT_EQ(log(), Log{});
  // In UTF-16, "x" and "é" are one unit each, hence 1..3.
  EXPECT_EQ(f().marked_text_range(), (Utf16Range{1, 3}));
  EXPECT_EQ(f().selected_text_range().range, (Utf16Range{1, 2}));

  // Backspace deletes the composition, not the selected "x".
  with([](TextField& t, TextField::Context& c) { t.backspace(c); });
  EXPECT_EQ(f().text, "ab");
  EXPECT_EQ(f().head, 1u);
  EXPECT_FALSE(f().marked);
  EXPECT_EQ(log(), Log{"changed ab"});
}

TEST_F(FieldTest, PlatformInputCountsUtf16Units) {
  const std::string emoji = "\xF0\x9F\x98\x80";
  // The emoji occupies bytes 1–4 and "b" is at byte 5, so bytes 5..1 are units 1..3, reversed.
  place("a" + emoji + "b", 5, 1);
  ui::Utf16Selection sel = f().selected_text_range();
  EXPECT_EQ(sel.range, (Utf16Range{1, 3}));
  EXPECT_TRUE(sel.reversed);
  EXPECT_FALSE(f().marked_text_range());

  // A start inside the emoji moves forward past it, to unit 3.
  auto [text, range] = f().text_for_range({2, 4});  // starts inside the emoji
  EXPECT_EQ(text, "b");
  EXPECT_EQ(range, (Utf16Range{3, 4}));

  with([](TextField& t, TextField::Context& c) { t.replace_text_in_range(Utf16Range{1, 3}, "é", c); });
  EXPECT_EQ(f().text, "aéb");
  // The head lands after "é", at byte 3.
  EXPECT_EQ(f().head, 3u);
  EXPECT_EQ(log(), Log{"changed aéb"});
}

// A composition committed unchanged, or ended by the platform, still reaches
// the owner, which has never seen its text.
TEST_F(FieldTest, FinishedCompositionsAreReportedOnce) {
  // With no range, each update replaces the composition in progress, so "n" and then "ni" leave
  // "ni", not "nni".
  auto compose = [&](std::string_view s) {
    with([&](TextField& t, TextField::Context& c) { t.replace_and_mark_text_in_range(std::nullopt, s, std::nullopt, c); });
  };
  compose("n");
  compose("ni");
  EXPECT_EQ(log(), Log{});
  // The commit equals the marked text, yet it is reported, because the owner has never seen "ni".
  with([](TextField& t, TextField::Context& c) { t.replace_text_in_range(std::nullopt, "ni", c); });
  EXPECT_EQ(log(), Log{"changed ni"});
  EXPECT_FALSE(f().marked);

  events.clear();
  compose("ka");
  // Unmarking keeps "ka" as ordinary text and reports it; unmarking again has nothing new to tell.
  with([](TextField& t, TextField::Context& c) { t.unmark_text(c); });
  EXPECT_EQ(f().text, "nika");
  EXPECT_FALSE(f().marked);
  EXPECT_EQ(log(), Log{"changed nika"});
  with([](TextField& t, TextField::Context& c) { t.unmark_text(c); });  // nothing new to tell
  EXPECT_EQ(log(), Log{"changed nika"});

  // A composition that changed nothing and a typed text equal to what the
  // owner knows report nothing.
  events.clear();
  with([](TextField& t, TextField::Context& c) { t.replace_text_in_range(std::nullopt, "", c); });
  EXPECT_EQ(log(), Log{});
}

TEST_F(FieldTest, FocusOutBlursOrCommits) {
  // Focuses the field, types `typed` at the end of the text, clears the log, and then moves focus
  // elsewhere, so the log holds only what losing focus caused.
  auto leave = [&](std::string_view typed) {
    focus(f().focus_handle);
    events.clear();
    with([&](TextField& t, TextField::Context& c) {
      t.anchor = t.head = t.text.size();
      t.replace_text_in_range(std::nullopt, typed, c);
    });
    events.clear();
    focus(elsewhere);
  };
  leave("x");
  EXPECT_EQ(log(), Log{"blurred"});
  // Without commit-on-blur, losing focus only blurs; `confirmed` keeps its old value.
  EXPECT_EQ(f().confirmed, "");

  with([](TextField& t, TextField::Context&) { t.commit_on_blur = true; });
  leave("y");
  EXPECT_EQ(log(), Log{"confirmed xy"});
  EXPECT_EQ(f().confirmed, "xy");
  // "xy" already equals `confirmed`, so there is nothing to commit and the field only blurs.
  leave("");
  EXPECT_EQ(log(), Log{"blurred"});

  // A composition in progress stays as ordinary text, and is reported.
  with([](TextField& t, TextField::Context&) { t.commit_on_blur = false; });
  focus(f().focus_handle);
  with([](TextField& t, TextField::Context& c) { t.replace_and_mark_text_in_range(std::nullopt, "z", std::nullopt, c); });
  events.clear();
  // A window blur ends the composition: "z" first becomes ordinary text and is reported, then
  // comes the blur.
  cx.app().update_window(window_id, [](ui::Window& w, ui::App&) { w.blur(); });
  cx.run_until_parked();
  EXPECT_FALSE(f().marked);
  EXPECT_EQ(log(), (Log{"changed xyz", "blurred"}));

  // Focus moving between other handles leaves the field alone.
  events.clear();
  // The field was not focused, so neither focus change concerns it.
  focus(elsewhere);
  focus(cx.app().focus_handle());
  EXPECT_EQ(log(), Log{});
}

}  // namespace
}  // namespace velto

namespace velto {
namespace {

// An owner that places a field in a clickable row, 20 px high, at the
// window's top-left corner.
struct Row {
  ui::Entity<TextField> field;
  int row_presses = 0;

  // The row counts both left and right presses that reach it; a test uses this to see which
  // presses the field keeps.
  ui::AnyElement render(ui::Window&, ui::Context<Row>& cx) {
    ui::WeakEntity<Row> self = cx.weak_entity();
    auto count = [self](const ui::MouseDownEvent&, ui::Window&, ui::App& app) {
      self.update(app, [](Row& r, ui::Context<Row>&) { ++r.row_presses; });
    };
    return ui::div()
        .flex_row()
        .w(ui::px(400))
        .h(ui::px(20))
        .on_mouse_down(ui::MouseButton::Left, count)
        .on_mouse_down(ui::MouseButton::Right, count)
        .child(field);
  }
};

struct FieldViewTest : ::testing::Test {
  ui::TestAppContext cx;
  ui::WindowId id = 0;
  ui::Entity<Row> row;
  ui::Entity<TextField> field;

  void SetUp() override {
    ui::WindowOptions options;
    options.bounds = ui::Bounds{{0, 0}, {800, 600}};
    auto [wid, r] = cx.open_window<Row>(
        [&](ui::Context<Row>& c) {
          ui::Window& w = *c->window(c->windows().back());
          return Row{TextField::new_("abcd", w, c.app())};
        },
        options);
    id = wid;
    row = r;
    field = row.read(cx.app()).field;
    // Bindings in the "TextField" context dispatch only while the field is focused.
    cx.app().bind_keys({binding<text_field::Backspace>("backspace"), binding<text_field::SelectAll>("ctrl-a")});
    cx.run_until_parked();
  }
  template <typename A>
  static ui::KeyBinding binding(std::string_view keys) {
    return std::get<ui::KeyBinding>(ui::KeyBinding::create(keys, std::make_shared<A>(), "TextField"));
  }
  const TextField& f() { return field.read(cx.app()); }
  // What the painting element would record: the text shaped 8 px a
  // character, over the field's 400 × 20 box.
  void painted(float scroll = 0) {
    field.update(cx.app(), [&](TextField& t, TextField::Context&) {
      ui::TextRun run{t.text.size(), ui::Font{"monospace"}, {}, {}, {}, {}};
      t.last_paint = FieldPaint{cx.platform().text_system()->shape_line(t.text, 16, std::span(&run, 1)),
                                ui::Bounds{{0, 0}, {400, 20}}, scroll};
    });
  }
  void press(float x, ui::MouseButton button = ui::MouseButton::Left, ui::Modifiers modifiers = {}) {
    cx.test_window(id).simulate_mouse_down({x, 10}, button, modifiers);
    cx.test_window(id).simulate_mouse_up({x, 10}, button, modifiers);
    cx.run_until_parked();
  }
};

TEST_F(FieldViewTest, KeysReachTheFieldOnlyWhileItIsFocused) {
  cx.simulate_keystrokes(id, "backspace");
  EXPECT_EQ(f().text, "abcd");
  // New fields start with their text selected, so after this press ctrl-a reselects all of it and
  // backspace empties the field.
  press(1);  // focuses, even before any paint
  EXPECT_TRUE(f().focus_handle.is_focused(cx.window(id)));
  cx.simulate_keystrokes(id, "ctrl-a backspace");
  EXPECT_EQ(f().text, "");
}

TEST_F(FieldViewTest, APressPlacesTheCaretAtTheNearestBoundary) {
  painted();
  // x = 19 lies between boundaries 16 and 24 and is nearer 16, so offset 2.
  press(8 * 2 + 3);
  EXPECT_EQ(f().anchor, 2u);
  EXPECT_EQ(f().head, 2u);
  // x = 29 is nearer 32 than 24, so offset 4; shift extends from the anchor at 2.
  press(8 * 3 + 5, ui::MouseButton::Left, ui::Modifiers{.shift = true});  // nearer the end of "d"
  EXPECT_EQ(f().anchor, 2u);
  EXPECT_EQ(f().head, 4u);
  press(300);  // right of the last character
  EXPECT_EQ(f().head, 4u);
  press(1);
  EXPECT_EQ(f().head, 0u);
  EXPECT_EQ(row.read(cx.app()).row_presses, 0);  // the row never saw the presses

  painted(16);  // scrolled two characters to the left
  // With 16 px of scroll, x = 1 is at 17 px into the text, nearest boundary 16, so offset 2.
  press(1);
  EXPECT_EQ(f().head, 2u);

  // A right press leaves the caret alone and reaches the row.
  press(30, ui::MouseButton::Right);
  EXPECT_EQ(f().head, 2u);
  EXPECT_EQ(row.read(cx.app()).row_presses, 1);
}

TEST_F(FieldViewTest, AnEmptyFieldTakesTheCaretAtZero) {
  field.update(cx.app(), [](TextField& t, TextField::Context& c) {
    t.set_text("", c);
    t.placeholder = SharedString::literal("Find");
  });
  painted();
  // With no text, the placeholder's width does not matter; every press gives offset 0.
  press(50);
  EXPECT_EQ(f().head, 0u);
}

TEST_F(FieldViewTest, InputMethodGeometryFollowsTheLastPaint) {
  // As before the field's first paint.
  field.update(cx.app(), [](TextField& t, TextField::Context&) { t.last_paint.reset(); });
  EXPECT_FALSE(f().bounds_for_range({0, 1}));
  EXPECT_FALSE(f().character_index_for_point({5, 5}));
  painted(8);
  // With 8 px of scroll, units 1..3 start at 8 − 8 = 0 and are 16 px wide; x = 9 falls at 17 px
  // into the text, inside the character at index 2.
  EXPECT_EQ(f().bounds_for_range({1, 3}), (ui::Bounds{{0, 0}, {16, 20}}));
  EXPECT_EQ(f().character_index_for_point({8 + 1, 5}), 2u);
  // 25 + 8 = 33 lies past the line's 32 px end, so no index comes back.
  EXPECT_FALSE(f().character_index_for_point({8 * 3 + 1, 5}));  // at or beyond the line's end
  painted();
  EXPECT_EQ(f().character_index_for_point({-4, 5}), 0u);  // left of the text
}

}  // namespace
}  // namespace velto
