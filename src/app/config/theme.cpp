/*
 * Holds the five palettes as packed integers in ThemeName order and turns a palette into a Theme.
 * palette_rgba unpacks an entry into float channels and to_hsla converts them. Theme::build fills
 * each field from an entry, from an entry with a forced alpha, or from a blend of two fields.
 * to_rgba and hue_to_rgb give the reverse conversion that blend needs to mix in RGB.
 */
#include "app/config/theme.h"

#include "ui/app.h"

#include <algorithm>
#include <cmath>

namespace velto {

// clang-format off
const std::array<ThemePalette, 5> PALETTES{{
    // night
    ThemePalette{{0x1d1f24, 0xe06c75, 0x98c379, 0xe5c07b, 0x61afef, 0xc678dd, 0x56b6c2, 0xabb2bf, 0x5c6370, 0xef7b85, 0xa8d38a, 0xf0cd8a, 0x74bdf7, 0xd48ae8, 0x67c7d2, 0xe6e9ef, 0xd7dae0, 0x111316, 0xf2f3f5, 0xd19a66, 0x3d5a80cc, 0x16181d, 0x16181d, 0xe3e6eb, 0x7d8490, 0xffffff0f, 0xffffff1f, 0x6ca8ff, 0xf06c6c, 0x262930, 0x1d2026f2}},
    // paper
    ThemePalette{{0x24292f, 0xc4242f, 0x1a7f37, 0x845600, 0x0550ae, 0x8250df, 0x1b7c83, 0x6e7781, 0x57606a, 0xa40e26, 0x116329, 0x633c01, 0x1a71d0, 0x835dc7, 0x297b8f, 0x8c959f, 0x2e3138, 0xfbfaf7, 0x3a3f4b, 0x9a4c00, 0xb6d4fecc, 0xf1efea, 0xf1efea, 0x23262c, 0x7a7f88, 0x0000000d, 0x00000017, 0x2f6fde, 0xcf3a3a, 0xdcd9d2, 0xe9e7e2f2}},
    // fjord
    ThemePalette{{0x2a303c, 0xd0707a, 0xa3c48c, 0xe4c98a, 0x7fa6d6, 0xb896c8, 0x82c3c9, 0xd4dae6, 0x637089, 0xdd8890, 0xb4d29e, 0xedd7a0, 0x95b8e3, 0xc7a9d6, 0x98d1d6, 0xeef1f6, 0xd4dae6, 0x1c212b, 0xe5e9f0, 0xd08770, 0x3e5679cc, 0x191d26, 0x191d26, 0xdde3ee, 0x7c8698, 0xffffff0f, 0xffffff1f, 0x88b4e6, 0xe07a84, 0x2a313d, 0x232936f2}},
    // ember
    ThemePalette{{0x2b2520, 0xe06c50, 0xa9b665, 0xe3a64f, 0x7daea3, 0xd3869b, 0x89b482, 0xd4c4a8, 0x766859, 0xf08a6e, 0xbfcc7c, 0xf0bd6b, 0x95c4b8, 0xe29db0, 0xa2c99a, 0xf2e8d5, 0xe8dcc6, 0x1d1915, 0xf2c48d, 0xe78a4e, 0x5a4632cc, 0x1a1612, 0x1a1612, 0xece2d0, 0x8f8170, 0xffffff0f, 0xffffff1c, 0xe8a15a, 0xea6b55, 0x2f2822, 0x2a241ef2}},
    // dusk
    ThemePalette{{0x262233, 0xe4708e, 0x8fd1a0, 0xe8c88a, 0x8aa8f0, 0xc09af0, 0x7cc8d8, 0xcbc5dc, 0x6b628a, 0xf088a4, 0xa6deb4, 0xf0d6a2, 0xa2baf5, 0xd0b2f6, 0x96d6e3, 0xf1eefa, 0xddd8ea, 0x17141f, 0xe9e4f6, 0xf0a46c, 0x4b3d6ecc, 0x15121c, 0x15121c, 0xe3def0, 0x8a8199, 0xffffff0f, 0xffffff1f, 0xb48cff, 0xef7591, 0x2b2638, 0x221e2df2}},
}};
// clang-format on

namespace {

// The byte of value at bit shift, scaled to 0..1; 0xff gives 1.0.
float channel(std::uint32_t value, int shift) { return static_cast<float>((value >> shift) & 0xff) / 255.0f; }

// One RGB channel from HSL: t is that channel's hue offset, wrapped into 0..1, then read off a
// piecewise-linear ramp between p and q.
float hue_to_rgb(float p, float q, float t) {
  if (t < 0) t += 1;
  if (t > 1) t -= 1;
  if (t < 1.0f / 6) return p + (q - p) * 6 * t;
  if (t < 0.5f) return q;
  if (t < 2.0f / 3) return p + (q - p) * (2.0f / 3 - t) * 6;
  return p;
}

}  // namespace

Rgba palette_rgba(const ThemePalette& palette, ThemePalette::Entry entry) {
  std::uint32_t v = palette.entries[entry];
  // Alpha entries are 0xRRGGBBAA, so the colour sits one byte higher than in opaque 0xRRGGBB
  // entries; 0x336699 unpacks to 0.2, 0.4, 0.6 with alpha 1.
  if (ThemePalette::has_alpha(entry)) return {channel(v, 24), channel(v, 16), channel(v, 8), channel(v, 0)};
  return {channel(v, 16), channel(v, 8), channel(v, 0), 1.0f};
}

// For (0.2, 0.4, 0.6): max 0.6, min 0.2, delta 0.4, l 0.4, s 0.4/0.8 = 0.5; blue is the max, so h
// = (-0.5 + 4)/6 ≈ 0.583.
Hsla to_hsla(Rgba c) {
  float max = std::max({c.r, c.g, c.b});
  float min = std::min({c.r, c.g, c.b});
  float delta = max - min;
  float l = (max + min) / 2;
  float s = 0;
  // Saturation stays 0 at black and white, where both formulas would divide by zero.
  if (l != 0 && l != 1) s = l < 0.5f ? delta / (2 * l) : delta / (2 - 2 * l);
  float h = 0;
  if (delta != 0) {
    if (max == c.r) {
      // fmod plus the +6 wraps a negative sector, so a red with more blue than green lands just
      // under 1 instead of below 0.
      h = std::fmod((c.g - c.b) / delta, 6.0f);
      if (h < 0) h += 6;
      h /= 6;
    } else if (max == c.g) {
      h = ((c.b - c.r) / delta + 2) / 6;
    } else {
      h = ((c.r - c.g) / delta + 4) / 6;
    }
  }
  return {h, s, l, c.a};
}

Rgba to_rgba(Hsla c) {
  auto clamp01 = [](float v) { return std::clamp(v, 0.0f, 1.0f); };
  if (c.s == 0) return {clamp01(c.l), clamp01(c.l), clamp01(c.l), c.a};
  float q = c.l < 0.5f ? c.l * (1 + c.s) : c.l + c.s - c.l * c.s;
  // Red and blue read the ramp a third of a turn either side of the hue; every channel is clamped
  // to 0..1.
  float p = 2 * c.l - q;
  return {clamp01(hue_to_rgb(p, q, c.h + 1.0f / 3)), clamp01(hue_to_rgb(p, q, c.h)),
          clamp01(hue_to_rgb(p, q, c.h - 1.0f / 3)), c.a};
}

namespace theme {

std::optional<ThemeName> from_name(std::string_view name) {
  // Exact, case-sensitive match; the index becomes the enum value, so THEME_NAMES, PALETTES and
  // ThemeName must keep one order.
  for (std::size_t i = 0; i < THEME_NAMES.size(); ++i)
    if (THEME_NAMES[i] == name) return static_cast<ThemeName>(i);
  return std::nullopt;
}

std::string_view name_of(ThemeName theme) { return THEME_NAMES[static_cast<std::size_t>(theme)]; }

const ThemePalette& palette(ThemeName theme) { return PALETTES[static_cast<std::size_t>(theme)]; }

Hsla blend(Hsla base, Hsla over) {
  // A fully opaque over replaces base and a fully transparent one leaves it, with no RGB round
  // trip. Otherwise each channel mixes by over's alpha, so 0.25 gives 0.75 of base plus 0.25 of
  // over.
  if (over.a >= 1) return over;
  if (over.a <= 0) return base;
  Rgba b = to_rgba(base);
  Rgba o = to_rgba(over);
  float a = over.a;
  auto mix = [a](float x, float y) { return x * (1 - a) + y * a; };
  return to_hsla({mix(b.r, o.r), mix(b.g, o.g), mix(b.b, o.b), base.a});
}

}  // namespace theme

const Theme& Theme::current(ui::App& app) {
  // Built on the first call and reused by every later call that finds no global.
  static const Theme fallback = build(theme::palette(ThemeName::Night));
  return app.has_global<Theme>() ? app.global<Theme>() : fallback;
}

Theme Theme::build(const ThemePalette& palette) {
  using E = ThemePalette::Entry;
  auto c = [&palette](E e) { return to_hsla(palette_rgba(palette, e)); };
  auto with_alpha = [&c](E e, float a) {
    Hsla v = c(e);
    v.a = a;
    return v;
  };
  Theme t;
  t.black = c(E::Black);
  t.red = c(E::Red);
  t.green = c(E::Green);
  t.yellow = c(E::Yellow);
  t.blue = c(E::Blue);
  t.magenta = c(E::Magenta);
  t.cyan = c(E::Cyan);
  t.white = c(E::White);
  t.bright_black = c(E::BrightBlack);
  t.bright_red = c(E::BrightRed);
  t.bright_green = c(E::BrightGreen);
  t.bright_yellow = c(E::BrightYellow);
  t.bright_blue = c(E::BrightBlue);
  t.bright_magenta = c(E::BrightMagenta);
  t.bright_cyan = c(E::BrightCyan);
  t.bright_white = c(E::BrightWhite);
  t.background = c(E::Background);
  t.foreground = c(E::Foreground);
  t.cursor = c(E::Cursor);
  t.selection = c(E::Selection);
  t.line_highlight = c(E::HoverBackground);
  t.match_highlight = with_alpha(E::Accent, 0.28f);
  t.sidebar_background = with_alpha(E::Sidebar, 0.92f);
  t.panel_background = c(E::Panel);
  t.text = c(E::Text);
  t.text_muted = c(E::TextMuted);
  t.hover_background = c(E::HoverBackground);
  t.active_background = c(E::ActiveBackground);
  // These blends read panel_background and the hover and active fields, so they must follow those
  // assignments.
  t.panel_hover = theme::blend(t.panel_background, t.hover_background);
  t.panel_active = theme::blend(t.panel_background, t.active_background);
  t.accent = c(E::Accent);
  t.error = c(E::Error);
  // warning copies yellow and has no palette entry of its own.
  t.warning = t.yellow;
  t.border = c(E::Border);
  t.popover_translucent = c(E::Popover);
  // The same popover colour made opaque; popover_translucent keeps its stored alpha.
  t.popover_background = with_alpha(E::Popover, 1.0f);
  t.orange = c(E::Orange);
  return t;
}

}  // namespace velto
