// The only roads from other subsystems into the main window: each function
// returns at once and defers its work to the end of the current update, so
// it may be called while the caller's own entity is being updated. The main
// window lives floors above every caller, so it answers through the
// `MainWindow` global that the workspace installs at start-up.
#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "ui/app.h"

namespace velto::window_reach {

// What runs once a quit goes ahead, just before the application quits.
using BeforeQuit = std::function<void(ui::App&)>;

// The main window's answers to the requests below, run at the end of the
// update that asked. Without the global every request is dropped, and a
// quit happens at once.
struct MainWindow {
  std::function<void(ui::App&)> reload_config;
  std::function<void(ui::App&, std::vector<std::filesystem::path>)> open;
  std::function<void(ui::App&, std::string)> notice;
  // False when no main window is open to quit through.
  std::function<bool(ui::App&, BeforeQuit)> quit;
};

// Re-applies the configuration in every workspace window whose config.toml
// or keymap.toml changed on disk.
void reload_config(ui::App& app);
// Opens the paths in the first workspace window; dropped when there is none.
void open_in_window(ui::App& app, std::vector<std::filesystem::path> paths);
// Quits through the first workspace window (asking about unsaved edits);
// without one, quits at once. `before` runs only when the quit goes ahead.
void quit_in_window(ui::App& app, BeforeQuit before = {});
// Adds a notice in the first workspace window; dropped when there is none.
void notice_in_window(ui::App& app, std::string text);

}  // namespace velto::window_reach
