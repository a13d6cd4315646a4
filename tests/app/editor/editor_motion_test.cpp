// The editor's motion actions: char, word, line and whole-text motions, the
// goal column, and paging with and without a laid-out frame.
#include "app/editor/editor.h"
#include "editor_fixture.h"

namespace velto::testing {
namespace {

using EditorMotion = EditorTest;

// Each case opens "foo barbaz" (10 chars), sets the selections and runs the action through a
// member pointer. Spans read as anchor..head.
TEST_F(EditorMotion, CharMotions) {
  struct Case {
    std::string name;
    void (EditorMotion::*act)();
    std::vector<Selection> before;
    std::vector<std::string> after;
  };
  // sel builds a selection with anchor a, head h, no goal column and the given id.
  auto sel = [](size_t a, size_t h, uint64_t id = 0) { return Selection{std::nullopt, a, h, id}; };
  // Word motions start from the head. From head 1 the next word end is 3, the end of "foo". From
  // head 6 the previous word start is 4, the start of "barbaz". When carets land on the same
  // offset they merge into one selection.
  for (const Case& c : std::vector<Case>{
           {"left collapses to the start", &EditorMotion::run<editor::MoveLeft>, {sel(4, 9)}, {"4..4"}},
           {"right collapses to the end", &EditorMotion::run<editor::MoveRight>, {sel(4, 9)}, {"9..9"}},
           {"backward left", &EditorMotion::run<editor::MoveLeft>, {sel(9, 4)}, {"4..4"}},
           {"backward right", &EditorMotion::run<editor::MoveRight>, {sel(9, 4)}, {"9..9"}},
           {"left at 0", &EditorMotion::run<editor::MoveLeft>, {sel(0, 0)}, {"0..0"}},
           {"right at the end", &EditorMotion::run<editor::MoveRight>, {sel(10, 10)}, {"10..10"}},
           {"two carets", &EditorMotion::run<editor::MoveLeft>, {sel(3, 3), sel(4, 4, 1)}, {"2..2", "3..3"}},
           {"carets merge", &EditorMotion::run<editor::MoveLeft>, {sel(0, 0, 1), sel(1, 1, 0)}, {"0..0"}},
           {"select left", &EditorMotion::run<editor::SelectLeft>, {sel(5, 5)}, {"5..4"}},
           {"select right", &EditorMotion::run<editor::SelectRight>, {sel(5, 4)}, {"5..5"}},
           {"word right from the head", &EditorMotion::run<editor::MoveWordRight>, {sel(8, 1)}, {"3..3"}},
           {"word left from the head", &EditorMotion::run<editor::MoveWordLeft>, {sel(1, 6)}, {"4..4"}},
           {"select to line end", &EditorMotion::run<editor::SelectToLineEnd>, {sel(2, 2)}, {"2..10"}},
           {"line start", &EditorMotion::run<editor::MoveToLineStart>, {sel(6, 6)}, {"0..0"}},
       }) {
    open("foo barbaz");
    set_selections(c.before);
    (this->*c.act)();
    EXPECT_EQ(spans(), c.after) << c.name;
    // The Moved event fires for every motion, including those at the text's edges where the carets
    // stay put.
    EXPECT_EQ(events, (std::vector<std::string>{"Moved"})) << c.name << ": moves even when nothing moved";
  }
  // Carets at 0 (id 1) and 1 (id 0) both end at 0 after moving left, and the single survivor
  // carries id 0.
  open("ab");
  set_selections({Selection::cursor(0, 1), Selection::cursor(1, 0)});
  run<editor::MoveLeft>();
  EXPECT_EQ(selections()[0].id, 0u) << "the merged caret keeps the lower id";
}

TEST_F(EditorMotion, LineMotionsKeepTheGoalColumnOthersDropIt) {
  open("abcdefghijklmnop\nabc\nabcdefghijklmnop");
  caret(12);
  run<editor::MoveDown>();
  EXPECT_EQ(spans(), (std::vector<std::string>{"20..20"}));
  run<editor::MoveDown>();
  EXPECT_EQ(spans(), (std::vector<std::string>{"33..33"})) << "back at column 12";
  EXPECT_EQ(selections()[0].goal, 12u);
  // After moving up to 20, a left motion to 19 drops the goal. The next move down then uses column
  // 2: 21 + 2 = 23.
  run<editor::MoveUp>();
  run<editor::MoveLeft>();
  EXPECT_FALSE(selections()[0].goal);
  run<editor::MoveDown>();
  EXPECT_EQ(spans(), (std::vector<std::string>{"23..23"})) << "from the column where the caret stands";
}

TEST_F(EditorMotion, LineMotionsPastTheEdgesGoToTheEndsOfTheText) {
  // Moving up from the first line goes to offset 0, and moving down from the last line goes to the
  // text's end, 7.
  open("abc\ndef");
  caret(2);
  run<editor::MoveUp>();
  EXPECT_EQ(spans(), (std::vector<std::string>{"0..0"}));
  caret(5);
  run<editor::MoveDown>();
  EXPECT_EQ(spans(), (std::vector<std::string>{"7..7"}));
}

TEST_F(EditorMotion, WholeTextMotionsLeaveOneSelection) {
  open("abc\ndef\nghi");
  // MoveToEnd collapses three selections into one caret at 11 with id 0, and it resets next_id to
  // 1.
  set_selections({Selection{std::nullopt, 2, 1, 0}, Selection::cursor(5, 1), Selection::cursor(9, 2)});
  run<editor::MoveToEnd>();
  EXPECT_EQ(selections(), (std::vector<Selection>{Selection::cursor(11, 0)}));
  EXPECT_EQ(ed().document.selections.next_id, 1u);
  // SelectToStart collapses both selections into one that runs back to 0 from the anchor 5 of the
  // id-1 selection.
  set_selections({Selection::cursor(9, 2), Selection{std::nullopt, 5, 6, 1}});
  run<editor::SelectToStart>();
  EXPECT_EQ(spans(), (std::vector<std::string>{"5..0"})) << "from the primary's anchor";
}

TEST_F(EditorMotion, PageDownBeforeTheFirstFrameMovesTwentyLines) {
  open(numbered_lines(30));
  caret(0);
  run<editor::PageDown>();
  EXPECT_EQ(ed().document.rope.char_to_line(selections()[0].head), 20u);
  EXPECT_EQ(ed().scroll_top, 20);
  run<editor::PageDown>();
  EXPECT_EQ(ed().scroll_top, 29) << "clamped to the last line index";
  EXPECT_EQ(selections()[0].head, ed().document.rope.len_chars());
}

TEST_F(EditorMotion, PagingByTheVisibleLinesLessOne) {
  open(numbered_lines(200));
  auto line_of_head = [&] { return ed().document.rope.char_to_line(selections()[0].head); };
  with([](Editor& e, Editor::Cx&) {
    e.layout = layout_of(30, 200);
    e.scroll_top = 50;
  });
  caret(ed().document.rope.line_to_char(60));
  run<editor::PageUp>();
  EXPECT_EQ(ed().scroll_top, 21);
  EXPECT_EQ(line_of_head(), 31u);
  with([](Editor& e, Editor::Cx&) { e.scroll_top = 10; });
  run<editor::PageUp>();
  EXPECT_EQ(ed().scroll_top, 0);
  EXPECT_EQ(line_of_head(), 2u);

  caret(ed().document.rope.line_to_char(5));
  with([](Editor& e, Editor::Cx&) { e.scroll_top = 3; });
  run<editor::SelectPageDown>();
  EXPECT_EQ(ed().document.rope.char_to_line(selections()[0].anchor), 5u);
  EXPECT_EQ(line_of_head(), 34u);
  EXPECT_EQ(ed().scroll_top, 3) << "left to the keep-in-view rule";
  EXPECT_EQ(ed().autoscroll.kind, Autoscroll::KeepInView);

  // The page never shrinks below one line, even when the layout shows only one or two lines.
  with([](Editor& e, Editor::Cx&) { e.layout = layout_of(2, 200); });
  EXPECT_EQ(ed().page_size(), 1u);
  with([](Editor& e, Editor::Cx&) { e.layout = layout_of(1, 200); });
  EXPECT_EQ(ed().page_size(), 1u);
}

TEST_F(EditorMotion, MotionsClosePopupsAndCommitCompositions) {
  open("ab");
  caret(2);
  // A completion menu and task, a hover popup and task, and the composition "x" are all set up
  // before a motion.
  with([&](Editor& e, Editor::Cx& c) {
    e.completion = CompletionMenu{};
    e.completion_task = c.spawn([](ui::WeakEntity<Editor>, ui::App&) -> ui::Task<void> { co_return; });
    e.hover = HoverPopup{};
    e.hover_task = c.spawn([](ui::WeakEntity<Editor>, ui::App&) -> ui::Task<void> { co_return; });
    e.document.set_marked(std::nullopt, "x", std::nullopt);
  });
  events.clear();
  // MoveLeft closes the menu, cancels the completion task and hides the hover, but the pending
  // hover task survives. The composition "x" is committed first as an edit (Moved, Edited), so the
  // text becomes "abx". The motion then takes the caret from 3 to 2 and reports its own Moved.
  run<editor::MoveLeft>();
  EXPECT_FALSE(ed().completion);
  EXPECT_FALSE(ed().completion_task);
  EXPECT_FALSE(ed().hover);
  EXPECT_TRUE(ed().hover_task) << "a pending hover request is not touched";
  EXPECT_FALSE(ed().document.marked);
  EXPECT_EQ(text(), "abx");
  EXPECT_EQ(spans(), (std::vector<std::string>{"2..2"}));
  EXPECT_EQ(events, (std::vector<std::string>{"Moved", "Edited", "Moved"}));
}

}  // namespace
}  // namespace velto::testing
