/*
 * Exercises start-up: command-line arguments turned into paths, the main window's bounds chosen
 * from the saved window and the displays, and the choice between command-line paths and the saved
 * session. Further tests follow what happens once the window is open: restored tabs parsed when
 * first shown, configuration and session problems shown as notices, and paths sent from outside
 * opened in the running workspace. The last tests cover the ends: a window that cannot open quits
 * the program, closing the main window writes the session before quitting, and a quit step runs
 * even without a workspace.
 */
#include "app/workspace/launch.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "app/update/updater.h"
#include "app/window/window_reach.h"
#include "app/workspace/workspace_fixture.h"

namespace velto::launch {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using testing::read_file;
namespace fs = std::filesystem;

class LaunchTest : public testing::WorkspaceTest {
 protected:
  // A session file as the program writes it.
  void save_session(const session::Session& s) { write(session_file(), session::write(s).text); }
};

TEST_F(LaunchTest, ArgumentPathsSkipOptionsAndResolveAgainstTheWorkingFolder) {
  fs::path file = write("README.md", "x");
  fs::create_directories(work() / "src");
  // -n is dropped as an option, and relative names are joined to the working folder without being
  // normalised, so ./new.txt stays as written; missing files are kept, an empty argument stands
  // for the folder itself, and an absolute path is left alone.
  std::vector<fs::path> paths = argument_paths({"-n", "src", "./README.md", "./new.txt", "", "/abs/none"}, work());
  EXPECT_THAT(paths, ElementsAre(work() / "src", file, work() / "./new.txt", work(), fs::path("/abs/none")));
  // With no working folder, a relative name is returned as it is.
  EXPECT_THAT(argument_paths({"rel"}, fs::path()), ElementsAre(fs::path("rel")));
}

TEST_F(LaunchTest, WindowBoundsAreTheSavedOnesOnlyWhenSaneAndOnADisplay) {
  // Display 1 is 1920×1080 at the origin; display 2 lies to its right, from x 1920 to 3200.
  std::vector<ui::Display> displays{{1, {{0, 0}, {1920, 1080}}, true}, {2, {{1920, 0}, {1280, 1024}}, false}};
  // The default 1200×780 window centred on display 1: (1920 − 1200) / 2 = 360 and (1080 − 780) / 2
  // = 150.
  const ui::Bounds centred{{360, 150}, {1200, 780}};
  const float nan = std::numeric_limits<float>::quiet_NaN();
  struct Case {
    std::optional<session::SavedWindow> saved;
    ui::Bounds bounds;
    session::WindowState state;
  };
  // Cases in order: no saved window; a window on display 2, kept with its maximized state; a width
  // of 99 and a NaN x, both rejected; x 5000, past the right end at 3200; x −800 with width 800,
  // which ends exactly at display 1's left edge and so overlaps nothing; and x −799, which
  // overlaps by one pixel and is kept.
  const Case cases[] = {
      {std::nullopt, centred, session::WindowState::Windowed},
      {session::SavedWindow{2000, 100, 800, 600, session::WindowState::Maximized}, {{2000, 100}, {800, 600}},
       session::WindowState::Maximized},
      {session::SavedWindow{100, 100, 99, 600}, centred, session::WindowState::Windowed},
      {session::SavedWindow{nan, 100, 800, 600}, centred, session::WindowState::Windowed},
      {session::SavedWindow{5000, 100, 800, 600}, centred, session::WindowState::Windowed},  // right of every display
      {session::SavedWindow{-800, 0, 800, 600}, centred, session::WindowState::Windowed},    // touches an edge only
      {session::SavedWindow{-799, 0, 800, 600}, {{-799, 0}, {800, 600}}, session::WindowState::Windowed},
  };
  for (const Case& c : cases) {
    ui::WindowOptions options = main_window_options(c.saved, displays);
    EXPECT_EQ(options.bounds, c.bounds);
    EXPECT_EQ(options.state, c.state);
    // Every option set carries the same minimum size and title, whichever bounds were chosen.
    EXPECT_EQ(options.min_size, (ui::Size{520, 320}));
    EXPECT_EQ(options.title, "Velto");
  }
  // With no display to centre on, the default size sits at the origin.
  EXPECT_EQ(main_window_options(std::nullopt, {}).bounds, (ui::Bounds{{0, 0}, {1200, 780}}));
}

TEST_F(LaunchTest, CommandLinePathsWinOverTheSessionAndFilesMayLieOutsideTheFolder) {
  fs::path project = work() / "project";
  fs::path other = work() / "other";
  fs::create_directories(project);
  fs::create_directories(other);
  fs::path outside = write("notes/todo.txt", "todo\n");
  fs::path inside = write("project/main.rs", "fn main() {}\n");
  session::Session saved;
  saved.folder = other;
  saved.files = {{inside, 1, 5}};
  saved.sidebar = false;
  saved.window = session::SavedWindow{10, 10, 700, 500};
  save_session(saved);
  cx_.platform().set_displays({{1, {{0, 0}, {1920, 1080}}, true}});

  // -psn_0_42 is skipped as an option; the first folder, project, becomes the workspace folder,
  // and the later folder other opens no tab.
  launch({"-psn_0_42", "project", "notes/todo.txt", "other", "project/main.rs", "missing.txt"});

  EXPECT_EQ(ws().folder, project);
  // Files open in argument order whether they lie inside the folder or not; the session's folder,
  // tab list and sidebar setting are not used.
  EXPECT_EQ(tab_paths(), (std::vector<fs::path>{outside, inside}));
  EXPECT_EQ(ws().active, 0u);
  EXPECT_EQ(editor(0).cursor_position(), (std::pair<size_t, size_t>{1, 1}));
  EXPECT_TRUE(ws().sidebar);
  ASSERT_EQ(ws().notices.size(), 1u);
  // The one missing file gives the only notice, and opening goes on past it.
  EXPECT_THAT(ws().notices[0].str(), ::testing::StartsWith("Can't open missing.txt: "));
  // Even the saved window is ignored: the bounds are the centred default.
  EXPECT_EQ(cx_.test_window(*main_window()).options().bounds, (ui::Bounds{{360, 150}, {1200, 780}}));
  EXPECT_EQ(ws().tree.read(app()).root, project);
}

TEST_F(LaunchTest, WithoutArgumentsTheSessionIsRestoredFiltered) {
  fs::path project = work() / "project";
  fs::create_directories(project);
  fs::path a = write("project/a.txt", "one\ntwo\nthree\n");
  fs::path b = write("project/b.txt", "bee\n");
  fs::path c = write("project/c.txt", "first\nsecond line\n");
  session::Session saved;
  saved.folder = project;
  // Each saved file is path, line and column; b.txt is removed before launch, so its tab cannot
  // open.
  saved.files = {{a, 0, 0}, {b, 1, 1}, {c, 2, 4}};
  saved.active = 2;
  saved.sidebar = false;
  saved.window = session::SavedWindow{100, 50, 900, 700, session::WindowState::Windowed};
  save_session(saved);
  fs::remove(b);
  cx_.platform().set_displays({{1, {{0, 0}, {1920, 1080}}, true}});
  std::string before = read_file(session_file());

  launch();

  EXPECT_EQ(ws().folder, project);
  EXPECT_EQ(tab_paths(), (std::vector<fs::path>{a, c}));
  EXPECT_EQ(ws().active, 1u);  // the saved index clamped to the tabs that opened
  EXPECT_EQ(editor(0).cursor_position(), (std::pair<size_t, size_t>{1, 1}));  // line and column 0 → 1
  EXPECT_EQ(editor(1).cursor_position(), (std::pair<size_t, size_t>{2, 4}));
  EXPECT_FALSE(ws().sidebar);
  EXPECT_TRUE(ws().notices.empty());
  EXPECT_EQ(cx_.test_window(*main_window()).options().bounds, (ui::Bounds{{100, 50}, {900, 700}}));
  // The caret moves of the restore reach the workspace as jumps.
  EXPECT_EQ(ws().back, (std::vector<workspace::Location>{{a, 0}, {c, 0}}));
  EXPECT_TRUE(ws().forward.empty());
  ASSERT_TRUE(ws().session_path.has_value());

  // Nothing is written during the restore; the caret moves ask for a save 2 s later.
  EXPECT_EQ(read_file(session_file()), before);
  // At 1.9 s the file is unchanged; 200 ms more passes the 2 s delay, and the session is written.
  cx_.advance_clock(std::chrono::milliseconds(1900));
  EXPECT_EQ(read_file(session_file()), before);
  cx_.advance_clock(std::chrono::milliseconds(200));
  auto now = session::parse(read_file(session_file()));
  ASSERT_TRUE(now.has_value()) << now.error();
  // b.txt is gone from the written list, and a's 0, 0 is written back as 1, 1.
  EXPECT_EQ(now->files, (std::vector<session::SavedFile>{{a, 1, 1}, {c, 2, 4}}));
  EXPECT_EQ(now->active, 1u);
  EXPECT_FALSE(now->sidebar);
}

// Start-up parses only what it shows: the restored tabs in the background
// get their syntax tree when they are first drawn.
TEST_F(LaunchTest, RestoredTabsAreParsedWhenFirstShown) {
  fs::path project = work() / "project";
  fs::path a = write("project/a.rs", "fn a() {}\n");
  fs::path b = write("project/b.rs", "fn b() {}\n");
  session::Session saved;
  saved.folder = project;
  saved.files = {{a, 1, 1}, {b, 1, 1}};
  saved.active = 1;
  save_session(saved);

  launch();

  ASSERT_EQ(tab_paths(), (std::vector<fs::path>{a, b}));
  // Tab 1 was the active tab, so only it was parsed at start-up.
  EXPECT_FALSE(editor(0).document.syntax.has_value());
  ASSERT_TRUE(editor(1).document.syntax.has_value());
  EXPECT_FALSE(editor(1).document.highlights(0, 1).empty());
  // Activating tab 0 shows it, which parses it.
  in_workspace([](Workspace& w, ui::Window& win, Workspace::Cx& c) { w.activate(0, win, c); });
  ASSERT_TRUE(editor(0).document.syntax.has_value());
  EXPECT_FALSE(editor(0).document.highlights(0, 1).empty());
}

TEST_F(LaunchTest, ProblemsBecomeNoticesConfigurationFirst) {
  write(config_file("config.toml"), "font_size = \"big\"\n");
  write(session_file(), "sidebar = 1\n");
  launch();
  ASSERT_EQ(ws().notices.size(), 2u);
  EXPECT_THAT(ws().notices[0].str(), ::testing::StartsWith("Invalid config.toml: "));
  EXPECT_THAT(ws().notices[1].str(), ::testing::StartsWith("Can't restore the last session from " + session_file().string()));
  // The broken session restores no tabs.
  EXPECT_TRUE(ws().editors.empty());
  // The broken file stays until the next save replaces it.
  EXPECT_EQ(read_file(session_file()), "sidebar = 1\n");
}

TEST_F(LaunchTest, PathsOpenedFromOutsideReachTheRunningWorkspace) {
  fs::path early = write("early.txt", "e");
  fs::path later = write("later.txt", "l");
  // Sent while launching, before the window exists: kept in the channel.
  cx_.platform().simulate_open_paths({early});
  launch();
  EXPECT_EQ(tab_paths(), (std::vector<fs::path>{early}));

  // Paths are bytes: a name that is not UTF-8 opens as any other.
  fs::path latin1 = write("caf\xE9.txt", "c");
  cx_.platform().simulate_open_paths({later, latin1});
  cx_.run_until_parked();
  EXPECT_EQ(tab_paths(), (std::vector<fs::path>{early, later, latin1}));
  // The last path opened becomes the active tab, index 2.
  EXPECT_EQ(ws().active, 2u);

  cx_.platform().simulate_open_paths({});  // nothing to send
  cx_.run_until_parked();
  EXPECT_EQ(ws().editors.size(), 3u);
}

TEST_F(LaunchTest, AWindowThatCannotOpenEndsTheProgram) {
  testing::LogRecords log;
  // The next window the platform is asked for fails with this reason.
  cx_.platform().fail_next_window("no display");
  launch();
  EXPECT_FALSE(main_window().has_value());
  EXPECT_TRUE(log.contains("velto failed to open window: no display"));
  // The program asks to quit exactly once.
  EXPECT_EQ(cx_.platform().quit_count(), 1u);
}

TEST_F(LaunchTest, ClosingTheMainWindowWritesTheSessionAndQuits) {
  fs::path a = write("a.txt", "a\n");
  launch({"a.txt"});
  ui::WindowId id = *main_window();
  EXPECT_TRUE(cx_.test_window(id).simulate_close_request());
  cx_.run_until_parked();
  EXPECT_FALSE(main_window().has_value());
  EXPECT_EQ(cx_.platform().quit_count(), 1u);
  auto saved = session::parse(read_file(session_file()));
  ASSERT_TRUE(saved.has_value());
  EXPECT_EQ(saved->files, (std::vector<session::SavedFile>{{a, 1, 1}}));
}

TEST_F(LaunchTest, QuitWithoutAWorkspaceRunsTheStepBeforeQuitting) {
  cx_.platform().fail_next_window("no display");
  launch();
  bool before = false;
  // The step passed to quit_in_window runs even though no window or workspace exists.
  window_reach::quit_in_window(app(), [&](ui::App&) { before = true; });
  cx_.run_until_parked();
  EXPECT_TRUE(before);
}

}  // namespace
}  // namespace velto::launch
