// The editor's element tree in a window: keys reach the area's listeners
// through its key context, the find actions reach the editor from the text
// and from the find bar, the bar's buttons work, and pointer events reach
// the editor.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/config/actions.h"
#include "app/editor/editor.h"
#include "app/config/theme.h"
#include "ui/div.h"
#include "ui/test/test_platform.h"

namespace velto::testing {
namespace {

// Root view of the test window. With no editor it renders nothing. With no box the editor fills
// the window. With a box, the editor sits in a fixed-size div at the top left of a full-size div,
// so points outside the box land on another element.
struct Host {
  std::optional<ui::Entity<Editor>> editor;
  std::optional<ui::Size> box;  // the editor in a box at the top left, with room beside it
  ui::AnyElement render(ui::Window&, ui::Context<Host>&) {
    if (!editor) return ui::AnyElement();
    if (!box) return ui::AnyElement(*editor);
    return ui::div().size_full().child(ui::div().w(ui::px(box->width)).h(ui::px(box->height)).child(ui::AnyElement(*editor)));
  }
};

// Builds n lines, each ending in a newline; numbered(2) is "line0\nline1\n".
std::string numbered(size_t n) {
  std::string s;
  for (size_t i = 0; i < n; ++i) s += "line" + std::to_string(i) + "\n";
  return s;
}

// True only when one painted line equals text exactly; a line that merely contains text does not
// count.
bool painted(const std::vector<std::string>& texts, std::string_view text) {
  return std::find(texts.begin(), texts.end(), text) != texts.end();
}

// Binds keys to a fresh action of type A in the given key context; std::get throws if create does
// not yield a KeyBinding, which fails the test in SetUp.
template <typename A>
ui::KeyBinding binding(std::string_view keys, const char* context) {
  return std::get<ui::KeyBinding>(ui::KeyBinding::create(keys, std::make_shared<A>(), context));
}

class EditorViewTest : public ::testing::Test {
 protected:
  // Opens an 800x600 window with an empty Host, installs the Night theme as a global and binds
  // keys. Each context names where the key acts: "Editor" keys need the text area focused,
  // "FindBar" keys need the bar, and up and down act only while the context also holds
  // "completing".
  void SetUp() override {
    ui::WindowOptions options;
    options.bounds = ui::Bounds{{0, 0}, {800, 600}};
    auto [id, host] = cx.open_window<Host>([](ui::Context<Host>&) { return Host{}; }, options);
    window_id = id;
    host_ = host;
    app().set_global(Theme::build(theme::palette(ThemeName::Night)));
    app().bind_keys({binding<editor::Backspace>("backspace", "Editor"), binding<editor::Find>("ctrl-f", "Editor"),
                     binding<editor::FindNext>("enter", "FindBar"), binding<editor::MoveRight>("right", "Editor"),
                     binding<find::ToggleCase>("alt-c", "FindBar"), binding<editor::Cancel>("escape", "Editor"),
                     binding<completion::CompletionNext>("down", "Editor && completing"),
                     binding<completion::CompletionPrevious>("up", "Editor && completing")});
  }
  // Creates the editor for this text in the test window, hands it to the host and notifies so the
  // next frame renders it. It parks before focusing so the element tree with the editor's focus
  // handle exists, then parks again so later keystrokes find the editor focused.
  void open(std::string_view text) {
    editor = app().new_entity<Editor>([&](Editor::Cx& c) {
      return Editor::create(std::nullopt, text, std::nullopt, 1, nullptr, window(), c);
    });
    host_.update(app(), [&](Host& h, ui::Context<Host>& c) {
      h.editor = editor;
      c.notify();
    });
    cx.run_until_parked();
    window().focus(ed().focus_handle);
    cx.run_until_parked();
  }
  ui::App& app() { return cx.app(); }
  ui::Window& window() { return cx.window(window_id); }
  // Reads the editor's current state through the app; the assertions below read the text,
  // selections, find bar and popups from here.
  const Editor& ed() { return editor.read(app()); }
  std::string text() { return ed().document.rope.to_string(); }
  // The text lines painted in the window's last frame, one string each, matched whole by painted.
  std::vector<std::string> painted_texts() { return cx.frame(window_id).scene().text_lines(); }
  // The middle of the element with this id in the last frame; a missing id fails the test, naming
  // the id, and yields a default point.
  ui::Point centre(std::string_view id) {
    std::optional<ui::Bounds> b = cx.frame(window_id).bounds_of(id);
    EXPECT_TRUE(b) << id;
    if (!b) return {};
    return {b->origin.x + b->size.width / 2, b->origin.y + b->size.height / 2};
  }

