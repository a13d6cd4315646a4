/*
 * Builds the menu bar from constant tables: each menu is a title and a span of rows, and each row
 * becomes one menu item through `item`. Command rows take their label and action from the command
 * table, rows with their own label and action stand for actions outside it, and rows with empty
 * fields are separators. `menus` reads the `MenuState` global once per call, so the update row
 * shows what was staged at the moment the bar was built; showing a later change takes another
 * call.
 */
#include "app/config/menus.h"

#include <fmt/format.h>

#include <array>
#include <string_view>

#include "app/config/actions.h"
#include "app/config/commands.h"

namespace velto {
namespace {

// One row of a menu: a command of the table (its label and action), an
// action that is not a command, or a separator (empty name and action).
struct Row {
  // A command name; empty for separators and for actions outside the table.
  std::string_view command;
  // Passed to the item as is; None for items without a standard role.
  ui::MenuRole role = ui::MenuRole::None;
  std::string_view label = {};   // for an action that is not a command
  std::string_view action = {};
};

// All fields empty, which is what item tests to produce a separator.
constexpr Row SEPARATOR{};

struct MenuSpec {
  std::string_view title;
  // Views the constexpr arrays below, which have static storage, so the spans stay valid.
  std::span<const Row> rows;
};

// The application menu's update item is chosen when the bar is built; this
// marks its place.
constexpr std::string_view UPDATE_ITEM = "check_for_updates";

// Hide Others and the Services submenu have no Linux counterpart.
constexpr std::array APP_MENU{
    Row{"open_settings"}, Row{"open_keymap"}, Row{UPDATE_ITEM}, SEPARATOR,
    Row{"hide"}, Row{{}, ui::MenuRole::None, "Show All", "velto::ShowAll"}, SEPARATOR,
    Row{"quit"},
};
constexpr std::array FILE_MENU{
    Row{"new_file"}, Row{"open"}, SEPARATOR,
    Row{"save"}, Row{"save_as"}, Row{"save_all"}, Row{"revert_file"}, SEPARATOR,
    Row{"reveal_in_finder"}, Row{"copy_path"}, Row{"copy_relative_path"}, SEPARATOR,
    Row{"close_editor"}, Row{"close_other_editors"}, Row{"close_editors_to_the_right"},
    Row{"close_saved_editors"}, Row{"close_all_editors"}, Row{"reopen_closed_editor"},
};
constexpr std::array EDIT_MENU{
    Row{"undo", ui::MenuRole::Undo}, Row{"redo", ui::MenuRole::Redo}, SEPARATOR,
    Row{"cut", ui::MenuRole::Cut}, Row{"copy", ui::MenuRole::Copy}, Row{"paste", ui::MenuRole::Paste}, SEPARATOR,
    Row{"find"}, Row{"replace"}, Row{"find_next"}, Row{"find_previous"}, SEPARATOR,
    Row{"toggle_line_comment"}, Row{"format_document"},
};
constexpr std::array SELECTION_MENU{
    Row{"select_all", ui::MenuRole::SelectAll}, Row{"expand_line_selection"}, SEPARATOR,
    Row{"copy_line_up"}, Row{"copy_line_down"}, Row{"move_line_up"}, Row{"move_line_down"}, SEPARATOR,
    Row{"add_cursor_above"}, Row{"add_cursor_below"}, Row{"add_next_occurrence"}, Row{"select_all_occurrences"},
};
constexpr std::array VIEW_MENU{
    Row{"command_palette"}, SEPARATOR,
    Row{"toggle_sidebar"}, Row{"focus_explorer"}, SEPARATOR,
    Row{"zoom_in"}, Row{"zoom_out"}, Row{"reset_zoom"},
};
constexpr std::array GO_MENU{
    Row{"go_back"}, Row{"go_forward"}, SEPARATOR,
    Row{"quick_open"}, Row{"go_to_line"}, Row{"go_to_definition"}, SEPARATOR,
    Row{"next_problem"}, Row{"previous_problem"}, SEPARATOR,
    Row{"next_editor"}, Row{"previous_editor"},
};

// The bar lists its menus in this order.
constexpr std::array<MenuSpec, 6> MENUS{{
    {"Velto", APP_MENU},
    {"File", FILE_MENU},
    {"Edit", EDIT_MENU},
    {"Selection", SELECTION_MENU},
    {"View", VIEW_MENU},
    {"Go", GO_MENU},
}};

ui::MenuItem item(const Row& row, const std::optional<std::string>& ready_update) {
  // Tested first: with a staged version, the update row becomes the restart item. Without one, it
  // falls through as the ordinary command "check_for_updates".
  if (row.command == UPDATE_ITEM && ready_update)
    return ui::MenuItem::action_item(fmt::format("Restart to Update to {}", *ready_update),
                                     actions::build("update::RestartToUpdate"));
  if (row.command.empty() && row.action.empty()) return ui::MenuItem::separator();
  if (row.command.empty()) return ui::MenuItem::action_item(std::string(row.label), actions::build(row.action));
  // Command names in the tables are expected to be in the command table; the lookup result is used
  // without a check.
  Command command = *Command::by_name(row.command);
  return ui::MenuItem::action_item(std::string(command.label()), actions::build(command.action()), row.role);
}

}  // namespace

std::vector<ui::Menu> menus(ui::App& app) {
  std::optional<std::string> ready_update;
  // Until an owner sets the global, there is no staged update and the plain update item is shown.
  if (app.has_global<MenuState>()) ready_update = app.global<MenuState>().ready_update;
  std::vector<ui::Menu> out;
  out.reserve(MENUS.size());
  for (const MenuSpec& spec : MENUS) {
    ui::Menu menu{std::string(spec.title), {}};
    // One item per row, in table order.
    for (const Row& row : spec.rows) menu.items.push_back(item(row, ready_update));
    out.push_back(std::move(menu));
  }
  return out;
}

}  // namespace velto
