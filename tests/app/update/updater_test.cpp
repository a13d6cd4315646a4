// The updater global on the test platform: automatic checks on the fake
// clock, joining a running check, what each result does to the global, the
// menu bar, the window and the log, and the restart request.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <ostream>

#include "app/config/actions.h"
#include "app/config/settings.h"
#include "updater_env.h"

namespace velto::testing {
namespace {

using namespace std::chrono_literals;
using update::UpdateStep;

class UpdaterTest : public UpdaterEnv {
 protected:
  // set_global takes a whole Settings, so the current one is copied, changed and set back.
  void set_auto_update(bool on) {
    Settings settings = app().global<Settings>();
    settings.auto_update = on;
    app().set_global(settings);
  }
};

TEST_F(UpdaterTest, AutomaticChecksRunAfterFiveSecondsThenEverySixHoursWhileTheSettingIsOn) {
  // FIRST_CHECK_DELAY counts from update::init in SetUp.
  cx.advance_clock(update::FIRST_CHECK_DELAY - 1ms);
  EXPECT_EQ(runs, 0);
  cx.advance_clock(1ms);
  EXPECT_EQ(runs, 1);
  EXPECT_FALSE(updater().progress);  // the completion ran
  EXPECT_FALSE(update_window());     // nobody asked: no window

  // The interval counts from the first check, so the second runs CHECK_INTERVAL later.
  cx.advance_clock(update::CHECK_INTERVAL - 1ms);
  EXPECT_EQ(runs, 1);
  cx.advance_clock(1ms);
  EXPECT_EQ(runs, 2);

  // The setting is read at each tick: off skips the tick, the next one
  // after switching it on checks again.
  set_auto_update(false);
  // The tick that falls while the setting is off is skipped, not postponed.
  cx.advance_clock(update::CHECK_INTERVAL);
  EXPECT_EQ(runs, 2);
  cx.advance_clock(update::CHECK_INTERVAL - 1ms);
  // Switched on 1 ms before the next tick, which therefore checks.
  set_auto_update(true);
  EXPECT_EQ(runs, 2);
  cx.advance_clock(1ms);
  EXPECT_EQ(runs, 3);
}

TEST_F(UpdaterTest, TheFirstTickIsSkippedWhenTheSettingIsOffThen) {
  set_auto_update(false);
  // Up to 1 ms before the second tick: the first tick fell while the setting was off and ran
  // nothing.
  cx.advance_clock(update::FIRST_CHECK_DELAY + update::CHECK_INTERVAL - 1ms);
  EXPECT_EQ(runs, 0);
  set_auto_update(true);
  cx.advance_clock(1ms);
  // The timer kept going while off, so the second tick checks.
  EXPECT_EQ(runs, 1);
}

TEST_F(UpdaterTest, AManualRequestJoinsTheRunningCheckAndShowsItsResult) {
  // A check that reports a download step, then fails.
  script([](update::Progress& progress) {
    progress.set(UpdateStep::downloading("0.0.11", 5, 10));
    return CheckResult(unexpected(std::string("Velto couldn't check for updates.")));
  });
  // An automatic check sets the shared progress at once; its background half waits until the
  // context runs.
  update::check(app(), false);
  std::shared_ptr<update::Progress> running = updater().progress;
  ASSERT_TRUE(running);
  // Manual requests while it runs join it: the same progress, no second run, and the check is now
  // marked as asked for.
  update::check(app(), true);
  update::check(app(), true);
  EXPECT_EQ(updater().progress, running);
  EXPECT_TRUE(updater().manual);
  ASSERT_TRUE(update_window());
  EXPECT_EQ(view().state.kind, UpdateState::Working);
  // The window follows the running check's own progress.
  EXPECT_EQ(view().state.progress, running);

  cx.run_until_parked();
  // One run for three requests.
  EXPECT_EQ(runs, 1);
  EXPECT_FALSE(updater().progress);
  EXPECT_FALSE(updater().manual);
  EXPECT_EQ(windows(), 1u);
  // The manual mark shows the failure in the window, though the check started automatically.
  EXPECT_EQ(view().state.kind, UpdateState::Failed);
  EXPECT_EQ(view().state.text, "Velto couldn't check for updates.");
}

TEST_F(UpdaterTest, EachResultReachesTheGlobalTheMenuTheWindowAndTheLog) {
  const std::string failure = "Velto couldn't check for updates. Check your internet connection. (curl: 7)";
  struct Case {
    const char* name;
    CheckResult result;
    bool manual;
    std::optional<std::string> window_title;
    std::vector<std::string> logged;
    std::string menu_item;
  } cases[] = {
      {"up to date, asked for", update::Found(), true, "Velto is up to date", {}, "Check for Updates\xE2\x80\xA6"},
      {"up to date, automatic", update::Found(), false, std::nullopt, {}, "Check for Updates\xE2\x80\xA6"},
      {"failed, asked for", unexpected(failure), true, "Velto can't update right now",
       {"velto::update update check: " + failure}, "Check for Updates\xE2\x80\xA6"},
      {"failed, automatic", unexpected(failure), false, std::nullopt,
       {"velto::update update check: " + failure}, "Check for Updates\xE2\x80\xA6"},
      {"staged, automatic", update::Found(staged("0.0.11")), false, std::nullopt,
       {"velto::update Velto 0.0.11 is ready to install"}, "Restart to Update to 0.0.11"},
      {"staged, asked for", update::Found(staged("0.0.11")), true, "Velto 0.0.11 is ready",
       {"velto::update Velto 0.0.11 is ready to install"}, "Restart to Update to 0.0.11"},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh global for each case: an update staged by one case would stop the next case's check.
    updater() = update::Updater();
    // Captures the case by reference; each case installs its own script before its check.
    script([&](update::Progress&) { return c.result; });
    LogRecords log;
    update::check(app(), c.manual);
    cx.run_until_parked();
    EXPECT_EQ(log.lines, c.logged);
    EXPECT_EQ(app_menu_update_item(), c.menu_item);
    // True only for a successful result whose Found holds a staged update.
    EXPECT_EQ(updater().ready.has_value(), c.result && c.result->has_value());
    if (c.window_title) {
      ASSERT_TRUE(update_window());
      EXPECT_EQ(title(), *c.window_title);
      // Closes the window, so every case can end with none open.
      app().window(*update_window())->remove();
      cx.run_until_parked();
    }
    EXPECT_FALSE(update_window());
    config::apply(app());
  }
}

TEST_F(UpdaterTest, AStagedUpdateStopsFurtherChecks) {
  script([&](update::Progress&) { return CheckResult(update::Found(staged("0.0.11"))); });
  // The first automatic check stages 0.0.11.
  cx.advance_clock(update::FIRST_CHECK_DELAY);
  ASSERT_EQ(runs, 1);
  ASSERT_TRUE(updater().ready);

  // With an update staged, neither this automatic request nor the next tick runs a check, and
  // nothing opens.
  update::check(app(), false);
  cx.advance_clock(update::CHECK_INTERVAL);
  EXPECT_FALSE(update_window());
  // The check action shows the staged update without running a check.
  app().dispatch_action(update::CheckForUpdates{});
  cx.run_until_parked();
  EXPECT_EQ(runs, 1);
  EXPECT_FALSE(updater().progress);
  ASSERT_TRUE(update_window());
  EXPECT_EQ(view().state.kind, UpdateState::Ready);
  EXPECT_EQ(title(), "Velto 0.0.11 is ready");
}

TEST_F(UpdaterTest, TheQuitCancelsARunningCheck) {
  // The script reports whether the progress was cancelled by the time it ran.
  script([](update::Progress& progress) {
    return CheckResult(unexpected(std::string(progress.cancelled() ? "cancelled" : "ran to its end")));
  });
  update::check(app(), false);
  std::shared_ptr<update::Progress> running = updater().progress;
  ASSERT_TRUE(running);
  app().quit();
  cx.run_until_parked();
  // Checked on the kept pointer, as the global may have dropped its own.
  EXPECT_TRUE(running->cancelled());
}

TEST_F(UpdaterTest, RestartQuitsWithTheFlagOnlyWhenAnUpdateIsStaged) {
  // Nothing staged: the action quits nothing and sets no flag.
  app().dispatch_action(update::RestartToUpdate{});
  cx.run_until_parked();
  EXPECT_EQ(cx.platform().quit_count(), 0u);
  EXPECT_FALSE(updater().restart);

  updater().ready = staged("0.0.11");
  // Records error lines, where the failed install is expected.
  LogRecords log("error");
  app().dispatch_action(update::RestartToUpdate{});
  cx.run_until_parked();
  EXPECT_EQ(cx.platform().quit_count(), 1u);
  EXPECT_TRUE(updater().restart);
  // The quit hook tried to install the (missing) staged release and, as
  // that failed, did not relaunch.
  ASSERT_EQ(log.lines.size(), 1u);
  EXPECT_TRUE(log.lines[0].starts_with("velto::update installing Velto 0.0.11: ")) << log.lines[0];
}

// What the relaunch helper that started this program hears on its pipe:
// the words so far, and whether the pipe is closed.
struct Heard {
  std::string words;
  bool closed = false;
  // The defaulted comparison lets EXPECT_EQ compare a whole Heard.
  bool operator==(const Heard&) const = default;
};
// Printed by gtest when a comparison fails.
std::ostream& operator<<(std::ostream& out, const Heard& heard) {
  return out << '"' << heard.words << '"' << (heard.closed ? ", closed" : "");
}

// A release the relaunch helper started owes it its words: its first frame,
// then the end of its watch, 10 s later or at a normal quit. A quit before
// its first frame says nothing (the helper puts the previous release back)
// unless an update is staged, whose installation must not wait for that
// helper.
TEST_F(UpdaterTest, AWatchedStartSaysItsFirstFrameThenTheEndOfItsWatch) {
  Fd words;
  // Each watch starts a fresh global whose start watch owns the write end of a new pipe; the test
  // keeps the read end in words, closing the previous one.
  auto watch = [&] {
    updater() = update::Updater();
    int ends[2];
    // Non-blocking, so hear() returns at once when nothing was written.
    ASSERT_EQ(::pipe2(ends, O_CLOEXEC | O_NONBLOCK), 0);
    words.reset(ends[0]);
    updater().start_watch = update::StartWatch(Fd(ends[1]));
  };
  Heard heard;
  auto hear = [&] {
    char buffer[16];
    // Reads until nothing is left: read gives -1 on an empty open pipe, 0 once the write end is
    // closed.
    for (ssize_t n; (n = ::read(words.get(), buffer, sizeof buffer)) > 0;) heard.words.append(buffer, n);
    // One more read tells the two apart: 0 means closed, which is why it follows the draining
    // loop.
    heard.closed = ::read(words.get(), buffer, sizeof buffer) == 0;
    return heard;
  };
  LogRecords log("error");

  {
    SCOPED_TRACE("the watch runs out");
    watch();
    // heard collects across calls, so it is cleared for each scene.
    heard = {};
    update::started(app());
    // started() says "1" for the first frame at once.
    EXPECT_EQ(hear(), (Heard{"1", false}));
    cx.advance_clock(update::kWatchAfterFirstFrame - 1ms);
    EXPECT_EQ(hear(), (Heard{"1", false}));
    cx.advance_clock(1ms);
    // The end of the watch says "2" and closes the pipe.
    EXPECT_EQ(hear(), (Heard{"12", true}));
  }
  {
    SCOPED_TRACE("a normal quit within the watch");
    watch();
    heard = {};
    update::started(app());
    cx.advance_clock(update::kWatchAfterFirstFrame / 2);
    // A quit during the watch ends it early: "2" and the close come at once, and the watch's later
    // end adds nothing.
    update::install(app());
    EXPECT_EQ(hear(), (Heard{"12", true}));
    cx.advance_clock(update::kWatchAfterFirstFrame);
    EXPECT_EQ(hear(), (Heard{"12", true}));
  }
  {
    SCOPED_TRACE("a quit before the first frame");
    watch();
    heard = {};
    update::install(app());
    // Nothing is said and the pipe stays open.
    EXPECT_EQ(hear(), (Heard{"", false}));
  }
  {
    SCOPED_TRACE("a quit before the first frame with an update staged");
    watch();
    heard = {};
    updater().ready = staged("0.0.11");
    update::install(app());
    // With an update staged, the quit says both words and closes even without a first frame.
    EXPECT_EQ(hear(), (Heard{"12", true}));
  }
  EXPECT_EQ(log.lines.size(), 1u) << "only the installation of the missing staged release failed";
  {
    SCOPED_TRACE("the helper is gone by the end of the watch");
    watch();
    update::started(app());
    // Closing the read end makes the write at the end of the watch fail with EPIPE, whose text
    // "Broken pipe" ends the logged line.
    words.reset();
    cx.advance_clock(update::kWatchAfterFirstFrame);
    ASSERT_EQ(log.lines.size(), 2u);
    EXPECT_EQ(log.lines[1],
              "velto::update telling the relaunch helper that the watch of this start is over: Broken pipe");
  }
}

}  // namespace
}  // namespace velto::testing
