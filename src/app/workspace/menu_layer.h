// The open context menu as the main window draws it: a layer over the
// whole window that takes the menu's focus (its key context
// "ContextMenu") and closes the menu on a press outside the popover, and
// the popover at the point where the menu was opened, turned to the other
// side where the window ends. A click on a row closes the menu and then,
// when the row is enabled, does what it names.
#pragma once

#include <vector>

#include "app/config/theme.h"
#include "app/workspace/context_menu.h"
#include "app/workspace/workspace.h"
#include "ui/div.h"
#include "ui/element.h"

namespace velto::workspace {

ui::Div context_menu_popover(const std::vector<MenuItem>& items, const Theme& theme,
                             const ui::WeakEntity<Workspace>& workspace);

// The layer of `menu`, tracking `focus`.
ui::AnyElement context_menu_layer(const OpenMenu& menu, const ui::FocusHandle& focus, const Theme& theme,
                                  const ui::WeakEntity<Workspace>& workspace);

}  // namespace velto::workspace