  // Test app with its platform; window_id, host_ and editor are filled by SetUp and open.
  ui::TestAppContext cx;
  ui::WindowId window_id = 0;
  ui::Entity<Host> host_;
  ui::Entity<Editor> editor;
};

// Two rights move the caret from 0 to 2, so "X" lands between b and c, giving "abXc"; backspace
// removes it again.
TEST_F(EditorViewTest, KeysAndTypedTextReachTheFocusedEditor) {
  open("abc");
  cx.simulate_keystrokes(window_id, "right right");
  cx.simulate_input(window_id, "X");
  EXPECT_EQ(text(), "abXc");
  cx.simulate_keystrokes(window_id, "backspace");
  EXPECT_EQ(text(), "abc");
  // After blur neither a bound key nor typed text reaches the editor.
  window().blur();
  cx.run_until_parked();
  cx.simulate_keystrokes(window_id, "backspace");
  cx.simulate_input(window_id, "Y");
  EXPECT_EQ(text(), "abc") << "an unfocused editor takes neither keys nor text";
}

TEST_F(EditorViewTest, TheFindBarSearchesAndItsButtonsWork) {
  open("one two one");
  // ctrl-f is bound in the "Editor" context and the editor holds the focus, so Find opens the bar.
  cx.simulate_keystrokes(window_id, "ctrl-f");
  ASSERT_TRUE(ed().find_bar);
  EXPECT_TRUE(cx.frame(window_id).bounds_of("find-bar"));
  std::vector<std::string> shown = painted_texts();
  // With the query still empty the bar paints its placeholder.
  EXPECT_NE(std::find(shown.begin(), shown.end(), "Type to find"), shown.end());
  // The query field has the focus: typing searches.
  cx.simulate_input(window_id, "one");
  // "one two one" holds two matches for "one".
  EXPECT_EQ(ed().find_bar->matches.size(), 2u);
  cx.simulate_keystrokes(window_id, "enter");  // editor::FindNext from the bar's context
  shown = painted_texts();
  // Either count is accepted, so the test does not depend on which match Find made current.
  EXPECT_TRUE(std::find(shown.begin(), shown.end(), "2 of 2") != shown.end() ||
              std::find(shown.begin(), shown.end(), "1 of 2") != shown.end());
  // The key and the button toggle the same flag: alt-c turns case matching on, and the click turns
  // it back off.
  cx.simulate_keystrokes(window_id, "alt-c");
  EXPECT_TRUE(ed().find_bar->case_sensitive);
  cx.test_window(window_id).simulate_click(centre("find-case"));
  EXPECT_FALSE(ed().find_bar->case_sensitive);
  // Expanding shows the replacement row, so its replace-all button gets bounds.
  cx.test_window(window_id).simulate_click(centre("find-expand"));
  EXPECT_TRUE(ed().find_bar->show_replace);
  EXPECT_TRUE(cx.frame(window_id).bounds_of("replace-all"));
  cx.test_window(window_id).simulate_click(centre("find-close"));
  EXPECT_FALSE(ed().find_bar);
  EXPECT_TRUE(ed().focus_handle.is_focused(window())) << "closing gives the focus back to the text";
}

// What is shown at the same corner goes below the bar by the bottom the
// editor gives, with and without the replacement row.
TEST_F(EditorViewTest, TheFindBarEndsWhereTheEditorSays) {
  open("one");
  // Before Find there is no bar, so there is no bottom to report.
  EXPECT_EQ(ed().find_bar_bottom(), std::nullopt);
  cx.simulate_keystrokes(window_id, "ctrl-f");
  // Two rounds: the first compares the collapsed bar, then the click expands it so the second
  // compares the bar with its replacement row.
  for (int row = 0; row < 2; ++row) {
    std::optional<ui::Bounds> bar = cx.frame(window_id).bounds_of("find-bar");
    ASSERT_TRUE(bar && ed().find_bar_bottom());
    EXPECT_FLOAT_EQ(*ed().find_bar_bottom(), ui::bottom(*bar)) << "replace row shown: " << ed().find_bar->show_replace;
    cx.test_window(window_id).simulate_click(centre("find-expand"));
  }
}

// The bar sits over the text: a press anywhere on it stays on the bar. Its
// fields take the focus and its buttons act, while the text, the caret and
// the selection underneath stay as they were.
TEST_F(EditorViewTest, PressesOnTheFindBarNeverReachTheTextUnderIt) {
  std::string lines;
  // Twenty lines far wider than the window, each with one "one", so text lies under the bar and
  // the query finds twenty matches.
  for (int i = 0; i < 20; ++i) lines += std::string(300, 'x') + " one\n";
  open(lines);
  cx.simulate_keystrokes(window_id, "cmd-f");
  cx.simulate_input(window_id, "one");
  ui::TestWindow& w = cx.test_window(window_id);
  w.simulate_click(centre("find-expand"));
  ASSERT_TRUE(ed().find_bar && ed().find_bar->show_replace);
  // Snapshot of the selections; unmoved compares the selections and the text against the snapshot
  // after each press, naming the step.
  Selections selections = ed().document.selections;
  auto unmoved = [&](const char* step) {
    EXPECT_EQ(ed().document.selections, selections) << step;
    EXPECT_EQ(text(), lines) << step;
  };

  // A click on the replacement field focuses it, so typed text goes there and not into the
  // document.
  w.simulate_click(centre("find-replace"));
  EXPECT_TRUE(ed().find_bar->replace_field.read(app()).focus_handle.is_focused(window()));
  cx.simulate_input(window_id, "two");
  unmoved("the replacement field");
  EXPECT_EQ(ed().find_bar->replace_field.read(app()).text, "two");

  w.simulate_click(centre("find-case"));
  EXPECT_TRUE(ed().find_bar->case_sensitive);
  unmoved("the case button");

  std::optional<ui::Bounds> bar = cx.frame(window_id).bounds_of("find-bar");
  ASSERT_TRUE(bar);
  // Two pixels inside the bar's top-left corner hits the bar's padding rather than a child, and
  // the editor still does not take the focus.
  w.simulate_click({bar->origin.x + 2, bar->origin.y + 2});
  unmoved("the bar's own padding");
  EXPECT_FALSE(ed().focus_handle.is_focused(window()));

  // Each press steps once from where the last one left.
  ASSERT_EQ(ed().find_bar->matches.size(), 20u);
  // With no current match the count starts from 0; each click on find-next must raise it by
  // exactly one.
  size_t start = ed().find_bar->current.value_or(0);
  for (size_t step = 1; step <= 3; ++step) {
    w.simulate_click(centre("find-next"));
    ASSERT_TRUE(ed().find_bar->current);
    EXPECT_EQ(*ed().find_bar->current, start + step) << step;
  }
}

// The status box keeps one width while the counts step through "9 of 12"
// and "10 of 12", and grows to show a longer text whole.
TEST_F(EditorViewTest, TheFindStatusKeepsItsWidthForCountsAndShowsLongTextsWhole) {
  std::string text;
  // Twelve "ab " give twelve matches for "ab", so the count runs from one to two digits.
  for (int i = 0; i < 12; ++i) text += "ab ";
  open(text);
  cx.simulate_keystrokes(window_id, "ctrl-f");
  cx.simulate_input(window_id, "ab");
  auto box = [&](std::string_view id) { return cx.frame(window_id).bounds_of(id).value_or(ui::Bounds{}); };
  // Bounds at "1 of 12"; each later count, "9 of 12" through "12 of 12", must leave both boxes
  // exactly equal to these.
  ui::Bounds bar = box("find-bar"), status = box("find-status");
  for (int step = 2; step <= 12; ++step) {
    cx.simulate_keystrokes(window_id, "enter");
    ASSERT_TRUE(painted(painted_texts(), std::to_string(step) + " of 12"));
    EXPECT_EQ(box("find-bar"), bar) << step;
    EXPECT_EQ(box("find-status"), status) << step;
  }

  // Marks the search as stopped early; the status gets a longer text and its box must widen to
  // show it whole.
  editor.update(app(), [](Editor& e, Editor::Cx& c) {
    e.find_bar->partial = true;
    c.notify();
  });
  cx.run_until_parked();
  EXPECT_TRUE(painted(painted_texts(), "12 of 12+ (search stopped early)"));
  EXPECT_GT(box("find-status").size.width, status.size.width);
}

TEST_F(EditorViewTest, PointerEventsReachTheArea) {
  open("abc\ndef");
  // Text geometry of the last layout: left edge of the text, cell width, top and line height.
  const LayoutCache& l = *ed().layout;
  // Two cells and a pixel into the text, halfway down the second line: row 1, column 2, so the
  // offset is 4 for "abc\n" plus 2, giving 6.
  cx.test_window(window_id).simulate_click({l.text_left + 2 * l.cell_width + 1, l.top + l.line_height * 1.5f});
  EXPECT_EQ(ed().document.selections.primary().head, 6u);
  // A right press on the first character leaves the caret where the left click put it.
  cx.test_window(window_id).simulate_mouse_down({l.text_left + 1, l.top + 1}, ui::MouseButton::Right);
  EXPECT_EQ(ed().document.selections.primary().head, 6u) << "a right press does not move the caret";
}

TEST_F(EditorViewTest, ListenersOfAClosedEditorDoNothing) {
  open("abc");
  // No notify here, so no new frame is drawn and the last frame's listeners stay live.
  host_.update(app(), [](Host& h, ui::Context<Host>&) { h.editor.reset(); });
  ui::WeakEntity<Editor> weak = editor.downgrade();
  // Drops the test's strong handle; only the weak one is left to check whether the editor is gone.
  editor = ui::Entity<Editor>();
  cx.simulate_keystrokes(window_id, "backspace");  // the last frame's listeners still hold the weak handle
  cx.run_until_parked();
  // The keystroke ran through listeners that hold only the weak handle, and it did not keep the
  // editor alive.
  EXPECT_FALSE(weak.upgrade());
}

TEST_F(EditorViewTest, PopupsHangBelowTheirWordAndTheHoverNeedsItInView) {
  open(numbered(100));
  editor.update(app(), [](Editor& e, Editor::Cx& c) {
    // Hover and a three-item completion list, both anchored in the first line at offset 2.
    e.hover = HoverPopup{SharedString::literal("fn main()"), 2, 3};
    e.completion = CompletionMenu{};
    e.completion->start = 2;
    e.completion->items.resize(3);
    e.completion->matches = {{0, {}}, {1, {}}, {2, {}}};
    c.notify();
  });
  cx.run_until_parked();
  const LayoutCache& l = *ed().layout;
  std::optional<ui::Bounds> hover = cx.frame(window_id).bounds_of("hover");
  ASSERT_TRUE(hover);
  // The hover hangs one line height down, at column 2 of the text.
  EXPECT_EQ(hover->origin, (ui::Point{l.text_left + 2 * l.cell_width, l.line_height}));
  std::optional<ui::Bounds> menu = cx.frame(window_id).bounds_of("completion-menu");
  ASSERT_TRUE(menu);
  // The menu starts 8 pixels left of the word. It is 420 wide and 3 rows of 22 plus 8, so 74 high.
  EXPECT_EQ(menu->origin, (ui::Point{l.text_left + 2 * l.cell_width - 8, l.line_height}));
  EXPECT_EQ(menu->size, (ui::Size{420, 3 * 22 + 8}));
  // Scrolled away, or sideways under the gutter: the hover hides.
  editor.update(app(), [](Editor& e, Editor::Cx& c) {
    e.scroll_top = 50;
    c.notify();
  });
  cx.run_until_parked();
  EXPECT_FALSE(cx.frame(window_id).bounds_of("hover"));
  editor.update(app(), [](Editor& e, Editor::Cx& c) {
    e.scroll_top = 0;
    // Back at the top but shifted 40 pixels sideways, the word sits under the gutter, and the
    // hover hides again.
    e.scroll_x = 40;
    c.notify();
  });
  cx.run_until_parked();
  EXPECT_FALSE(cx.frame(window_id).bounds_of("hover"));
}

// A pointer that leaves the text, to another element or out of the window,
// cancels a pending hover request and hides the popup; moving from the
// word onto the popup keeps it.
TEST_F(EditorViewTest, LeavingTheTextCancelsTheHover) {
  // Set before open, so the editor sits in a 400x300 box; points such as (600,100) and (600,500)
  // fall outside it, on the outer div.
  host_.update(app(), [](Host& h, ui::Context<Host>&) { h.box = ui::Size{400, 300}; });
  open(numbered(10));
  ui::TestWindow& w = cx.test_window(window_id);
  const LayoutCache& l = *ed().layout;
  // Column 2 of the first line, halfway down it.
  ui::Point word{l.text_left + 2 * l.cell_width + 1, l.top + l.line_height / 2};
  // Shows a popup, then moves over its word to check that the popup stays there.
  auto show_popup = [&] {
    editor.update(app(), [](Editor& e, Editor::Cx& c) {
      e.hover = HoverPopup{SharedString::literal("fn main()"), 0, 5};
      c.notify();
    });
    cx.run_until_parked();
    w.simulate_mouse_move(word);  // over the range it describes: it stays
    ASSERT_TRUE(ed().hover);
  };

  w.simulate_mouse_move(word);
  // Resting on a word starts a pending request; moving outside the box cancels it.
  EXPECT_TRUE(ed().hover_task) << "a request waits for the pointer to rest";
  w.simulate_mouse_move({600, 100});
  EXPECT_FALSE(ed().hover_task) << "to another element";

  show_popup();
  // Moving from the word onto the popup keeps the popup; leaving the box hides it and removes its
  // element.
  w.simulate_mouse_move(centre("hover"));
  EXPECT_TRUE(ed().hover) << "on the popup itself";
  w.simulate_mouse_move({600, 500});
  EXPECT_FALSE(ed().hover);
  EXPECT_FALSE(cx.frame(window_id).bounds_of("hover"));

  show_popup();
  // Six cells further right starts a fresh request rather than keeping the popup.
  w.simulate_mouse_move(word + ui::Point{l.cell_width * 6, 0});  // a new word: a new request
  ASSERT_TRUE(ed().hover_task);
  show_popup();
  // Leaving the window clears both the popup and any pending request.
  w.simulate_mouse_exit();
  EXPECT_FALSE(ed().hover) << "out of the window";
  EXPECT_FALSE(ed().hover_task);
}

TEST_F(EditorViewTest, TheCompletionPopupShowsTenRowsAndFollowsTheSelection) {
  open(numbered(100));
  editor.update(app(), [](Editor& e, Editor::Cx& c) {
    e.completion = CompletionMenu{};
    e.completion->start = 2;
    // Forty items, each one a match; item 0 gets a kind, a detail and highlighted positions.
    for (size_t i = 0; i < 40; ++i) {
      CompletionItem item;
      item.label = "item" + std::to_string(i);
      e.completion->items.push_back(item);
      e.completion->matches.push_back({i, {}});
    }
    e.completion->items[0].kind = 3;
    e.completion->items[0].detail = "fn() -> i32";
    e.completion->items[1].kind = 15;
    e.completion->matches[0].positions = {0, 1, 4};  // "it" "em" "0"
    c.notify();
  });
  cx.run_until_parked();
  std::optional<ui::Bounds> menu = cx.frame(window_id).bounds_of("completion-menu");
  ASSERT_TRUE(menu);
  // Only ten rows are shown: 10 times 22 plus 8 is 228 high, and the visible range is [0,10).
  EXPECT_EQ(menu->size, (ui::Size{420, 10 * 22 + 8}));
  EXPECT_EQ(ed().completion->scroll.visible_range(), (std::pair<size_t, size_t>{0, 10}));
  std::vector<std::string> shown = painted_texts();
  // Positions 0, 1 and 4 split "item0" into the painted runs "it", "em" and "0"; "item10" is row
  // 11, outside the view.
  for (const char* text : {"fn", "it", "em", "0", "fn() -> i32", "item1", "item9"}) EXPECT_TRUE(painted(shown, text)) << text;
  EXPECT_FALSE(painted(shown, "item10"));

  // The key bindings of the open list; the list follows the selected row.
  for (int i = 0; i < 10; ++i) cx.simulate_keystrokes(window_id, "down");
  EXPECT_EQ(ed().completion->selected, 10u);
  // Ten downs from row 0 select row 10, so the view scrolls by one to [1,11).
  EXPECT_EQ(ed().completion->scroll.visible_range(), (std::pair<size_t, size_t>{1, 11}));
  // Resets the selection directly; up from row 0 wraps to the last row, 39, and the view ends
  // there at [30,40).
  editor.update(app(), [](Editor& e, Editor::Cx&) { e.completion->selected = 0; });
  cx.simulate_keystrokes(window_id, "up");
  EXPECT_EQ(ed().completion->selected, 39u);
  EXPECT_EQ(ed().completion->scroll.visible_range(), (std::pair<size_t, size_t>{30, 40}));

  // A press inside the popup reaches neither the caret nor the list.
  size_t caret = ed().document.selections.primary().head;
  // A click inside the popup leaves the caret and the open list alone.
  cx.test_window(window_id).simulate_click(centre("completion-menu"));
  EXPECT_EQ(ed().document.selections.primary().head, caret);
  EXPECT_TRUE(ed().completion);

  // The word scrolled out of view: the popup goes, the list stays.
  editor.update(app(), [](Editor& e, Editor::Cx& c) {
    // Scrolling the word out of view removes the popup element while the list itself stays open;
    // scrolling back brings the popup back.
    e.scroll_top = 50;
    c.notify();
  });
  cx.run_until_parked();
  EXPECT_FALSE(cx.frame(window_id).bounds_of("completion-menu"));
  EXPECT_TRUE(ed().completion);
  editor.update(app(), [](Editor& e, Editor::Cx& c) {
    e.scroll_top = 0;
    c.notify();
  });
  cx.run_until_parked();
  EXPECT_TRUE(cx.frame(window_id).bounds_of("completion-menu"));
  const LayoutCache& l = *ed().layout;
  cx.test_window(window_id).simulate_click({l.text_left + 1, l.top + l.line_height * 5.5f});
  EXPECT_FALSE(ed().completion) << "a press in the text closes it";
}

}  // namespace
}  // namespace velto::testing
