// The text field's painting element: placeholder, caret, selection, marked
// text and horizontal scrolling, as painted on the test platform (16 px
// text: 8 px a character, 20 px lines), and the record it leaves for the
// input handler.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/editor/editor_element.h"
#include "app/editor/field_element.h"
#include "app/editor/text_field.h"
#include "app/config/theme.h"
#include "ui/div.h"
#include "ui/test/test_platform.h"

namespace velto::testing {
namespace {

struct Box {
  ui::Entity<TextField> field;
  // Ten pixels of padding inside a 100 px wide div put the field's content box at (10, 10) and
  // make it 80 px wide; the expected bounds and caret positions below are derived from these
  // numbers.
  ui::AnyElement render(ui::Window&, ui::Context<Box>&) {
    return ui::div().p(ui::px(10)).w(ui::px(100)).text_size(ui::px(16)).child(field);
  }
};

class FieldElementTest : public ::testing::Test {
 protected:
  // The theme is installed as an app global before the window opens; the tests then compare
  // painted quads and run colours against this same theme's colours.
  void SetUp() override {
    ui::WindowOptions options;
    options.bounds = ui::Bounds{{0, 0}, {400, 300}};
    theme = Theme::build(theme::palette(ThemeName::Paper));
    cx.app().set_global(theme);
    auto [wid, b] = cx.open_window<Box>(
        [&](ui::Context<Box>& c) {
          // The window being opened is the last one in the app's list, so the field is built
          // against it.
          ui::Window& w = *c->window(c->windows().back());
          return Box{TextField::new_("", w, c.app())};
        },
        options);
    id = wid;
    box = b;
    field = box.read(cx.app()).field;
    // The placeholder is set after construction, through edit, so the first frame the tests read
    // already paints it.
    edit([](TextField& f) { f.placeholder = SharedString::literal("Find"); });
  }
  // notify() schedules a redraw and run_until_parked() lets the frame happen, so scene() reflects
  // the edit when the caller asserts.
  void edit(const std::function<void(TextField&)>& fn) {
    field.update(cx.app(), [&](TextField& f, TextField::Context& c) {
      fn(f);
      c.notify();
    });
    cx.run_until_parked();
  }
  // Writes text and selection straight into the field, without going through any action.
  void set(std::string text, size_t anchor, size_t head) {
    edit([&](TextField& f) {
      f.text = std::move(text);
      f.anchor = anchor;
      f.head = head;
    });
  }
  void focus() {
    cx.window(id).focus(field.read(cx.app()).focus_handle);
    cx.run_until_parked();
  }
  const ui::Scene& scene() { return cx.frame(id).scene(); }
  // The caret is an accent-coloured quad and the selection band a selection-coloured one, so
  // filtering the frame's quads by background colour picks out each of them.
  std::vector<ui::Bounds> quads(const Hsla& colour) {
    std::vector<ui::Bounds> out;
    for (const ui::QuadPrimitive* q : scene().quads())
      if (q->background == editor_element::color_of(colour)) out.push_back(q->bounds);
    return out;
  }
  const ui::TextPrimitive& text() {
    // Every case paints a single line of text, whether the placeholder or the content.
    EXPECT_EQ(scene().texts().size(), 1u);
    return *scene().texts().front();
  }

