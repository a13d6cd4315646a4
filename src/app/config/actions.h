// The unit actions that key bindings, menus and the command palette name:
// the actions of the command table, of the fixed context bindings and of the
// menu bar. They are declared here, in one place, so that bindings and menus
// can be built from names before the views that handle them exist; the views
// attach their listeners to these types.
#pragma once

#include <span>
#include <string_view>

#include "ui/action.h"

namespace velto::workspace {
// Each string is the name the action is registered and built under: the namespace's last part, two
// colons, then the type name, as "workspace::NewFile" for NewFile. The action column of COMMANDS
// in commands.h names these strings, so renaming one here means changing the matching row too, or
// actions::build returns null for that row's action.
VELTO_UI_ACTION(NewFile, "workspace::NewFile");
VELTO_UI_ACTION(Open, "workspace::Open");
VELTO_UI_ACTION(Save, "workspace::Save");
VELTO_UI_ACTION(SaveAs, "workspace::SaveAs");
VELTO_UI_ACTION(SaveAll, "workspace::SaveAll");
VELTO_UI_ACTION(RevertFile, "workspace::RevertFile");
VELTO_UI_ACTION(RevealInFinder, "workspace::RevealInFinder");
VELTO_UI_ACTION(CopyPath, "workspace::CopyPath");
VELTO_UI_ACTION(CopyRelativePath, "workspace::CopyRelativePath");
VELTO_UI_ACTION(CloseEditor, "workspace::CloseEditor");
VELTO_UI_ACTION(CloseAllEditors, "workspace::CloseAllEditors");
VELTO_UI_ACTION(CloseOtherEditors, "workspace::CloseOtherEditors");
VELTO_UI_ACTION(CloseEditorsToRight, "workspace::CloseEditorsToRight");
VELTO_UI_ACTION(CloseSavedEditors, "workspace::CloseSavedEditors");
VELTO_UI_ACTION(ReopenClosedEditor, "workspace::ReopenClosedEditor");
VELTO_UI_ACTION(QuickOpen, "workspace::QuickOpen");
VELTO_UI_ACTION(GoToLine, "workspace::GoToLine");
VELTO_UI_ACTION(GoBack, "workspace::GoBack");
VELTO_UI_ACTION(GoForward, "workspace::GoForward");
VELTO_UI_ACTION(NextEditor, "workspace::NextEditor");
VELTO_UI_ACTION(PreviousEditor, "workspace::PreviousEditor");
// OpenEditor1 to OpenEditor9 get alt-1 to alt-9 by default in COMMANDS; the row for OpenEditor9 is
// labelled "Open Last Editor" rather than "Open Editor 9".
VELTO_UI_ACTION(OpenEditor1, "workspace::OpenEditor1");
VELTO_UI_ACTION(OpenEditor2, "workspace::OpenEditor2");
VELTO_UI_ACTION(OpenEditor3, "workspace::OpenEditor3");
VELTO_UI_ACTION(OpenEditor4, "workspace::OpenEditor4");
VELTO_UI_ACTION(OpenEditor5, "workspace::OpenEditor5");
VELTO_UI_ACTION(OpenEditor6, "workspace::OpenEditor6");
VELTO_UI_ACTION(OpenEditor7, "workspace::OpenEditor7");
VELTO_UI_ACTION(OpenEditor8, "workspace::OpenEditor8");
VELTO_UI_ACTION(OpenEditor9, "workspace::OpenEditor9");
VELTO_UI_ACTION(CommandPalette, "workspace::CommandPalette");
VELTO_UI_ACTION(ToggleSidebar, "workspace::ToggleSidebar");
VELTO_UI_ACTION(FocusExplorer, "workspace::FocusExplorer");
// ZoomIn is the only action with three default shortcuts, "ctrl-=", "ctrl-shift-=" and "ctrl-+",
// which fills all three key slots a CommandRow has.
VELTO_UI_ACTION(ZoomIn, "workspace::ZoomIn");
VELTO_UI_ACTION(ZoomOut, "workspace::ZoomOut");
VELTO_UI_ACTION(ResetZoom, "workspace::ResetZoom");
// Every workspace action above has exactly one row in COMMANDS, all with Scope::Workspace;
// DismissContextMenu is the exception, with no row, so it has no command name, label or default
// shortcut in that table.
VELTO_UI_ACTION(DismissContextMenu, "workspace::DismissContextMenu");
}  // namespace velto::workspace

