// The table of the 106 commands a user can bind to keys: name (as written in
// keymap.toml), label, settings-window group, the key context its bindings
// apply in, default shortcuts and the action it dispatches. Everything that
// names a command works from this table; nothing changes it at run time.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace velto {

// The settings-window grouping of each row. The table lists rows as File, Edit, Selection, Cursor,
// Go, Language, View, App, which is not the enum's order, with sizes 15, 27, 7, 24, 18, 3, 6 and
// 6. Group is independent of scope: the Go rows mix Editor and Workspace scopes.
enum class Group : std::uint8_t { App, File, Edit, Selection, Cursor, Go, View, Language };

// Where a command's bindings apply: App anywhere, Workspace in the main
// window ("Workspace"), Editor in the editor text area ("Editor").
enum class Scope : std::uint8_t { App, Workspace, Editor };

// One command's fixed data. COMMANDS fills these fields by position, so changing their order or
// inserting a field changes the meaning of every row. Since the table is constexpr and never
// modified, every view field points at a string literal with static lifetime.
struct CommandRow {
  // The snake_case command name that by_name matches exactly; no two rows share one, so a name
  // picks at most one row.
  std::string_view name;
  // Some labels end in the single ellipsis character "…" rather than three dots, as in "Open…".
  std::string_view label;
  Group group;
  // Together with commands::context_of, decides where the command's bindings apply: Workspace and
  // Editor rows get a named context, App rows none.
  Scope scope;
  // Fixed room for three shortcuts, the most any row uses (zoom_in). A row that writes fewer
  // leaves the remaining slots as empty string_views, e.g. {"ctrl-z"} fills slot 0 only. Entries
  // such as "ctrl-k s" hold two space-separated strokes in one slot.
  std::array<std::string_view, 3> default_keys_storage;
  // How many leading slots are real shortcuts, 0 to 3. default_keys() trusts this count and not
  // the slot contents, so it must equal the number of strings written: redo writes two and says 2,
  // revert_file writes none and says 0. It must not exceed 3, the array's size.
  std::uint8_t default_key_count;
  // Every value is one of the strings declared in actions.h and differs in form from name: the row
  // named "go_to_line" dispatches "workspace::GoToLine".
  std::string_view action;  // the registered action name

  // Shortcut texts as stored; some are in a non-canonical modifier order.
  constexpr std::span<const std::string_view> default_keys() const {
    // The span covers the first default_key_count slots of this row's own array, e.g. {"ctrl-y",
    // "ctrl-shift-z"} for redo and an empty span for revert_file. It stays valid only while the
    // row does; rows in COMMANDS live for the whole program, but a span taken from a copied row
    // dies with the copy.
    return {default_keys_storage.data(), default_key_count};
  }
};

// Fixes the array size below. With one row too many the initializer no longer compiles; with one
// too few the array ends in a value-initialized row with empty name, label and action. It must
// also stay at most 256, because Command holds its index in a std::uint8_t.
inline constexpr std::size_t COMMAND_COUNT = 106;

