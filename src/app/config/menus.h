// The menu bar: six menus whose items name their actions, labelled like the
// command table. Built whole on every call; installing it (with the keymap's
// current shortcuts beside the items) is the caller's job.
#pragma once

#include <vector>

#include "ui/app.h"
#include "ui/platform.h"

namespace velto {

// "Velto", "File", "Edit", "Selection", "View", "Go". While the updater has
// an update staged (`Updater::ready`) the application menu offers "Restart
// to Update to {}" with its version, otherwise "Check for Updates…".
std::vector<ui::Menu> menus(ui::App& app);

}  // namespace velto
