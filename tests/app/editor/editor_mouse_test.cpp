// The editor's pointer handling: the hit test, clicks by char, word and
// line, drags, modifier clicks, the context-menu press, the wheel and the
// scrollbar.
#include <chrono>

#include "app/editor/editor.h"
#include "editor_fixture.h"

namespace velto::testing {
namespace {

using namespace std::chrono_literals;

// The pointer fixture's helpers. The layout geometry they assume is a 50 px gutter, 8 px cells and
// 20 px lines, which is what at() computes with.
class EditorMouse : public EditorTest {
 protected:
  // Opens `text` laid out with `visible` whole lines (see layout_of).
  void open_laid_out(std::string_view text, uint64_t visible = 30) {
    // The layout is attached right after opening, because the editor ignores pointer input until
    // it has one.
    open(text);
    with([&](Editor& e, Editor::Cx&) { e.layout = layout_of(visible, e.document.rope.len_lines()); });
  }
  // The window point of column `column` (a boundary) on line `line`.
  static ui::Point at(float column, float line) { return {50 + column * 8, line * 20 + 10}; }

  void press(ui::Point p, size_t clicks = 1, ui::Modifiers mods = {}) {
    with([&](Editor& e, Editor::Cx& c) { e.mouse_down(ui::MouseDownEvent{ui::MouseButton::Left, p, mods, clicks}, window(), c); });
  }
  // Passing pressed = false sends a move with no button held, which is how hovering is simulated.
  void drag_to(ui::Point p, bool pressed = true) {
    std::optional<ui::MouseButton> button;
    if (pressed) button = ui::MouseButton::Left;
    with([&](Editor& e, Editor::Cx& c) { e.mouse_move(ui::MouseMoveEvent{p, button, {}}, c); });
  }
  void release() {
    with([&](Editor& e, Editor::Cx& c) { e.mouse_up(ui::MouseUpEvent{}, c); });
  }
  void wheel(ui::ScrollDelta::Unit unit, float dx, float dy) {
    with([&](Editor& e, Editor::Cx& c) { e.scroll_wheel(ui::ScrollWheelEvent{{}, ui::ScrollDelta{unit, {dx, dy}}, {}}, c); });
  }
  static ui::Modifiers mods(bool shift, bool alt, bool ctrl) {
    ui::Modifiers m;
    m.shift = shift;
    m.alt = alt;
    m.ctrl = ctrl;
    return m;
  }
};

TEST_F(EditorMouse, HitTestPicksTheNearestBoundary) {
  open_laid_out("abc\n\tx\nlast");
  struct Case {
    ui::Point point;
    size_t offset;
  };
  for (const Case& c : std::vector<Case>{
           {{53, 10}, 0},          // left half of "a"
           {{55, 10}, 1},          // right half
           {{500, 10}, 3},         // far right: the line's end, before its break
           {{10, 10}, 0},          // the gutter
           {{50 + 1 * 8, 30}, 4},  // inside the tab's first half
           {{50 + 3 * 8, 30}, 5},  // its second half rounds after it
           {{60, 900}, 8},         // below the last line: on the last line
           {{60, -40}, 1},         // above the first
       }) {
    EXPECT_EQ(ed().hit_test(c.point), c.offset) << c.point.x << "," << c.point.y;
  }
  // scroll_x 16 shifts the text by two columns. x = 53 then reads as (3 + 16) / 8 = 2.375, which
  // gives offset 2. Offset 2 is drawn at 50 + 16 - 16 = 50, at y 0. Offset 0 falls under the
  // gutter, so point_of returns nothing.
  with([](Editor& e, Editor::Cx&) { e.scroll_x = 16; });
  EXPECT_EQ(ed().hit_test({10, 10}), 0u) << "columns under the gutter count: 10 - 50 + 16 is still left of 0";
  EXPECT_EQ(ed().hit_test({53, 10}), 2u);
  EXPECT_EQ(*ed().point_of(2), (ui::Point{50, 0}));
  EXPECT_FALSE(ed().point_of(0)) << "scrolled left of the text area, under the gutter";
  with([](Editor& e, Editor::Cx&) { e.scroll_x = 0; e.scroll_top = 1; });
  EXPECT_FALSE(ed().point_of(0)) << "a line scrolled above the top";
  EXPECT_TRUE(ed().point_of(4));
}

TEST_F(EditorMouse, APressBeforeTheFirstFrameOnlyFocuses) {
  // Without a layout, a press only takes focus: the caret stays at 2. The later drag and wheel
  // change nothing either.
  open("abc");
  caret(2);
  press({53, 10});
  EXPECT_TRUE(ed().focus_handle.is_focused(window()));
  EXPECT_EQ(spans(), (std::vector<std::string>{"2..2"}));
  EXPECT_FALSE(ed().point_of(0));
  drag_to({60, 10});
  wheel(ui::ScrollDelta::Unit::Lines, 0, -1);
  EXPECT_EQ(ed().scroll_top, 0);
}

TEST_F(EditorMouse, ClickingPlacesACaretAndClosesPopups) {
  open_laid_out("abc def\nsecond");
  with([](Editor& e, Editor::Cx& c) {
    e.completion = CompletionMenu{};
    e.hover = HoverPopup{};
    e.document.set_marked(std::nullopt, "x", std::nullopt);
    (void)c;
  });
  press(at(2, 1));
  EXPECT_EQ(text(), "xabc def\nsecond") << "the composition was committed first";
  EXPECT_EQ(spans(), (std::vector<std::string>{"11..11"}));
  EXPECT_FALSE(ed().completion);
  EXPECT_FALSE(ed().hover);
  EXPECT_EQ(ed().drag->granularity, Granularity::Char);
  EXPECT_EQ(events.back(), "Moved");
  // Dragging moves only the head, to 1, and keeps the anchor at 11. Releasing ends the drag.
  drag_to(at(1, 0));
  EXPECT_EQ(spans(), (std::vector<std::string>{"11..1"}));
  release();
  EXPECT_FALSE(ed().drag);
}

TEST_F(EditorMouse, DoubleClickDragsByWords) {
  open_laid_out("foo_bar baz\nnext");
  press(at(3, 0), 2);
  EXPECT_EQ(spans(), (std::vector<std::string>{"0..7"}));
  drag_to(at(9, 0));
  EXPECT_EQ(spans(), (std::vector<std::string>{"0..11"})) << "to the end of baz";
  drag_to(at(2, 0));
  EXPECT_EQ(spans(), (std::vector<std::string>{"0..7"})) << "never below foo_bar";
  drag_to(at(12, 1));  // past "next"
  EXPECT_EQ(spans(), (std::vector<std::string>{"0..16"}));
  // A double click on foo_bar (3..10) followed by a drag up to "up" gives a backward selection.
  // The anchor moves to the end of the original word, 10, so the whole word stays selected.
  open_laid_out("up\nfoo_bar");
  press(at(3, 1), 2);
  drag_to(at(1, 0));
  EXPECT_EQ(spans(), (std::vector<std::string>{"10..0"})) << "from the word above to the end of foo_bar";
}

TEST_F(EditorMouse, TripleClickSelectsLines) {
  open_laid_out("one\ntwo\nthree");
  press(at(1, 1), 3);
  EXPECT_EQ(spans(), (std::vector<std::string>{"4..8"}));
  drag_to(at(1, 2));
  EXPECT_EQ(spans(), (std::vector<std::string>{"4..13"})) << "the last line up to the end of the text";
  drag_to(at(1, 0));
  EXPECT_EQ(spans(), (std::vector<std::string>{"8..0"}));
  press(at(1, 2), 4);
  EXPECT_EQ(spans(), (std::vector<std::string>{"8..13"}));
}

TEST_F(EditorMouse, ModifierClicks) {
  open_laid_out("foo bar baz qux");
  caret(10);
  // A shift-click moves the head and keeps the anchor at the old caret, 10. With shift on a double
  // click, the word "bar" is selected alone (4..7).
  press(at(1, 0), 1, mods(true, false, false));
  EXPECT_EQ(spans(), (std::vector<std::string>{"10..1"})) << "shift-click extends from the anchor";
  press(at(5, 0), 2, mods(true, false, false));
  EXPECT_EQ(spans(), (std::vector<std::string>{"4..7"})) << "shift has no effect on a double click";

  caret(0);
  // An alt-click adds a second caret at 13 and keeps the one at 0. The drag that follows reshapes
  // only the added selection, to 13..15.
  press(at(13, 0), 1, mods(false, true, false));
  EXPECT_EQ(spans(), (std::vector<std::string>{"0..0", "13..13"})) << "alt adds a caret";
  drag_to(at(15, 0));
  EXPECT_EQ(spans(), (std::vector<std::string>{"0..0", "13..15"})) << "alt-drag shapes only the added one";

  // A ctrl-click leaves a single caret at 5 with no drag in progress. A ctrl double click still
  // selects the word.
  release();
  press(at(5, 0), 1, mods(false, false, true));
  EXPECT_EQ(selections(), (std::vector<Selection>{Selection::cursor(5)}));
  EXPECT_FALSE(ed().drag) << "ctrl-click starts no drag";
  press(at(5, 0), 2, mods(false, false, true));
  EXPECT_EQ(spans(), (std::vector<std::string>{"4..7"})) << "ctrl-double-click selects the word";
}

TEST_F(EditorMouse, TheSecondaryButtonAsksForAContextMenu) {
  open_laid_out("abc");
  caret(2);
  // begin_event opens a window event so that default_prevented can be read afterward.
  window().begin_event();
  with([&](Editor& e, Editor::Cx& c) {
    // The secondary button prevents the default and emits a ContextMenu event carrying the press
    // point. It does not move the caret or take focus.
    e.secondary_down(ui::MouseDownEvent{ui::MouseButton::Right, {70, 15}, {}, 1}, window(), c);
  });
  EXPECT_TRUE(window().default_prevented());
  EXPECT_EQ(events, (std::vector<std::string>{"ContextMenu 70,15"}));
  EXPECT_EQ(spans(), (std::vector<std::string>{"2..2"}));
  EXPECT_FALSE(ed().focus_handle.is_focused(window()));
}

TEST_F(EditorMouse, TheWheelScrollsThreeLinesPerNotchAndClamps) {
  open_laid_out(numbered_lines(100));
  struct Case {
    ui::ScrollDelta::Unit unit;
    float dx, dy;
    float top, x;
  };
  using U = ui::ScrollDelta::Unit;
  // Starting from top 10, a line notch of dy = -1 adds 3 lines (13). Pixel deltas count 20 px per
  // line: -40 gives 2 lines (15). With -10,-40 the sideways part is dropped. With -30,-20 both
  // parts apply: 1 line down and 30 px right. A horizontal line notch of 1 takes 3 cells (24 px),
  // so 30 becomes 6. Then x clamps at 0, and the top clamps to 0 and to 99.
  with([](Editor& e, Editor::Cx&) { e.scroll_top = 10; });
  for (const Case& c : std::vector<Case>{{U::Lines, 0, -1, 13, 0},
                                         {U::Pixels, 0, -40, 15, 0},
                                         {U::Pixels, -10, -40, 17, 0},  // mostly vertical: no sideways part
                                         {U::Pixels, -30, -20, 18, 30},
                                         {U::Lines, 1, 0, 18, 6},
                                         {U::Pixels, 100, 0, 18, 0},    // never left of 0
                                         {U::Lines, 0, 100, 0, 0},
                                         {U::Lines, 0, -100, 99, 0}}) {
    wheel(c.unit, c.dx, c.dy);
    EXPECT_EQ(ed().scroll_top, c.top) << c.dx << "," << c.dy;
    EXPECT_EQ(ed().scroll_x, c.x) << c.dx << "," << c.dy;
  }
  // moved() requests an autoscroll. A wheel turn afterwards cancels it (None) and hides the hover,
  // so the view does not jump back to the caret.
  with([](Editor& e, Editor::Cx& c) {
    e.hover = HoverPopup{};
    e.moved(c);
  });
  wheel(U::Lines, 0, 1);
  EXPECT_EQ(ed().autoscroll.kind, Autoscroll::None);
  EXPECT_FALSE(ed().hover);
}

TEST_F(EditorMouse, TheScrollbarThumbFollowsThePointer) {
  open_laid_out(numbered_lines(100));  // V 30, a 600 px track: the thumb is about 139.5 px
  // At top 20 the thumb spans roughly 93 to 232 px, so a press at y 150 lands on it and leaves
  // scroll_top unchanged.
  caret(5);
  with([](Editor& e, Editor::Cx&) { e.scroll_top = 20; });
  // The thumb's top: 20 / 99 of the travel (about 460.5 px), about 93 px.
  press({595, 150});
  EXPECT_TRUE(ed().scrollbar_grab);
  EXPECT_FLOAT_EQ(ed().scroll_top, 20) << "a press on the thumb leaves the view";
  drag_to({595, 150});
  EXPECT_FLOAT_EQ(ed().scroll_top, 20);
  // A drag far below the track clamps scroll_top to 99, the last line index, and the carets are
  // not touched.
  drag_to({595, 2000});
  EXPECT_FLOAT_EQ(ed().scroll_top, 99);
  EXPECT_EQ(spans(), (std::vector<std::string>{"5..5"})) << "the carets stay";
  // A move with no button held ends the grab.
  drag_to({595, 300}, false);
  EXPECT_FALSE(ed().scrollbar_grab) << "released outside the editor area";

  // A press on the track below the thumb centres the thumb on the pointer.
  with([](Editor& e, Editor::Cx&) { e.scroll_top = 0; });
  // A press on the track below the thumb centres the thumb on the pointer. With h about 139.5,
  // (400 - 69.8) / (600 - 139.5) * 99 comes to about 71.
  press({595, 400});
  float h = 600.0f * 30 / 129;
  EXPECT_NEAR(ed().scroll_top, (400 - h / 2) / (600 - h) * 99, 1e-3);
  release();
  EXPECT_FALSE(ed().scrollbar_grab);
}

TEST_F(EditorMouse, TheThumbIsAtLeast24PixelsAndTheTravelNeverZero) {
  open_laid_out(numbered_lines(1000));
  // The thumb is held at 24 px. Pressing at 312 centres it with its top at 300, so the scroll is
  // 300 / 576 of the 999-line range, about 520.
  press({595, 12 + 300});  // a 24 px thumb: grabbed in its middle
  EXPECT_NEAR(ed().scroll_top, 300.0f / (600 - 24) * 999, 1e-2);
  // A track shorter than the thumb.
  open(numbered_lines(10));
  // The track is 10 px, shorter than the 24 px thumb. The press must still give a finite
  // scroll_top within 0..9.
  with([](Editor& e, Editor::Cx&) {
    e.layout = layout_of(1, 10);
    e.layout->track_height = 10;
  });
  press({595, 5});
  EXPECT_TRUE(std::isfinite(ed().scroll_top));
  EXPECT_GE(ed().scroll_top, 0);
  EXPECT_LE(ed().scroll_top, 9);
}

TEST_F(EditorMouse, HoverWaitsForThePointerToRest) {
  open_laid_out("hello world");
  // A button-less move over text schedules a hover request.
  drag_to(at(2, 0), false);
  EXPECT_TRUE(ed().hover_task);
  with([](Editor& e, Editor::Cx&) { e.hover = HoverPopup{SharedString::literal("doc"), 0, 5}; });
  // While a popup covers 0..5, a move to column 3 keeps it. A move to column 8 hides it and
  // schedules a new request. A move into the gutter cancels the pending request.
  drag_to(at(3, 0), false);
  EXPECT_TRUE(ed().hover) << "inside the popup's range";
  drag_to(at(8, 0), false);
  EXPECT_FALSE(ed().hover);
  EXPECT_TRUE(ed().hover_task);
  drag_to({10, 10}, false);  // the gutter
  EXPECT_FALSE(ed().hover_task);
  cx.advance_clock(400ms);
  cx.run_until_parked();
}

}  // namespace
}  // namespace velto::testing
