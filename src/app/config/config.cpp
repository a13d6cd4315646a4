/*
 * Reads config.toml and keymap.toml from the config folder and installs settings, a theme built
 * from them, key bindings and menus into the app. apply runs these steps in a fixed order because
 * apply_theme reads the Settings global that apply_settings has just set. Read and parse failures
 * are collected as messages rather than stopping the run. load, modified, keymap_file and
 * reveal_folder give other code access to files in the same folder.
 */
#include "app/config/config.h"

#include <fmt/format.h>

#include <algorithm>
#include <cassert>
#include <system_error>

#include "app/config/actions.h"
#include "app/config/keymap.h"
#include "app/config/menus.h"
#include "app/config/settings.h"
#include "app/config/theme.h"
#include "ui/app.h"

namespace velto::config {
namespace {

constexpr std::string_view NO_FOLDER = "Can't determine the config folder because HOME is not set.";

// Whatever the file holds, as apply needs it: a text, nothing, or a problem.
struct Loaded {
  std::optional<std::string> text;
  std::optional<std::string> problem;
};

// Turns load's three outcomes into fields: a read error becomes problem, a missing file or folder
// leaves both empty, and a readable file gives text.
Loaded load_for_apply(std::string_view name) {
  auto loaded = load(name);
  if (!loaded) return {std::nullopt, std::move(loaded).error()};
  return {std::move(*loaded), std::nullopt};
}

// A missing config.toml installs default Settings, replacing any earlier ones; a read error is
// recorded and then handled the same way as a missing file.
void apply_settings(ui::App& app, std::vector<SharedString>& problems) {
  Loaded file = load_for_apply("config.toml");
  if (file.problem) problems.emplace_back(std::move(*file.problem));
  if (!file.text) {
    app.set_global(Settings{});
    return;
  }
  auto parsed = Settings::parse(*file.text);
  if (parsed) {
    app.set_global(std::move(*parsed));
    return;
  }
  problems.emplace_back(fmt::format("Invalid config.toml: {}", parsed.error()));
  // An invalid file keeps the settings in force; the first run has none yet.
  if (!app.has_global<Settings>()) app.set_global(Settings{});
}

void apply_theme(ui::App& app) {
  const Settings& settings = app.global<Settings>();
  Theme theme = Theme::build(theme::palette(settings.theme));
  // The opacity is clamped to 0..1 before it replaces the sidebar colour's alpha, so 1.5 gives 1.0
  // and -0.2 gives 0.0; without the setting the palette's alpha stays.
  if (settings.sidebar_opacity) theme.sidebar_background.a = std::clamp(*settings.sidebar_opacity, 0.0f, 1.0f);
  app.set_global(std::move(theme));
}

std::vector<KeyPair> apply_keymap_file(std::vector<SharedString>& problems) {
  Loaded file = load_for_apply("keymap.toml");
  if (file.problem) problems.emplace_back(std::move(*file.problem));
  Resolved resolved = keymap::resolve(file.text ? std::optional<std::string_view>(*file.text) : std::nullopt);
  for (const KeymapError& error : resolved.errors) {
    // An error keyed "keymap.toml" is reported as the whole file being invalid; any other key is
    // reported as one skipped binding.
    if (error.key == "keymap.toml")
      problems.emplace_back(fmt::format("Invalid keymap.toml: {}. Using default shortcuts.", error.message));
    else
      problems.emplace_back(
          fmt::format("Skipped keymap.toml binding {}: {}. Fix or remove the entry.", error.key, error.message));
  }
  return std::move(resolved.pairs);
}

std::vector<ui::KeyBinding> context_bindings() {
  std::vector<ui::KeyBinding> out;
  out.reserve(CONTEXT_BINDINGS.size());
  for (const ContextBinding& row : CONTEXT_BINDINGS) {
    // std::get throws std::bad_variant_access if create ever returns its other alternative.
    auto binding = ui::KeyBinding::create(row.keystroke, actions::build(row.action), row.context);
    out.push_back(std::move(std::get<ui::KeyBinding>(binding)));  // constant rows, checked by the tests
  }
  return out;
}

}  // namespace

Result<std::optional<std::string>, std::string> load(std::string_view name) {
  auto dir = settings::config_dir();
  if (!dir) return std::optional<std::string>();
  auto loaded = files::load(*dir / name);
  if (loaded) return std::optional<std::string>(loaded->text.view());
  const LoadError& error = loaded.error();
  // Only a missing file (ENOENT) counts as no file; any other read failure becomes the error text.
  if (error.kind == LoadError::Kind::Io && error.io.code == ENOENT) return std::optional<std::string>();
  return unexpected(fmt::format("Can't read {}: {}", name, error.text()));
}

std::optional<FileTime> modified(std::string_view name) {
  auto dir = settings::config_dir();
  if (!dir) return std::nullopt;
  auto stamp = files::stamp(*dir / name);
  if (!stamp) return std::nullopt;
  return stamp->modified;
}

Result<std::filesystem::path, std::string> keymap_file() {
  auto dir = settings::config_dir();
  if (!dir) return unexpected(std::string(NO_FOLDER));
  std::filesystem::path path = *dir / "keymap.toml";
  std::error_code ec;
  // The file counts as present only when status succeeds and finds something at the path; a
  // present file is returned untouched, so the template is written only when nothing is there.
  bool exists = std::filesystem::status(path, ec).type() != std::filesystem::file_type::not_found && !ec;
  if (exists) return path;
  std::filesystem::create_directories(*dir, ec);
  if (ec) return unexpected(fmt::format("Can't create keymap.toml: {}", ec.message()));
  auto saved = files::save(path, keymap::TEMPLATE);
  if (!saved) return unexpected(fmt::format("Can't create keymap.toml: {}", saved.error().text()));
  return path;
}

// Must run on the main thread. Bindings are replaced wholesale: the keymap's pairs come first with
// the fixed context bindings appended, the old bindings are cleared, the combined list is bound,
// and the menus are rebuilt last.
std::vector<SharedString> apply(ui::App& app) {
  assert(app.dispatcher()->is_main_thread());
  std::vector<SharedString> problems;
  apply_settings(app, problems);
  apply_theme(app);
  std::vector<KeyPair> pairs = apply_keymap_file(problems);

  std::vector<ui::KeyBinding> all = keymap::bindings(pairs);
  std::vector<ui::KeyBinding> fixed = context_bindings();
  all.insert(all.end(), std::make_move_iterator(fixed.begin()), std::make_move_iterator(fixed.end()));
  app.clear_key_bindings();
  app.bind_keys(std::move(all));
  app.set_menus(menus(app));
  return problems;
}

ui::Task<Result<void, std::string>> reveal_folder(ui::App& app) {
  auto dir = settings::config_dir();
  if (!dir) co_return unexpected(std::string(NO_FOLDER));
  std::error_code ec;
  std::filesystem::create_directories(*dir, ec);
  if (ec) co_return unexpected(fmt::format("Can't create config folder {}: {}", settings::display(*dir), ec.message()));

  ui::OneshotReceiver<Result<void, std::string>> answer = app.open_with_system(*dir);
  ui::Task<std::optional<Result<void, std::string>>> opening = answer.recv();
  std::optional<Result<void, std::string>> opened = co_await opening;
  // An empty receive result, with no answer sent, counts as success; only an answer that holds an
  // error is reported.
  if (opened && !*opened)
    co_return unexpected(fmt::format("Can't show config folder in the file manager: {}", opened->error()));
  co_return Result<void, std::string>{};
}

}  // namespace velto::config
