// The user's preferences from config.toml: the validated `Settings` record
// with its defaults, the strict reader of the file, the rule that finds the
// configuration folder, and the display form of paths under the home folder.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/config/shared_string.h"
#include "app/config/theme.h"
#include "core/result.h"

namespace velto {

struct Settings {
  ThemeName theme = ThemeName::Night;
  SharedString font_family = SharedString::literal("Menlo");
  float font_size = 13;
  std::uint64_t tab_size = 4;
  bool insert_spaces = true;
  bool cursor_blink = true;
  // Absent: the theme's own sidebar opacity applies.
  std::optional<float> sidebar_opacity;
  bool auto_update = true;
  // Language-server name → command line (program, then arguments).
  std::map<std::string, std::vector<std::string>> servers;

  // The whole content of config.toml → settings, or the first problem met
  // as a complete message (multi-line for problems the TOML reader finds).
  static Result<Settings, std::string> parse(std::string_view text);

  friend bool operator==(const Settings&, const Settings&) = default;
};

namespace settings {

// The nine keys of config.toml, in the order of the fields above.
inline constexpr std::string_view KEYS[] = {
    "theme",           "font_family", "font_size", "tab_size", "insert_spaces", "cursor_blink",
    "sidebar_opacity", "auto_update", "servers",
};

// $XDG_CONFIG_HOME/velto when that is an absolute path, else
// $HOME/.config/velto, else nothing.
std::optional<std::filesystem::path> config_dir();

// The path with the home folder shown as "~" (whole components only).
std::string abbreviate_home(const std::filesystem::path& path);

// The path's bytes as UTF-8, each invalid sequence replaced by U+FFFD.
std::string display(const std::filesystem::path& path);

}  // namespace settings
}  // namespace velto
