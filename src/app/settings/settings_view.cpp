// The render of the settings window, built from the shared pieces of
// window_layout.h: a title strip, the status line, and a scrolling body of
// the THEME, FONT, EDITOR, UPDATES and FILES sections and one Keyboard
// section per command group.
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

namespace {

using Weak = ui::WeakEntity<SettingsWindow>;
using window_layout::button;
using window_layout::row;

// The status line's tallest: a third of the window.
constexpr float kStatusMaxHeight = settings_window::SIZE.height / 3;

// Display labels, indexed like THEME_NAMES and PALETTES; theme_card reads all three at the same
// index, so their orders must stay aligned.
constexpr std::array<std::string_view, 5> THEME_LABELS{"Night", "Paper", "Fjord", "Ember", "Dusk"};

// One Keyboard section: the command group it lists and its title.
struct KeyboardGroup {
  Group group;
  std::string_view title;
};
// This order is the order of the sections. A command whose group is not listed here gets no row.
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
  // The handler captures the weak handle and `f` by copy. `f` only runs inside the view's update,
  // with the view and its context.
  return [self, f](const ui::ClickEvent&, ui::Window&, ui::App& app) {
    self.update(app, [&](SettingsWindow& view, SettingsWindow::Cx& cx) { f(view, cx); });
  };
}

// The same for a stepper: `up` is passed on to `f` to say which way to step.
template <typename F>
window_layout::StepFn step_view(Weak self, F f) {
  return [self, f](bool up, ui::Window&, ui::App& app) {
    self.update(app, [&](SettingsWindow& view, SettingsWindow::Cx& cx) { f(view, up, cx); });
  };
}

// The value a float setting shows: its shortest form, no ".0" for a whole number.
std::string number_text(float value) { return fmt::format("{}", value); }

// The preview is built from the palette on every render. It shows the background, an accent bar
// and six colour dots.
ui::AnyElement theme_card(size_t index, bool selected, const WindowColors& colors, Weak self) {
  auto c = editor_element::color_of;
  Theme theme = Theme::build(PALETTES[index]);
  ui::Div dots = ui::div().flex_row().gap(ui::px(2));
  for (Hsla colour : {theme.red, theme.green, theme.yellow, theme.blue, theme.magenta, theme.cyan})
    std::move(dots).child(ui::div().w(ui::px(7)).h(ui::px(7)).rounded(9999).bg(c(colour)));
  // The stored name is what a click writes as the "theme" value, and also the card's id; the user
  // sees THEME_LABELS instead.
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

// A customised shortcut shows its cell text in the accent colour and gets a Reset button. The
// command being recorded gets an accent border.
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
  // The reset column keeps its 48 px even when empty, so the shortcut cells line up across rows.
  ui::Div reset = ui::div().w(ui::px(48)).flex_row().justify_end();
  if (customised)
    std::move(reset).child(button("reset-" + name, "Reset", colors)
                               .text_size(ui::px(11))
                               .on_click(on_view(self, [command](SettingsWindow& v, SettingsWindow::Cx& cx) {
                                 v.reset_command(command, cx);
                               })));
  // min_w(0) lets a long command label truncate instead of pushing the shortcut cell out of the
  // row.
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

// A card is selected when settings.theme equals its index cast to ThemeName. The Reset button only
// appears while sidebar_opacity holds a value.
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
  // For example, an opacity of 0.853 becomes round(85.3) = 85, and number_text shows "85%" with no
  // ".0".
  std::string percent = fmt::format("{}%", number_text(std::round(sidebar_opacity() * 100.0f)));
  std::move(opacity).child(window_layout::stepper(
      "sidebar-opacity", std::move(percent), colors,
      step_view(self, [](SettingsWindow& v, bool up, Cx& c) { v.step_sidebar_opacity(up, c); })));

  std::vector<ui::AnyElement> rows;
  rows.emplace_back(std::move(cards));
  rows.push_back(row("Sidebar opacity", "Lower lets the desktop show through", colors, std::move(opacity)));
  return rows;
}

std::vector<ui::AnyElement> SettingsWindow::font_rows(const WindowColors& colors, ui::Window& window, Cx& cx) {
  Weak self = cx.weak_entity();
  // The font field's border turns to the accent colour while the field has focus.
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
  // The font size is shown through number_text, so 14 shows as "14" and 13.5 as "13.5".
  rows.push_back(row("Font size", "Ctrl+= and Ctrl+- zoom without saving", colors,
                     window_layout::stepper("font-size", number_text(settings.font_size), colors,
                                              step_view(self, [](SettingsWindow& v, bool up, Cx& c) {
                                                v.step_font_size(up, c);
                                              }))));
  return rows;
}

