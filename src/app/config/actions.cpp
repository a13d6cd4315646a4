/*
 * Maps action names to factories for the editor's actions in one compile-time table, from which
 * the list of names, lookup by name and bulk registration are all derived. The `ENTRIES` table
 * pairs each action type's `kName` with a factory that makes a fresh shared instance. `NAMES` is
 * copied from the table at compile time, so `names()` lists actions in table order with no work at
 * run time. `build` looks a name up by linear scan, and `register_all` hands every pair to an
 * `ActionRegistry`. Adding an action means adding one line to the table; the three entry points
 * pick it up with no other change.
 */
#include "app/config/actions.h"

#include <array>
#include <memory>

namespace velto::actions {
namespace {

// One row of the table: the name an action is known by, and how to make it. Every member is usable
// in a constant expression, so `ENTRIES` can be `constexpr` and is built when the program is
// compiled.
struct Entry {
  // Taken from the action type's `kName`. Because `ENTRIES` is `constexpr`, that `kName` must be a
  // constant expression that converts to `std::string_view`, and the text it refers to must live
  // for the whole program.
  std::string_view name;
  // A plain function pointer rather than a `std::function`, so the row stays a literal type.
  // `register_all` passes this same pointer to the registry, so the registry can make instances
  // without going through `build`.
  ui::ActionPtr (*make)();
};

// One instantiation per action type, so each row gets its own factory address. `A` must be
// default-constructible, and a `shared_ptr<const A>` must convert to `ui::ActionPtr`.
template <typename A>
ui::ActionPtr make() {
  // Makes a new object on every call, so two calls never share an instance. The object is `const`,
  // so it cannot be changed through the pointer that comes back.
  return std::make_shared<const A>();
}

// clang-format off
constexpr std::array ENTRIES{
    Entry{::velto::workspace::NewFile::kName, &make<::velto::workspace::NewFile>},
    Entry{::velto::workspace::Open::kName, &make<::velto::workspace::Open>},
    Entry{::velto::workspace::Save::kName, &make<::velto::workspace::Save>},
    Entry{::velto::workspace::SaveAs::kName, &make<::velto::workspace::SaveAs>},
    Entry{::velto::workspace::SaveAll::kName, &make<::velto::workspace::SaveAll>},
    Entry{::velto::workspace::RevertFile::kName, &make<::velto::workspace::RevertFile>},
    Entry{::velto::workspace::RevealInFinder::kName, &make<::velto::workspace::RevealInFinder>},
    Entry{::velto::workspace::CopyPath::kName, &make<::velto::workspace::CopyPath>},
    Entry{::velto::workspace::CopyRelativePath::kName, &make<::velto::workspace::CopyRelativePath>},
    Entry{::velto::workspace::CloseEditor::kName, &make<::velto::workspace::CloseEditor>},
    Entry{::velto::workspace::CloseAllEditors::kName, &make<::velto::workspace::CloseAllEditors>},
    Entry{::velto::workspace::CloseOtherEditors::kName, &make<::velto::workspace::CloseOtherEditors>},
    Entry{::velto::workspace::CloseEditorsToRight::kName, &make<::velto::workspace::CloseEditorsToRight>},
    Entry{::velto::workspace::CloseSavedEditors::kName, &make<::velto::workspace::CloseSavedEditors>},
    Entry{::velto::workspace::ReopenClosedEditor::kName, &make<::velto::workspace::ReopenClosedEditor>},
    Entry{::velto::editor::Undo::kName, &make<::velto::editor::Undo>},
    Entry{::velto::editor::Redo::kName, &make<::velto::editor::Redo>},
    Entry{::velto::editor::Cut::kName, &make<::velto::editor::Cut>},
    Entry{::velto::editor::Copy::kName, &make<::velto::editor::Copy>},
    Entry{::velto::editor::Paste::kName, &make<::velto::editor::Paste>},
    Entry{::velto::editor::Find::kName, &make<::velto::editor::Find>},
    Entry{::velto::editor::Replace::kName, &make<::velto::editor::Replace>},
    Entry{::velto::editor::FindNext::kName, &make<::velto::editor::FindNext>},
    Entry{::velto::editor::FindPrevious::kName, &make<::velto::editor::FindPrevious>},
    Entry{::velto::editor::ToggleLineComment::kName, &make<::velto::editor::ToggleLineComment>},
    Entry{::velto::editor::Indent::kName, &make<::velto::editor::Indent>},
    Entry{::velto::editor::Outdent::kName, &make<::velto::editor::Outdent>},
    Entry{::velto::editor::MoveLineUp::kName, &make<::velto::editor::MoveLineUp>},
    Entry{::velto::editor::MoveLineDown::kName, &make<::velto::editor::MoveLineDown>},
    Entry{::velto::editor::CopyLineUp::kName, &make<::velto::editor::CopyLineUp>},
    Entry{::velto::editor::CopyLineDown::kName, &make<::velto::editor::CopyLineDown>},
    Entry{::velto::editor::DeleteLine::kName, &make<::velto::editor::DeleteLine>},
    Entry{::velto::editor::InsertLineBelow::kName, &make<::velto::editor::InsertLineBelow>},
    Entry{::velto::editor::InsertLineAbove::kName, &make<::velto::editor::InsertLineAbove>},
    Entry{::velto::editor::Newline::kName, &make<::velto::editor::Newline>},
    Entry{::velto::editor::Tab::kName, &make<::velto::editor::Tab>},
    Entry{::velto::editor::Backspace::kName, &make<::velto::editor::Backspace>},
    Entry{::velto::editor::Delete::kName, &make<::velto::editor::Delete>},
    Entry{::velto::editor::DeleteWordLeft::kName, &make<::velto::editor::DeleteWordLeft>},
    Entry{::velto::editor::DeleteWordRight::kName, &make<::velto::editor::DeleteWordRight>},
    Entry{::velto::editor::DeleteToLineStart::kName, &make<::velto::editor::DeleteToLineStart>},
    Entry{::velto::editor::DeleteToLineEnd::kName, &make<::velto::editor::DeleteToLineEnd>},
    Entry{::velto::editor::SelectAll::kName, &make<::velto::editor::SelectAll>},
    Entry{::velto::editor::ExpandLineSelection::kName, &make<::velto::editor::ExpandLineSelection>},
    Entry{::velto::editor::AddNextOccurrence::kName, &make<::velto::editor::AddNextOccurrence>},
    Entry{::velto::editor::SelectAllOccurrences::kName, &make<::velto::editor::SelectAllOccurrences>},
    Entry{::velto::editor::AddCursorAbove::kName, &make<::velto::editor::AddCursorAbove>},
    Entry{::velto::editor::AddCursorBelow::kName, &make<::velto::editor::AddCursorBelow>},
    Entry{::velto::editor::Cancel::kName, &make<::velto::editor::Cancel>},
    Entry{::velto::editor::MoveLeft::kName, &make<::velto::editor::MoveLeft>},
    Entry{::velto::editor::MoveRight::kName, &make<::velto::editor::MoveRight>},
    Entry{::velto::editor::MoveUp::kName, &make<::velto::editor::MoveUp>},
    Entry{::velto::editor::MoveDown::kName, &make<::velto::editor::MoveDown>},
    Entry{::velto::editor::SelectLeft::kName, &make<::velto::editor::SelectLeft>},
    Entry{::velto::editor::SelectRight::kName, &make<::velto::editor::SelectRight>},
    Entry{::velto::editor::SelectUp::kName, &make<::velto::editor::SelectUp>},
    Entry{::velto::editor::SelectDown::kName, &make<::velto::editor::SelectDown>},
    Entry{::velto::editor::MoveWordLeft::kName, &make<::velto::editor::MoveWordLeft>},
    Entry{::velto::editor::MoveWordRight::kName, &make<::velto::editor::MoveWordRight>},
    Entry{::velto::editor::SelectWordLeft::kName, &make<::velto::editor::SelectWordLeft>},
    Entry{::velto::editor::SelectWordRight::kName, &make<::velto::editor::SelectWordRight>},
    Entry{::velto::editor::MoveToLineStart::kName, &make<::velto::editor::MoveToLineStart>},
    Entry{::velto::editor::MoveToLineEnd::kName, &make<::velto::editor::MoveToLineEnd>},
    Entry{::velto::editor::SelectToLineStart::kName, &make<::velto::editor::SelectToLineStart>},
    Entry{::velto::editor::SelectToLineEnd::kName, &make<::velto::editor::SelectToLineEnd>},
    Entry{::velto::editor::MoveToStart::kName, &make<::velto::editor::MoveToStart>},
    Entry{::velto::editor::MoveToEnd::kName, &make<::velto::editor::MoveToEnd>},
    Entry{::velto::editor::SelectToStart::kName, &make<::velto::editor::SelectToStart>},
    Entry{::velto::editor::SelectToEnd::kName, &make<::velto::editor::SelectToEnd>},
    Entry{::velto::editor::PageUp::kName, &make<::velto::editor::PageUp>},
    Entry{::velto::editor::PageDown::kName, &make<::velto::editor::PageDown>},
    Entry{::velto::editor::SelectPageUp::kName, &make<::velto::editor::SelectPageUp>},
    Entry{::velto::editor::SelectPageDown::kName, &make<::velto::editor::SelectPageDown>},
    Entry{::velto::workspace::QuickOpen::kName, &make<::velto::workspace::QuickOpen>},
    Entry{::velto::workspace::GoToLine::kName, &make<::velto::workspace::GoToLine>},
    Entry{::velto::editor::GoToDefinition::kName, &make<::velto::editor::GoToDefinition>},
    Entry{::velto::workspace::GoBack::kName, &make<::velto::workspace::GoBack>},
    Entry{::velto::workspace::GoForward::kName, &make<::velto::workspace::GoForward>},
    Entry{::velto::editor::NextProblem::kName, &make<::velto::editor::NextProblem>},
    Entry{::velto::editor::PreviousProblem::kName, &make<::velto::editor::PreviousProblem>},
    Entry{::velto::workspace::NextEditor::kName, &make<::velto::workspace::NextEditor>},
    Entry{::velto::workspace::PreviousEditor::kName, &make<::velto::workspace::PreviousEditor>},
    Entry{::velto::workspace::OpenEditor1::kName, &make<::velto::workspace::OpenEditor1>},
    Entry{::velto::workspace::OpenEditor2::kName, &make<::velto::workspace::OpenEditor2>},
    Entry{::velto::workspace::OpenEditor3::kName, &make<::velto::workspace::OpenEditor3>},
    Entry{::velto::workspace::OpenEditor4::kName, &make<::velto::workspace::OpenEditor4>},
    Entry{::velto::workspace::OpenEditor5::kName, &make<::velto::workspace::OpenEditor5>},
    Entry{::velto::workspace::OpenEditor6::kName, &make<::velto::workspace::OpenEditor6>},
    Entry{::velto::workspace::OpenEditor7::kName, &make<::velto::workspace::OpenEditor7>},
    Entry{::velto::workspace::OpenEditor8::kName, &make<::velto::workspace::OpenEditor8>},
    Entry{::velto::workspace::OpenEditor9::kName, &make<::velto::workspace::OpenEditor9>},
    Entry{::velto::editor::TriggerSuggest::kName, &make<::velto::editor::TriggerSuggest>},
    Entry{::velto::editor::ShowHover::kName, &make<::velto::editor::ShowHover>},
    Entry{::velto::editor::FormatDocument::kName, &make<::velto::editor::FormatDocument>},
    Entry{::velto::workspace::CommandPalette::kName, &make<::velto::workspace::CommandPalette>},
    Entry{::velto::workspace::ToggleSidebar::kName, &make<::velto::workspace::ToggleSidebar>},
    Entry{::velto::workspace::FocusExplorer::kName, &make<::velto::workspace::FocusExplorer>},
    Entry{::velto::workspace::ZoomIn::kName, &make<::velto::workspace::ZoomIn>},
    Entry{::velto::workspace::ZoomOut::kName, &make<::velto::workspace::ZoomOut>},
    Entry{::velto::workspace::ResetZoom::kName, &make<::velto::workspace::ResetZoom>},
    Entry{::velto::OpenSettings::kName, &make<::velto::OpenSettings>},
    Entry{::velto::OpenKeymap::kName, &make<::velto::OpenKeymap>},
    Entry{::velto::update::CheckForUpdates::kName, &make<::velto::update::CheckForUpdates>},
    Entry{::velto::Hide::kName, &make<::velto::Hide>},
    Entry{::velto::HideOthers::kName, &make<::velto::HideOthers>},
    Entry{::velto::Quit::kName, &make<::velto::Quit>},
    Entry{::velto::completion::CompletionNext::kName, &make<::velto::completion::CompletionNext>},
    Entry{::velto::completion::CompletionPrevious::kName, &make<::velto::completion::CompletionPrevious>},
    Entry{::velto::completion::CompletionNextPage::kName, &make<::velto::completion::CompletionNextPage>},
    Entry{::velto::completion::CompletionPreviousPage::kName, &make<::velto::completion::CompletionPreviousPage>},
    Entry{::velto::completion::CompletionAccept::kName, &make<::velto::completion::CompletionAccept>},
    Entry{::velto::completion::CompletionDismiss::kName, &make<::velto::completion::CompletionDismiss>},
    Entry{::velto::find::ToggleCase::kName, &make<::velto::find::ToggleCase>},
    Entry{::velto::find::ToggleWord::kName, &make<::velto::find::ToggleWord>},
    Entry{::velto::find::ToggleRegex::kName, &make<::velto::find::ToggleRegex>},
    Entry{::velto::find::ReplaceAll::kName, &make<::velto::find::ReplaceAll>},
    Entry{::velto::picker::SelectNext::kName, &make<::velto::picker::SelectNext>},
    Entry{::velto::picker::SelectPrevious::kName, &make<::velto::picker::SelectPrevious>},
    Entry{::velto::file_tree::Next::kName, &make<::velto::file_tree::Next>},
    Entry{::velto::file_tree::Previous::kName, &make<::velto::file_tree::Previous>},
    Entry{::velto::file_tree::Expand::kName, &make<::velto::file_tree::Expand>},
    Entry{::velto::file_tree::Collapse::kName, &make<::velto::file_tree::Collapse>},
    Entry{::velto::file_tree::Activate::kName, &make<::velto::file_tree::Activate>},
    Entry{::velto::file_tree::Dismiss::kName, &make<::velto::file_tree::Dismiss>},
    Entry{::velto::file_tree::RenameSelected::kName, &make<::velto::file_tree::RenameSelected>},
    Entry{::velto::file_tree::TrashSelected::kName, &make<::velto::file_tree::TrashSelected>},
    Entry{::velto::file_tree::First::kName, &make<::velto::file_tree::First>},
    Entry{::velto::file_tree::Last::kName, &make<::velto::file_tree::Last>},
    Entry{::velto::text_field::Backspace::kName, &make<::velto::text_field::Backspace>},
    Entry{::velto::text_field::Delete::kName, &make<::velto::text_field::Delete>},
    Entry{::velto::text_field::DeleteWordLeft::kName, &make<::velto::text_field::DeleteWordLeft>},
    Entry{::velto::text_field::DeleteToStart::kName, &make<::velto::text_field::DeleteToStart>},
    Entry{::velto::text_field::Left::kName, &make<::velto::text_field::Left>},
    Entry{::velto::text_field::Right::kName, &make<::velto::text_field::Right>},
    Entry{::velto::text_field::WordLeft::kName, &make<::velto::text_field::WordLeft>},
    Entry{::velto::text_field::WordRight::kName, &make<::velto::text_field::WordRight>},
    Entry{::velto::text_field::SelectLeft::kName, &make<::velto::text_field::SelectLeft>},
    Entry{::velto::text_field::SelectRight::kName, &make<::velto::text_field::SelectRight>},
    Entry{::velto::text_field::Home::kName, &make<::velto::text_field::Home>},
    Entry{::velto::text_field::End::kName, &make<::velto::text_field::End>},
    Entry{::velto::text_field::SelectToHome::kName, &make<::velto::text_field::SelectToHome>},
    Entry{::velto::text_field::SelectToEnd::kName, &make<::velto::text_field::SelectToEnd>},
    Entry{::velto::text_field::SelectAll::kName, &make<::velto::text_field::SelectAll>},
    Entry{::velto::text_field::Copy::kName, &make<::velto::text_field::Copy>},
    Entry{::velto::text_field::Cut::kName, &make<::velto::text_field::Cut>},
    Entry{::velto::text_field::Paste::kName, &make<::velto::text_field::Paste>},
    Entry{::velto::text_field::Confirm::kName, &make<::velto::text_field::Confirm>},
    Entry{::velto::text_field::Cancel::kName, &make<::velto::text_field::Cancel>},
    Entry{::velto::settings_window::CloseWindow::kName, &make<::velto::settings_window::CloseWindow>},
    Entry{::velto::update_window::Dismiss::kName, &make<::velto::update_window::Dismiss>},
    Entry{::velto::update_window::Confirm::kName, &make<::velto::update_window::Confirm>},
    Entry{::velto::workspace::DismissContextMenu::kName, &make<::velto::workspace::DismissContextMenu>},
    Entry{::velto::ShowAll::kName, &make<::velto::ShowAll>},
    Entry{::velto::update::RestartToUpdate::kName, &make<::velto::update::RestartToUpdate>},
};
// clang-format on

constexpr auto NAMES = [] {
  // The array's length is fixed to `ENTRIES.size()`, so the two cannot drift apart.
  // Value-initialisation with `{}` is needed because a `constexpr` lambda may not leave elements
  // uninitialised before the loop fills them.
  std::array<std::string_view, ENTRIES.size()> out{};
  // Copies names in table order, so `NAMES[i]` always names the same action as `ENTRIES[i]`.
  for (std::size_t i = 0; i < ENTRIES.size(); ++i) out[i] = ENTRIES[i].name;
  return out;
}();

}  // namespace

// The span views `NAMES`, which has static storage, so it stays valid for the life of the program.
// Its order is the table's order, with any repeated name appearing as often as it does in the
// table.
std::span<const std::string_view> names() { return NAMES; }

// Returns a new instance of the action called `name`, or null when no row has that name. The
// comparison is exact and case-sensitive, with no trimming of `name`.
ui::ActionPtr build(std::string_view name) {
  // A linear scan over the whole table on each call. If two rows ever shared a name, the earlier
  // row would always win and the later one could not be reached through `build`.
  for (const Entry& e : ENTRIES)
    if (e.name == name) return e.make();
  // Callers must check for null, since an unknown name, for example one read from a keymap or
  // settings file, is not treated as an error here.
  return nullptr;
}

// Registers every row in table order, one `add` per row. Whatever the registry does with a name it
// already holds decides the outcome for repeated names, since nothing is filtered here.
void register_all(ui::ActionRegistry& registry) {
  // The name is copied into an owned `std::string` for the registry, while the factory pointer is
  // passed as it is. Actions are therefore created later, whenever the registry calls the factory,
  // rather than during this call.
  for (const Entry& e : ENTRIES) registry.add(std::string(e.name), e.make);
}

}  // namespace velto::actions
