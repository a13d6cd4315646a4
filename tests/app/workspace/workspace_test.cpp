/*
 * Drives a launched workspace through the testing::WorkspaceTest fixture, checking the save,
 * save-as, open and quit key bindings, the debounced session file, and what the workspace does
 * when its window gains or loses activation. Each test writes files under the fixture's work
 * folder and calls launch. It then acts through typed text, key chords, scripted platform panels
 * and prompts. Results are read back from the workspace state, the files on disk and the parsed
 * session file. Work queued by an action only lands after cx_.run_until_parked or
 * cx_.advance_clock, so assertions follow one of them.
 */
#include "app/workspace/workspace.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "app/config/settings.h"
#include "app/workspace/workspace_fixture.h"

namespace velto::workspace {
namespace {

using ::testing::HasSubstr;
using testing::read_file;
namespace fs = std::filesystem;

class WorkspaceKeys : public testing::WorkspaceTest {
 protected:
  // Dereferences the optional from main_window, so it is only valid after launch has opened a
  // window.
  ui::WindowId window() { return *main_window(); }
};

TEST_F(WorkspaceKeys, SaveAndSaveAsWorkFromTheirKeys) {
  fs::path a = write("a.txt", "alpha\n");
  launch({"a.txt"});
  // The caret starts at the beginning of the file, so the typed x lands before alpha, as the saved
  // text below shows.
  type("x");
  EXPECT_TRUE(cx_.test_window(window()).edited());
  keys("ctrl-s");
  EXPECT_EQ(read_file(a), "xalpha\n");
  EXPECT_FALSE(cx_.test_window(window()).edited());

  fs::path copy = work() / "copy.txt";
  // The panel's answer is scripted before the key is pressed, because save-as asks the panel as
  // soon as the chord is handled.
  cx_.platform().script_save_panel(copy);
  keys("ctrl-shift-s");
  ASSERT_EQ(cx_.platform().save_panel_requests().size(), 1u);
  // The panel opens in the folder of the current file and suggests its name; once saved, the
  // editor's path and the window title follow the copy.
  EXPECT_EQ(cx_.platform().save_panel_requests()[0].directory, work());
  EXPECT_EQ(cx_.platform().save_panel_requests()[0].suggested_name, "a.txt");
  EXPECT_EQ(read_file(copy), "xalpha\n");
  EXPECT_EQ(editor(0).path, copy);
  EXPECT_EQ(cx_.test_window(window()).title(), "copy.txt");
}

TEST_F(WorkspaceKeys, WorkspaceKeysReachTheRootWithoutAnEditor) {
  launch();
  EXPECT_TRUE(ws().editors.empty());
  keys("ctrl-o");
  // The open panel offered here allows choosing folders as well as files.
  ASSERT_EQ(cx_.platform().open_panel_requests().size(), 1u);
  EXPECT_TRUE(cx_.platform().open_panel_requests()[0].directories);
  fs::path b = write("b.txt", "b");
  EXPECT_TRUE(cx_.platform().answer_open_panel(std::vector<fs::path>{b}));
  // Parking lets the open started by the panel's answer finish before the tabs are read.
  cx_.run_until_parked();
  EXPECT_EQ(tab_paths(), std::vector<fs::path>{b});
}

TEST_F(WorkspaceKeys, QuitAsksAboutUnsavedEditsThenDepartsAndQuits) {
  fs::path a = write("a.txt", "alpha\n");
  launch({"a.txt"});
  type("x");
  keys("ctrl-q");
  const ui::PromptRequest* prompt = cx_.platform().pending_prompt();
  ASSERT_NE(prompt, nullptr);
  EXPECT_EQ(prompt->message, "Do you want to save the changes you made to a.txt?");
  EXPECT_EQ(prompt->detail, "Your changes will be lost if you don't save them.");
  EXPECT_EQ(prompt->buttons, (std::vector<std::string>{"Save", "Don't Save", "Cancel"}));
  // Buttons are indexed in the order listed above: 0 Save, 1 Don't Save, 2 Cancel. Cancel leaves
  // the workspace running and not departed.
  cx_.platform().answer_prompt(2);
  cx_.run_until_parked();
  EXPECT_EQ(cx_.platform().quit_count(), 0u);
  EXPECT_FALSE(ws().departed);

  keys("ctrl-q");
  cx_.platform().answer_prompt(1);  // Don't Save
  cx_.run_until_parked();
  EXPECT_EQ(cx_.platform().quit_count(), 1u);
  EXPECT_EQ(read_file(a), "alpha\n");
  // Discarding leaves the file on disk as it was, yet the session still records it. The caret
  // after the typed x is stored as 1, 2, against 1, 1 for the untouched file in the session test
  // below.
  auto saved = session::parse(read_file(session_file()));
  ASSERT_TRUE(saved.has_value());
  EXPECT_EQ(saved->files, (std::vector<session::SavedFile>{{a, 1, 2}}));
}

TEST_F(WorkspaceKeys, SaveAllAnswerSavesBeforeQuitting) {
  fs::path a = write("a.txt", "alpha\n");
  fs::path b = write("b.txt", "beta\n");
  launch({"a.txt", "b.txt"});
  type("1");
  // Switches to the second tab so the next typing edits b.txt, leaving two edited files.
  in_workspace([](Workspace& s, ui::Window& w, Workspace::Cx& c) { s.activate(1, w, c); });
  type("2");
  keys("ctrl-q");
  const ui::PromptRequest* prompt = cx_.platform().pending_prompt();
  ASSERT_NE(prompt, nullptr);
  // With more than one edited file the message counts them and the detail lists their names before
  // the warning.
  EXPECT_EQ(prompt->message, "Do you want to save the changes you made to 2 files?");
  EXPECT_EQ(prompt->detail, "a.txt\nb.txt\n\nYour changes will be lost if you don't save them.");
  cx_.platform().answer_prompt(0);
  cx_.run_until_parked();
  EXPECT_EQ(read_file(a), "1alpha\n");
  EXPECT_EQ(read_file(b), "2beta\n");
  EXPECT_EQ(cx_.platform().quit_count(), 1u);
}

class SessionSaves : public testing::WorkspaceTest {};

TEST_F(SessionSaves, TheWindowFrameIsSavedWithItsRestoreBounds) {
  launch();
  ui::WindowId id = *main_window();
  // The window opens at 1200 by 780. Maximizing must keep these restore bounds rather than the
  // 1920 by 1080 maximized frame.
  ui::Bounds opened = ws().bounds;
  EXPECT_EQ(opened.size, (ui::Size{1200, 780}));
  cx_.test_window(id).simulate_resize(ui::Bounds{{0, 0}, {1920, 1080}}, session::WindowState::Maximized);
  cx_.run_until_parked();
  EXPECT_EQ(ws().window_state, session::WindowState::Maximized);
  EXPECT_EQ(ws().bounds, opened);
  // The resize only schedules a save. Advancing the clock by two seconds runs it, writes the file
  // and clears the task.
  EXPECT_TRUE(ws().save_task.has_value());
  cx_.advance_clock(std::chrono::seconds(2));
  auto saved = session::parse(read_file(session_file()));
  ASSERT_TRUE(saved.has_value());
  EXPECT_EQ(saved->window, (session::SavedWindow{opened.origin.x, opened.origin.y, 1200, 780,
                                                 session::WindowState::Maximized}));
  EXPECT_FALSE(ws().save_task.has_value());
}

TEST_F(SessionSaves, AnUnchangedSessionIsNotRewritten) {
  write("a.txt", "a");
  launch({"a.txt"});
  in_workspace([](Workspace& s, ui::Window&, Workspace::Cx& c) { s.save_now(c); });
  struct stat first {};
  ASSERT_EQ(::stat(session_file().c_str(), &first), 0);
  // Backdating the file by an hour makes any rewrite show as a newer time, whatever the file
  // system's timestamp granularity.
  fs::last_write_time(session_file(), fs::last_write_time(session_file()) - std::chrono::hours(1));
  auto old = fs::last_write_time(session_file());
  in_workspace([](Workspace& s, ui::Window&, Workspace::Cx& c) { s.save_now(c); });
  EXPECT_EQ(fs::last_write_time(session_file()), old);
}

TEST_F(SessionSaves, AFileWhosePathIsNotUtf8IsLeftOutAndLogged) {
  // The byte in this name makes the path invalid UTF-8; the expected log line prints it through
  // files::lossy_utf8.
  fs::path odd = write(work() / fs::path("caf\xe9.txt"), "x");
  fs::path a = write("a.txt", "a");
  launch({odd.string(), "a.txt"});
  ASSERT_EQ(ws().editors.size(), 2u);
  testing::LogRecords log;
  in_workspace([](Workspace& s, ui::Window&, Workspace::Cx& c) { s.save_now(c); });
  EXPECT_TRUE(log.contains("velto::workspace saving the session: " + files::lossy_utf8(odd.native()) +
                           " is not valid UTF-8 and was left out"));
  auto saved = session::parse(read_file(session_file()));
  ASSERT_TRUE(saved.has_value());
  EXPECT_EQ(saved->files, (std::vector<session::SavedFile>{{a, 1, 1}}));
  // The active index counts within the saved list, where only a.txt remains.
  EXPECT_EQ(saved->active, 0u);
}

TEST_F(SessionSaves, NoHomeNoSession) {
  // Without HOME there is no session path, so neither edits nor three seconds of clock schedule a
  // save.
  home_.unset();
  write("a.txt", "a");
  launch({"a.txt"});
  EXPECT_FALSE(ws().session_path.has_value());
  type("x");
  cx_.advance_clock(std::chrono::seconds(3));
  EXPECT_FALSE(ws().save_task.has_value());
}

class Activation : public testing::WorkspaceTest {
 protected:
  // Passing false sets no active window. Parking runs the workspace's reaction to the change
  // before the test looks.
  void activate_window(bool active) {
    ui::TestWindow* w = active ? &cx_.test_window(*main_window()) : nullptr;
    cx_.platform().set_active(w);
    cx_.run_until_parked();
  }
};

TEST_F(Activation, ExternalChangesAreReloadedOrWarnedOnce) {
  fs::path clean = write("clean.txt", "old\n");
  fs::path dirty = write("dirty.txt", "mine\n");
  launch({"clean.txt", "dirty.txt"});
  in_workspace([](Workspace& s, ui::Window& w, Workspace::Cx& c) { s.activate(1, w, c); });
  type("edit ");
  write("clean.txt", "new text\n");
  write("dirty.txt", "theirs, longer\n");
  // Deactivating and then activating makes the workspace compare editors with the disk. The clean
  // editor takes the new text, while the edited one keeps its text and gets a notice.
  activate_window(false);
  activate_window(true);
  EXPECT_EQ(editor(0).document.rope.to_string(), "new text\n");
  ASSERT_EQ(ws().notices.size(), 1u);
  EXPECT_EQ(ws().notices[0].str(),
            "dirty.txt changed on disk. Your unsaved edits are kept; saving asks before replacing the file.");
  // A second activation with no further change adds no second notice for the same file.
  activate_window(false);
  activate_window(true);
  EXPECT_EQ(ws().notices.size(), 1u);
}

TEST_F(Activation, ANewConfigurationIsAppliedAndReplacesTheNotices) {
  write(config_file("config.toml"), "font_size = \"big\"\n");
  launch();
  // The invalid font_size value yields the single notice present at launch.
  ASSERT_EQ(ws().notices.size(), 1u);
  activate_window(false);
  activate_window(true);
  EXPECT_EQ(ws().notices.size(), 1u);  // unchanged files: nothing applied
  write(config_file("config.toml"), "font_size = 20\ncursor_blink = false\n");
  // Pushing the modification time five seconds ahead makes the rewritten config's time differ from
  // the one seen at launch.
  fs::last_write_time(config_file("config.toml"), fs::last_write_time(config_file("config.toml")) + std::chrono::seconds(5));
  activate_window(false);
  activate_window(true);
  EXPECT_TRUE(ws().notices.empty());
  EXPECT_EQ(ws().font_size, 20);
  // With cursor_blink off, no blink task runs even though the window is active.
  EXPECT_FALSE(ws().blink_task.has_value());
}

TEST_F(Activation, TheCaretBlinksOnlyWhileTheWindowIsActive) {
  write("a.txt", "a");
  launch({"a.txt"});
  activate_window(true);
  ASSERT_TRUE(ws().blink_task.has_value());
  bool hidden = false;
  // 110 steps of 10 ms cover 1.1 s, long enough for the caret to be hidden at least once.
  for (int i = 0; i < 110; ++i) {
    cx_.advance_clock(std::chrono::milliseconds(10));
    hidden = hidden || !editor(0).cursor_visible;
  }
  EXPECT_TRUE(hidden);
  activate_window(false);
  // Deactivation cancels the blink task and leaves the caret shown.
  EXPECT_FALSE(ws().blink_task.has_value());
  EXPECT_TRUE(editor(0).cursor_visible);
}

}  // namespace
}  // namespace velto::workspace
