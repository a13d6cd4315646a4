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

namespace velto::workspace {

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

}  // namespace velto::workspace