namespace velto::editor {
// Each editor action has exactly one row in COMMANDS and all of those rows use Scope::Editor;
// these 64 rows plus 36 workspace and 6 app rows make up the 106.
VELTO_UI_ACTION(Undo, "editor::Undo");
VELTO_UI_ACTION(Redo, "editor::Redo");
VELTO_UI_ACTION(Cut, "editor::Cut");
VELTO_UI_ACTION(Copy, "editor::Copy");
VELTO_UI_ACTION(Paste, "editor::Paste");
VELTO_UI_ACTION(Find, "editor::Find");
VELTO_UI_ACTION(Replace, "editor::Replace");
VELTO_UI_ACTION(FindNext, "editor::FindNext");
VELTO_UI_ACTION(FindPrevious, "editor::FindPrevious");
VELTO_UI_ACTION(ToggleLineComment, "editor::ToggleLineComment");
VELTO_UI_ACTION(Indent, "editor::Indent");
VELTO_UI_ACTION(Outdent, "editor::Outdent");
VELTO_UI_ACTION(MoveLineUp, "editor::MoveLineUp");
VELTO_UI_ACTION(MoveLineDown, "editor::MoveLineDown");
VELTO_UI_ACTION(CopyLineUp, "editor::CopyLineUp");
VELTO_UI_ACTION(CopyLineDown, "editor::CopyLineDown");
VELTO_UI_ACTION(DeleteLine, "editor::DeleteLine");
VELTO_UI_ACTION(InsertLineBelow, "editor::InsertLineBelow");
VELTO_UI_ACTION(InsertLineAbove, "editor::InsertLineAbove");
// Newline is bound to both enter and shift-enter by default, and Backspace to both backspace and
// shift-backspace, so with the default keys a shifted press dispatches the same action as the
// plain one.
VELTO_UI_ACTION(Newline, "editor::Newline");
VELTO_UI_ACTION(Tab, "editor::Tab");
VELTO_UI_ACTION(Backspace, "editor::Backspace");
VELTO_UI_ACTION(Delete, "editor::Delete");
VELTO_UI_ACTION(DeleteWordLeft, "editor::DeleteWordLeft");
VELTO_UI_ACTION(DeleteWordRight, "editor::DeleteWordRight");
VELTO_UI_ACTION(DeleteToLineStart, "editor::DeleteToLineStart");
VELTO_UI_ACTION(DeleteToLineEnd, "editor::DeleteToLineEnd");
VELTO_UI_ACTION(SelectAll, "editor::SelectAll");
VELTO_UI_ACTION(ExpandLineSelection, "editor::ExpandLineSelection");
VELTO_UI_ACTION(AddNextOccurrence, "editor::AddNextOccurrence");
VELTO_UI_ACTION(SelectAllOccurrences, "editor::SelectAllOccurrences");
VELTO_UI_ACTION(AddCursorAbove, "editor::AddCursorAbove");
VELTO_UI_ACTION(AddCursorBelow, "editor::AddCursorBelow");
// Cancel is labelled "Single Cursor / Close" in COMMANDS and bound to escape by default;
// text_field::Cancel and completion::CompletionDismiss are separate actions with their own
// strings.
VELTO_UI_ACTION(Cancel, "editor::Cancel");
VELTO_UI_ACTION(MoveLeft, "editor::MoveLeft");
VELTO_UI_ACTION(MoveRight, "editor::MoveRight");
VELTO_UI_ACTION(MoveUp, "editor::MoveUp");
VELTO_UI_ACTION(MoveDown, "editor::MoveDown");
VELTO_UI_ACTION(SelectLeft, "editor::SelectLeft");
VELTO_UI_ACTION(SelectRight, "editor::SelectRight");
VELTO_UI_ACTION(SelectUp, "editor::SelectUp");
VELTO_UI_ACTION(SelectDown, "editor::SelectDown");
VELTO_UI_ACTION(MoveWordLeft, "editor::MoveWordLeft");
VELTO_UI_ACTION(MoveWordRight, "editor::MoveWordRight");
VELTO_UI_ACTION(SelectWordLeft, "editor::SelectWordLeft");
VELTO_UI_ACTION(SelectWordRight, "editor::SelectWordRight");
VELTO_UI_ACTION(MoveToLineStart, "editor::MoveToLineStart");
VELTO_UI_ACTION(MoveToLineEnd, "editor::MoveToLineEnd");
VELTO_UI_ACTION(SelectToLineStart, "editor::SelectToLineStart");
VELTO_UI_ACTION(SelectToLineEnd, "editor::SelectToLineEnd");
VELTO_UI_ACTION(MoveToStart, "editor::MoveToStart");
VELTO_UI_ACTION(MoveToEnd, "editor::MoveToEnd");
VELTO_UI_ACTION(SelectToStart, "editor::SelectToStart");
VELTO_UI_ACTION(SelectToEnd, "editor::SelectToEnd");
VELTO_UI_ACTION(PageUp, "editor::PageUp");
VELTO_UI_ACTION(PageDown, "editor::PageDown");
VELTO_UI_ACTION(SelectPageUp, "editor::SelectPageUp");
VELTO_UI_ACTION(SelectPageDown, "editor::SelectPageDown");
// The last six editor actions sit in the Go and Language groups of COMMANDS yet keep
// Scope::Editor, while the other Go rows are workspace actions; group and scope are set
// independently for each row.
VELTO_UI_ACTION(GoToDefinition, "editor::GoToDefinition");
VELTO_UI_ACTION(NextProblem, "editor::NextProblem");
VELTO_UI_ACTION(PreviousProblem, "editor::PreviousProblem");
VELTO_UI_ACTION(TriggerSuggest, "editor::TriggerSuggest");
VELTO_UI_ACTION(ShowHover, "editor::ShowHover");
VELTO_UI_ACTION(FormatDocument, "editor::FormatDocument");
}  // namespace velto::editor

