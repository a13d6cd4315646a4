/*
 * Holds the settings window's state and actions. The constructor loads config.toml into a local
 * `Settings` copy, wires the font field's events and loads the key bindings. Each control computes
 * one new value and passes it through `write` to `applied`, which replaces the copy with what
 * config_writer returns and asks the main window to reload. Keymap edits take the same path
 * through shortcut_recorder and `keymap_saved`. Recording a shortcut installs an application-wide
 * keystroke interceptor, which stays in place until `stop_recording` drops it.
 * `settings_window::open` brings an existing settings window to the front before it creates a new
 * one.
 */
#include "app/settings/settings_window.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <system_error>

#include "app/config/config.h"
#include "app/settings/shortcut_recorder.h"
#include "app/window/window_reach.h"
#include "core/files.h"
#include "core/log.h"
#include "ui/frame.h"

namespace velto {
namespace {

constexpr std::string_view LOG_TARGET = "velto::settings_window";

// What the main window is using: the copy to show when config.toml cannot
// be read as settings.
Settings settings_in_use(ui::App& app) { return app.has_global<Settings>() ? app.global<Settings>() : Settings{}; }

// Strips only the six ASCII whitespace characters from both ends, so "  Mono\t" becomes "Mono";
// any other space character stays in the result.
std::string trimmed(std::string_view text) {
  auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
  while (!text.empty() && blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && blank(text.back())) text.remove_suffix(1);
  return std::string(text);
}

// Creates an empty file, and its folder, where there is none.
Result<void, std::string> ensure_file(const std::filesystem::path& dir, const std::filesystem::path& file) {
  std::error_code ec;
  // Every type other than not_found counts as present and leaves the path untouched. This includes
  // a folder of that name and the type reported on a status error.
  if (std::filesystem::status(file, ec).type() != std::filesystem::file_type::not_found) return {};
  // An existing folder is not an error here; only a real failure sets `ec`.
  std::filesystem::create_directories(dir, ec);
  if (ec) return unexpected(ec.message());
  auto saved = files::save(file, "");
  if (!saved) return unexpected(saved.error().text());
  return {};
}

}  // namespace

SettingsWindow::SettingsWindow(ui::Window& window, Cx& cx) {
  auto loaded = config::load("config.toml");
  // config::load gives an error, an empty optional or the file's text. The empty optional takes
  // the plain defaults with no status; the error and the parse failure show the app's settings
  // instead.
  if (!loaded) {
    settings = settings_in_use(cx.app());
    status = SharedString(std::move(loaded).error());
  } else if (!*loaded) {
    settings = Settings{};
  } else if (auto parsed = Settings::parse(**loaded)) {
    settings = std::move(*parsed);
  } else {
    settings = settings_in_use(cx.app());
    status = SharedString(fmt::format("Invalid config.toml: {}", parsed.error()));
  }

  // The field starts with the family of whichever copy was chosen above, including the fallback.
  font_field = TextField::new_(settings.font_family.view(), window, cx.app());
  font_field.update(cx.app(), [](TextField& field, TextField::Context&) { field.commit_on_blur = true; });
  // The subscription is kept in `subscriptions` so that the field's events keep reaching this view
  // for as long as the view exists.
  subscriptions.push_back(cx.subscribe<FieldEvent>(
      font_field, [](SettingsWindow& view, ui::Entity<TextField> field, const FieldEvent& event, Cx& c) {
        view.font_family_edited(field, event, c);
      }));
  focus_handle = cx.focus_handle();
  // Runs last, so a keymap.toml error replaces any config.toml message already in `status`.
  load_keys();
}

// ---- config.toml

void SettingsWindow::write(std::string_view key, const config_writer::Value& value, Cx& cx) {
  applied(config_writer::write(key, value), cx);
}

void SettingsWindow::applied(Result<Settings, std::string> result, Cx& cx) {
  // On success the copy becomes what the writer returns rather than a local edit. On failure the
  // copy is left as it was, so the controls keep showing the last good values.
  if (result) {
    settings = std::move(*result);
    status.reset();
    window_reach::reload_config(cx.app());
  } else {
    status = SharedString(std::move(result).error());
  }
  cx.notify();
}

float SettingsWindow::sidebar_opacity() const {
  // With no explicit value in config.toml, the stepper starts from the current theme's value.
  return settings.sidebar_opacity.value_or(settings_window::theme_sidebar_opacity(settings.theme));
}

void SettingsWindow::step_sidebar_opacity(bool up, Cx& cx) {
  write("sidebar_opacity", settings_window::opacity_step(sidebar_opacity(), up), cx);
}

void SettingsWindow::reset_sidebar_opacity(Cx& cx) { applied(config_writer::remove("sidebar_opacity"), cx); }

void SettingsWindow::step_font_size(bool up, Cx& cx) {
  // The size is held to 6 through 72. For example, 72 stepped up gives 73, which clamps to 72, and
  // that same value is written again.
  write("font_size", std::clamp(settings.font_size + (up ? 1.0f : -1.0f), 6.0f, 72.0f), cx);
}

void SettingsWindow::step_tab_size(bool up, Cx& cx) {
  // `tab_size` is unsigned, so it is capped at 16 before conversion. A stored 40 stepped down
  // becomes 15, and 0 stepped down gives -1, which clamps to 1.
  auto size = static_cast<std::int64_t>(std::min<std::uint64_t>(settings.tab_size, 16));
  write("tab_size", std::clamp<std::int64_t>(size + (up ? 1 : -1), 1, 16), cx);
}

void SettingsWindow::font_family_edited(const ui::Entity<TextField>& field, const FieldEvent& event, Cx& cx) {
  // Typing and other field events are ignored; only a confirmation writes.
  if (event.kind != FieldEvent::Confirmed) return;
  std::string family = trimmed(event.text.view());
  // A name that is only whitespace writes nothing; the status explains why.
  if (family.empty()) {
    status = SharedString::literal("Enter a font family name.");
    cx.notify();
  } else {
    write("font_family", family, cx);
  }
  // Runs after both branches. A successful write shows the saved family, and an empty name or a
  // failed write puts back the copy's unchanged family.
  field.update(cx.app(), [&](TextField& f, TextField::Context& fc) { f.set_text(settings.font_family.view(), fc); });
}

// ---- files

void SettingsWindow::load_keys() {
  auto loaded = config::load("keymap.toml");
  // On a load error `keys` keeps its previous list and only the status changes.
  if (!loaded) {
    status = SharedString(std::move(loaded).error());
    return;
  }
  const std::optional<std::string>& text = *loaded;
  // A missing file is passed on as nullopt, so `resolve` yields the defaults alone.
  keys = keymap::resolve(text ? std::optional<std::string_view>(*text) : std::nullopt).pairs;
}

void SettingsWindow::edit_file(std::string_view name, Cx& cx) {
  std::optional<std::filesystem::path> path;
  // keymap.toml gets its path from config::keymap_file. Any other name is created empty in the
  // config folder when it does not exist there.
  if (name == "keymap.toml") {
    auto file = config::keymap_file();
    if (file)
      path = std::move(*file);
    else
      status = SharedString(std::move(file).error());
  } else if (std::optional<std::filesystem::path> dir = settings::config_dir()) {
    std::filesystem::path file = *dir / name;
    auto made = ensure_file(*dir, file);
    if (made)
      path = std::move(file);
    else
      status = SharedString(fmt::format("Can't create {}: {}", name, made.error()));
  } else {
    status = SharedString::literal(config_writer::NO_FOLDER);
  }
  // The file opens only when a path was found; notify runs in every case so that a new status is
  // drawn.
  if (path) window_reach::open_in_window(cx.app(), {*path});
  cx.notify();
}

void SettingsWindow::show_folder(Cx& cx) {
  // The view is held weakly, so the task does not keep a closed window alive while the folder is
  // being revealed.
  cx.spawn([](ui::WeakEntity<SettingsWindow> self, ui::App& app) -> ui::Task<void> {
      ui::Task<Result<void, std::string>> showing = config::reveal_folder(app);
      Result<void, std::string> shown = co_await showing;
      if (shown) co_return;
      // The main window's notices say it too, as they do when its own
      // Reveal in File Manager fails.
      window_reach::notice_in_window(app, shown.error() + ".");
      // When the view is gone the update does not reach it, and only the main window's notice
      // remains.
      self.update(app, [&](SettingsWindow& w, Cx& c) {
        w.status = SharedString(std::move(shown).error());
        c.notify();
      });
    }).detach();
}

// ---- keymap.toml

void SettingsWindow::stop_recording() {
  recording.reset();
  // Dropping the subscription ends the interception, and keys reach their usual handlers again.
  interceptor.reset();
}

void SettingsWindow::click_shortcut(Command command, Cx& cx) {
  // A second click on the cell being recorded cancels. A click on another cell moves the
  // recording, and assigning the new interceptor drops the old one.
  if (recording == command) {
    stop_recording();
  } else {
    recording = command;
    ui::WeakEntity<SettingsWindow> self = cx.weak_entity();
    // Every key of the application comes here first while recording, and
    // none goes further: no shortcut works anywhere until the stroke is
    // taken or the recording is cancelled.
    interceptor = cx->intercept_keystrokes([self](const ui::KeystrokeEvent& event, ui::Window& window, ui::App& app) {
      // Returns true on every path. Strokes in windows that are not rooted in a SettingsWindow are
      // consumed without being recorded.
      if (!window.root<SettingsWindow>()) return true;
      bool reached = self.update(app, [&](SettingsWindow& view, Cx& c) { view.record(event.keystroke, c); });
      if (!reached) log::error(LOG_TARGET, "recording a key: {}", "the settings window is gone");
      return true;
    });
  }
  cx.notify();
}

void SettingsWindow::record(const ui::Keystroke& stroke, Cx& cx) {
  // A lone modifier leaves the recording running, waiting for a real key.
  if (!recording || shortcut_recorder::is_lone_modifier(stroke)) return;
  // The command is copied before `stop_recording` clears `recording`.
  Command command = *recording;
  stop_recording();
  std::string shortcut = stroke.to_string();
  // On a conflict the recording has already ended and nothing is saved; the message names the
  // holder.
  if (auto message = shortcut_recorder::conflict(keys, command, shortcut)) {
    status = SharedString(std::move(*message));
    cx.notify();
    return;
  }
  keymap_saved(shortcut_recorder::save_recorded(command, shortcut), cx);
}

void SettingsWindow::reset_command(Command command, Cx& cx) {
  stop_recording();
  keymap_saved(shortcut_recorder::save_reset(command), cx);
}

// On failure `keys` keeps its old list, so the cells keep showing what the file held before.
void SettingsWindow::keymap_saved(Result<void, std::string> saved, Cx& cx) {
  if (saved) {
    status.reset();
    load_keys();
    window_reach::reload_config(cx.app());
  } else {
    status = SharedString(std::move(saved).error());
  }
  cx.notify();
}

namespace settings_window {

float theme_sidebar_opacity(ThemeName theme) {
  // The alpha of the built theme's sidebar background.
  return Theme::build(theme::palette(theme)).sidebar_background.a;
}

float opacity_step(float current, bool up) {
  // Snaps to the 5 % grid, then steps. For example, 0.87 gives 17.4 steps: up is floor 17 × 5 + 5
  // = 90, so 0.90; down is ceil 18 × 5 − 5 = 85, so 0.85.
  float steps = std::round(current * 100.0f) / 5.0f;
  float next = up ? (std::floor(steps) * 5.0f + 5.0f) / 100.0f : (std::ceil(steps) * 5.0f - 5.0f) / 100.0f;
  // 1.0 stepped up gives 1.05, which clamps to 1.0; 0 stepped down gives -0.05, which clamps to 0.
  return std::clamp(next, 0.0f, 1.0f);
}

void open(ui::App& app) {
  // Only one settings window is kept: the first window found with a SettingsWindow root is
  // activated instead of opening another.
  for (ui::WindowId id : app.windows()) {
    ui::Window* window = app.window(id);
    if (window && window->root<SettingsWindow>()) {
      window->activate();
      return;
    }
  }
  ui::WindowOptions options = window_layout::fixed_window(app, "Settings", settings_window::SIZE);
  std::optional<ui::FocusHandle> focus;
  // The view's focus handle is captured from inside the build closure, because it is only
  // reachable while the view is being made.
  auto opened = app.open_window(options, [&](ui::Window& window, ui::App& a) {
    ui::Entity<SettingsWindow> view =
        a.new_entity<SettingsWindow>([&](SettingsWindow::Cx& cx) { return SettingsWindow(window, cx); });
    focus = view.read(a).focus_handle;
    return ui::make_view(view);
  });
  if (!opened) {
    log::error(LOG_TARGET, "failed to open settings: {}", opened.error());
    return;
  }
  // Focus is given only once the window exists and its id resolves.
  if (ui::Window* window = app.window(*opened); window && focus) window->focus(*focus);
}

}  // namespace settings_window
}  // namespace velto
