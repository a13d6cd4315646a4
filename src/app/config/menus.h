// The menu bar: six menus whose items name their actions, labelled like the
// command table. Built whole on every call; installing it (with the keymap's
// current shortcuts beside the items) is the caller's job.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "ui/app.h"
#include "ui/platform.h"

namespace velto {

// What the menu bar shows of the subsystems above this floor, set as an
// application global by their owners: the version of the update the
// updater has staged, once it has one.
struct MenuState {
  std::optional<std::string> ready_update;
};

// "Velto", "File", "Edit", "Selection", "View", "Go". While `MenuState`
// names a staged update the application menu offers "Restart to Update to
// {}" with its version, otherwise "Check for Updates…".
std::vector<ui::Menu> menus(ui::App& app);

}  // namespace velto
