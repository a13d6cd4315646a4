/*
 * Reads config.toml in two stages. `read_file` walks the top-level keys in document order, sends
 * each one through `read_entry` to a typed reader and `take`, and collects only the keys present
 * into `SettingsFile`. `Settings::parse` then lays those over the defaults and checks the ranges
 * of the numeric keys that were written. The first failure stops reading, and
 * `strict_toml::report` turns it into a message using the text. The `settings` namespace finds the
 * configuration folder from the environment and shortens paths under HOME for display.
 */
#include "app/config/settings.h"

#include <fmt/format.h>

#include <cmath>
#include <cstdlib>
#include <limits>

#include "app/config/strict_toml.h"
#include "core/files.h"

namespace velto {
namespace {

using strict_toml::Failure;

// What config.toml holds before the ranges are checked; absent keys stay
// absent so that only the keys the user wrote are checked.
struct SettingsFile {
  std::optional<ThemeName> theme;
  std::optional<std::string> font_family;
  std::optional<double> font_size;
  std::optional<std::uint64_t> tab_size;
  std::optional<bool> insert_spaces;
  std::optional<bool> cursor_blink;
  std::optional<double> sidebar_opacity;
  std::optional<bool> auto_update;
  // Not optional: an absent key leaves it empty, which equals the default.
  std::map<std::string, std::vector<std::string>> servers;
};

Result<bool, Failure> read_bool(const toml::node& node) {
  if (auto b = node.as_boolean()) return b->get();
  return unexpected(strict_toml::invalid_type(node, "a boolean"));
}

// Integers are accepted too, so `font_size = 14` reads like 14.0.
Result<double, Failure> read_number(const toml::node& node) {
  if (auto f = node.as_floating_point()) return f->get();
  if (auto i = node.as_integer()) return static_cast<double>(i->get());
  return unexpected(strict_toml::invalid_type(node, "a number"));
}

Result<std::string, Failure> read_string(const toml::node& node) {
  if (auto s = node.as_string()) return s->get();
  return unexpected(strict_toml::invalid_type(node, "a string"));
}

// A non-integer is a type failure, while -1 is a value failure; the two get different messages.
Result<std::uint64_t, Failure> read_count(const toml::node& node) {
  auto i = node.as_integer();
  if (!i) return unexpected(strict_toml::invalid_type(node, "a non-negative integer"));
  if (i->get() < 0) return unexpected(strict_toml::invalid_value(node, "a non-negative integer"));
  return static_cast<std::uint64_t>(i->get());
}

Result<ThemeName, Failure> read_theme(const toml::node& node) {
  auto s = node.as_string();
  if (!s) return unexpected(strict_toml::invalid_type(node, "a string"));
  if (auto name = theme::from_name(s->get())) return *name;
  // The failure lists THEME_NAMES as the accepted values.
  return unexpected(strict_toml::unknown_variant(node, s->get(), THEME_NAMES));
}

using Servers = std::map<std::string, std::vector<std::string>>;

// Each entry must be an array of strings, as in `name = ["prog", "--flag"]`; the first non-string
// item fails the whole file.
Result<Servers, Failure> read_servers(const toml::node& node) {
  auto table = node.as_table();
  if (!table) return unexpected(strict_toml::invalid_type(node, "a table"));
  Servers servers;
  for (auto [key, value] : strict_toml::in_document_order(*table)) {
    auto array = value->as_array();
    if (!array) return unexpected(strict_toml::invalid_type(*value, "a sequence"));
    std::vector<std::string> command;
    for (const toml::node& item : *array) {
      auto text = read_string(item);
      if (!text) return unexpected(std::move(text).error());
      command.push_back(std::move(*text));
    }
    // Stored in a std::map, so the servers come out sorted by name, not in document order.
    servers[std::string(key->str())] = std::move(command);
  }
  return servers;
}

// Stores a read value in its field, or passes the read's failure on.
template <typename T, typename Field>
std::optional<Failure> take(Result<T, Failure> read, Field& field) {
  // On failure the field keeps its previous value.
  if (!read) return std::move(read).error();
  field = std::move(*read);
  return std::nullopt;
}

std::optional<Failure> read_entry(const toml::key& key, const toml::node& node, SettingsFile& file) {
  std::string_view name = key.str();
  if (name == "theme") return take(read_theme(node), file.theme);
  if (name == "font_family") return take(read_string(node), file.font_family);
  if (name == "font_size") return take(read_number(node), file.font_size);
  if (name == "tab_size") return take(read_count(node), file.tab_size);
  if (name == "insert_spaces") return take(read_bool(node), file.insert_spaces);
  if (name == "cursor_blink") return take(read_bool(node), file.cursor_blink);
  if (name == "sidebar_opacity") return take(read_number(node), file.sidebar_opacity);
  if (name == "auto_update") return take(read_bool(node), file.auto_update);
  if (name == "servers") return take(read_servers(node), file.servers);
  // Any other key is rejected, with the message naming the nine accepted keys.
  return strict_toml::unknown_field(key, settings::KEYS);
}

Result<SettingsFile, std::string> read_file(std::string_view text) {
  auto table = strict_toml::parse(text);
  // A syntax error is reported together with the text, so the message can show where it is.
  if (!table) return unexpected(strict_toml::report(text, table.error()));
  SettingsFile file;
  for (auto [key, node] : strict_toml::in_document_order(*table)) {
    // Reading stops at the first failure in document order.
    if (auto failure = read_entry(*key, *node, file)) return unexpected(strict_toml::report(text, *failure));
  }
  return file;
}

// The shortest text that reads back as the same 32-bit float, whole values
// without a fractional part ("100", "0.5").
std::string show(float value) { return fmt::format("{}", value); }

// NaN fails both comparisons, so `font_size = nan` is rejected; infinity fails the upper bound.
bool within(float value, float low, float high) { return value >= low && value <= high; }  // NaN fails

}  // namespace

Result<Settings, std::string> Settings::parse(std::string_view text) {
  auto read = read_file(text);
  if (!read) return unexpected(std::move(read).error());
  SettingsFile& file = *read;
  // Starts from the defaults; only the fields that were written are overwritten.
  Settings s;
  if (file.theme) s.theme = *file.theme;
  if (file.font_family) s.font_family = SharedString(std::move(*file.font_family));
  // Narrowed to float before the range check, so the check sees the value that will be used:
  // 72.0000001 rounds to 72.0f and passes.
  if (file.font_size) s.font_size = static_cast<float>(*file.font_size);
  if (file.tab_size) s.tab_size = *file.tab_size;
  if (file.insert_spaces) s.insert_spaces = *file.insert_spaces;
  if (file.cursor_blink) s.cursor_blink = *file.cursor_blink;
  if (file.sidebar_opacity) s.sidebar_opacity = static_cast<float>(*file.sidebar_opacity);
  if (file.auto_update) s.auto_update = *file.auto_update;
  s.servers = std::move(file.servers);

  // Ranges are checked only for keys that were written, after every key has been read, so a type
  // error anywhere is reported before any range error. The checks run in the order font_size,
  // tab_size, sidebar_opacity; `tab_size = 0` gives "tab_size must be between 1 and 16 (found 0)".
  if (file.font_size && !within(s.font_size, 6, 72))
    return unexpected(fmt::format("font_size must be between 6 and 72 (found {})", show(s.font_size)));
  if (file.tab_size && (s.tab_size < 1 || s.tab_size > 16))
    return unexpected(fmt::format("tab_size must be between 1 and 16 (found {})", s.tab_size));
  if (s.sidebar_opacity && !within(*s.sidebar_opacity, 0, 1))
    return unexpected(fmt::format("sidebar_opacity must be between 0 and 1 (found {})", show(*s.sidebar_opacity)));
  return s;
}

namespace settings {

std::optional<std::filesystem::path> config_dir() {
  const char* xdg = std::getenv("XDG_CONFIG_HOME");
  // A relative or empty XDG_CONFIG_HOME is ignored: an empty string's first byte is the
  // terminator, not '/'.
  if (xdg && xdg[0] == '/') return std::filesystem::path(xdg) / "velto";
  const char* home = std::getenv("HOME");
  if (home) return std::filesystem::path(home) / ".config" / "velto";
  return std::nullopt;
}

std::string display(const std::filesystem::path& path) { return files::lossy_utf8(path.native()); }

// Compares whole components, so with HOME=/home/ab the path /home/abc/x is not shortened. The path
// /home/ab/.config/velto gives "~/.config/velto", and the home folder itself gives "~".
std::string abbreviate_home(const std::filesystem::path& path) {
  const char* home = std::getenv("HOME");
  if (!home) return display(path);
  std::filesystem::path home_path(home);
  auto p = path.begin();
  for (const std::filesystem::path& h : home_path) {
    if (h.empty()) continue;  // a trailing separator of HOME
    if (p == path.end() || *p != h) return display(path);
    ++p;
  }
  std::filesystem::path rest;
  for (; p != path.end(); ++p)
    if (!p->empty()) rest /= *p;
  if (rest.empty()) return "~";
  return "~/" + display(rest);
}

}  // namespace settings
}  // namespace velto
