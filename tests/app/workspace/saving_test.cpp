// Saving, the unsaved-changes question in front of everything that drops
// editors, the changed-on-disk question, failed saves, Save All and Revert.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>

#include "app/update/updater.h"
#include "app/workspace/workspace_fixture.h"
#include "core/write_failures.h"

namespace velto::workspace {
namespace {

namespace fs = std::filesystem;
using testing::read_file;
using Cx = Workspace::Cx;

constexpr std::string_view kLost = "Your changes will be lost if you don't save them.";

class Saving : public testing::WorkspaceTest {
 public:
  // For the table of guarded operations below.
  using WorkspaceTest::cx_;
  using WorkspaceTest::dispatch;
  using WorkspaceTest::in_workspace;
  using WorkspaceTest::keys;
  using WorkspaceTest::main_window;
  using WorkspaceTest::tab_paths;
  using WorkspaceTest::work;
  using WorkspaceTest::ws;

  ui::Window& window() { return *app().window(*main_window()); }
  void activate(size_t index) {
    in_workspace([&](Workspace& s, ui::Window& w, Cx& c) { s.activate(index, w, c); });
  }
  bool dirty(size_t index) { return editor(index).document.dirty(); }
  std::string text(size_t index) { return editor(index).document.rope.to_string(); }
  const ui::PromptRequest& prompt() {
    const ui::PromptRequest* p = cx_.platform().pending_prompt();
    EXPECT_NE(p, nullptr);
    static const ui::PromptRequest none;
    return p ? *p : none;
  }
  void answer(size_t button) {
    if (!cx_.platform().has_pending_prompt()) {
      ADD_FAILURE() << "nothing was asked";
      return;
    }
    cx_.platform().answer_prompt(button);
    cx_.run_until_parked();
  }
};

// ---- the guard, in each of the six places that drop editors

struct GuardRow {
  const char* name;
  std::function<void(Saving&)> ask;
  bool both;  // a.txt and b.txt are asked about; else a.txt alone
  std::function<bool(Saving&)> done;
};

struct GuardCase {
  GuardRow row;
  size_t answer;  // 0: Save / Save All, 1: Don't Save
};

class Guard : public Saving, public ::testing::WithParamInterface<GuardCase> {
 protected:
  // Tabs a.txt, b.txt (both edited) and c.txt (clean, active) in a folder.
  void SetUp() override {
    write("a.txt", "a\n");
    write("b.txt", "b\n");
    write("c.txt", "c\n");
    fs::create_directories(work() / "other");
    launch({work().string(), "a.txt", "b.txt", "c.txt"});
    type("1");
    activate(1);
    type("2");
    activate(2);
  }
};

const GuardRow kGuardRows[] = {
    {"OneTab",
     [](Saving& t) {
       t.activate(0);
       t.keys("ctrl-w");
     },
     false, [](Saving& t) { return t.tab_paths() == std::vector<fs::path>{t.work() / "b.txt", t.work() / "c.txt"}; }},
    {"SeveralTabs", [](Saving& t) { t.dispatch<workspace::CloseOtherEditors>(); }, true,
     [](Saving& t) { return t.tab_paths() == std::vector<fs::path>{t.work() / "c.txt"}; }},
    {"CloseAll", [](Saving& t) { t.keys("ctrl-k ctrl-w"); }, true, [](Saving& t) { return t.ws().editors.empty(); }},
    {"FolderSwitch",
     [](Saving& t) {
       fs::path other = t.work() / "other";
       t.in_workspace([&](Workspace& s, ui::Window& w, Cx& c) { s.open_paths({other}, w, c); });
     },
     true, [](Saving& t) { return t.ws().folder == t.work() / "other" && t.ws().editors.empty(); }},
    {"WindowClose",
     [](Saving& t) {
       EXPECT_FALSE(t.cx_.test_window(*t.main_window()).simulate_close_request());
       t.cx_.run_until_parked();
     },
     true, [](Saving& t) { return !t.main_window().has_value(); }},
    {"Quit", [](Saving& t) { t.keys("ctrl-q"); }, true,
     [](Saving& t) { return t.cx_.platform().quit_count() == 1 && t.ws().departed; }},
};

TEST_P(Guard, AsksThenCancelsSavesOrDrops) {
  const GuardRow& row = GetParam().row;
  row.ask(*this);
  const ui::PromptRequest& asked = prompt();
  EXPECT_EQ(asked.level, ui::PromptLevel::Warning);
  if (row.both) {
    EXPECT_EQ(asked.message, "Do you want to save the changes you made to 2 files?");
    EXPECT_EQ(asked.detail, "a.txt\nb.txt\n\n" + std::string(kLost));
    EXPECT_EQ(asked.buttons, (std::vector<std::string>{"Save All", "Don't Save", "Cancel"}));
  } else {
    EXPECT_EQ(asked.message, "Do you want to save the changes you made to a.txt?");
    EXPECT_EQ(asked.detail, kLost);
    EXPECT_EQ(asked.buttons, (std::vector<std::string>{"Save", "Don't Save", "Cancel"}));
  }
  answer(2);  // Cancel: nothing happens
  ASSERT_TRUE(main_window().has_value());
  EXPECT_FALSE(row.done(*this));
  EXPECT_EQ(ws().editors.size(), 3u);
  EXPECT_TRUE(dirty(0) && dirty(1));
  EXPECT_FALSE(ws().departed);
  EXPECT_EQ(cx_.platform().quit_count(), 0u);

  row.ask(*this);  // asked again
  answer(GetParam().answer);
  EXPECT_TRUE(row.done(*this));
  bool saved = GetParam().answer == 0;
  EXPECT_EQ(read_file(work() / "a.txt"), saved ? "1a\n" : "a\n");
  EXPECT_EQ(read_file(work() / "b.txt"), saved && row.both ? "2b\n" : "b\n");
}

INSTANTIATE_TEST_SUITE_P(SixPlaces, Guard,
                         ::testing::ValuesIn([] {
                           std::vector<GuardCase> cases;
                           for (const GuardRow& row : kGuardRows)
                             for (size_t answer : {0u, 1u}) cases.push_back({row, answer});
                           return cases;
                         }()),
                         [](const ::testing::TestParamInfo<GuardCase>& info) {
                           return std::string(info.param.row.name) + (info.param.answer == 0 ? "Save" : "DontSave");
                         });

TEST_F(Saving, QuitWithNothingUnsavedAsksNothing) {
  write("a.txt", "a\n");
  launch({"a.txt"});
  keys("ctrl-q");
  EXPECT_FALSE(cx_.platform().has_pending_prompt());
  EXPECT_EQ(cx_.platform().quit_count(), 1u);
  EXPECT_TRUE(ws().departed);
  EXPECT_TRUE(fs::exists(session_file()));
}

// SIGTERM dispatches Quit as main does: a second one, or the Quit key, while
// the first quit still asks opens no second question; once that one is
// cancelled, a quit asks again.
TEST_F(Saving, AQuitWhileAQuitAsksAsksNothingMore) {
  write("a.txt", "a\n");
  launch({"a.txt"});
  type("1");
  auto asked = [&] { return cx_.test_window(*main_window()).prompts().size(); };
  for (int i = 0; i < 2; ++i) {
    app().dispatch_action(Quit{});
    cx_.run_until_parked();
  }
  keys("ctrl-q");
  EXPECT_EQ(asked(), 1u);
  answer(2);  // Cancel
  EXPECT_EQ(asked(), 0u);
  EXPECT_EQ(cx_.platform().quit_count(), 0u);

  app().dispatch_action(Quit{});
  cx_.run_until_parked();
  EXPECT_EQ(asked(), 1u);
  answer(1);  // Don't Save
  EXPECT_EQ(cx_.platform().quit_count(), 1u);
  EXPECT_EQ(read_file(work() / "a.txt"), "a\n");
}

// Restarting to update quits through the main window: the restart is
// marked only when the quit goes ahead, so one cancelled over unsaved edits
// leaves a later plain quit a plain quit.
class Restarting : public Saving {
 protected:
  void restart_with_an_unsaved_edit() {
    write("a.txt", "a\n");
    launch({"a.txt"});
    type("1");
    app().global<update::Updater>().ready = update::StagedUpdate{"9.9.9", work() / "staged", work() / "installed"};
    app().dispatch_action(update::RestartToUpdate{});
    cx_.run_until_parked();
  }
  bool restart() { return app().global<update::Updater>().restart; }
  testing::LogRecords log{"off"};  // the quit hook can't install the missing staged release
};

TEST_F(Restarting, DontSaveQuitsWithTheRestart) {
  restart_with_an_unsaved_edit();
  answer(1);  // Don't Save
  EXPECT_EQ(cx_.platform().quit_count(), 1u);
  EXPECT_TRUE(restart());
}

TEST_F(Restarting, CancelLeavesALaterQuitWithoutTheRestart) {
  restart_with_an_unsaved_edit();
  answer(2);  // Cancel
  EXPECT_FALSE(restart());
  app().dispatch_action(Quit{});
  cx_.run_until_parked();
  answer(1);
  EXPECT_EQ(cx_.platform().quit_count(), 1u);
  EXPECT_FALSE(restart());
}

TEST_F(Saving, ClosingTheWindowAgainAfterCancelAsksAgain) {
  write("a.txt", "a\n");
  launch({"a.txt"});
  type("1");
  EXPECT_FALSE(cx_.test_window(*main_window()).simulate_close_request());
  answer(2);
  EXPECT_FALSE(cx_.test_window(*main_window()).simulate_close_request());
  EXPECT_TRUE(cx_.platform().has_pending_prompt());
}

// A tab whose file was deleted holds the only copy of its text: closing it
// asks first, and so do closing the window and quitting, even when the
// window was not active again since the file went. Once the user chose
// Don't Save, the session brings nothing of it back.
TEST_F(Saving, ATabWhoseFileWasDeletedAsksBeforeItGoes) {
  write("a.txt", "a\n");
  write("b.txt", "b\n");
  launch({"a.txt", "b.txt"});
  fs::remove(work() / "a.txt");
  reactivate();
  in_workspace([](Workspace& s, ui::Window& w, Cx& c) { s.close_editor_at(0, w, c); });
  EXPECT_EQ(prompt().message, "Do you want to save the changes you made to a.txt?");
  answer(2);
  EXPECT_EQ(ws().editors.size(), 2u);

  fs::remove(work() / "b.txt");
  EXPECT_FALSE(cx_.test_window(*main_window()).simulate_close_request());
  cx_.run_until_parked();
  EXPECT_EQ(prompt().message, "Do you want to save the changes you made to 2 files?");
  answer(2);
  app().dispatch_action(Quit{});
  cx_.run_until_parked();
  EXPECT_EQ(prompt().detail, "a.txt\nb.txt\n\n" + std::string(kLost));
  answer(1);
  EXPECT_EQ(cx_.platform().quit_count(), 1u);
  session::Loaded next = session::load(session_file());
  EXPECT_FALSE(next.message);
  EXPECT_TRUE(next.session.files.empty());
}

TEST_F(Saving, SaveAllStopsAtACancelledSavePanel) {
  write("a.txt", "a\n");
  write("c.txt", "c\n");
  launch({"a.txt", "c.txt"});
  type("1");
  keys("ctrl-n");  // Untitled-1 between them
  type("u");
  activate(2);
  type("3");
  cx_.platform().script_save_panel(std::nullopt);
  keys("ctrl-k s");
  EXPECT_EQ(read_file(work() / "a.txt"), "1a\n");
  ASSERT_EQ(cx_.platform().save_panel_requests().size(), 1u);
  EXPECT_EQ(cx_.platform().save_panel_requests()[0].directory, home());  // no folder: HOME
  EXPECT_EQ(cx_.platform().save_panel_requests()[0].suggested_name, "Untitled-1");
  EXPECT_EQ(read_file(work() / "c.txt"), "c\n");
  EXPECT_TRUE(dirty(1) && dirty(2));
  EXPECT_TRUE(ws().notices.empty());
}

TEST_F(Saving, AFileChangedOnDiskIsNotOverwrittenWithoutAsking) {
  fs::path a = work() / "a.txt";
  launch();
  for (size_t choice : {0u, 1u, 2u}) {
    SCOPED_TRACE(::testing::Message() << "answer " << choice);
    write(a, "disk\n");
    in_workspace([&](Workspace& s, ui::Window& w, Cx& c) {
      s.remove_all(w, c);
      (void)s.open_path(a, true, w, c);
    });
    type("mine ");
    write(a, "theirs, longer\n");
    keys("ctrl-s");
    const ui::PromptRequest& asked = prompt();
    EXPECT_EQ(asked.message, "The file has been changed on disk.");
    EXPECT_EQ(asked.detail,
              "a.txt was changed on disk after it was opened. Overwrite replaces those changes with yours. Reload "
              "takes theirs; Undo brings yours back.");
    EXPECT_EQ(asked.buttons, (std::vector<std::string>{"Overwrite", "Reload from Disk", "Cancel"}));
    answer(choice);
    switch (choice) {
      case 0:
        EXPECT_EQ(read_file(a), "mine disk\n");
        EXPECT_FALSE(dirty(0));
        break;
      case 1:
        EXPECT_EQ(text(0), "theirs, longer\n");
        EXPECT_FALSE(dirty(0));
        keys("ctrl-z");
        EXPECT_EQ(text(0), "mine disk\n");
        break;
      default:
        EXPECT_EQ(read_file(a), "theirs, longer\n");
        EXPECT_EQ(text(0), "mine disk\n");
        EXPECT_TRUE(dirty(0));
    }
  }
  EXPECT_TRUE(ws().notices.empty());

  // A reload answers the close question as a save would: the tab goes.
  write(a, "changed again\n");
  keys("ctrl-w");
  answer(0);  // Save
  answer(1);  // Reload from Disk
  EXPECT_TRUE(ws().editors.empty());

  // A file deleted since it was opened is written again without a question.
  in_workspace([&](Workspace& s, ui::Window& w, Cx& c) { (void)s.open_path(a, true, w, c); });
  fs::remove(a);
  type("back ");
  keys("ctrl-s");
  EXPECT_FALSE(cx_.platform().has_pending_prompt());
  EXPECT_EQ(read_file(a), "back changed again\n");
}

// A full disk: every road that saves keeps the tab and its edits, says so,
// and stops what was to follow.
TEST_F(Saving, ASaveThatFailsOnAFullDiskLosesNothing) {
  testing::TinyTmpfs tmpfs;
  if (!tmpfs.mounted) GTEST_SKIP() << "mounting a tmpfs is not permitted here";
  fs::path f = write(tmpfs.mnt / "f.txt", "original\n");
  write("b.txt", "b\n");
  launch({f.string(), "b.txt"});
  type("edit ");
  activate(1);
  type("2");
  activate(0);
  write(tmpfs.mnt / "filler", std::string(1 << 20, 'x'));  // fills what is left
  const std::string failed = "Can't save " + f.string() + ": No space left on device. Your edits are still in the editor.";

  keys("ctrl-s");
  ASSERT_EQ(ws().notices.size(), 1u);
  EXPECT_EQ(ws().notices[0].str(), failed);

  keys("ctrl-k s");  // stops at f.txt: b.txt is not saved
  keys("ctrl-w");
  answer(0);
  keys("ctrl-q");
  answer(0);
  EXPECT_EQ(ws().notices.size(), 4u);
  for (const SharedString& notice : ws().notices) EXPECT_EQ(notice.str(), failed);
  EXPECT_EQ(tab_paths(), (std::vector<fs::path>{f, work() / "b.txt"}));
  EXPECT_EQ(text(0), "edit original\n");
  EXPECT_TRUE(dirty(0) && dirty(1));
  EXPECT_EQ(read_file(f), "original\n");
  EXPECT_EQ(read_file(work() / "b.txt"), "b\n");
  EXPECT_EQ(cx_.platform().quit_count(), 0u);
  EXPECT_FALSE(ws().departed);
}

// A folder where new files cannot be made: the untitled editor's save
// fails after the panel, and the tab keeps its text.
TEST_F(Saving, ASaveIntoAReadOnlyFolderLosesNothing) {
  fs::path locked = work() / "locked";
  fs::create_directories(locked);
  for (const fs::path& p : {root_, work(), locked}) testing::give_away(p);
  fs::permissions(root_, fs::perms(0755));
  fs::permissions(locked, fs::perms(0555));
  fs::path target = locked / "new.txt";
  launch();
  keys("ctrl-n");
  type("keep me");
  bool kept = testing::unprivileged([&] {
    cx_.platform().script_save_panel(target);
    keys("ctrl-w");
    answer(0);  // Save: the panel, then the failing write
    const std::string failed =
        "Can't save " + target.string() + ": Permission denied. Your edits are still in the editor.";
    return ws().notices.size() == 1 && ws().notices[0].str() == failed && ws().editors.size() == 1 &&
           text(0) == "keep me" && dirty(0) && !fs::exists(target);
  });
  EXPECT_TRUE(kept);
}

TEST_F(Saving, RevertFileTakesTheDiskVersionWithoutAsking) {
  fs::path a = write("a.txt", "a\n");
  launch({"a.txt"});
  type("x");
  dispatch<workspace::RevertFile>();
  EXPECT_FALSE(cx_.platform().has_pending_prompt());
  EXPECT_EQ(text(0), "a\n");
  EXPECT_FALSE(dirty(0));
  keys("ctrl-z");
  EXPECT_EQ(text(0), "xa\n");

  fs::remove(a);
  dispatch<workspace::RevertFile>();
  ASSERT_EQ(ws().notices.size(), 1u);
  EXPECT_THAT(ws().notices[0].str(), ::testing::StartsWith("Can't reload " + a.string() + ": "));
  EXPECT_THAT(ws().notices[0].str(), ::testing::EndsWith(". The editor's contents are unchanged."));
  EXPECT_EQ(text(0), "xa\n");

  keys("ctrl-n");
  type("u");
  dispatch<workspace::RevertFile>();  // untitled: nothing at all
  EXPECT_EQ(ws().notices.size(), 1u);
  EXPECT_EQ(text(1), "u");
}

}  // namespace
}  // namespace velto::workspace
