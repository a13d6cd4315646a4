// The editor's editing actions: the listener tables, which actions close the
// completion list, deletions to a target, the clipboard, Cancel's cascade.
#include "app/editor/editor.h"
#include "core/clipboard.h"
#include "core/ops_typing.h"
#include "editor_fixture.h"

namespace velto::testing {
namespace {

// Builds a one-node dispatch tree and lets bind register its listeners on node 0 with an empty
// weak editor. It then names each listener by building every known action and keeping the names
// whose type id matches. The names come out in the order node 0's listeners are visited, so the
// expected lists below check order as well as membership.
std::vector<std::string_view> registered(void (*bind)(ui::DispatchTree&, const ui::WeakEntity<Editor>&)) {
  ui::DispatchTree tree;
  tree.push_node();
  bind(tree, {});
  std::vector<std::string_view> names;
  for (const auto& [type, listener] : tree.node(0).action_listeners) {
    for (std::string_view name : actions::names()) {
      auto action = actions::build(name);
      if (action->type_id() == type) names.push_back(name);
    }
  }
  return names;
}

TEST(EditorActionTables, EditingAndMotionListenersInTheirOrder) {
  EXPECT_EQ(registered(&Editor::bind_editing),
            (std::vector<std::string_view>{
                "editor::Undo", "editor::Redo", "editor::Cut", "editor::Copy", "editor::Paste", "editor::Newline",
                "editor::Tab", "editor::Backspace", "editor::Delete", "editor::DeleteWordLeft",
                "editor::DeleteWordRight", "editor::DeleteToLineStart", "editor::DeleteToLineEnd",
                "editor::ToggleLineComment", "editor::Indent", "editor::Outdent", "editor::MoveLineUp",
                "editor::MoveLineDown", "editor::CopyLineUp", "editor::CopyLineDown", "editor::DeleteLine",
                "editor::InsertLineBelow", "editor::InsertLineAbove", "editor::SelectAll",
                "editor::ExpandLineSelection", "editor::AddNextOccurrence", "editor::SelectAllOccurrences",
                "editor::AddCursorAbove", "editor::AddCursorBelow", "editor::Cancel"}));
  EXPECT_EQ(registered(&Editor::bind_motion),
            (std::vector<std::string_view>{
                "editor::MoveLeft", "editor::MoveRight", "editor::MoveUp", "editor::MoveDown", "editor::SelectLeft",
                "editor::SelectRight", "editor::SelectUp", "editor::SelectDown", "editor::MoveWordLeft",
                "editor::MoveWordRight", "editor::SelectWordLeft", "editor::SelectWordRight",
                "editor::MoveToLineStart", "editor::MoveToLineEnd", "editor::SelectToLineStart",
                "editor::SelectToLineEnd", "editor::MoveToStart", "editor::MoveToEnd", "editor::SelectToStart",
                "editor::SelectToEnd", "editor::PageUp", "editor::PageDown", "editor::SelectPageUp",
                "editor::SelectPageDown"}));
}

// same_as separates actions by module as well as by name: editor::Copy differs from
// text_field::Copy, while two separately built editor::Copy actions match.
TEST(EditorActionTables, NamesAreTheirOwnAcrossModules) {
  auto copy = actions::build("editor::Copy");
  auto field_copy = actions::build("text_field::Copy");
  ASSERT_TRUE(copy && field_copy);
  EXPECT_FALSE(copy->same_as(*field_copy));
  EXPECT_TRUE(copy->same_as(*actions::build("editor::Copy")));
}

using EditorActions = EditorTest;

TEST_F(EditorActions, UndoNewlineAndPasteCloseTheListEvenWithoutAChange) {
  open("ab");
  with([](Editor& e, Editor::Cx&) { e.completion = CompletionMenu{}; });
  run<editor::Undo>();
  EXPECT_FALSE(ed().completion);
  EXPECT_TRUE(events.empty()) << "nothing to undo: no event";

  // Other edits leave the decision to the after-edit step.
  CompletionItem item;
  // One entry whose label, filter and sort text are all "abc", shown as row 0 of the list set up
  // below, so each deletion can refilter it by the shortened word.
  item.label = item.filter_text = item.sort_text = "abc";
  caret(2);
  with([&](Editor& e, Editor::Cx&) { e.completion = CompletionMenu{0, false, {item}, {{0, {}}}, 0, {}}; });
  run<editor::Backspace>();
  EXPECT_TRUE(ed().completion) << "refiltered by the shorter word";
  // The first Backspace left "a"; this one removes it, so the next has nothing left to delete.
  run<editor::Backspace>();
  run<editor::Backspace>();  // nothing left to delete
  EXPECT_EQ(text(), "");
  with([&](Editor& e, Editor::Cx&) { e.completion = CompletionMenu{0, false, {item}, {{0, {}}}, 0, {}}; });
  run<editor::Newline>();
  EXPECT_FALSE(ed().completion);
  caret(0);
  with([&](Editor& e, Editor::Cx&) { e.completion = CompletionMenu{0, false, {item}, {{0, {}}}, 0, {}}; });
  app().write_to_clipboard(ui::ClipboardItem::plain("a"));
  run<editor::Paste>();
  EXPECT_FALSE(ed().completion) << "Paste closes the list too";
}

// Backspace at offset 0 deletes nothing, so no event is sent and the hover popup stays open.
TEST_F(EditorActions, AnEditThatChangesNothingIsSilent) {
  open("ab");
  caret(0);
  with([](Editor& e, Editor::Cx&) { e.hover = HoverPopup{}; });
  run<editor::Backspace>();
  EXPECT_TRUE(events.empty());
  EXPECT_TRUE(ed().hover);
}

// The carets sit at 0, at the end of "foo bar" (7) and at the end of the text (15). The first has
// no word to its left; the others remove "bar" and "qux", leaving carets at 4 and, after the
// 3-char shift, at 9. A single undo restores both words.
TEST_F(EditorActions, DeleteWordLeftAtThreeCaretsIsOneUndoStep) {
  open("foo bar\nbaz qux");
  set_selections({Selection::cursor(0, 0), Selection::cursor(7, 1), Selection::cursor(15, 2)});
  run<editor::DeleteWordLeft>();
  EXPECT_EQ(text(), "foo \nbaz ");
  EXPECT_EQ(spans(), (std::vector<std::string>{"0..0", "4..4", "9..9"}));
  with([](Editor& e, Editor::Cx&) { e.document.undo(); });
  EXPECT_EQ(text(), "foo bar\nbaz qux");
}

// Each case opens its own text, places one selection and calls the action through a pointer to the
// matching run<> member. In "ab\ncd" the line break is at offset 2: a caret there joins the lines
// on DeleteToLineEnd, and a caret at 3, the start of "cd", joins them on DeleteToLineStart.
TEST_F(EditorActions, DeletionsToATarget) {
  struct Case {
    std::string name;
    void (EditorActions::*act)();
    std::string text;
    Selection selection;
    std::string after;
  };
  for (const Case& c : std::vector<Case>{
           {"line end joins the next line", &EditorActions::run<editor::DeleteToLineEnd>, "ab\ncd", Selection::cursor(2), "abcd"},
           {"line end deletes the rest", &EditorActions::run<editor::DeleteToLineEnd>, "ab\ncd", Selection::cursor(1), "a\ncd"},
           {"line start", &EditorActions::run<editor::DeleteToLineStart>, "ab\ncd", Selection::cursor(4), "ab\nd"},
           {"line start joins at the start", &EditorActions::run<editor::DeleteToLineStart>, "ab\ncd", Selection::cursor(3), "abcd"},
           {"word right with a selection deletes just it", &EditorActions::run<editor::DeleteWordRight>,
            "foo bar", Selection{std::nullopt, 1, 2, 0}, "fo bar"},
       }) {
    open(c.text);
    set_selections({c.selection});
    (this->*c.act)();
    EXPECT_EQ(text(), c.after) << c.name;
  }
  // With the caret at the very end, DeleteToLineEnd has nothing to remove.
  open("ab");
  caret(2);
  run<editor::DeleteToLineEnd>();
  EXPECT_EQ(text(), "ab");
  EXPECT_TRUE(events.empty()) << "nothing at the end of the text";
}

// Offset 5 is inside "two", so Copy with an empty selection takes the whole line with its newline
// and tags it with the whole-lines metadata. Paste at offset 1 then inserts that line above "one"
// instead of at the caret.
TEST_F(EditorActions, CopyMarksWholeLinesAndPasteHonoursTheMark) {
  open("one\ntwo\n");
  caret(5);
  run<editor::Copy>();
  EXPECT_EQ(cx.platform().clipboard(), ui::ClipboardItem::with_metadata("two\n", "velto-whole-lines"));
  EXPECT_TRUE(events.empty());
  caret(1);
  run<editor::Paste>();
  EXPECT_EQ(text(), "two\none\ntwo\n") << "whole lines go above the caret's line";

  set_selections({Selection{std::nullopt, 0, 3, 0}});
  run<editor::Copy>();
  EXPECT_EQ(cx.platform().clipboard(), ui::ClipboardItem::plain("two"));

  // Two entries paste as plain text even with the marker.
  app().write_to_clipboard(ui::ClipboardItem{{{"x\n", "velto-whole-lines"}, {"y", std::nullopt}}});
  // The entries' texts are joined and inserted at offset 1 as ordinary text: "t" + "x\ny" +
  // "wo\none\ntwo\n".
  caret(1);
  run<editor::Paste>();
  EXPECT_EQ(text(), "tx\nywo\none\ntwo\n");
}

// Paste is tried before anything was written and again with an item that has no entries; neither
// touches the text.
TEST_F(EditorActions, PasteOfAnEmptyClipboardDoesNothing) {
  open("ab");
  run<editor::Paste>();
  app().write_to_clipboard(ui::ClipboardItem{});
  run<editor::Paste>();
  EXPECT_EQ(text(), "ab");
  EXPECT_TRUE(events.empty());
}

// On empty text, Cut takes the empty line with its newline, so the clipboard gets a lone newline
// marked as whole lines, and Moved then Edited are reported.
TEST_F(EditorActions, CutAlwaysWritesTheClipboardAndReportsAnEdit) {
  open("");
  run<editor::Cut>();
  EXPECT_EQ(cx.platform().clipboard(), ui::ClipboardItem::with_metadata("\n", "velto-whole-lines"));
  EXPECT_EQ(events, (std::vector<std::string>{"Moved", "Edited"}));
}

// With "ko" composed at offset 2 the text reads "abko", so the 0..4 selection copies the marked
// text too and the composition stays. Backspace at 4 commits the composition and deletes "o", and
// the events arrive as two Moved/Edited pairs.
TEST_F(EditorActions, CopyLeavesACompositionAloneAndEditsCommitIt) {
  open("ab");
  caret(2);
  with([](Editor& e, Editor::Cx&) { e.document.set_marked(std::nullopt, "ko", std::nullopt); });
  set_selections({Selection{std::nullopt, 0, 4, 0}});
  run<editor::Copy>();
  EXPECT_EQ(cx.platform().clipboard(), ui::ClipboardItem::plain("abko"));
  EXPECT_TRUE(ed().document.marked);
  EXPECT_TRUE(events.empty());
  caret(4);
  run<editor::Backspace>();
  EXPECT_FALSE(ed().document.marked);
  EXPECT_EQ(text(), "abk");
  EXPECT_EQ(events, (std::vector<std::string>{"Moved", "Edited", "Moved", "Edited"}));
}

// In "ab xaby ab" the whole-word matches of "ab" are 0..2 and 8..10; the "ab" inside "xaby" at
// 4..6 is only found when whole-word mode is off.
TEST_F(EditorActions, AddNextOccurrenceChoosesItsModeFromASingleSelection) {
  open("ab xaby ab");
  caret(1);
  run<editor::AddNextOccurrence>();  // a caret: whole words; selects the word
  EXPECT_TRUE(ed().occurrence_whole_word);
  EXPECT_EQ(spans(), (std::vector<std::string>{"0..2"}));
  run<editor::AddNextOccurrence>();  // one selected text: anywhere
  EXPECT_FALSE(ed().occurrence_whole_word);
  EXPECT_EQ(spans(), (std::vector<std::string>{"0..2", "4..6"}));
  // Reopening resets the text. With two selections the action keeps whatever occurrence_whole_word
  // already holds, here true, so the next whole-word match, 8..10, is added.
  open("ab xaby ab");
  set_selections({Selection{std::nullopt, 0, 2, 0}, Selection{std::nullopt, 4, 6, 1}});
  with([](Editor& e, Editor::Cx&) { e.occurrence_whole_word = true; });
  run<editor::AddNextOccurrence>();  // several selections: the stored flag
  EXPECT_TRUE(ed().occurrence_whole_word);
  EXPECT_EQ(spans(), (std::vector<std::string>{"0..2", "4..6", "8..10"}));
}

// SelectAll leaves autoscroll at None, so carrying out the scroll afterwards keeps scroll_top at
// 40. ExpandLineSelection over a selection that already covers everything still reports a second
// Moved.
TEST_F(EditorActions, SelectionActionsAlwaysMoveAndSelectAllDoesNotScroll) {
  open(numbered_lines(500));
  with([](Editor& e, Editor::Cx&) {
    e.completion = CompletionMenu{};
    e.hover = HoverPopup{};
    e.scroll_top = 40;
  });
  run<editor::SelectAll>();
  EXPECT_FALSE(ed().completion);
  EXPECT_FALSE(ed().hover);
  EXPECT_EQ(events, (std::vector<std::string>{"Moved"}));
  EXPECT_EQ(ed().autoscroll.kind, Autoscroll::None);
  with([](Editor& e, Editor::Cx&) { e.carry_out_autoscroll(layout_of(30, 500)); });
  EXPECT_EQ(ed().scroll_top, 40);
  run<editor::ExpandLineSelection>();  // already everything: still moves
  EXPECT_EQ(events.size(), 2u);
}

// Each of the four presses peels one layer: the hover popup, then the find bar with focus
// returning to the editor, then the extra caret, then nothing.
TEST_F(EditorActions, CancelPressedFourTimes) {
  open("ab\ncd");
  set_selections({Selection::cursor(0, 0), Selection::cursor(3, 1)});
  ui::FocusHandle other = app().focus_handle();
  other.focus(window());
  with([&](Editor& e, Editor::Cx& c) {
    find::Host host = e.find_host(c);
    find::open(host, false, window());
    e.hover = HoverPopup{};
  });
  // Focus is put on another handle before the first press, so the check after the second press
  // shows that closing the find bar focuses the editor.
  other.focus(window());
  run<editor::Cancel>();
  EXPECT_FALSE(ed().hover);
  EXPECT_TRUE(ed().find_bar) << "only the hover";
  run<editor::Cancel>();
  EXPECT_FALSE(ed().find_bar);
  EXPECT_TRUE(ed().focus_handle.is_focused(window()));
  EXPECT_EQ(selections().size(), 2u);
  run<editor::Cancel>();
  EXPECT_EQ(spans(), (std::vector<std::string>{"0..0"}));
  events.clear();
  run<editor::Cancel>();
  EXPECT_TRUE(events.empty()) << "the fourth does nothing";
}

}  // namespace
}  // namespace velto::testing
