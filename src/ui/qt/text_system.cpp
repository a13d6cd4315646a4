/*
 * Turns framework fonts into Qt fonts and measures them. resolve_font stores each distinct Font
 * once, and its index is its FontId. sized_font keeps one entry per (id, size) pair, holding
 * metrics, a per-character advance cache and a raw face that is built lazily. advance, metrics and
 * sized all read from that entry and multiply whole-pixel measurements by its scale.
 */
#include "ui/qt/text_system.h"

#include <QFontDatabase>
#include <QFontInfo>
#include <QGlyphRun>
#include <QTextLayout>
#include <QString>

#include <algorithm>
#include <cmath>

namespace velto::ui::qt {
namespace {

struct GenericFamily {
  std::string_view name;
  QFont::StyleHint hint;
};

// Generic names get a Qt style hint rather than a lookup of an installed family.
constexpr GenericFamily kGenericFamilies[] = {
    {"monospace", QFont::Monospace},
    {"sans-serif", QFont::SansSerif},
    {"serif", QFont::Serif},
};

// A generic name yields a font with its hint. An installed family yields that family. An empty or
// unknown name yields the system fixed-width font.
QFont base_font(const std::string& family) {
  for (const GenericFamily& g : kGenericFamilies) {
    if (family == g.name) {
      QFont f(QString::fromStdString(family));
      f.setStyleHint(g.hint);
      return f;
    }
  }
  QString name = QString::fromStdString(family);
  if (!family.empty() && QFontDatabase::hasFamily(name)) return QFont(name);
  return QFontDatabase::systemFont(QFontDatabase::FixedFont);
}

// Whether the fonts Qt falls back to for `text` have a glyph for it: laid
// out, it gets a real glyph rather than glyph 0, the missing-glyph box.
bool fallback_has_glyph(const QFont& font, const QString& text) {
  QTextLayout layout(text, font);
  layout.beginLayout();
  layout.createLine();
  layout.endLayout();
  for (const QGlyphRun& run : layout.glyphRuns())
    for (quint32 glyph : run.glyphIndexes())
      if (glyph != 0) return true;
  return false;
}

}  // namespace

// The linear search means an equal Font always gets its earlier id. The weight is clamped to
// 100..900 before it is given to Qt.
FontId QtTextSystem::resolve_font(const Font& font) {
  for (size_t i = 0; i < keys_.size(); ++i)
    if (keys_[i] == font) return static_cast<FontId>(i);
  QFont q = base_font(font.family);
  q.setWeight(static_cast<QFont::Weight>(std::clamp<int>(font.weight, 100, 900)));
  q.setItalic(font.style == FontStyle::Italic);
  q.setKerning(false);
  keys_.push_back(font);
  fonts_.push_back(q);
  return static_cast<FontId>(keys_.size() - 1);
}

QtTextSystem::SizedFont& QtTextSystem::sized_font(FontId font, float font_size) {
  // An id never handed out falls back to the monospace font, which is resolved on demand.
  if (font >= fonts_.size()) font = resolve_font(Font{"monospace"});
  auto key = std::pair{font, font_size};
  auto it = sized_.find(key);
  if (it != sized_.end()) return *it->second;
  // For size 13.4, pixels is 13 and scale is 13.4/13 ≈ 1.031. For size 0, pixels is 1 and scale
  // stays 1.
  int pixels = std::max(1, static_cast<int>(std::lround(font_size)));
  QFont q = fonts_[font];
  q.setPixelSize(pixels);
  float scale = font_size > 0 ? font_size / static_cast<float>(pixels) : 1.0f;
  auto sized = std::make_unique<SizedFont>(SizedFont{q, QFontMetricsF(q), scale, {}, {}});
  return *sized_.emplace(key, std::move(sized)).first->second;
}

std::optional<float> QtTextSystem::advance(FontId font, float font_size, char32_t ch) {
  SizedFont& s = sized_font(font, font_size);
  auto it = s.advances.find(ch);
  if (it != s.advances.end()) return it->second;
  QString text = QString::fromUcs4(&ch, 1);
  std::optional<float> a;
  // A character with no glyph caches nullopt too, so the fallback layout runs once per character.
  if (s.metrics.inFontUcs4(ch) || fallback_has_glyph(s.font, text))
    a = static_cast<float>(s.metrics.horizontalAdvance(text)) * s.scale;
  s.advances.emplace(ch, a);
  return a;
}

FontMetrics QtTextSystem::metrics(FontId font, float font_size) {
  SizedFont& s = sized_font(font, font_size);
  return {static_cast<float>(s.metrics.ascent()) * s.scale, static_cast<float>(s.metrics.descent()) * s.scale};
}

QtTextSystem::Sized QtTextSystem::sized(FontId font, float font_size) {
  SizedFont& s = sized_font(font, font_size);
  if (!s.face) s.face = QRawFont::fromFont(s.font);
  return {s.font, s.scale, *s.face};
}

std::string QtTextSystem::resolved_family(FontId font) const {
  // An id never handed out gives an empty name.
  if (font >= fonts_.size()) return {};
  return QFontInfo(fonts_[font]).family().toStdString();
}

}  // namespace velto::ui::qt
