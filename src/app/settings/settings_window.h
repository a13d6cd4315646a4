// The settings window: its own copy of the settings, shown and stepped by
// the controls, each click rewriting one key of config.toml; the Keyboard
// part, whose shortcut cells record a new shortcut into keymap.toml; the
// status line of the last failure or conflict.
//
// The window never applies configuration itself: after each successful
// write it asks the main window to reload (`window_reach::reload_config`),
// and the main window re-applies the file it finds changed. It does not
// watch the files either: its copy and its key list are replaced by what
// the file holds after each of its own successful writes.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/config/commands.h"
#include "app/config/keymap.h"
#include "app/config/settings.h"
#include "app/config/shared_string.h"
#include "app/editor/text_field.h"
#include "app/settings/config_writer.h"
#include "app/window/window_layout.h"
#include "core/result.h"
#include "ui/app.h"
#include "ui/element.h"
#include "ui/window.h"

namespace velto {

class SettingsWindow {
 public:
  using Cx = ui::Context<SettingsWindow>;

  // Loads config.toml into the copy (the app's settings when the file
  // cannot be read or is invalid, with the reason in the status), creates
  // the font field and the focus handle, and loads the key bindings.
  SettingsWindow(ui::Window& window, Cx& cx);

  // Sets one top-level key of config.toml and hands the outcome to `applied`.
  void write(std::string_view key, const config_writer::Value& value, Cx& cx);
  // A new copy (and a reload in the main window), or the error in the status.
  void applied(Result<Settings, std::string> result, Cx& cx);
  // One 5 % step of the sidebar opacity, snapping to the step grid first.
  void step_sidebar_opacity(bool up, Cx& cx);
  // Removes every top-level sidebar_opacity line: the theme's value applies.
  void reset_sidebar_opacity(Cx& cx);
  void step_font_size(bool up, Cx& cx);
  void step_tab_size(bool up, Cx& cx);
  // The bindings of keymap.toml as resolved against the defaults.
  void load_keys();
  // Makes sure "config.toml" or "keymap.toml" exists and opens it in the
  // main window.
  void edit_file(std::string_view name, Cx& cx);
  // Opens the configuration folder in the file manager.
  void show_folder(Cx& cx);
  // A confirmed font family is written trimmed; the field then shows the
  // copy's family.
  void font_family_edited(const ui::Entity<TextField>& field, const FieldEvent& event, Cx& cx);

  // Keyboard: a click on a command's shortcut cell starts recording it,
  // cancels its own recording or moves the recording to it.
  void click_shortcut(Command command, Cx& cx);
  // A keystroke of the settings window while recording: lone modifiers
  // wait; any other stroke ends the recording and is saved, unless another
  // command holds it. (Keys of other windows are swallowed unseen.)
  void record(const ui::Keystroke& stroke, Cx& cx);
  // Ends any recording and removes what keymap.toml says about the command.
  void reset_command(Command command, Cx& cx);

  ui::AnyElement render(ui::Window& window, Cx& cx);

  Settings settings;
  std::optional<SharedString> status;
  std::vector<KeyPair> keys;
  std::vector<ui::Subscription> subscriptions;  // the font field's events
  ui::FocusHandle focus_handle;
  ui::Entity<TextField> font_field;
  std::optional<Command> recording;
  std::optional<ui::Subscription> interceptor;

 private:
  void stop_recording();
  // After a successful keymap.toml save: no status, the keys reloaded, the
  // main window asked to reload.
  void keymap_saved(Result<void, std::string> saved, Cx& cx);
  float sidebar_opacity() const;

  std::vector<ui::AnyElement> appearance_rows(const WindowColors& colors, Cx& cx);
  std::vector<ui::AnyElement> font_rows(const WindowColors& colors, ui::Window& window, Cx& cx);
  std::vector<ui::AnyElement> editor_rows(const WindowColors& colors, Cx& cx);
  std::vector<ui::AnyElement> update_rows(const WindowColors& colors, Cx& cx);
  std::vector<ui::AnyElement> file_rows(const WindowColors& colors, Cx& cx);
  std::vector<ui::AnyElement> keyboard_sections(const WindowColors& colors, Cx& cx);
};

namespace settings_window {

// The window's size; it opens centred on the primary display.
inline constexpr ui::Size SIZE{480, 720};

// Brings the open settings window to the front, or opens one. The body of
// the application action "velto::OpenSettings".
void open(ui::App& app);

// The sidebar opacity the theme gives when config.toml sets none.
float theme_sidebar_opacity(ThemeName theme);

// One step of the opacity stepper from `current`, on a 5 % grid, in 0 … 1.
float opacity_step(float current, bool up);

}  // namespace settings_window
}  // namespace velto
