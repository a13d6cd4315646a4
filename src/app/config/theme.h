// The five built-in colour themes: their palettes as stored data and the
// derivation of the 37 interface colours of a `Theme` from a palette.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

namespace velto::ui {
class App;
}  // namespace velto::ui

namespace velto {

// Index of a theme in PALETTES; also its name in config.toml.
enum class ThemeName : std::uint8_t { Night = 0, Paper = 1, Fjord = 2, Ember = 3, Dusk = 4 };

inline constexpr std::array<std::string_view, 5> THEME_NAMES{"night", "paper", "fjord", "ember", "dusk"};

// The 31 source colours of one theme. Entries 20, 25, 26 and 30 are
// 0xRRGGBBAA; every other entry is an opaque 0xRRGGBB.
struct ThemePalette {
  enum Entry : std::uint8_t {
    Black, Red, Green, Yellow, Blue, Magenta, Cyan, White,
    BrightBlack, BrightRed, BrightGreen, BrightYellow, BrightBlue, BrightMagenta, BrightCyan, BrightWhite,
    Foreground, Background, Cursor, Orange, Selection, Sidebar, Panel, Text, TextMuted,
    HoverBackground, ActiveBackground, Accent, Error, Border, Popover,
    Count
  };
  std::array<std::uint32_t, Count> entries;

  static constexpr bool has_alpha(Entry e) {
    return e == Selection || e == HoverBackground || e == ActiveBackground || e == Popover;
  }
};

extern const std::array<ThemePalette, 5> PALETTES;

// Hue (fraction of a turn), saturation, lightness and alpha, each in 0..1.
struct Hsla {
  float h = 0, s = 0, l = 0, a = 1;
  friend bool operator==(const Hsla&, const Hsla&) = default;
};

struct Rgba {
  float r = 0, g = 0, b = 0, a = 1;
};

Hsla to_hsla(Rgba c);
Rgba to_rgba(Hsla c);
// The colour of one palette entry, with alpha 1 for RGB entries.
Rgba palette_rgba(const ThemePalette& palette, ThemePalette::Entry entry);

struct Theme {
  Hsla black, red, green, yellow, blue, magenta, cyan, white;
  Hsla bright_black, bright_red, bright_green, bright_yellow, bright_blue, bright_magenta, bright_cyan,
      bright_white;
  Hsla background, foreground, cursor, selection, line_highlight, match_highlight;
  Hsla sidebar_background, panel_background, panel_hover, panel_active;
  Hsla text, text_muted, hover_background, active_background, accent, error, warning, border;
  Hsla popover_translucent, popover_background, orange;

  static Theme build(const ThemePalette& palette);
  // The app's Theme global; the night theme until one is set.
  static const Theme& current(ui::App& app);
};

namespace theme {

std::optional<ThemeName> from_name(std::string_view name);
std::string_view name_of(ThemeName theme);
const ThemePalette& palette(ThemeName theme);

// `over` composited onto `base`; the result keeps base's alpha.
Hsla blend(Hsla base, Hsla over);

}  // namespace theme
}  // namespace velto
