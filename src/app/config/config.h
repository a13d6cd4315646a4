// Applying configuration: the configuration folder's two files, and the one
// routine that turns them into the running application's state (the
// `Settings` and `Theme` globals, the whole keymap and the menu bar).
#pragma once

#include <array>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/config/shared_string.h"
#include "core/files.h"
#include "core/result.h"
#include "ui/executor.h"

namespace velto::ui {
class App;
}

namespace velto {

// One key binding that no file can change: the key-context predicate, the
// stroke and the registered action name.
struct ContextBinding {
  std::string_view context;
  std::string_view keystroke;
  std::string_view action;
};

// Installed after the command bindings, so that a deeper or equally deep
// context (an open completion list, a text field) takes these keys from the
// editor's and the workspace's commands.
// clang-format off
inline constexpr std::array<ContextBinding, 62> CONTEXT_BINDINGS{{
    {"Editor && completing", "down", "completion::CompletionNext"},
    {"Editor && completing", "ctrl-down", "completion::CompletionNext"},
    {"Editor && completing", "up", "completion::CompletionPrevious"},
    {"Editor && completing", "ctrl-up", "completion::CompletionPrevious"},
    {"Editor && completing", "pagedown", "completion::CompletionNextPage"},
    {"Editor && completing", "pageup", "completion::CompletionPreviousPage"},
    {"Editor && completing", "enter", "completion::CompletionAccept"},
    {"Editor && completing", "tab", "completion::CompletionAccept"},
    {"Editor && completing", "escape", "completion::CompletionDismiss"},
    {"FindBar", "ctrl-f", "editor::Find"},
    {"FindBar", "ctrl-h", "editor::Replace"},
    {"FindBar", "shift-enter", "editor::FindPrevious"},
    {"FindBar", "f3", "editor::FindNext"},
    {"FindBar", "shift-f3", "editor::FindPrevious"},
    {"FindBar", "alt-c", "find::ToggleCase"},
    {"FindBar", "alt-w", "find::ToggleWord"},
    {"FindBar", "alt-r", "find::ToggleRegex"},
    {"FindBar", "ctrl-alt-enter", "find::ReplaceAll"},
    {"Picker", "down", "picker::SelectNext"},
    {"Picker", "ctrl-down", "picker::SelectNext"},
    {"Picker", "up", "picker::SelectPrevious"},
    {"Picker", "ctrl-up", "picker::SelectPrevious"},
    {"FileTree", "down", "file_tree::Next"},
    {"FileTree", "up", "file_tree::Previous"},
    {"FileTree", "right", "file_tree::Expand"},
    {"FileTree", "left", "file_tree::Collapse"},
    {"FileTree", "enter", "file_tree::Activate"},
    {"FileTree", "escape", "file_tree::Dismiss"},
    {"FileTree", "f2", "file_tree::RenameSelected"},
    {"FileTree", "delete", "file_tree::TrashSelected"},
    {"FileTree", "home", "file_tree::First"},
    {"FileTree", "end", "file_tree::Last"},
    {"TextField", "backspace", "text_field::Backspace"},
    {"TextField", "shift-backspace", "text_field::Backspace"},
    {"TextField", "delete", "text_field::Delete"},
    {"TextField", "ctrl-backspace", "text_field::DeleteWordLeft"},
    {"TextField", "ctrl-shift-backspace", "text_field::DeleteToStart"},
    {"TextField", "left", "text_field::Left"},
    {"TextField", "right", "text_field::Right"},
    {"TextField", "ctrl-left", "text_field::WordLeft"},
    {"TextField", "ctrl-right", "text_field::WordRight"},
    {"TextField", "shift-left", "text_field::SelectLeft"},
    {"TextField", "shift-right", "text_field::SelectRight"},
    {"TextField", "home", "text_field::Home"},
    {"TextField", "ctrl-home", "text_field::Home"},
    {"TextField", "end", "text_field::End"},
    {"TextField", "ctrl-end", "text_field::End"},
    {"TextField", "shift-home", "text_field::SelectToHome"},
    {"TextField", "ctrl-shift-home", "text_field::SelectToHome"},
    {"TextField", "shift-end", "text_field::SelectToEnd"},
    {"TextField", "ctrl-shift-end", "text_field::SelectToEnd"},
    {"TextField", "ctrl-a", "text_field::SelectAll"},
    {"TextField", "ctrl-c", "text_field::Copy"},
    {"TextField", "ctrl-x", "text_field::Cut"},
    {"TextField", "ctrl-v", "text_field::Paste"},
    {"TextField", "enter", "text_field::Confirm"},
    {"TextField", "escape", "text_field::Cancel"},
    {"Settings", "ctrl-w", "settings_window::CloseWindow"},
    {"UpdateWindow", "ctrl-w", "update_window::Dismiss"},
    {"UpdateWindow", "escape", "update_window::Dismiss"},
    {"UpdateWindow", "enter", "update_window::Confirm"},
    {"ContextMenu", "escape", "workspace::DismissContextMenu"},
}};
// clang-format on

namespace config {

// The text of a file in the configuration folder ("config.toml",
// "keymap.toml"); nothing when there is no folder or no such file; else the
// error "Can't read {name}: {reason}".
Result<std::optional<std::string>, std::string> load(std::string_view name);

// The file's modification time, or nothing when it cannot be had.
std::optional<FileTime> modified(std::string_view name);

// The path of keymap.toml, created from its template when it is missing.
Result<std::filesystem::path, std::string> keymap_file();

// Reads both files and installs settings, theme, key bindings and menus
// (`menus`). Returns the problems met, in order, as complete sentences.
std::vector<SharedString> apply(ui::App& app);

// Creates the configuration folder when missing and opens it in the file
// manager; ends when the desktop has answered, with what went wrong.
ui::Task<Result<void, std::string>> reveal_folder(ui::App& app);

}  // namespace config
}  // namespace velto