  ui::TestAppContext cx;
  ui::WindowId id = 0;
  ui::Entity<Box> box;
  ui::Entity<TextField> field;
  Theme theme;
};

TEST_F(FieldElementTest, AnEmptyFieldShowsItsPlaceholderAndACaretOnlyWhenFocused) {
  EXPECT_EQ(text().line.text(), "Find");
  EXPECT_EQ(text().line.runs()[0].color, editor_element::color_of(theme.text_muted));
  EXPECT_TRUE(quads(theme.accent).empty());
  focus();
  // The caret is 1.5 px wide and one 20 px line tall, at the content box's origin because the text
  // is empty.
  EXPECT_EQ(quads(theme.accent), (std::vector<ui::Bounds>{{{10, 10}, {1.5f, 20}}}));
  EXPECT_EQ(cx.window(id).input_handler() != nullptr, true);
  // The record holds an empty line, never the placeholder.
  const FieldPaint& p = *field.read(cx.app()).last_paint;
  EXPECT_EQ(p.line.text(), "");
  EXPECT_EQ(p.bounds, (ui::Bounds{{10, 10}, {80, 20}}));
  // Even over an empty line, a range's bounds start at the box's left edge.
  EXPECT_EQ(field.read(cx.app()).bounds_for_range({0, 3})->origin.x, 10);
}

TEST_F(FieldElementTest, ASelectionShowsTheBandAndNoCaret) {
  focus();
  set("abcd", 1, 3);
  // Anchor 1 and head 3 give a band starting one character (8 px) in and two characters (16 px)
  // wide.
  EXPECT_EQ(quads(theme.selection), (std::vector<ui::Bounds>{{{10 + 8, 10}, {16, 20}}}));
  EXPECT_TRUE(quads(theme.accent).empty());
  set("abcd", 2, 2);
  EXPECT_TRUE(quads(theme.selection).empty());
  // A collapsed selection at byte 2 paints only the caret, 2 × 8 px from the box's left edge.
  EXPECT_EQ(quads(theme.accent), (std::vector<ui::Bounds>{{{10 + 16, 10}, {1.5f, 20}}}));
}

TEST_F(FieldElementTest, TheCaretIsKeptTwoPixelsInsideTheRightEdge) {
  focus();
  set(std::string(20, 'x'), 20, 20);  // 160 px of text in an 80 px box
  // 82 = caret at 160 px, plus the 2 px margin, minus the 80 px box, which leaves the caret at 160
  // − 82 = 78 px into the box.
  float scroll = 160 + 2 - 80;
  EXPECT_EQ(field.read(cx.app()).last_paint->scroll, scroll);
  EXPECT_EQ(text().origin.x, 10 - scroll);
  // 10 + 80 − 2 = 88, the same point as 10 − 82 + 160.
  EXPECT_EQ(quads(theme.accent)[0].origin.x, 10 + 80 - 2);
  set(std::string(20, 'x'), 0, 0);
  EXPECT_EQ(field.read(cx.app()).last_paint->scroll, 0);
  // Without the focus the scroll still follows the caret; nothing else shows.
  set(std::string(20, 'x'), 20, 20);
  // After blur the caret and the input handler go, yet the text stays scrolled.
  cx.window(id).blur();
  cx.run_until_parked();
  EXPECT_EQ(text().origin.x, 10 - scroll);
  EXPECT_TRUE(quads(theme.accent).empty());
  EXPECT_EQ(cx.window(id).input_handler(), nullptr);
}

TEST_F(FieldElementTest, MarkedTextAloneIsUnderlined) {
  edit([](TextField& f) {
    f.text = "abcdef";
    // Bytes 2 to 4 are marked, so the line is shaped as three 2-byte runs and only the middle one
    // carries an underline.
    f.marked = ByteRange{2, 4};
    f.anchor = f.head = 4;
  });
  std::vector<std::pair<size_t, bool>> runs;
  for (const ui::ShapedRun& r : text().line.runs()) runs.emplace_back(r.end - r.start, r.underline.has_value());
  EXPECT_EQ(runs, (std::vector<std::pair<size_t, bool>>{{2, false}, {2, true}, {2, false}}));
  // The marked-text underline is a straight line, not a wavy one.
  EXPECT_FALSE(text().line.runs()[1].underline->wavy);
}

TEST_F(FieldElementTest, TypedTextReachesTheFocusedFieldThroughItsHandler) {
  focus();
  cx.simulate_input(id, "hi");
  EXPECT_EQ(field.read(cx.app()).text, "hi");
  // After "hi", the composition "ka" occupies UTF-16 units 2 to 4.
  cx.simulate_ime_composition(id, "ka");
  EXPECT_EQ(cx.window(id).input_handler()->marked_text_range(), (ui::Utf16Range{2, 4}));
  // Committing replaces the marked "ka" with "K" rather than appending to it.
  cx.simulate_ime_commit(id, "K");
  EXPECT_EQ(field.read(cx.app()).text, "hiK");
}

}  // namespace
}  // namespace velto::testing