namespace velto {
// Five of these six have a row with Group::App and Scope::App, so context_of gives their bindings
// an empty context; Hide and HideOthers have rows but no default key, and ShowAll has no row.
VELTO_UI_ACTION(OpenSettings, "velto::OpenSettings");
VELTO_UI_ACTION(OpenKeymap, "velto::OpenKeymap");
VELTO_UI_ACTION(Hide, "velto::Hide");
VELTO_UI_ACTION(HideOthers, "velto::HideOthers");
VELTO_UI_ACTION(Quit, "velto::Quit");
VELTO_UI_ACTION(ShowAll, "velto::ShowAll");
}  // namespace velto

namespace velto::update {
// CheckForUpdates has an App row with no default key; RestartToUpdate has no row in COMMANDS.
VELTO_UI_ACTION(CheckForUpdates, "update::CheckForUpdates");
VELTO_UI_ACTION(RestartToUpdate, "update::RestartToUpdate");
}  // namespace velto::update

namespace velto::completion {
// No action from here to the end of the file has a row in COMMANDS, so none has a command name,
// label or default shortcut in that table.
VELTO_UI_ACTION(CompletionNext, "completion::CompletionNext");
VELTO_UI_ACTION(CompletionPrevious, "completion::CompletionPrevious");
VELTO_UI_ACTION(CompletionNextPage, "completion::CompletionNextPage");
VELTO_UI_ACTION(CompletionPreviousPage, "completion::CompletionPreviousPage");
VELTO_UI_ACTION(CompletionAccept, "completion::CompletionAccept");
VELTO_UI_ACTION(CompletionDismiss, "completion::CompletionDismiss");
}  // namespace velto::completion

