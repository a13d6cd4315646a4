// The framework's text system on Qt fonts. Families resolve through
// fontconfig; an unknown family falls back to the system monospace font
// (DejaVu Sans Mono on Debian), and characters a font lacks fall back per
// character to other fonts, as Qt does. Advances and metrics come from
// QFontMetricsF and are cached; lines are shaped by the framework from
// those advances, so painting (see scene_painter.h) places text where the
// framework measured it. Kerning is off for the same reason.
//
// Used on the main thread only, like every Qt font object.
//
// Qt sizes fonts in whole pixels; a fractional size is the nearest whole
// size scaled, for measuring and painting alike.
#pragma once

#include <QFont>
#include <QFontMetricsF>
#include <QRawFont>

#include <map>
#include <memory>
#include <optional>
#include <unordered_map>
#include <vector>

#include "ui/text_system.h"

namespace velto::ui::qt {

class QtTextSystem final : public TextSystem {
 public:
  FontId resolve_font(const Font& font) override;
  std::optional<float> advance(FontId font, float font_size, char32_t ch) override;
  FontMetrics metrics(FontId font, float font_size) override;

  // What painting needs: the Qt font at the whole pixel size nearest to
  // `font_size`, the scale that takes it to `font_size`, and that font's
  // own face (without fallbacks) for drawing glyphs directly.
  struct Sized {
    QFont font;
    float scale = 1;
    QRawFont face;
  };
  Sized sized(FontId font, float font_size);
  // The family Qt actually uses for a resolved font.
  std::string resolved_family(FontId font) const;

 private:
  struct SizedFont {
    QFont font;
    QFontMetricsF metrics;
    float scale;
    std::unordered_map<char32_t, std::optional<float>> advances;
    std::optional<QRawFont> face;  // made when first painted
  };
  SizedFont& sized_font(FontId font, float font_size);

  std::vector<Font> keys_;
  std::vector<QFont> fonts_;
  std::map<std::pair<FontId, float>, std::unique_ptr<SizedFont>> sized_;
};

}  // namespace velto::ui::qt
