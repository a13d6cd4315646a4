// The menu bar: six menus whose items name their actions, labelled like the
// command table. Built whole on every call; installing it (with the keymap's
// current shortcuts beside the items) is the caller's job.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "ui/platform.h"

namespace velto {

// "Velto", "File", "Edit", "Selection", "View", "Go". With the version of a
// staged update the application menu offers "Restart to Update to {}",
// otherwise "Check for Updates…".
std::vector<ui::Menu> menus(const std::optional<std::string>& ready_update);

}  // namespace velto