namespace velto::find {
VELTO_UI_ACTION(ToggleCase, "find::ToggleCase");
VELTO_UI_ACTION(ToggleWord, "find::ToggleWord");
VELTO_UI_ACTION(ToggleRegex, "find::ToggleRegex");
VELTO_UI_ACTION(ReplaceAll, "find::ReplaceAll");
}  // namespace velto::find

namespace velto::picker {
VELTO_UI_ACTION(SelectNext, "picker::SelectNext");
VELTO_UI_ACTION(SelectPrevious, "picker::SelectPrevious");
}  // namespace velto::picker

namespace velto::file_tree {
VELTO_UI_ACTION(Next, "file_tree::Next");
VELTO_UI_ACTION(Previous, "file_tree::Previous");
VELTO_UI_ACTION(Expand, "file_tree::Expand");
VELTO_UI_ACTION(Collapse, "file_tree::Collapse");
VELTO_UI_ACTION(Activate, "file_tree::Activate");
VELTO_UI_ACTION(Dismiss, "file_tree::Dismiss");
VELTO_UI_ACTION(RenameSelected, "file_tree::RenameSelected");
VELTO_UI_ACTION(TrashSelected, "file_tree::TrashSelected");
VELTO_UI_ACTION(First, "file_tree::First");
VELTO_UI_ACTION(Last, "file_tree::Last");
}  // namespace velto::file_tree

namespace velto::text_field {
// Eleven type names here, such as Backspace, Copy and Cancel, repeat names from velto::editor; the
// namespaces keep the C++ types apart and the "text_field::" prefix keeps the registered strings
// apart, which matters because actions::build looks types up by the string alone.
VELTO_UI_ACTION(Backspace, "text_field::Backspace");
VELTO_UI_ACTION(Delete, "text_field::Delete");
VELTO_UI_ACTION(DeleteWordLeft, "text_field::DeleteWordLeft");
VELTO_UI_ACTION(DeleteToStart, "text_field::DeleteToStart");
VELTO_UI_ACTION(Left, "text_field::Left");
VELTO_UI_ACTION(Right, "text_field::Right");
VELTO_UI_ACTION(WordLeft, "text_field::WordLeft");
VELTO_UI_ACTION(WordRight, "text_field::WordRight");
VELTO_UI_ACTION(SelectLeft, "text_field::SelectLeft");
VELTO_UI_ACTION(SelectRight, "text_field::SelectRight");
VELTO_UI_ACTION(Home, "text_field::Home");
VELTO_UI_ACTION(End, "text_field::End");
VELTO_UI_ACTION(SelectToHome, "text_field::SelectToHome");
VELTO_UI_ACTION(SelectToEnd, "text_field::SelectToEnd");
VELTO_UI_ACTION(SelectAll, "text_field::SelectAll");
VELTO_UI_ACTION(Copy, "text_field::Copy");
VELTO_UI_ACTION(Cut, "text_field::Cut");
VELTO_UI_ACTION(Paste, "text_field::Paste");
VELTO_UI_ACTION(Confirm, "text_field::Confirm");
VELTO_UI_ACTION(Cancel, "text_field::Cancel");
}  // namespace velto::text_field

namespace velto::settings_window {
VELTO_UI_ACTION(CloseWindow, "settings_window::CloseWindow");
}  // namespace velto::settings_window

namespace velto::update_window {
// Dismiss repeats a type name from file_tree and Confirm one from text_field; the prefixed strings
// stay distinct, as they do for every declaration in this file.
VELTO_UI_ACTION(Dismiss, "update_window::Dismiss");
VELTO_UI_ACTION(Confirm, "update_window::Confirm");
}  // namespace velto::update_window

namespace velto::actions {

// Every action name declared above, in declaration order.
std::span<const std::string_view> names();

// A new action of the type registered under `name`; null for an unknown name.
ui::ActionPtr build(std::string_view name);

// Adds every action above to the application's registry.
void register_all(ui::ActionRegistry& registry);

}  // namespace velto::actions