// Each toggle's click writes the opposite of the value shown at render time.
std::vector<ui::AnyElement> SettingsWindow::editor_rows(const WindowColors& colors, Cx& cx) {
  Weak self = cx.weak_entity();
  // `flip` captures `self` and `colors` by reference, which is fine only because it is called
  // during this function. The click handler it makes copies `key` and `on`.
  auto flip = [&](const char* id, std::string key, bool on) {
    return ui::AnyElement(window_layout::toggle(id, on, colors).on_click(
        on_view(self, [key, on](SettingsWindow& v, Cx& c) { v.write(key, !on, c); })));
  };
  std::vector<ui::AnyElement> rows;
  rows.push_back(row("Tab size", "Used when file indentation isn't detected", colors,
                     window_layout::stepper("tab-size", fmt::format("{}", settings.tab_size), colors,
                                              step_view(self, [](SettingsWindow& v, bool up, Cx& c) {
                                                v.step_tab_size(up, c);
                                              }))));
  rows.push_back(row("Indent with spaces", "Off indents with tabs", colors, flip("insert-spaces", "insert_spaces", settings.insert_spaces)));
  rows.push_back(row("Cursor blink", std::nullopt, colors, flip("cursor-blink", "cursor_blink", settings.cursor_blink)));
  return rows;
}

// The toggle writes the opposite of auto_update as it was at render time.
std::vector<ui::AnyElement> SettingsWindow::update_rows(const WindowColors& colors, Cx& cx) {
  Weak self = cx.weak_entity();
  bool on = settings.auto_update;
  std::vector<ui::AnyElement> rows;
  rows.push_back(row("Update automatically", "Downloads in the background, installs when Velto quits", colors,
                     window_layout::toggle("auto-update", on, colors)
                         .on_click(on_view(self, [on](SettingsWindow& v, Cx& c) { v.write("auto_update", !on, c); }))));
  // The updater takes its own action: the check and its outcome show in
  // the Software Update window.
  rows.push_back(row("Velto 0.0.10", std::nullopt, colors,
                     button("check-for-updates", "Check Now", colors)
                         .on_click([](const ui::ClickEvent&, ui::Window&, ui::App& app) {
                           // The check is dispatched as an app-wide action rather than run through
                           // this view.
                           app.dispatch_action(update::CheckForUpdates{});
                         })));
  return rows;
}

std::vector<ui::AnyElement> SettingsWindow::file_rows(const WindowColors& colors, Cx& cx) {
  Weak self = cx.weak_entity();
  // Each Edit button passes its file name to edit_file.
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

// Each of the 8 groups scans every command, so within a section the commands keep the order of
// Command::all(). A group with no commands still gets a section.
std::vector<ui::AnyElement> SettingsWindow::keyboard_sections(const WindowColors& colors, Cx& cx) {
  Weak self = cx.weak_entity();
  std::vector<ui::AnyElement> sections;
  for (const KeyboardGroup& group : KEYBOARD_GROUPS) {
    std::vector<ui::AnyElement> rows;
    for (Command command : Command::all())
      if (command.group() == group.group) rows.push_back(key_row(command, *this, colors, self));
    sections.push_back(window_layout::section(std::string(group.title), colors, std::move(rows)));
  }
  return sections;
}

ui::AnyElement SettingsWindow::render(ui::Window& window, Cx& cx) {
  WindowColors colors = WindowColors::of(cx.app());
  // Outside the scrolled body, so that a failure or a refused shortcut is in
  // sight wherever the body is scrolled; it never shrinks, so a message of
  // several lines pushes the sections down instead of running over them.
  // Its 16 px stay when it is empty, so the sections do not move as
  // messages of one line come and go. A message taller than a third of the
  // window scrolls within it, so the sections stay within reach.
  ui::Div status_line = ui::div()
                            .id("settings-status")
                            .flex_shrink_0()
                            .min_h(ui::px(16))
                            .max_h(ui::px(kStatusMaxHeight))
                            .flex_col()  // the text keeps its height, which the box scrolls over
                            .overflow_y_scroll()
                            .p_x(ui::rems(1.5f))  // the body's padding and the section titles' own
                            .text_size(ui::px(11))
                            .text_color(colors.error);
  // The box is always present and only gets a text child while there is a status.
  if (status) std::move(status_line).child(ui::text(status->str()));

  // The top padding keeps THEME one gap below the status line.
  ui::Div body = ui::div()
                     .id("settings-body")
                     .flex_1()
                     .min_h(ui::px(0))
                     .p_x(ui::rems(1.25f))
                     .p_t(ui::rems(1))
                     .p_b(ui::rems(1))
                     .flex_col()
                     .gap(ui::rems(1))
                     .overflow_y_scroll()
                     .child(window_layout::section("THEME", colors, appearance_rows(colors, cx)))
                     .child(window_layout::section("FONT", colors, font_rows(colors, window, cx)))
                     .child(window_layout::section("EDITOR", colors, editor_rows(colors, cx)))
                     .child(window_layout::section("UPDATES", colors, update_rows(colors, cx)))
                     .child(window_layout::section("FILES", colors, file_rows(colors, cx)))
                     .child(ui::div()
                                .p_x(ui::rems(0.25f))
                                .text_size(ui::px(11))
                                .text_color(colors.text_muted)
                                .child(ui::text("KEYBOARD \xE2\x80\x94 VS Code's keys by default. Click a shortcut, then "
                                                "press a new one; click again to cancel.")))
                     .children(keyboard_sections(colors, cx));

  // The handle is copied so the mouse-down handler can move focus back to the window's root.
  ui::FocusHandle focus = focus_handle;
  // The "Settings" key context and the tracked focus let the CloseWindow binding reach this
  // handler, which removes the window.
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
      .child(std::move(status_line))
      .child(std::move(body));
}

}  // namespace velto
