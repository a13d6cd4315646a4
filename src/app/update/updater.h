// The updater's life around a check: the `Updater` global, its start-up
// (actions, quit hook, automatic checks every six hours), starting and
// joining checks and handing their results to the menu bar and the update
// window, the restart request, and the installation of a staged update
// when the program quits, followed by the relaunch when one was asked for.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "app/update/check.h"
#include "app/update/handover.h"
#include "app/update/install.h"
#include "app/update/progress.h"
#include "core/result.h"
#include "ui/app.h"

namespace velto::update {

// The updater's application global. Everything here is read and written on
// the main thread; the running check shares only its `Progress`.
struct Updater {
  using CheckBody = std::function<Result<Found, std::string>(std::shared_ptr<Progress>)>;

  // The staged, verified update waiting for the quit; set by a check's
  // completion and never cleared while the program runs.
  Found ready;
  // The running check's progress, from `update::check` to its completion.
  std::shared_ptr<Progress> progress;
  // Someone asked for the running check, so its result opens the window.
  bool manual = false;
  // The quit in progress was asked for by `update::restart`: relaunch.
  bool restart = false;

  // The background half of a check and the key a staged release must
  // still verify with when it is installed: this build's own
  // (`update::start`, the built-in release key) unless a test sets others.
  CheckBody run_check;
  std::string release_key;
  // How the installation at quit moves folders: the system's, unless a
  // test cuts the swap short.
  SwapOps swap_ops = system_swap_ops();
  // The words of a good start this program owes the relaunch helper that
  // started it: its first frame (`started`), then the end of its watch.
  StartWatch start_watch;

  Updater();
};

inline constexpr ui::Duration FIRST_CHECK_DELAY = std::chrono::seconds(5);
inline constexpr ui::Duration CHECK_INTERVAL = std::chrono::seconds(21600);

// At start-up, once the configuration is applied and the application
// actions are registered, before the main window opens: takes the words of
// a good start a relaunch helper waits for (they are said from `started`),
// settles a failed last installation (its notices go to the main window
// once it is open), sets the global, handles "update::CheckForUpdates" and
// "update::RestartToUpdate", registers the quit hook that installs a
// staged update (before the workspace registers its own, so the update is
// in place before the session is saved), and starts the automatic checks:
// the first 5 s from now, then every 6 hours, each only while
// `Settings::auto_update` is on.
void init(ui::App& app);

// Once the main window has painted its first frame with the session
// restored: tells a watching relaunch helper so (a helper that is gone is
// logged), and `kWatchAfterFirstFrame` later that the watch is over; only
// then, or at once when no helper watches, is the previous release an
// installation kept beside this one removed.
void started(ui::App& app);

// Starts a check or joins the running one; a manual one shows the update
// window. While an update is staged no check starts: a manual request
// shows it as ready.
void check(ui::App& app, bool manual);

// Quits through the main window (which may ask about unsaved edits) with
// the restart flag, when an update is staged; otherwise does nothing.
void restart(ui::App& app);

// The quit hook: cancels a running check (the quit never waits on the
// network); ends the watch of a helper that saw this program's first frame
// (a release quit normally is kept), or with an update staged, of one that
// didn't yet (its helper must not put anything back under the
// installation); installs the staged update unless the installed release
// is as new, and when the restart flag is set relaunches the program
// unless the installation failed, watching a newly installed one's start.
// The relaunch helper is started before the installation changes
// anything, and told which folder is which before the swap. Finished when
// it returns.
void install(ui::App& app);

}  // namespace velto::update
