// Start-up: what runs once the run loop has started (the launch callback),
// the command-line paths, the application-level actions, the main window's
// placement, and the road by which paths opened from outside (a second
// launch, the desktop) reach the running workspace.
#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "app/config/shared_string.h"
#include "app/workspace/session.h"
#include "ui/app.h"
#include "ui/channel.h"

namespace velto::launch {

// The process's start instant, recorded first thing in main; the launch
// logs how long the main window took to show its first frame from it.
struct Launched {
  std::chrono::steady_clock::time_point at;
};

// What the process was started with.
struct Start {
  std::vector<std::string> args;  // the arguments after the program name
  std::filesystem::path cwd;      // empty when the working directory can't be read
  std::optional<std::filesystem::path> session_path;
};

// The command-line paths in argument order: arguments beginning with "-"
// are skipped, the rest joined to `cwd` and made canonical when they exist.
std::vector<std::filesystem::path> argument_paths(const std::vector<std::string>& args,
                                                  const std::filesystem::path& cwd);

// What the main window opens: with command-line paths the first directory
// is the folder (further ones are ignored) and every other path a file at
// line 1, column 1; without any, the session file (none without a path).
// `notices` gains the session file's problem, if any.
session::Session start_session(const std::vector<std::filesystem::path>& paths,
                               const std::optional<std::filesystem::path>& session_path,
                               std::vector<SharedString>& notices);

// The saved frame when it is sane and on some display, else 1200 × 780
// windowed, centred on the primary display.
ui::WindowOptions main_window_options(const std::optional<session::SavedWindow>& saved,
                                      const std::vector<ui::Display>& displays);

// The six application-level action handlers, each run when no window took
// its action.
void register_app_actions(ui::App& app);

// Sends the paths another process asked to open as one list; nothing when
// there is none or nobody receives any more.
void send_opened(const ui::Sender<std::vector<std::filesystem::path>>& sender, std::vector<std::filesystem::path> paths);

// The launch callback: configuration, actions, updater, the window-closed
// observer, the main window with its workspace, and the task that opens
// later path lists from `opened` in it. Once the main window has painted
// its first frame, the updater learns that this program started.
void launched(ui::App& app, Start start, ui::Receiver<std::vector<std::filesystem::path>> opened);

}  // namespace velto::launch
