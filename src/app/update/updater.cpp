#include "app/update/updater.h"

#include <cassert>
#include <filesystem>
#include <optional>
#include <system_error>
#include <utility>

#include "app/config/actions.h"
#include "app/config/menus.h"
#include "app/config/settings.h"
#include "app/update/handover.h"
#include "app/update/install.h"
#include "app/update/relaunch.h"
#include "app/update/release.h"
#include "app/update/update_window.h"
#include "app/window/window_reach.h"
#include "core/log.h"

namespace velto::update {
namespace fs = std::filesystem;

Updater::Updater() : run_check(start), release_key(built_in_source().public_key) {}

namespace {

constexpr std::string_view LOG_TARGET = "velto::update";

using CheckResult = Result<Found, std::string>;

// The main-thread half of a check: keeps a staged update, rebuilds the
// menu bar for it, and shows the result when someone asked for the check.
ui::Task<void> complete(ui::App& app, ui::Task<CheckResult> background) {
  CheckResult result = co_await background;
  Updater& updater = app.global<Updater>();
  updater.progress.reset();
  bool manual = std::exchange(updater.manual, false);
  UpdateState state = UpdateState::up_to_date();
  if (!result) {
    log::warn(LOG_TARGET, "update check: {}", result.error());
    state = UpdateState::failed(std::move(result).error());
  } else if (*result) {
    log::info(LOG_TARGET, "Velto {} is ready to install", (*result)->version);
    state = UpdateState::ready((*result)->version);
    updater.ready = std::move(*result);
    app.set_global(MenuState{updater.ready->version});
    app.set_menus(menus(app));
  }
  if (manual) update_window::show(std::move(state), app);
}

// Reads the setting at every tick, so switching it takes effect at the next
// one without restarting anything.
ui::Task<void> check_periodically(ui::App& app) {
  co_await ui::sleep_for(FIRST_CHECK_DELAY);
  for (;;) {
    bool wanted = app.has_global<Settings>() ? app.global<Settings>().auto_update : Settings{}.auto_update;
    if (wanted) check(app, false);
    co_await ui::sleep_for(CHECK_INTERVAL);
  }
}

// `what` is what the helper was to hear: "that Velto started".
void log_unheard(const Result<void, std::string>& said, std::string_view what) {
  if (!said) log::error(LOG_TARGET, "telling the relaunch helper {}: {}", what, said.error());
}

// The program file this process runs, or nothing when the system won't say.
std::optional<fs::path> own_executable() {
  std::error_code error;
  fs::path executable = fs::read_symlink("/proc/self/exe", error);
  if (error) return std::nullopt;
  return executable;
}

void settle_this_start() {
  if (auto executable = own_executable()) settle_started(*executable, VERSION);
}

// First the word to the relaunch helper, then the cleanup it allows.
void end_watch(Updater& updater) {
  if (!updater.start_watch.watched()) return;
  log_unheard(updater.start_watch.say_kept(), "that the watch of this start is over");
  settle_this_start();
}

ui::Task<void> end_watch_later(ui::App& app) {
  co_await ui::sleep_for(kWatchAfterFirstFrame);
  if (app.has_global<Updater>()) end_watch(app.global<Updater>());
}

}  // namespace

void init(ui::App& app) {
  Updater updater;
  updater.start_watch = StartWatch::take();
  if (auto executable = own_executable())
    for (std::string& notice : settle(*executable, VERSION)) window_reach::notice_in_window(app, std::move(notice));
  app.set_global(std::move(updater));
  app.on_action<CheckForUpdates>([](const CheckForUpdates&, ui::App& a) { check(a, true); });
  app.on_action<RestartToUpdate>([](const RestartToUpdate&, ui::App& a) { restart(a); });
  app.on_app_quit([](ui::App& a) {
       install(a);
       return ui::Task<void>();
     })
      .detach();
  app.spawn([](ui::App& a) { return check_periodically(a); }).detach();
}

void started(ui::App& app) {
  if (!app.has_global<Updater>()) return;
  StartWatch& watch = app.global<Updater>().start_watch;
  if (watch.watched()) log_unheard(watch.say_painted(), "that Velto started");
  // The helper that heard it watches on: the previous release stays where
  // it can put it back until the watch is over.
  if (watch.watched())
    app.spawn([](ui::App& a) { return end_watch_later(a); }).detach();
  else
    settle_this_start();
}

void check(ui::App& app, bool manual) {
  assert(app.dispatcher()->is_main_thread());
  Updater& updater = app.global<Updater>();
  if (updater.ready) {
    if (manual) update_window::show(UpdateState::ready(updater.ready->version), app);
    return;
  }
  if (manual) updater.manual = true;
  if (!updater.progress) {
    auto progress = std::make_shared<Progress>(UpdateStep::checking());
    updater.progress = progress;
    ui::Task<CheckResult> background =
        app.background_spawn([body = updater.run_check, progress = std::move(progress)]() mutable {
          return body(std::move(progress));
        });
    app.spawn([background = std::move(background)](ui::App& a) mutable {
         return complete(a, std::move(background));
       })
        .detach();
  }
  if (manual) update_window::show(UpdateState::working(updater.progress), app);
}

void restart(ui::App& app) {
  if (!app.global<Updater>().ready) return;
  // The flag is set only when the quit goes ahead: a quit cancelled over
  // unsaved edits must not turn a later plain quit into a relaunch.
  app.defer([](ui::App& a) {
    window_reach::quit_in_window(a, [](ui::App& q) {
      if (q.has_global<Updater>()) q.global<Updater>().restart = true;
    });
  });
}

void install(ui::App& app) {
  Updater& updater = app.global<Updater>();
  // The program must not wait on the network to end: the check's thread is
  // joined after the quit hooks.
  if (updater.progress) updater.progress->cancel();
  // A quit before the first frame is no normal start: the helper, hearing
  // nothing, puts the previous release back.
  if (updater.start_watch.painted() || updater.ready) end_watch(updater);
  if (!updater.ready) return;
  StagedUpdate ready = *updater.ready;
  std::optional<Fd> lifeline;
  auto log_told = [](const Result<void, std::string>& told) {
    if (!told) log::error(LOG_TARGET, "reopening Velto: {}", told.error());
  };
  InstallSteps steps;
  steps.locked = [&](int watch_lock) {
    if (!updater.restart) return;
    auto started = start_after_exit(ready.installed / "bin" / "velto", Watch{ready.installed}, watch_lock);
    if (!started)
      log::error(LOG_TARGET, "reopening Velto: {}", started.error());
    else
      lifeline = std::move(*started);
  };
  steps.swapping = [&](const fs::path& fresh, const fs::path& installed) {
    if (lifeline) log_told(tell_swapping(*lifeline, fresh, installed));
  };
  AtQuit outcome = install_at_quit(ready, updater.release_key, updater.swap_ops, steps);
  if (!lifeline) return;
  if (outcome == AtQuit::Failed) log_told(tell_failed(*lifeline));
  // Left open on purpose: the kernel closes it when this process ends,
  // which is the moment the helper waits for.
  (void)lifeline->release();
}

}  // namespace velto::update
