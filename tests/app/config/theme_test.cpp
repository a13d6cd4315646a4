/*
 * Checks what Theme::build derives from each entry of PALETTES and the colour conversions it rests
 * on. Colours are written as 0xRRGGBB integers and compared in HSLA, either exactly or within a
 * tolerance through expect_near. The conversion tests go from RGB to HSLA at edge colours, and
 * from HSLA back to RGB for every entry of every palette. The last test covers the mapping between
 * theme names and ThemeName values.
 */
#include "app/config/theme.h"

#include <gtest/gtest.h>

#include <cmath>

namespace velto {
namespace {

// Each channel is shifted out of the integer and scaled to 0..1 before the HSLA conversion, e.g.
// 0x111316 gives r = 17/255, g = 19/255, b = 22/255; alpha defaults to opaque.
Hsla hsla_of(std::uint32_t rgb, float alpha = 1) {
  Rgba c{((rgb >> 16) & 0xff) / 255.0f, ((rgb >> 8) & 0xff) / 255.0f, (rgb & 0xff) / 255.0f, alpha};
  return to_hsla(c);
}

// All four components are compared with a tolerance because both sides come out of float
// arithmetic.
void expect_near(Hsla a, Hsla b, float eps = 1e-5f) {
  EXPECT_NEAR(a.h, b.h, eps);
  EXPECT_NEAR(a.s, b.s, eps);
  EXPECT_NEAR(a.l, b.l, eps);
  EXPECT_NEAR(a.a, b.a, eps);
}

TEST(Theme, NightSwapsBackgroundAndForegroundFromPaletteOrder) {
  Theme t = Theme::build(PALETTES[0]);
  EXPECT_EQ(t.background, hsla_of(0x111316));
  EXPECT_EQ(t.foreground, hsla_of(0xd7dae0));
}

TEST(Theme, AlphasThatEveryThemeShares) {
  for (const ThemePalette& palette : PALETTES) {
    Theme t = Theme::build(palette);
    EXPECT_FLOAT_EQ(t.selection.a, 0xcc / 255.0f);
    EXPECT_FLOAT_EQ(t.popover_translucent.a, 0xf2 / 255.0f);
    EXPECT_FLOAT_EQ(t.popover_background.a, 1);
    EXPECT_FLOAT_EQ(t.sidebar_background.a, 0.92f);
    Hsla accent = t.accent;
    accent.a = 0.28f;
    EXPECT_EQ(t.match_highlight, accent);
    EXPECT_EQ(t.warning, t.yellow);
    EXPECT_EQ(t.line_highlight, t.hover_background);
    EXPECT_FLOAT_EQ(t.panel_hover.a, 1);
    EXPECT_FLOAT_EQ(t.panel_active.a, 1);
  }
}

TEST(Theme, PanelHoverIsHoverOverlayCompositedOnPanel) {
  Theme t = Theme::build(PALETTES[0]);
  // The expected hover is a white overlay at alpha 15/255 laid over each panel channel: for 0x16
  // that is 22/255 × 240/255 + 15/255 ≈ 0.140.
  float a = 15 / 255.0f;
  auto mix = [a](int base) { return base / 255.0f * (1 - a) + a; };
  Hsla expected = to_hsla({mix(0x16), mix(0x18), mix(0x1d), 1});
  expect_near(t.panel_hover, expected);
  // Paper's overlays are black: the panel only darkens.
  Theme paper = Theme::build(PALETTES[1]);
  EXPECT_LT(paper.panel_active.l, paper.panel_background.l);
}

TEST(Theme, ConversionEdgeColours) {
  struct Case {
    std::uint32_t rgb;
    Hsla expected;
  };
  const Case cases[] = {
      {0x808080, {0, 0, 128 / 255.0f, 1}},  // grey: no hue, no saturation
      {0x000000, {0, 0, 0, 1}},              // l = 0
      {0xffffff, {0, 0, 1, 1}},              // l = 1
      {0xff0000, {0, 1, 0.5f, 1}},
      {0x00ff00, {1 / 3.0f, 1, 0.5f, 1}},
      {0x0000ff, {2 / 3.0f, 1, 0.5f, 1}},
      {0xff00ff, {5 / 6.0f, 1, 0.5f, 1}},  // negative remainder wraps
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.rgb);
    expect_near(hsla_of(c.rgb), c.expected);
  }
}

// Each palette entry goes to HSLA and back; every RGB channel must come back within 1e-5, and
// alpha is not compared.
TEST(Theme, RoundTripThroughRgbKeepsEveryPaletteColour) {
  for (const ThemePalette& palette : PALETTES) {
    for (int e = 0; e < ThemePalette::Count; ++e) {
      Rgba c = palette_rgba(palette, static_cast<ThemePalette::Entry>(e));
      Rgba back = to_rgba(to_hsla(c));
      EXPECT_NEAR(back.r, c.r, 1e-5f);
      EXPECT_NEAR(back.g, c.g, 1e-5f);
      EXPECT_NEAR(back.b, c.b, 1e-5f);
    }
  }
}

TEST(Theme, NamesAreExactAndLowerCase) {
  EXPECT_EQ(theme::from_name("dusk"), ThemeName::Dusk);
  EXPECT_EQ(theme::from_name("Night"), std::nullopt);
  EXPECT_EQ(theme::name_of(ThemeName::Paper), "paper");
}

}  // namespace
}  // namespace velto
