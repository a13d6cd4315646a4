// Tabs, the numbered and cycling tab actions, New File, Reopen Closed
// Editor, closing sets of tabs, the navigation history, the recent list,
// zoom and the picker's answers.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>

#include "app/config/settings.h"
#include "app/workspace/workspace_fixture.h"

namespace velto::workspace {
namespace {

namespace fs = std::filesystem;
using testing::read_file;
using Cx = Workspace::Cx;

class Tabs : public testing::WorkspaceTest {
 protected:
  // Exactly these files as tabs, in this order, with `active` active (none: no tab active).
  void set_tabs(const std::vector<std::string>& names, std::optional<size_t> active) {
    std::vector<fs::path> paths;
    for (const std::string& name : names) paths.push_back(work() / name);
    in_workspace([&](Workspace& s, ui::Window& w, Cx& c) {
      s.remove_all(w, c);
      for (const fs::path& p : paths) ASSERT_TRUE(s.open_path(p, false, w, c));
      if (active) s.activate(*active, w, c);
    });
  }
  std::vector<std::string> names() {
    std::vector<std::string> out;
    for (const fs::path& p : tab_paths()) out.push_back(p.filename().string());
    return out;
  }
  void write_files(const std::vector<std::string>& names) {
    for (const std::string& name : names) write(name, name + " text\n");
  }
};

TEST_F(Tabs, TheTabActivatedAfterARemoval) {
  write_files({"a", "b", "c"});
  launch({"a"});
  struct Row {
    std::optional<size_t> active;
    size_t removed;
    std::vector<std::string> left;
    std::string now_active;
  };
  const Row rows[] = {
      {2, 2, {"a", "b"}, "b"},  // the active last tab: the new last one
      {1, 1, {"a", "c"}, "c"},  // the active middle tab: its right neighbour
      {2, 0, {"b", "c"}, "c"},  // a tab left of the active one: the same editor
      {0, 2, {"a", "b"}, "a"},  // right of the active one: unchanged
      {std::nullopt, 1, {"a", "c"}, "a"},  // no tab active: the first
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(::testing::Message() << "removing " << row.removed);
    set_tabs({"a", "b", "c"}, row.active);
    in_workspace([&](Workspace& s, ui::Window& w, Cx& c) { s.remove_editor(row.removed, w, c); });
    EXPECT_EQ(names(), row.left);
    EXPECT_EQ(active_path(), work() / row.now_active);
    EXPECT_TRUE(editor(*ws().active).focus_handle.is_focused(*app().window(*main_window())));
  }
}

TEST_F(Tabs, ClosingTheOnlyTabFocusesTheRootAndKeepsItsPathForReopening) {
  write_files({"a"});
  launch({"a"});
  keys("ctrl-n");
  keys("ctrl-w");  // the clean untitled tab: no question, nothing to reopen
  EXPECT_EQ(cx_.platform().pending_prompt(), nullptr);
  EXPECT_TRUE(ws().closed.empty());
  keys("ctrl-w");
  EXPECT_TRUE(ws().editors.empty());
  EXPECT_FALSE(ws().active.has_value());
  EXPECT_TRUE(ws().focus_handle.is_focused(*app().window(*main_window())));
  EXPECT_EQ(ws().closed, std::vector<fs::path>{work() / "a"});
}

TEST_F(Tabs, NewFilesAreNumberedInOrderAndOpenAfterTheActiveTab) {
  write_files({"a", "b", "c"});
  launch({"a", "b", "c"});
  in_workspace([](Workspace& s, ui::Window& w, Cx& c) { s.activate(1, w, c); });
  keys("ctrl-n");
  EXPECT_EQ(titles(), (std::vector<std::string>{"a", "b", "Untitled-1", "c"}));
  EXPECT_EQ(ws().active, 2u);
  keys("ctrl-n");
  keys("ctrl-n");
  EXPECT_EQ(titles(), (std::vector<std::string>{"a", "b", "Untitled-1", "Untitled-2", "Untitled-3", "c"}));
  keys("ctrl-w");  // Untitled-3; its right neighbour c becomes active
  keys("ctrl-n");
  EXPECT_EQ(titles(), (std::vector<std::string>{"a", "b", "Untitled-1", "Untitled-2", "c", "Untitled-4"}));
  EXPECT_TRUE(editor(5).focus_handle.is_focused(*app().window(*main_window())));
}

TEST_F(Tabs, NextAndPreviousWrapAndOpenEditorNumbersClamp) {
  write_files({"a", "b", "c", "d"});
  launch();
  struct Row {
    size_t tabs;
    std::optional<size_t> active;
    std::string keys;
    std::optional<size_t> expected;
  };
  const Row rows[] = {
      {4, 3, "ctrl-pagedown", 0},  {4, 0, "ctrl-pageup", 3},  {4, 1, "ctrl-tab", 2},
      {3, std::nullopt, "ctrl-pagedown", 1},  // no active tab counts as the first
      {3, std::nullopt, "ctrl-pageup", 2},   {1, 0, "ctrl-pagedown", 0},
      {1, std::nullopt, "ctrl-pageup", std::nullopt},  // one tab: nothing at all
      {3, 0, "alt-1", 0},  {3, 0, "alt-2", 1},  {3, 0, "alt-5", 2},  {3, 0, "alt-9", 2},
      {2, 0, "alt-8", 1},  {0, std::nullopt, "alt-1", std::nullopt}, {0, std::nullopt, "alt-9", std::nullopt},
  };
  const std::vector<std::string> all = {"a", "b", "c", "d"};
  for (const Row& row : rows) {
    SCOPED_TRACE(::testing::Message() << row.tabs << " tabs, " << row.keys);
    set_tabs({all.begin(), all.begin() + static_cast<std::ptrdiff_t>(row.tabs)}, row.active);
    if (!row.active) in_workspace([](Workspace& s, ui::Window&, Cx&) { s.active.reset(); });
    keys(row.keys);
    EXPECT_EQ(ws().active, row.expected);
  }
}

TEST_F(Tabs, ZoomStaysBetweenSixAndSeventyTwoAndResetsToTheConfiguredSize) {
  write(config_file("config.toml"), "font_size = 71\n");
  launch();
  auto size = [&] { return app().global<Settings>().font_size; };
  keys("ctrl-shift-=");  // Ctrl++ on a US keyboard
  EXPECT_EQ(size(), 72);
  keys("ctrl-=");
  EXPECT_EQ(size(), 72);
  keys("ctrl-0");
  EXPECT_EQ(size(), 71);
  in_workspace([](Workspace& s, ui::Window&, Cx& c) { s.zoom_to(7, c); });
  keys("ctrl--");
  keys("ctrl--");
  EXPECT_EQ(size(), 6);
  EXPECT_EQ(read_file(config_file("config.toml")), "font_size = 71\n");
}

TEST_F(Tabs, HidingTheSidebarTakesTheFocusOffTheTreeOnlyToAnEditor) {
  write_files({"a"});
  launch({work().string()});
  ui::Window& window = *app().window(*main_window());
  const ui::FocusHandle tree = ws().tree.read(app()).focus_handle;
  keys("ctrl-shift-e");
  EXPECT_TRUE(tree.is_focused(window));
  keys("ctrl-b");  // no tab to go to: the focus stays on the hidden tree
  EXPECT_FALSE(ws().sidebar);
  EXPECT_TRUE(tree.is_focused(window));
  cx_.advance_clock(std::chrono::seconds(2));
  keys("ctrl-shift-e");  // shows the sidebar again, without a session save
  EXPECT_TRUE(ws().sidebar);
  EXPECT_FALSE(ws().save_task.has_value());

  in_workspace([&](Workspace& s, ui::Window& w, Cx& c) { (void)s.open_path(work() / "a", true, w, c); });
  keys("ctrl-shift-e");
  keys("ctrl-b");
  EXPECT_FALSE(ws().sidebar);
  EXPECT_TRUE(editor(0).focus_handle.is_focused(window));
  EXPECT_TRUE(ws().save_task.has_value());
  keys("ctrl-b");  // from the editor: the focus stays there
  EXPECT_TRUE(ws().sidebar);
  EXPECT_TRUE(editor(0).focus_handle.is_focused(window));
}

TEST_F(Tabs, TheRecentListKeepsTheThirtyLastActivatedNewestFirst) {
  launch();
  std::vector<fs::path> files;
  for (int i = 0; i < 31; ++i) files.push_back(write("f" + std::to_string(i), "x"));
  in_workspace([&](Workspace& s, ui::Window& w, Cx& c) {
    for (const fs::path& f : files) s.open_path(f, true, w, c);
  });
  ASSERT_EQ(ws().recent.size(), 30u);
  EXPECT_EQ(ws().recent.front(), files[30]);
  EXPECT_EQ(ws().recent.back(), files[1]);
  fs::path late = write("late", "x");
  in_workspace([&](Workspace& s, ui::Window& w, Cx& c) {
    s.activate(3, w, c);               // files[3] moves to the front
    (void)s.open_path(late, false, w, c);  // not activated: at the end
  });
  EXPECT_EQ(ws().recent.front(), files[3]);
  EXPECT_EQ(std::count(ws().recent.begin(), ws().recent.end(), files[3]), 1);
  EXPECT_EQ(ws().recent.back(), late);
}

TEST_F(Tabs, ReopenClosedEditorSkipsPathsOpenAgainOrGone) {
  write_files({"a", "b", "c"});
  launch({"a", "b", "c"});
  keys("ctrl-w");  // a
  keys("ctrl-w");  // b
  keys("ctrl-w");  // c
  EXPECT_TRUE(ws().editors.empty());
  keys("ctrl-shift-t");
  EXPECT_EQ(names(), std::vector<std::string>{"c"});
  fs::remove(work() / "c");
  keys("ctrl-w");
  in_workspace([&](Workspace& s, ui::Window& w, Cx& c) { (void)s.open_path(work() / "b", true, w, c); });
  keys("ctrl-shift-t");  // c is gone and b is open: a comes back
  EXPECT_EQ(names(), (std::vector<std::string>{"b", "a"}));
  EXPECT_EQ(active_path(), work() / "a");
  EXPECT_TRUE(ws().closed.empty());
  keys("ctrl-shift-t");
  EXPECT_EQ(names(), (std::vector<std::string>{"b", "a"}));

  // Close All removes from the last tab, so the first ends on top.
  keys("ctrl-k ctrl-w");
  EXPECT_TRUE(ws().editors.empty());
  keys("ctrl-shift-t");
  EXPECT_EQ(names(), std::vector<std::string>{"b"});
}

TEST_F(Tabs, ClosingSetsAsksOnlyAboutTheListedEditors) {
  write_files({"a", "b", "c", "d"});
  launch({"a", "b", "c", "d"});
  ui::Window& window = *app().window(*main_window());
  auto dirty = [&](size_t index) {
    in_workspace([&](Workspace& s, ui::Window& w, Cx& c) { s.activate(index, w, c); });
    type("x");
  };

  // Close Others with only the active tab dirty: no question.
  dirty(1);
  dispatch<workspace::CloseOtherEditors>();
  EXPECT_EQ(cx_.platform().pending_prompt(), nullptr);
  EXPECT_EQ(names(), std::vector<std::string>{"b"});
  EXPECT_TRUE(editor(0).focus_handle.is_focused(window));

  // Close to the Right on the last tab: nothing.
  dispatch<workspace::CloseEditorsToRight>();
  EXPECT_EQ(names(), std::vector<std::string>{"b"});

  // Close Saved with clean, dirty (active), clean: the dirty one stays, active.
  set_tabs({"a", "b", "c"}, 1);
  dirty(1);
  dispatch<workspace::CloseSavedEditors>();
  EXPECT_EQ(names(), std::vector<std::string>{"b"});
  EXPECT_EQ(ws().active, 0u);

  // With the active tab clean it closes too, and the removal's choice stands.
  set_tabs({"a", "b", "c", "d"}, 1);
  dirty(1);
  in_workspace([](Workspace& s, ui::Window& w, Cx& c) { s.activate(3, w, c); });
  dispatch<workspace::CloseSavedEditors>();
  EXPECT_EQ(names(), std::vector<std::string>{"b"});
  EXPECT_EQ(ws().active, 0u);

  // Close to the Right over two dirty tabs: one question for both.
  set_tabs({"a", "b", "c", "d"}, 1);
  dirty(1);
  dirty(3);
  in_workspace([](Workspace& s, ui::Window& w, Cx& c) { s.activate(0, w, c); });
  dispatch<workspace::CloseEditorsToRight>();
  const ui::PromptRequest* prompt = cx_.platform().pending_prompt();
  ASSERT_NE(prompt, nullptr);
  EXPECT_EQ(prompt->message, "Do you want to save the changes you made to 2 files?");
  EXPECT_EQ(prompt->detail, "b\nd\n\nYour changes will be lost if you don't save them.");
  // Meanwhile a tab opens between them; the answer finds its editors by identity.
  fs::path e = write("e", "e");
  in_workspace([&](Workspace& s, ui::Window& w, Cx& c) { (void)s.open_path(e, true, w, c); });
  EXPECT_EQ(names(), (std::vector<std::string>{"a", "e", "b", "c", "d"}));
  cx_.platform().answer_prompt(1);  // Don't Save
  cx_.run_until_parked();
  EXPECT_EQ(names(), (std::vector<std::string>{"a", "e"}));
  EXPECT_EQ(ws().active, 0u);
  EXPECT_EQ(read_file(work() / "d"), "d text\n");
}

class History : public Tabs {
 protected:
  void picker_answers(PickerEvent event) {
    in_workspace([&](Workspace& s, ui::Window&, Cx& c) { s.on_picker_event(event, c); });
  }
  // The restore's caret placement counts as a jump; these tests start afresh.
  void forget_history() {
    in_workspace([](Workspace& s, ui::Window&, Cx&) {
      s.back.clear();
      s.forward.clear();
    });
  }
  size_t caret() { return editor(*ws().active).document.selections.primary().head; }
  std::vector<Location> at(std::vector<std::pair<std::string, size_t>> points) {
    std::vector<Location> out;
    for (auto& [name, offset] : points) out.push_back({work() / name, offset});
    return out;
  }
};

TEST_F(History, BackAndForwardAcrossOpensJumpsAndCloses) {
  write("a", "line 1\nline 2\nline 3\n");
  write("b", "bb\n");
  launch({work().string(), "a"});
  forget_history();
  picker_answers({PickerEvent::JumpTo{3, std::nullopt}});  // a: 0 -> 14
  EXPECT_EQ(caret(), 14u);
  picker_answers({PickerEvent::OpenPath{"b"}});  // relative to the folder
  EXPECT_EQ(active_path(), work() / "b");
  EXPECT_EQ(ws().back, at({{"a", 0}, {"a", 14}}));

  keys("ctrl-alt--");
  EXPECT_EQ(active_path(), work() / "a");
  EXPECT_EQ(caret(), 14u);
  keys("ctrl-alt--");
  EXPECT_EQ(caret(), 0u);
  EXPECT_TRUE(ws().back.empty());
  EXPECT_EQ(ws().forward, at({{"b", 0}, {"a", 14}}));
  keys("ctrl-alt--");  // nothing left
  EXPECT_EQ(ws().forward.size(), 2u);

  keys("ctrl-shift--");
  EXPECT_EQ(caret(), 14u);
  // Forward to a tab that was closed meanwhile opens the file again.
  in_workspace([](Workspace& s, ui::Window& w, Cx& c) { s.remove_editor(*s.editor_for(s.folder.value() / "b", c), w, c); });
  keys("ctrl-shift--");
  EXPECT_EQ(active_path(), work() / "b");
  EXPECT_EQ(ws().back, at({{"a", 0}, {"a", 14}}));
  EXPECT_TRUE(ws().forward.empty());

  // A jump clears what lies ahead.
  keys("ctrl-alt--");
  ASSERT_EQ(ws().forward.size(), 1u);
  picker_answers({PickerEvent::JumpTo{2, std::nullopt}});
  EXPECT_TRUE(ws().forward.empty());
  EXPECT_EQ(ws().back, at({{"a", 0}, {"a", 14}}));
}

TEST_F(History, FailedOpensAndUntitledEditorsLeaveTheStacksAlone) {
  write("a", "a text\n");
  launch({work().string(), "a"});
  forget_history();
  in_workspace([&](Workspace& s, ui::Window&, Cx&) { s.forward = at({{"a", 3}}); });
  picker_answers({PickerEvent::OpenPath{"missing"}});
  EXPECT_TRUE(ws().back.empty());
  EXPECT_EQ(ws().forward, at({{"a", 3}}));
  ASSERT_EQ(ws().notices.size(), 1u);
  EXPECT_THAT(ws().notices[0].str(), ::testing::StartsWith("Can't open missing: "));

  keys("ctrl-n");
  picker_answers({PickerEvent::JumpTo{1, std::nullopt}});  // from the untitled editor
  EXPECT_TRUE(ws().back.empty());
  EXPECT_EQ(ws().forward, at({{"a", 3}}));
  // Back with an untitled editor active pushes nothing on the forward stack.
  in_workspace([&](Workspace& s, ui::Window&, Cx&) {
    s.back = at({{"a", 100}});  // past the end: the caret goes to the end
    s.forward.clear();
  });
  keys("ctrl-alt--");
  EXPECT_EQ(active_path(), work() / "a");
  EXPECT_EQ(caret(), 7u);
  EXPECT_TRUE(ws().forward.empty());
}

TEST_F(History, ThePickerClosesBeforeItsAnswerIsCarriedOut) {
  launch({work().string()});
  ui::Window& window = *app().window(*main_window());
  auto open_picker = [&] {
    in_workspace([&](Workspace& s, ui::Window& w, Cx& c) {
      ui::Entity<Picker> p = Picker::new_(s.quick_open_files(c), {}, 1, "", w, c);
      s.child_subscriptions[p.id()] = c.subscribe<PickerEvent>(
          p, [](Workspace& ws, ui::Entity<Picker>, const PickerEvent& e, Cx& cx) { ws.on_picker_event(e, cx); });
      s.picker = p;
      w.focus(p.read(c).query.read(c).focus_handle);
    });
  };
  auto answer = [&](PickerEvent event) {
    ui::Entity<Picker> p = *ws().picker;
    p.update(app(), [&](Picker&, Picker::Context& pcx) { pcx.emit(std::move(event)); });
    cx_.run_until_parked();
  };

  open_picker();
  answer({PickerEvent::JumpTo{4, std::nullopt}});  // no tab: nothing but the close
  EXPECT_FALSE(ws().picker.has_value());
  EXPECT_TRUE(ws().child_subscriptions.empty());
  EXPECT_TRUE(ws().focus_handle.is_focused(window));

  // A command runs after the close, where the focus went: New File reaches the workspace.
  open_picker();
  answer({PickerEvent::RunCommand{*Command::by_name("new_file")}});
  EXPECT_FALSE(ws().picker.has_value());
  EXPECT_EQ(titles(), std::vector<std::string>{"Untitled-1"});

  // An editor command reaches the active editor.
  open_picker();
  answer({PickerEvent::RunCommand{*Command::by_name("newline")}});
  EXPECT_EQ(editor(0).document.rope.to_string(), "\n");
}

}  // namespace
}  // namespace velto::workspace
