// What the editor area shows while no tab is open: the program's name and
// five commands with their current shortcuts, read from keymap.toml at each
// render, so a shortcut changed there shows at once.
#pragma once

#include <utility>
#include <vector>

#include "app/config/commands.h"
#include "app/config/shared_string.h"
#include "app/config/theme.h"
#include "ui/div.h"
#include "ui/element.h"

namespace velto::workspace {

// A row 300 px wide: the command's label at its left in `label`, at its
// right its shortcut from `shortcuts` (each command with the first of its
// bindings as the user reads it) in `shortcut`, or nothing when it has none.
ui::Div empty_row(const std::vector<std::pair<Command, SharedString>>& shortcuts, ui::Color shortcut,
                  ui::Color label, Command command);

ui::AnyElement empty_state(const Theme& theme);

}  // namespace velto::workspace
