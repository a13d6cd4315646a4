// The Software Update window on the test platform: its texts and bar for
// each state and step, following a running check (redrawing only on a
// change), the buttons and keys of each state, and opening it once.
#include <gtest/gtest.h>

#include <algorithm>

#include "app/config/actions.h"
#include "updater_env.h"

namespace velto::testing {
namespace {

using namespace std::chrono_literals;
using update::UpdateStep;

// Each case pairs a state and a step with the title, detail and bar fraction they must give; the
// result states (ready, up to date, failed) are given the checking step, and their texts show none
// of it.
TEST(UpdateWindowTexts, EachStateAndStep) {
  auto progress = std::make_shared<update::Progress>();
  UpdateState working = UpdateState::working(progress);
  struct Case {
    UpdateState state;
    UpdateStep step;
    std::string title;
    std::string detail;
    std::optional<float> bar;  // nothing: the sweeping bar, or no bar at all
  } cases[] = {
      {working, UpdateStep::checking(), "Checking for updates\xE2\x80\xA6", "You have Velto 0.0.10.", std::nullopt},
      {working, UpdateStep::downloading("0.0.11", 3'456'789, 12'000'000), "Downloading Velto 0.0.11\xE2\x80\xA6",
       "3.5 MB of 12.0 MB", 3'456'789 / 12e6f},
      {working, UpdateStep::downloading("0.0.11", 13'000'000, 12'000'000), "Downloading Velto 0.0.11\xE2\x80\xA6",
       "13.0 MB of 12.0 MB", 1.0f},
      {working, UpdateStep::downloading("0.0.11", 3'456'789, std::nullopt), "Downloading Velto 0.0.11\xE2\x80\xA6",
       "3.5 MB", std::nullopt},
      // A total of nothing tells nothing about the share done: the sweep.
      {working, UpdateStep::downloading("0.0.11", 0, 0), "Downloading Velto 0.0.11\xE2\x80\xA6", "0.0 MB of 0.0 MB",
       std::nullopt},
      {working, UpdateStep::verifying("0.0.11"), "Verifying Velto 0.0.11\xE2\x80\xA6",
       "Checking its signature and its files.", std::nullopt},
      {UpdateState::ready("0.0.11"), UpdateStep::checking(), "Velto 0.0.11 is ready",
       "Restart now, or it installs when Velto quits.", std::nullopt},
      {UpdateState::up_to_date(), UpdateStep::checking(), "Velto is up to date", "0.0.10 is the newest version.",
       std::nullopt},
      {UpdateState::failed("Velto couldn't check for updates."), UpdateStep::checking(),
       "Velto can't update right now", "Velto couldn't check for updates.", std::nullopt},
  };
  // Worked sizes: 3,456,789 bytes show as "3.5 MB", so a megabyte here is a million bytes shown
  // with one decimal; 13,000,000 of 12,000,000 still prints "13.0 MB of 12.0 MB" while the bar
  // stops at exactly 1.0.
  for (const Case& c : cases) {
    // The cases have no names, so the trace labels a failure with the expected title and detail.
    SCOPED_TRACE(c.title + " / " + c.detail);
    update_window::Texts texts = update_window::texts(c.state, c.step);
    EXPECT_EQ(texts.title, c.title);
    EXPECT_EQ(texts.detail, c.detail);
    // EXPECT_EQ on an optional float compares exactly: nothing never matches a value, and a value
    // must be the very float expected.
    EXPECT_EQ(update_window::fraction(c.step), c.bar);
  }
}

// The values fit 2t² below one half and 1 − 2(1 − t)² above it; the quint one gives 1 − (1 − 0.5)⁵
// = 1 − 1/32 at one half.
TEST(UpdateWindowTexts, Easings) {
  EXPECT_FLOAT_EQ(update_window::ease_in_out(0.25f), 0.125f);
  EXPECT_FLOAT_EQ(update_window::ease_in_out(0.5f), 0.5f);
  EXPECT_FLOAT_EQ(update_window::ease_in_out(0.75f), 0.875f);
  EXPECT_FLOAT_EQ(update_window::ease_out_quint(0.5f), 1 - 1 / 32.0f);
  // Inputs outside 0..1 must come out exactly 0 or 1, so both easings clamp.
  for (auto ease : {update_window::ease_in_out, update_window::ease_out_quint}) {
    EXPECT_EQ(ease(-1), 0);
    EXPECT_EQ(ease(2), 1);
  }
}

// Opens the update window in a chosen state, then reads what its last frame painted, where its
// elements lie, which buttons it has and how many redraws the view asked for.
class UpdateWindowTest : public UpdaterEnv {
 protected:
  // Called again with the window open, it keeps one window and only changes its state, as the
  // first test's final window count checks; id is read afresh each time.
  void show(UpdateState state) {
    update_window::show(std::move(state), app());
    // The window opens and paints only once the context runs, so the frame is read after this.
    cx.run_until_parked();
    ASSERT_TRUE(update_window());
    id = *update_window();
  }
  std::vector<std::string> painted() { return cx.frame(id).scene().text_lines(); }
  // A line must equal the text whole; a longer line holding it does not count.
  bool painted(std::string_view text) {
    std::vector<std::string> lines = painted();
    return std::find(lines.begin(), lines.end(), text) != lines.end();
  }
  // An element counts as shown when the last frame gave it bounds, whatever their size.
  bool shown(std::string_view element) { return cx.frame(id).bounds_of(element).has_value(); }
  // A press and a release on the element. Sent as plain input: a click
  // that closes the window must not leave the test platform's window
  // object in use after the release.
  void click(ui::TestAppContext& context, ui::WindowId window, std::string_view element) {
    std::optional<ui::Bounds> b = context.frame(window).bounds_of(element);
    ASSERT_TRUE(b) << element;
    // The centre of the element: bounds at (10, 20) sized 100 × 30 give (60, 35).
    ui::Point at{b->origin.x + b->size.width / 2, b->origin.y + b->size.height / 2};
    context.test_window(window).simulate_input(ui::PlatformInput{ui::MouseDownEvent{ui::MouseButton::Left, at, {}, 1}});
    // Settling after the press lets its handlers run before the release arrives.
    context.run_until_parked();
    context.test_window(window).simulate_input(ui::PlatformInput{ui::MouseUpEvent{ui::MouseButton::Left, at, {}, 1}});
    context.run_until_parked();
  }
  // The long form serves another TestAppContext, such as the restart test's fresh one.
  void click(std::string_view element) { click(cx, id, element); }
  std::vector<std::string> buttons() {
    // Checked in a fixed order, so expectations compare ordered vectors.
    std::vector<std::string> out;
    for (const char* button : {"update-hide", "update-later", "update-restart", "update-ok"})
      if (shown(button)) out.push_back(button);
    return out;
  }
  // Redraws asked for by the view since the last call.
  int redraws() { return std::exchange(notified, 0); }
  void count_redraws() {
    // Counts each notify of the root UpdateWindow entity of window id, so it must follow show();
    // counting lasts as long as redraw_count holds the subscription.
    redraw_count = app().observe(*app().window(id)->root<UpdateWindow>(), [this](auto, ui::App&) { ++notified; });
  }

