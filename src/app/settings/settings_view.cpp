// The builders of settings_layout.h, and the render of the settings window
// built from them: a title strip over a scrolling body of the status line,
// the THEME, FONT, EDITOR, UPDATES and FILES sections and one Keyboard
// section per command group.
#include "app/settings/settings_layout.h"

#include <fmt/format.h>

#include <array>
#include <cmath>
#include <string>
#include <utility>

#include "app/config/actions.h"
#include "app/editor/editor_element.h"
#include "app/settings/settings_window.h"
#include "app/settings/shortcut_recorder.h"
#include "ui/text.h"

namespace velto {

WindowColors WindowColors::from(const Theme& theme) {
  auto c = editor_element::color_of;
  return {c(theme.background), c(theme.hover_background), c(theme.text),
          c(theme.text_muted), c(theme.active_background), c(theme.active_background),
          c(theme.accent),     c(theme.border),           c(theme.error)};
}

WindowColors WindowColors::of(ui::App& app) {
  return from(Theme::current(app));
}

namespace settings_window {

ui::WindowOptions fixed_window(const ui::App& app, std::string title, ui::Size size) {
  ui::WindowOptions options;
  options.bounds = ui::centred_on_primary(app.displays(), size);
  options.title = std::move(title);
  options.focus = true;
  options.show = true;
  options.show_menu_bar = false;
  options.resizable = false;
  options.minimizable = false;
  return options;
}
namespace {

constexpr float FULL_RADIUS = 9999;
const float SMALL_RADIUS = ui::rems(0.375f).value;

ui::Div label_line(std::string text) { return ui::div().truncate().child(ui::text(std::move(text))); }

}  // namespace

ui::AnyElement row(std::string label, std::optional<std::string> description, const WindowColors& colors,
                   ui::AnyElement control) {
  ui::Div left = ui::div().flex_1().min_w(ui::px(0)).flex_col().child(label_line(std::move(label)));
  if (description)
    std::move(left).child(label_line(std::move(*description)).text_size(ui::px(11)).text_color(colors.text_muted));
  return ui::div()
      .h(ui::px(44))
      .flex_row()
      .items_center()
      .justify_between()
      .gap(ui::rems(1))
      .child(std::move(left))
      .child(ui::div().flex_shrink_0().child(std::move(control)));
}

ui::Div button(ui::ElementId id, std::string label, const WindowColors& colors) {
  ui::Color hover = colors.active_background;
  return ui::div()
                       .id(std::move(id))
                       .h(ui::px(24))
                       .min_w(ui::px(24))
                       .p_x(ui::rems(0.5f))
                       .flex_row()
                       .items_center()
                       .justify_center()
                       .cursor_pointer()
                       .rounded(SMALL_RADIUS)
                       .border(1)
                       .border_color(colors.border)
                       .hover([hover](ui::Style& s) { s.background = hover; })
                       .child(ui::text(std::move(label)));
}

ui::Div toggle(ui::ElementId id, bool on, const WindowColors& colors) {
  return ui::div()
                       .id(std::move(id))
                       .w(ui::px(34))
                       .h(ui::px(20))
                       .p(ui::px(2))
                       .rounded(FULL_RADIUS)
                       .cursor_pointer()
                       .flex_row()
                       .bg(on ? colors.accent : colors.toggle_off)
                       .justify(on ? ui::Justify::End : ui::Justify::Start)
                       .child(ui::div().w(ui::px(16)).h(ui::px(16)).rounded(FULL_RADIUS).bg(colors.text));
}

ui::AnyElement section(std::string title, const WindowColors& colors, std::vector<ui::AnyElement> rows) {
  return ui::div()
      .flex_col()
      .gap(ui::rems(0.25f))
      .child(ui::div()
                 .p_x(ui::rems(0.25f))
                 .text_size(ui::px(11))
                 .text_color(colors.text_muted)
                 .child(ui::text(std::move(title))))
      .child(ui::div()
                 .flex_col()
                 .p_x(ui::rems(0.75f))
                 .rounded(ui::rems(0.5f).value)
                 .bg(colors.hover_background)
                 .children(std::move(rows)));
}

ui::AnyElement stepper(const std::string& id, std::string value, const WindowColors& colors, StepFn step) {
  auto click = [step](bool up) {
    return [step, up](const ui::ClickEvent&, ui::Window& window, ui::App& app) { step(up, window, app); };
  };
  return ui::div()
      .flex_row()
      .items_center()
      .gap(ui::rems(0.25f))
      .child(button(id + "-less", "\xE2\x88\x92", colors).on_click(click(false)))
      .child(ui::div().w(ui::px(44)).flex_row().justify_center().child(ui::text(std::move(value))))
      .child(button(id + "-more", "+", colors).on_click(click(true)));
}

}  // namespace settings_window

// ---- the settings window's render

namespace {

using Weak = ui::WeakEntity<SettingsWindow>;
using settings_window::button;
using settings_window::row;

constexpr std::array<std::string_view, 5> THEME_LABELS{"Night", "Paper", "Fjord", "Ember", "Dusk"};

struct KeyboardGroup {
  Group group;
  std::string_view title;
};
constexpr std::array<KeyboardGroup, 8> KEYBOARD_GROUPS{{
    {Group::File, "FILE"},
    {Group::Edit, "EDIT"},
    {Group::Selection, "SELECTION"},
    {Group::Cursor, "CURSOR"},
    {Group::Go, "GO"},
    {Group::Language, "LANGUAGE"},
    {Group::View, "VIEW"},
    {Group::App, "APP"},
}};

// A click handler that runs f(SettingsWindow&, Cx&) while the view exists.
template <typename F>
ui::ClickFn on_view(Weak self, F f) {
  return [self, f](const ui::ClickEvent&, ui::Window&, ui::App& app) {
    self.update(app, [&](SettingsWindow& view, SettingsWindow::Cx& cx) { f(view, cx); });
  };
}

template <typename F>
settings_window::StepFn step_view(Weak self, F f) {
  return [self, f](bool up, ui::Window&, ui::App& app) {
    self.update(app, [&](SettingsWindow& view, SettingsWindow::Cx& cx) { f(view, up, cx); });
  };
}

// The value a float setting shows: its shortest form, no ".0" for a whole number.
std::string number_text(float value) { return fmt::format("{}", value); }

ui::AnyElement theme_card(size_t index, bool selected, const WindowColors& colors, Weak self) {
  auto c = editor_element::color_of;
  Theme theme = Theme::build(PALETTES[index]);
  ui::Div dots = ui::div().flex_row().gap(ui::px(2));
  for (Hsla colour : {theme.red, theme.green, theme.yellow, theme.blue, theme.magenta, theme.cyan})
    std::move(dots).child(ui::div().w(ui::px(7)).h(ui::px(7)).rounded(9999).bg(c(colour)));
  std::string name(THEME_NAMES[index]);
  return ui::div()
      .id(name)
      .flex_col()
      .items_center()
      .gap(ui::rems(0.25f))
      .cursor_pointer()
      .on_click(on_view(self, [name](SettingsWindow& view, SettingsWindow::Cx& cx) { view.write("theme", name, cx); }))
      .child(ui::div()
                 .w(ui::px(64))
                 .h(ui::px(44))
                 .p(ui::px(7))
                 .flex_col()
                 .justify_between()
                 .rounded(ui::rems(0.375f).value)
                 .border(2)
                 .border_color(selected ? colors.accent : colors.border)
                 .bg(c(theme.background))
                 .child(ui::div().w(ui::px(26)).h(ui::px(4)).rounded(9999).bg(c(theme.accent)))
                 .child(std::move(dots)))
      .child(ui::div()
                 .text_size(ui::px(11))
                 .text_color(selected ? colors.text : colors.text_muted)
                 .child(ui::text(std::string(THEME_LABELS[index]))));
}

ui::AnyElement key_row(Command command, const SettingsWindow& view, const WindowColors& colors, Weak self) {
  bool customised = shortcut_recorder::customised(view.keys, command);
  bool recording = view.recording == command;
  std::string name(command.name());
  ui::Color hover = colors.active_background;
  ui::Div cell = ui::div()
                     .id("keys-" + name)
                     .h(ui::px(22))
                     .min_w(ui::px(58))
                     .p_x(ui::rems(0.5f))
                     .flex_row()
                     .items_center()
                     .justify_center()
                     .cursor_pointer()
                     .rounded(ui::rems(0.375f).value)
                     .border(1)
                     .border_color(recording ? colors.accent : colors.border)
                     .hover([hover](ui::Style& s) { s.background = hover; })
                     .text_size(ui::px(12))
                     .text_color(customised ? colors.accent : colors.text)
                     .on_click(on_view(self, [command](SettingsWindow& v, SettingsWindow::Cx& cx) {
                       v.click_shortcut(command, cx);
                     }))
                     .child(ui::text(shortcut_recorder::cell_text(view.keys, command, recording)));
  ui::Div reset = ui::div().w(ui::px(48)).flex_row().justify_end();
  if (customised)
    std::move(reset).child(button("reset-" + name, "Reset", colors)
                               .text_size(ui::px(11))
                               .on_click(on_view(self, [command](SettingsWindow& v, SettingsWindow::Cx& cx) {
                                 v.reset_command(command, cx);
                               })));
  return ui::div()
      .h(ui::px(32))
      .flex_row()
      .items_center()
      .justify_between()
      .gap(ui::rems(0.75f))
      .child(ui::div().flex_grow().min_w(ui::px(0)).truncate().child(ui::text(std::string(command.label()))))
      .child(ui::div()
                 .flex_shrink_0()
                 .flex_row()
                 .items_center()
                 .gap(ui::rems(0.5f))
                 .child(std::move(cell))
                 .child(std::move(reset)));
}

}  // namespace

std::vector<ui::AnyElement> SettingsWindow::appearance_rows(const WindowColors& colors, Cx& cx) {
  Weak self = cx.weak_entity();
  ui::Div cards = ui::div().flex_row().p_y(ui::rems(0.75f)).justify_between();
  for (size_t i = 0; i < THEME_NAMES.size(); ++i)
    std::move(cards).child(theme_card(i, settings.theme == static_cast<ThemeName>(i), colors, self));

  ui::Div opacity = ui::div().flex_row().items_center().gap(ui::rems(0.25f));
  if (settings.sidebar_opacity)
    std::move(opacity).child(button("sidebar-opacity-reset", "Reset", colors)
                                 .text_size(ui::px(11))
                                 .on_click(on_view(self, [](SettingsWindow& v, Cx& c) { v.reset_sidebar_opacity(c); })));
  std::string percent = fmt::format("{}%", number_text(std::round(sidebar_opacity() * 100.0f)));
  std::move(opacity).child(settings_window::stepper(
      "sidebar-opacity", std::move(percent), colors,
      step_view(self, [](SettingsWindow& v, bool up, Cx& c) { v.step_sidebar_opacity(up, c); })));

  std::vector<ui::AnyElement> rows;
  rows.emplace_back(std::move(cards));
  rows.push_back(row("Sidebar opacity", "Lower lets the desktop show through", colors, std::move(opacity)));
  return rows;
}

std::vector<ui::AnyElement> SettingsWindow::font_rows(const WindowColors& colors, ui::Window& window, Cx& cx) {
  Weak self = cx.weak_entity();
  bool focused = font_field.read(cx.app()).focus_handle.is_focused(window);
  ui::Div field = ui::div()
                      .w(ui::px(180))
                      .h(ui::px(26))
                      .p_x(ui::rems(0.5f))
                      .flex_row()
                      .items_center()
                      .rounded(ui::rems(0.375f).value)
                      .border(1)
                      .border_color(focused ? colors.accent : colors.border)
                      .bg(colors.background)
                      .child(ui::AnyElement(font_field));
  std::vector<ui::AnyElement> rows;
  rows.push_back(row("Font family", "Monospace font recommended", colors, std::move(field)));
  rows.push_back(row("Font size", "Ctrl+= and Ctrl+- zoom without saving", colors,
                     settings_window::stepper("font-size", number_text(settings.font_size), colors,
                                              step_view(self, [](SettingsWindow& v, bool up, Cx& c) {
                                                v.step_font_size(up, c);
                                              }))));
  return rows;
}

std::vector<ui::AnyElement> SettingsWindow::editor_rows(const WindowColors& colors, Cx& cx) {
  Weak self = cx.weak_entity();
  auto flip = [&](const char* id, std::string key, bool on) {
    return ui::AnyElement(settings_window::toggle(id, on, colors).on_click(
        on_view(self, [key, on](SettingsWindow& v, Cx& c) { v.write(key, !on, c); })));
  };
  std::vector<ui::AnyElement> rows;
  rows.push_back(row("Tab size", "Used when file indentation isn't detected", colors,
                     settings_window::stepper("tab-size", fmt::format("{}", settings.tab_size), colors,
                                              step_view(self, [](SettingsWindow& v, bool up, Cx& c) {
                                                v.step_tab_size(up, c);
                                              }))));
  rows.push_back(row("Indent with spaces", "Off indents with tabs", colors, flip("insert-spaces", "insert_spaces", settings.insert_spaces)));
  rows.push_back(row("Cursor blink", std::nullopt, colors, flip("cursor-blink", "cursor_blink", settings.cursor_blink)));
  return rows;
}

std::vector<ui::AnyElement> SettingsWindow::update_rows(const WindowColors& colors, Cx& cx) {
  Weak self = cx.weak_entity();
  bool on = settings.auto_update;
  std::vector<ui::AnyElement> rows;
  rows.push_back(row("Update automatically", "Downloads in the background, installs when Velto quits", colors,
                     settings_window::toggle("auto-update", on, colors)
                         .on_click(on_view(self, [on](SettingsWindow& v, Cx& c) { v.write("auto_update", !on, c); }))));
  // The updater takes its own action: the check and its outcome show in
  // the Software Update window.
  rows.push_back(row("Velto 0.0.10", std::nullopt, colors,
                     button("check-for-updates", "Check Now", colors)
                         .on_click([](const ui::ClickEvent&, ui::Window&, ui::App& app) {
                           app.dispatch_action(update::CheckForUpdates{});
                         })));
  return rows;
}

std::vector<ui::AnyElement> SettingsWindow::file_rows(const WindowColors& colors, Cx& cx) {
  Weak self = cx.weak_entity();
  auto edit = [&](const char* id, const char* name) {
    return button(id, "Edit", colors).on_click(on_view(self, [name](SettingsWindow& v, Cx& c) { v.edit_file(name, c); }));
  };
  std::vector<ui::AnyElement> rows;
  rows.push_back(row("config.toml", "Settings and [servers] overrides", colors, edit("edit-config", "config.toml")));
  rows.push_back(row("keymap.toml", "Key bindings, including two-stroke shortcuts", colors,
                     edit("edit-keymap", "keymap.toml")));
  rows.push_back(row("Config folder", "~/.config/velto", colors,
                     button("open-folder", "Show in File Manager", colors)
                         .on_click(on_view(self, [](SettingsWindow& v, Cx& c) { v.show_folder(c); }))));
  return rows;
}

std::vector<ui::AnyElement> SettingsWindow::keyboard_sections(const WindowColors& colors, Cx& cx) {
  Weak self = cx.weak_entity();
  std::vector<ui::AnyElement> sections;
  for (const KeyboardGroup& group : KEYBOARD_GROUPS) {
    std::vector<ui::AnyElement> rows;
    for (Command command : Command::all())
      if (command.group() == group.group) rows.push_back(key_row(command, *this, colors, self));
    sections.push_back(settings_window::section(std::string(group.title), colors, std::move(rows)));
  }
  return sections;
}

ui::AnyElement SettingsWindow::render(ui::Window& window, Cx& cx) {
  WindowColors colors = WindowColors::of(cx.app());
  ui::Div status_line = ui::div().min_h(ui::px(16)).p_x(ui::rems(0.25f)).text_size(ui::px(11)).text_color(colors.error);
  if (status) std::move(status_line).child(ui::text(status->str()));

  ui::Div body = ui::div()
                     .id("settings-body")
                     .flex_1()
                     .min_h(ui::px(0))
                     .p_x(ui::rems(1.25f))
                     .p_b(ui::rems(1))
                     .flex_col()
                     .gap(ui::rems(1))
                     .overflow_y_scroll()
                     .child(std::move(status_line))
                     .child(settings_window::section("THEME", colors, appearance_rows(colors, cx)))
                     .child(settings_window::section("FONT", colors, font_rows(colors, window, cx)))
                     .child(settings_window::section("EDITOR", colors, editor_rows(colors, cx)))
                     .child(settings_window::section("UPDATES", colors, update_rows(colors, cx)))
                     .child(settings_window::section("FILES", colors, file_rows(colors, cx)))
                     .child(ui::div()
                                .p_x(ui::rems(0.25f))
                                .text_size(ui::px(11))
                                .text_color(colors.text_muted)
                                .child(ui::text("KEYBOARD \xE2\x80\x94 VS Code's keys by default. Click a shortcut, then "
                                                "press a new one; click again to cancel.")))
                     .children(keyboard_sections(colors, cx));

  ui::FocusHandle focus = focus_handle;
  return ui::div()
      .key_context("Settings")
      .track_focus(focus_handle)
      .on_action<settings_window::CloseWindow>(
          [](const settings_window::CloseWindow&, ui::Window& w, ui::App&) { w.remove(); })
      // Focus leaves the font field, which commits a changed family.
      .on_mouse_down(ui::MouseButton::Left,
                     [focus](const ui::MouseDownEvent&, ui::Window& w, ui::App&) { w.focus(focus); })
      .size_full()
      .flex_col()
      .bg(colors.background)
      .text_size(ui::px(13))
      .text_color(colors.text)
      .child(ui::div()
                 .h(ui::px(40))
                 .flex_shrink_0()
                 .flex_row()
                 .items_center()
                 .justify_center()
                 .text_color(colors.text_muted)
                 .child(ui::text("Settings")))
      .child(std::move(body));
}

}  // namespace velto
