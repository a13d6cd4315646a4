// The framework's menu model as a QMenuBar. Items dispatch framework
// actions when triggered; their shortcut texts are only shown (after a tab
// in the item text), never registered with Qt, so every key still goes
// through the framework's keymap. Labels are taken literally: "&" is not a
// mnemonic. System menus (Services) do not exist on Linux and are left out.
// A menu that closes, by Escape or otherwise, leaves the keyboard where it
// was before the menu opened.
#pragma once

#include <functional>
#include <vector>

#include "ui/platform.h"

class QMenuBar;
class QMenu;

namespace velto::ui::qt {

using MenuActionHandler = std::function<void(const ActionPtr&)>;

// Replaces everything in `bar` with `menus`.
void fill_menu_bar(QMenuBar& bar, const std::vector<Menu>& menus, const MenuActionHandler& on_action);

}  // namespace velto::ui::qt