  // The update window found by the last show().
  ui::WindowId id = 0;
  // Redraws counted since the last redraws() call.
  int notified = 0;
  ui::Subscription redraw_count;
};

TEST_F(UpdateWindowTest, FollowsARunningCheckAndShowsItsResult) {
  auto progress = std::make_shared<update::Progress>();
  show(UpdateState::working(progress));
  // Counting starts after the window opened, so its first paint is not counted.
  count_redraws();
  EXPECT_TRUE(painted("Checking for updates\xE2\x80\xA6"));
  EXPECT_TRUE(painted("You have Velto 0.0.10."));
  EXPECT_TRUE(shown("update-progress"));
  EXPECT_FALSE(shown("update-progress-bar"));  // sweeping
  // While working, hiding the window is the only choice.
  EXPECT_EQ(buttons(), std::vector<std::string>{"update-hide"});

  // Downloading with a total: the share of the track, polled every 100 ms.
  progress->set(UpdateStep::downloading("0.0.11", 3'000'000, 12'000'000));
  // The step changed at once, but the view sees it only at its next poll: nothing at 99 ms, one
  // redraw at 100 ms.
  cx.advance_clock(99ms);
  EXPECT_EQ(redraws(), 0);
  cx.advance_clock(1ms);
  EXPECT_EQ(redraws(), 1);
  EXPECT_TRUE(painted("Downloading Velto 0.0.11\xE2\x80\xA6"));
  EXPECT_TRUE(painted("3.0 MB of 12.0 MB"));
  ui::Bounds track = *cx.frame(id).bounds_of("update-progress");
  ui::Bounds bar = *cx.frame(id).bounds_of("update-progress-bar");
  // 3,000,000 of 12,000,000 is a quarter, so the bar is a quarter of the track.
  EXPECT_FLOAT_EQ(bar.size.width, track.size.width / 4);
  // An unchanged step redraws nothing.
  cx.advance_clock(1s);
  EXPECT_EQ(redraws(), 0);

  // Without a total the detail drops its "of" part and the bar goes back to the sweep.
  progress->set(UpdateStep::downloading("0.0.11", 3'500'000, std::nullopt));
  cx.advance_clock(100ms);
  EXPECT_EQ(redraws(), 1);
  EXPECT_TRUE(painted("3.5 MB"));
  EXPECT_FALSE(shown("update-progress-bar"));

  progress->set(UpdateStep::verifying("0.0.11"));
  cx.advance_clock(100ms);
  EXPECT_TRUE(painted("Verifying Velto 0.0.11\xE2\x80\xA6"));

  // A result stops the poll and replaces the bar with the mark.
  show(UpdateState::ready("0.0.11"));
  EXPECT_TRUE(painted("Velto 0.0.11 is ready"));
  EXPECT_TRUE(painted("\xE2\x9C\x93"));
  EXPECT_FALSE(shown("update-progress"));
  EXPECT_EQ(buttons(), (std::vector<std::string>{"update-later", "update-restart"}));
  EXPECT_FALSE(view().poll);
  // Called only to zero the count before the step set below.
  redraws();
  // The old Progress is still shared with the test; a step set on it now must reach nothing.
  progress->set(UpdateStep::downloading("0.0.12", 1, 2));
  cx.advance_clock(1s);
  EXPECT_EQ(redraws(), 0);

  show(UpdateState::failed("Velto couldn't check for updates."));
  EXPECT_TRUE(painted("Velto can't update right now"));
  // A failure paints "!" where the ready state paints the mark.
  EXPECT_TRUE(painted("!"));
  EXPECT_EQ(buttons(), std::vector<std::string>{"update-ok"});

  show(UpdateState::up_to_date());
  EXPECT_TRUE(painted("Velto is up to date"));
  EXPECT_TRUE(painted("0.0.10 is the newest version."));
  EXPECT_EQ(buttons(), std::vector<std::string>{"update-ok"});
  // Every show() reused the one window.
  EXPECT_EQ(windows(), 1u);
}

TEST_F(UpdateWindowTest, OpensOnceCentredWithoutAMenuBarAndComesToTheFront) {
  // One display whose frame starts at (100, 50) and is 1600 × 1000.
  cx.platform().set_displays({{1, {{100, 50}, {1600, 1000}}, true}});
  show(UpdateState::up_to_date());
  const ui::WindowOptions& options = cx.test_window(id).options();
  EXPECT_EQ(cx.test_window(id).title(), "Software Update");
  // Centred on that display: x = 100 + (1600 − 360) / 2 = 720 and y = 50 + (1000 − 156) / 2 = 472.
  EXPECT_EQ(options.bounds, (ui::Bounds{{720, 472}, {360, 156}}));
  EXPECT_FALSE(options.show_menu_bar);
  EXPECT_FALSE(options.resizable);
  EXPECT_FALSE(options.minimizable);
  // The view holds focus from the start, so its keys work without a click.
  EXPECT_TRUE(view().focus_handle.is_focused(*app().window(id)));

  // A manual check replaces the result in the same window.
  struct Other {
    // A bare view, there only to be another window that can be active.
    ui::AnyElement render(ui::Window&, ui::Context<Other>&) { return ui::div(); }
  };
  auto [other, unused] = cx.open_window<Other>([](ui::Context<Other>&) { return Other{}; });
  app().window(other)->activate();
  // A check that finds nothing staged, so its result is up to date.
  script([](update::Progress&) { return CheckResult(update::Found()); });
  update::check(app(), true);
  // The window switches to working before the check's background half has run.
  EXPECT_EQ(view().state.kind, UpdateState::Working);
  cx.run_until_parked();
  // Same id: the open window took the new state rather than a second one opening.
  EXPECT_EQ(*update_window(), id);
  EXPECT_EQ(windows(), 2u);
  // The update window came back in front of the other window.
  EXPECT_EQ(app().active_window(), id);
  EXPECT_EQ(view().state.kind, UpdateState::UpToDate);  // the check's result
  EXPECT_EQ(runs, 1);
}

TEST_F(UpdateWindowTest, AWindowThatCannotOpenIsLogged) {
  LogRecords log("error");
  // The platform's next window fails to open, with that reason.
  cx.platform().fail_next_window("no display");
  update_window::show(UpdateState::up_to_date(), app());
  cx.run_until_parked();
  EXPECT_FALSE(update_window());
  // The log line carries the platform's reason after its own text.
  EXPECT_EQ(log.lines, std::vector<std::string>{"velto::update_window failed to open the update window: no display"});
}

TEST_F(UpdateWindowTest, ButtonsAndKeysCloseItOrRestart) {
  struct Case {
    const char* name;
    UpdateState state;
    const char* button;  // clicked, else the keys are pressed
    const char* keys;
    bool closes;
  } cases[] = {
      {"hide", UpdateState::working(std::make_shared<update::Progress>()), "update-hide", nullptr, true},
      {"later", UpdateState::ready("0.0.11"), "update-later", nullptr, true},
      {"ok after a failure", UpdateState::failed("x"), "update-ok", nullptr, true},
      {"ok when up to date", UpdateState::up_to_date(), "update-ok", nullptr, true},
      {"escape while working", UpdateState::working(std::make_shared<update::Progress>()), nullptr, "escape", true},
      {"ctrl-w when ready", UpdateState::ready("0.0.11"), nullptr, "ctrl-w", true},
      {"enter when up to date", UpdateState::up_to_date(), nullptr, "enter", true},
      {"enter after a failure", UpdateState::failed("x"), nullptr, "enter", true},
      {"enter when ready", UpdateState::ready("0.0.11"), nullptr, "enter", false},
      {"restart now", UpdateState::ready("0.0.11"), "update-restart", nullptr, false},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The previous case closed or removed its window, so each case opens a fresh one.
    show(c.state);
    if (c.button) click(c.button);
    else cx.simulate_keystrokes(id, c.keys);
    cx.run_until_parked();
    // Every case closes the window except enter when ready and restart now, which ask for a
    // restart instead.
    EXPECT_EQ(update_window().has_value(), !c.closes);
    // Restarting without a staged update does nothing.
    EXPECT_EQ(cx.platform().quit_count(), 0u);
    // Removes a window left open, so the next case starts with none.
    if (update_window()) app().window(id)->remove();
    cx.run_until_parked();
  }
}

TEST_F(UpdateWindowTest, RestartNowAndEnterWhenReadyQuitWithTheRestartFlag) {
  for (const char* how : {"click", "enter"}) {
    SCOPED_TRACE(how);
    // A fresh context for each way, so each counts its own quit from zero.
    ui::TestAppContext fresh;
    config::apply(fresh.app());
    update::init(fresh.app());
    // Stages an update directly, so the restart has something to install.
    fresh.app().global<update::Updater>().ready = staged("0.0.11");
    update_window::show(UpdateState::ready("0.0.11"), fresh.app());
    fresh.run_until_parked();
    // The update window is the only window of this context.
    ui::WindowId window = fresh.app().windows().at(0);
    LogRecords log("off");
    // how is a const char*, so it is compared with a std::string to compare the text rather than
    // the pointer.
    if (how == std::string("click")) {
      click(fresh, window, "update-restart");
    } else {
      fresh.simulate_keystrokes(window, "enter");
    }
    fresh.run_until_parked();
    // One quit each way, with the flag asking the quit to restart.
    EXPECT_EQ(fresh.platform().quit_count(), 1u);
    EXPECT_TRUE(fresh.app().global<update::Updater>().restart);
  }
}

TEST_F(UpdateWindowTest, ClosingItWhileWorkingLeavesTheCheckRunningAndItsResultReopensIt) {
  // A manual check opens the window in the working state right away.
  update::check(app(), true);
  ASSERT_TRUE(update_window());
  id = *update_window();
  // The check's background half runs when the test lets it: not yet.
  cx.test_window(id).simulate_keystroke(ui::test_keystroke("ctrl-w"));
  EXPECT_FALSE(update_window());
  // The shared progress is still in the global: the check goes on without its window.
  EXPECT_TRUE(updater().progress);
  // The background half runs now, and its result reopens the window, as the check was asked for.
  cx.run_until_parked();
  ASSERT_TRUE(update_window());
  // The fixture's default script finds nothing staged.
  EXPECT_EQ(view().state.kind, UpdateState::UpToDate);
}

TEST_F(UpdateWindowTest, ALongFailureIsCutAfterThreeLines) {
  std::string message;
  // Forty words, "word0 " to "word39 ", far more than three lines hold.
  for (int i = 0; i < 40; ++i) message += "word" + std::to_string(i) + " ";
  show(UpdateState::failed(message));
  int detail_lines = 0;
  // Counts the wrapped lines of the message, the ones starting with "word".
  for (const std::string& line : painted())
    if (line.starts_with("word")) ++detail_lines;
  EXPECT_EQ(detail_lines, 3);
}

}  // namespace
}  // namespace velto::testing
