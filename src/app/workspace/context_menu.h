// The rows of the main window's context menus (tab, editor text area,
// file-tree row) and what a click on a row does. One record serves all
// three menus; the workspace opens and closes the menu and carries out the
// clicked row's action.
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string_view>
#include <variant>
#include <vector>

#include "ui/app.h"
#include "ui/window.h"

namespace velto::workspace {

class Workspace;

struct MenuAction {
  struct Close { size_t tab = 0; };
  struct CloseOthers { size_t tab = 0; };
  struct CloseToRight { size_t tab = 0; };
  struct CloseSaved { size_t tab = 0; };
  struct CloseAll {};
  struct CopyPath { std::filesystem::path path; };
  struct CopyRelativePath { std::filesystem::path path; };
  struct RevealInFinder { std::filesystem::path path; };
  struct Open { std::filesystem::path path; };
  struct NewFile { std::filesystem::path folder; };
  struct NewFolder { std::filesystem::path folder; };
  struct ToggleExpanded { std::filesystem::path folder; };
  struct Rename { std::filesystem::path path; };
  struct MoveToTrash { std::filesystem::path path; };
  struct Cut {};
  struct Copy {};
  struct Paste {};
  struct SelectAll {};
  std::variant<Close, CloseOthers, CloseToRight, CloseSaved, CloseAll, CopyPath, CopyRelativePath, RevealInFinder,
               Open, NewFile, NewFolder, ToggleExpanded, Rename, MoveToTrash, Cut, Copy, Paste, SelectAll>
      kind;
};

// One row; a row without an action is a separator.
struct MenuItem {
  std::optional<MenuAction> action;
  std::string_view label;
  bool enabled = true;
};

// The menu of tab `tab`: Close, Close Others, Close to the Right, Close
// Saved, Close All, then the tab's path rows (none past the last tab). An
// untitled tab carries an empty path, its path rows disabled.
std::vector<MenuItem> tab_menu(size_t tab, const Workspace& workspace, const ui::App& app);
// The menu of the editor's text area: Cut, Copy, Paste, Select All.
std::vector<MenuItem> editor_menu();
// The menu of a file-tree row: a folder's creation and expansion rows or a
// file's Open, then the path rows, Rename and Move to Trash.
std::vector<MenuItem> tree_menu(const std::filesystem::path& path, bool is_dir, const Workspace& workspace,
                                const ui::App& app);

// A click on a shown row: the click stops there, the menu closes (the
// focus going back where it was), then an enabled row does what it says.
// Nothing once the workspace is gone.
void click_row(const ui::WeakEntity<Workspace>& workspace, const MenuAction& action, bool enabled,
               ui::Window& window, ui::App& app);

}  // namespace velto::workspace