// clang-format off
inline constexpr std::array<CommandRow, COMMAND_COUNT> COMMANDS{{
    {"new_file", "New File", Group::File, Scope::Workspace, {"ctrl-n"}, 1, "workspace::NewFile"},
    {"open", "Open…", Group::File, Scope::Workspace, {"ctrl-o"}, 1, "workspace::Open"},
    {"save", "Save", Group::File, Scope::Workspace, {"ctrl-s"}, 1, "workspace::Save"},
    {"save_as", "Save As…", Group::File, Scope::Workspace, {"ctrl-shift-s"}, 1, "workspace::SaveAs"},
    {"save_all", "Save All", Group::File, Scope::Workspace, {"ctrl-k s"}, 1, "workspace::SaveAll"},
    {"revert_file", "Revert File", Group::File, Scope::Workspace, {}, 0, "workspace::RevertFile"},
    {"reveal_in_finder", "Reveal in File Manager", Group::File, Scope::Workspace, {}, 0, "workspace::RevealInFinder"},
    {"copy_path", "Copy Path", Group::File, Scope::Workspace, {}, 0, "workspace::CopyPath"},
    {"copy_relative_path", "Copy Relative Path", Group::File, Scope::Workspace, {}, 0, "workspace::CopyRelativePath"},
    {"close_editor", "Close Editor", Group::File, Scope::Workspace, {"ctrl-w"}, 1, "workspace::CloseEditor"},
    {"close_all_editors", "Close All Editors", Group::File, Scope::Workspace, {"ctrl-k ctrl-w"}, 1, "workspace::CloseAllEditors"},
    {"close_other_editors", "Close Other Editors", Group::File, Scope::Workspace, {}, 0, "workspace::CloseOtherEditors"},
    {"close_editors_to_the_right", "Close Editors to the Right", Group::File, Scope::Workspace, {}, 0, "workspace::CloseEditorsToRight"},
    {"close_saved_editors", "Close Saved Editors", Group::File, Scope::Workspace, {"ctrl-k u"}, 1, "workspace::CloseSavedEditors"},
    {"reopen_closed_editor", "Reopen Closed Editor", Group::File, Scope::Workspace, {"ctrl-shift-t"}, 1, "workspace::ReopenClosedEditor"},
    {"undo", "Undo", Group::Edit, Scope::Editor, {"ctrl-z"}, 1, "editor::Undo"},
    {"redo", "Redo", Group::Edit, Scope::Editor, {"ctrl-y", "ctrl-shift-z"}, 2, "editor::Redo"},
    {"cut", "Cut", Group::Edit, Scope::Editor, {"ctrl-x"}, 1, "editor::Cut"},
    {"copy", "Copy", Group::Edit, Scope::Editor, {"ctrl-c"}, 1, "editor::Copy"},
    {"paste", "Paste", Group::Edit, Scope::Editor, {"ctrl-v"}, 1, "editor::Paste"},
    {"find", "Find", Group::Edit, Scope::Editor, {"ctrl-f"}, 1, "editor::Find"},
    {"replace", "Replace", Group::Edit, Scope::Editor, {"ctrl-h"}, 1, "editor::Replace"},
    {"find_next", "Find Next", Group::Edit, Scope::Editor, {"f3"}, 1, "editor::FindNext"},
    {"find_previous", "Find Previous", Group::Edit, Scope::Editor, {"shift-f3"}, 1, "editor::FindPrevious"},
    {"toggle_line_comment", "Toggle Line Comment", Group::Edit, Scope::Editor, {"ctrl-/"}, 1, "editor::ToggleLineComment"},
    {"indent", "Indent Line", Group::Edit, Scope::Editor, {"ctrl-]"}, 1, "editor::Indent"},
    {"outdent", "Outdent Line", Group::Edit, Scope::Editor, {"ctrl-[", "shift-tab"}, 2, "editor::Outdent"},
    {"move_line_up", "Move Line Up", Group::Edit, Scope::Editor, {"alt-up"}, 1, "editor::MoveLineUp"},
    {"move_line_down", "Move Line Down", Group::Edit, Scope::Editor, {"alt-down"}, 1, "editor::MoveLineDown"},
    {"copy_line_up", "Copy Line Up", Group::Edit, Scope::Editor, {"shift-alt-up"}, 1, "editor::CopyLineUp"},
    {"copy_line_down", "Copy Line Down", Group::Edit, Scope::Editor, {"shift-alt-down"}, 1, "editor::CopyLineDown"},
    {"delete_line", "Delete Line", Group::Edit, Scope::Editor, {"ctrl-shift-k"}, 1, "editor::DeleteLine"},
    {"insert_line_below", "Insert Line Below", Group::Edit, Scope::Editor, {"ctrl-enter"}, 1, "editor::InsertLineBelow"},
    {"insert_line_above", "Insert Line Above", Group::Edit, Scope::Editor, {"ctrl-shift-enter"}, 1, "editor::InsertLineAbove"},
    {"newline", "New Line", Group::Edit, Scope::Editor, {"enter", "shift-enter"}, 2, "editor::Newline"},
    {"tab", "Tab", Group::Edit, Scope::Editor, {"tab"}, 1, "editor::Tab"},
    {"backspace", "Delete Left", Group::Edit, Scope::Editor, {"backspace", "shift-backspace"}, 2, "editor::Backspace"},
    {"delete", "Delete Right", Group::Edit, Scope::Editor, {"delete"}, 1, "editor::Delete"},
    {"delete_word_left", "Delete Word Left", Group::Edit, Scope::Editor, {"ctrl-backspace"}, 1, "editor::DeleteWordLeft"},
    {"delete_word_right", "Delete Word Right", Group::Edit, Scope::Editor, {"ctrl-delete"}, 1, "editor::DeleteWordRight"},
    {"delete_to_line_start", "Delete to Line Start", Group::Edit, Scope::Editor, {"ctrl-shift-backspace"}, 1, "editor::DeleteToLineStart"},
    {"delete_to_line_end", "Delete to Line End", Group::Edit, Scope::Editor, {"ctrl-shift-delete"}, 1, "editor::DeleteToLineEnd"},
    {"select_all", "Select All", Group::Selection, Scope::Editor, {"ctrl-a"}, 1, "editor::SelectAll"},
    {"expand_line_selection", "Expand Line Selection", Group::Selection, Scope::Editor, {"ctrl-l"}, 1, "editor::ExpandLineSelection"},
    {"add_next_occurrence", "Add Next Occurrence", Group::Selection, Scope::Editor, {"ctrl-d"}, 1, "editor::AddNextOccurrence"},
    {"select_all_occurrences", "Select All Occurrences", Group::Selection, Scope::Editor, {"ctrl-shift-l"}, 1, "editor::SelectAllOccurrences"},
    {"add_cursor_above", "Add Cursor Above", Group::Selection, Scope::Editor, {"ctrl-shift-up"}, 1, "editor::AddCursorAbove"},
    {"add_cursor_below", "Add Cursor Below", Group::Selection, Scope::Editor, {"ctrl-shift-down"}, 1, "editor::AddCursorBelow"},
    {"cancel", "Single Cursor / Close", Group::Selection, Scope::Editor, {"escape"}, 1, "editor::Cancel"},
    {"move_left", "Left", Group::Cursor, Scope::Editor, {"left"}, 1, "editor::MoveLeft"},
    {"move_right", "Right", Group::Cursor, Scope::Editor, {"right"}, 1, "editor::MoveRight"},
    {"move_up", "Up", Group::Cursor, Scope::Editor, {"up"}, 1, "editor::MoveUp"},
    {"move_down", "Down", Group::Cursor, Scope::Editor, {"down"}, 1, "editor::MoveDown"},
    {"select_left", "Select Left", Group::Cursor, Scope::Editor, {"shift-left"}, 1, "editor::SelectLeft"},
    {"select_right", "Select Right", Group::Cursor, Scope::Editor, {"shift-right"}, 1, "editor::SelectRight"},
    {"select_up", "Select Up", Group::Cursor, Scope::Editor, {"shift-up"}, 1, "editor::SelectUp"},
    {"select_down", "Select Down", Group::Cursor, Scope::Editor, {"shift-down"}, 1, "editor::SelectDown"},
    {"move_word_left", "Word Left", Group::Cursor, Scope::Editor, {"ctrl-left"}, 1, "editor::MoveWordLeft"},
    {"move_word_right", "Word Right", Group::Cursor, Scope::Editor, {"ctrl-right"}, 1, "editor::MoveWordRight"},
    {"select_word_left", "Select Word Left", Group::Cursor, Scope::Editor, {"ctrl-shift-left"}, 1, "editor::SelectWordLeft"},
    {"select_word_right", "Select Word Right", Group::Cursor, Scope::Editor, {"ctrl-shift-right"}, 1, "editor::SelectWordRight"},
    {"move_to_line_start", "Line Start", Group::Cursor, Scope::Editor, {"home"}, 1, "editor::MoveToLineStart"},
    {"move_to_line_end", "Line End", Group::Cursor, Scope::Editor, {"end"}, 1, "editor::MoveToLineEnd"},
    {"select_to_line_start", "Select to Line Start", Group::Cursor, Scope::Editor, {"shift-home"}, 1, "editor::SelectToLineStart"},
    {"select_to_line_end", "Select to Line End", Group::Cursor, Scope::Editor, {"shift-end"}, 1, "editor::SelectToLineEnd"},
    {"move_to_start", "Top", Group::Cursor, Scope::Editor, {"ctrl-home"}, 1, "editor::MoveToStart"},
    {"move_to_end", "Bottom", Group::Cursor, Scope::Editor, {"ctrl-end"}, 1, "editor::MoveToEnd"},
    {"select_to_start", "Select to Top", Group::Cursor, Scope::Editor, {"ctrl-shift-home"}, 1, "editor::SelectToStart"},
    {"select_to_end", "Select to Bottom", Group::Cursor, Scope::Editor, {"ctrl-shift-end"}, 1, "editor::SelectToEnd"},
    {"page_up", "Page Up", Group::Cursor, Scope::Editor, {"pageup"}, 1, "editor::PageUp"},
    {"page_down", "Page Down", Group::Cursor, Scope::Editor, {"pagedown"}, 1, "editor::PageDown"},
    {"select_page_up", "Select Page Up", Group::Cursor, Scope::Editor, {"shift-pageup"}, 1, "editor::SelectPageUp"},
    {"select_page_down", "Select Page Down", Group::Cursor, Scope::Editor, {"shift-pagedown"}, 1, "editor::SelectPageDown"},
    {"quick_open", "Go to File…", Group::Go, Scope::Workspace, {"ctrl-p", "ctrl-e"}, 2, "workspace::QuickOpen"},
    {"go_to_line", "Go to Line…", Group::Go, Scope::Workspace, {"ctrl-g"}, 1, "workspace::GoToLine"},
    {"go_to_definition", "Go to Definition", Group::Go, Scope::Editor, {"f12"}, 1, "editor::GoToDefinition"},
    {"go_back", "Back", Group::Go, Scope::Workspace, {"ctrl-alt--"}, 1, "workspace::GoBack"},
    {"go_forward", "Forward", Group::Go, Scope::Workspace, {"ctrl-shift--"}, 1, "workspace::GoForward"},
    {"next_problem", "Next Problem", Group::Go, Scope::Editor, {"f8"}, 1, "editor::NextProblem"},
    {"previous_problem", "Previous Problem", Group::Go, Scope::Editor, {"shift-f8"}, 1, "editor::PreviousProblem"},
    {"next_editor", "Next Editor", Group::Go, Scope::Workspace, {"ctrl-pagedown", "ctrl-tab"}, 2, "workspace::NextEditor"},
    {"previous_editor", "Previous Editor", Group::Go, Scope::Workspace, {"ctrl-pageup", "ctrl-shift-tab"}, 2, "workspace::PreviousEditor"},
    {"open_editor_1", "Open Editor 1", Group::Go, Scope::Workspace, {"alt-1"}, 1, "workspace::OpenEditor1"},
    {"open_editor_2", "Open Editor 2", Group::Go, Scope::Workspace, {"alt-2"}, 1, "workspace::OpenEditor2"},
    {"open_editor_3", "Open Editor 3", Group::Go, Scope::Workspace, {"alt-3"}, 1, "workspace::OpenEditor3"},
    {"open_editor_4", "Open Editor 4", Group::Go, Scope::Workspace, {"alt-4"}, 1, "workspace::OpenEditor4"},
    {"open_editor_5", "Open Editor 5", Group::Go, Scope::Workspace, {"alt-5"}, 1, "workspace::OpenEditor5"},
    {"open_editor_6", "Open Editor 6", Group::Go, Scope::Workspace, {"alt-6"}, 1, "workspace::OpenEditor6"},
    {"open_editor_7", "Open Editor 7", Group::Go, Scope::Workspace, {"alt-7"}, 1, "workspace::OpenEditor7"},
    {"open_editor_8", "Open Editor 8", Group::Go, Scope::Workspace, {"alt-8"}, 1, "workspace::OpenEditor8"},
    {"open_editor_9", "Open Last Editor", Group::Go, Scope::Workspace, {"alt-9"}, 1, "workspace::OpenEditor9"},
    {"trigger_suggest", "Trigger Suggest", Group::Language, Scope::Editor, {"ctrl-space", "ctrl-i"}, 2, "editor::TriggerSuggest"},
    {"show_hover", "Show Hover", Group::Language, Scope::Editor, {"ctrl-k ctrl-i"}, 1, "editor::ShowHover"},
    {"format_document", "Format Document", Group::Language, Scope::Editor, {"ctrl-shift-i"}, 1, "editor::FormatDocument"},
    {"command_palette", "Command Palette…", Group::View, Scope::Workspace, {"ctrl-shift-p", "f1"}, 2, "workspace::CommandPalette"},
    {"toggle_sidebar", "Toggle Sidebar", Group::View, Scope::Workspace, {"ctrl-b"}, 1, "workspace::ToggleSidebar"},
    {"focus_explorer", "Show Explorer", Group::View, Scope::Workspace, {"ctrl-shift-e"}, 1, "workspace::FocusExplorer"},
    {"zoom_in", "Zoom In", Group::View, Scope::Workspace, {"ctrl-=", "ctrl-shift-=", "ctrl-+"}, 3, "workspace::ZoomIn"},
    {"zoom_out", "Zoom Out", Group::View, Scope::Workspace, {"ctrl--"}, 1, "workspace::ZoomOut"},
    {"reset_zoom", "Reset Zoom", Group::View, Scope::Workspace, {"ctrl-0"}, 1, "workspace::ResetZoom"},
    {"open_settings", "Settings…", Group::App, Scope::App, {"ctrl-,"}, 1, "velto::OpenSettings"},
    {"open_keymap", "Keyboard Shortcuts…", Group::App, Scope::App, {"ctrl-k ctrl-s"}, 1, "velto::OpenKeymap"},
    {"check_for_updates", "Check for Updates…", Group::App, Scope::App, {}, 0, "update::CheckForUpdates"},
    {"hide", "Hide Velto", Group::App, Scope::App, {}, 0, "velto::Hide"},
    {"hide_others", "Hide Others", Group::App, Scope::App, {}, 0, "velto::HideOthers"},
    {"quit", "Quit Velto", Group::App, Scope::App, {"ctrl-q"}, 1, "velto::Quit"},
}};
// clang-format on

