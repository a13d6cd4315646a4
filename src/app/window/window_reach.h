// The only roads from other subsystems into the main window: each function
// returns at once and defers its work to the end of the current update, so
// it may be called while the caller's own entity is being updated.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "ui/app.h"

namespace velto::workspace {

// Re-applies the configuration in every workspace window whose config.toml
// or keymap.toml changed on disk.
void reload_config(ui::App& app);
// Opens the paths in the first workspace window; dropped when there is none.
void open_in_window(ui::App& app, std::vector<std::filesystem::path> paths);
// Quits through the first workspace window (asking about unsaved edits);
// without one, quits at once.
void quit_in_window(ui::App& app, bool restart);
// Adds a notice in the first workspace window; dropped when there is none.
void notice_in_window(ui::App& app, std::string text);

}  // namespace velto::workspace
