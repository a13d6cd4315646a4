/*
 * Builds what the editor area shows with no tab open: a large faded program name above one row per
 * entry of kCommands. empty_state reads the shortcut list once per call and hands the same list to
 * every row. empty_row finds its command in that list by a linear search and lays out the label on
 * the left and the shortcut on the right.
 */
#include "app/workspace/empty_state.h"

#include <algorithm>
#include <string>

#include "app/picker/picker.h"
#include "app/workspace/view_support.h"

namespace velto::workspace {
namespace {

using ui::px;

// These names set the order of the rows below the title. Each name is passed to Command::by_name
// and the result is dereferenced without a check, so every entry must name a known command.
constexpr std::string_view kCommands[] = {"open", "quick_open", "command_palette", "new_file", "toggle_sidebar"};

}  // namespace

ui::Div empty_row(const std::vector<std::pair<Command, SharedString>>& shortcuts, ui::Color shortcut,
                  ui::Color label, Command command) {
  // The first pair whose command matches wins. If none matches, the right side gets an empty
  // string, so the row still keeps its 300 px width.
  auto found = std::find_if(shortcuts.begin(), shortcuts.end(), [&](const auto& s) { return s.first == command; });
  return ui::div()
      .w(px(300))
      .flex_row()
      .justify_between()
      .child(ui::div().text_color(label).child(std::string(command.label())))
      .child(ui::div().text_color(shortcut).child(found != shortcuts.end() ? found->second.str() : std::string()));
}

ui::AnyElement empty_state(const Theme& theme) {
  // Read afresh each frame; a keymap.toml that can't be read counts as none
  // (its problems are told when the configuration is applied).
  std::vector<std::pair<Command, SharedString>> shortcuts = picker::current_shortcuts();
  // The title uses the muted text colour with only 60% of its alpha; for example, an alpha of 1.0
  // becomes 0.6.
  Hsla faded = theme.text_muted;
  faded.a *= 0.6f;
  ui::Div view = ui::div()
                     .id("empty-state")
                     .size_full()
                     .flex_col()
                     .items_center()
                     .justify_center()
                     .gap(px(8))
                     .text_size(px(13))
                     .child(ui::div()
                                .font_weight(600)
                                .text_size(px(28))
                                .text_color(color(faded))
                                .p_b(px(16))
                                .child("Velto"));
  // Rows are appended after the title, one per name, in kCommands order.
  for (std::string_view name : kCommands)
    std::move(view).child(empty_row(shortcuts, color(theme.text), color(theme.text_muted), *Command::by_name(name)));
  return view;
}

}  // namespace velto::workspace