// One command: the index of its row in COMMANDS.
class Command {
 public:
  // Wraps a raw row index without checking it; the caller must pass a value below COMMAND_COUNT,
  // since row() indexes COMMANDS directly. all() and by_name hand out only such values.
  constexpr explicit Command(std::uint8_t value) : value_(value) {}

  // Every command, one per row in table order, so all()[i].value() equals i for i from 0 to 105.
  static std::span<const Command> all();
  // The command whose name equals `name` exactly (case-sensitive).
  static std::optional<Command> by_name(std::string_view name);

  // The row index, e.g. 0 for new_file and 105 for quit.
  constexpr std::uint8_t value() const { return value_; }
  // Because this reads the constexpr COMMANDS, it and the accessors below can be evaluated at
  // compile time for a Command built from a constant index.
  constexpr const CommandRow& row() const { return COMMANDS[value_]; }
  // The string by_name compares against.
  constexpr std::string_view name() const { return row().name; }
  constexpr std::string_view label() const { return row().label; }
  constexpr Group group() const { return row().group; }
  // Pass this to commands::context_of to get the context string for the command's bindings.
  constexpr Scope scope() const { return row().scope; }
  // The name of the action its bindings and the command palette dispatch.
  constexpr std::string_view action() const { return row().action; }

  // Defaulted equality compares value_ only, so two Commands are equal exactly when they index the
  // same row.
  friend constexpr bool operator==(Command, Command) = default;

 private:
  // Index into COMMANDS; 8 bits hold all 106 values.
  std::uint8_t value_;
};

namespace commands {
// The key context a scope's bindings are limited to; empty for App.
constexpr std::string_view context_of(Scope scope) {
  // Scope::Workspace gives "Workspace" and Scope::Editor gives "Editor"; App leaves the switch
  // through break so that it shares the final empty return.
  switch (scope) {
    case Scope::Workspace: return "Workspace";
    case Scope::Editor: return "Editor";
    case Scope::App: break;
  }
  // Reached for Scope::App and for any value outside the three enumerators; an empty view means
  // the bindings carry no context, which the header defines as applying anywhere.
  return {};
}
}  // namespace commands

}  // namespace velto
