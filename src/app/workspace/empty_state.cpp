#include "app/workspace/empty_state.h"

#include <optional>
#include <string>

#include "app/config/config.h"
#include "app/workspace/view_support.h"

namespace velto::workspace {
namespace {

using ui::px;

constexpr std::string_view kCommands[] = {"open", "quick_open", "command_palette", "new_file", "toggle_sidebar"};

}  // namespace

ui::Div empty_row(const std::vector<KeyPair>& pairs, ui::Color shortcut, ui::Color label, Command command) {
  auto first = std::find_if(pairs.begin(), pairs.end(), [&](const KeyPair& p) { return p.command == command; });
  std::string keys = first != pairs.end() ? keymap::display(first->shortcut) : std::string();
  return ui::div()
      .w(px(300))
      .flex_row()
      .justify_between()
      .child(ui::div().text_color(label).child(std::string(command.label())))
      .child(ui::div().text_color(shortcut).child(std::move(keys)));
}

ui::AnyElement empty_state(const Theme& theme) {
  // A keymap.toml that can't be read counts as none; its problems are told
  // when the configuration is applied, not here.
  auto loaded = config::load("keymap.toml");
  std::optional<std::string> text = loaded ? std::move(loaded.value()) : std::nullopt;
  Resolved resolved = keymap::resolve(text ? std::optional<std::string_view>(*text) : std::nullopt);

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
  for (std::string_view name : kCommands)
    std::move(view).child(empty_row(resolved.pairs, color(theme.text), color(theme.text_muted), *Command::by_name(name)));
  return view;
}

}  // namespace velto::workspace
