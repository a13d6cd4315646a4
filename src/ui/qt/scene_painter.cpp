#include "ui/qt/scene_painter.h"

#include <QGlyphRun>
#include <QPainterPath>
#include <QVarLengthArray>

#include <algorithm>
#include <cmath>
#include <limits>
#include <span>
#include <utility>

#include "ui/qt/damage.h"
#include "ui/qt/text_system.h"

namespace velto::ui::qt {
namespace {

// The raster engine hands a fill of many rows to Qt's thread pool and waits
// for its threads, which a busy machine may not run for milliseconds, and
// which are started anew after half a minute idle. Fills of fewer rows stay
// on the painting thread, where one frame's fills take a fraction of a
// millisecond.
constexpr qreal kFillRows = 64;

QColor qcolor(const Color& c, float opacity = 1) {
  QColor q;
  q.setRgbF(std::clamp(c.r, 0.f, 1.f), std::clamp(c.g, 0.f, 1.f), std::clamp(c.b, 0.f, 1.f),
            std::clamp(c.a * opacity, 0.f, 1.f));
  return q;
}

QRectF qrect(const Bounds& b) { return QRectF(b.origin.x, b.origin.y, b.size.width, b.size.height); }

bool visible(const Color& c) { return c.a > 0; }

// A rectangle with each corner rounded by its own radius, radii limited
// to half the rectangle's sides.
QPainterPath rounded_rect(const QRectF& r, Corners radii) {
  QPainterPath path;
  float limit = static_cast<float>(std::min(r.width(), r.height()) / 2);
  auto fit = [limit](float v) { return std::clamp(v, 0.f, std::max(limit, 0.f)); };
  float tl = fit(radii.top_left), tr = fit(radii.top_right), br = fit(radii.bottom_right), bl = fit(radii.bottom_left);
  if (tl == 0 && tr == 0 && br == 0 && bl == 0) {
    path.addRect(r);
    return path;
  }
  path.moveTo(r.left() + tl, r.top());
  path.lineTo(r.right() - tr, r.top());
  if (tr > 0) path.arcTo(QRectF(r.right() - 2 * tr, r.top(), 2 * tr, 2 * tr), 90, -90);
  path.lineTo(r.right(), r.bottom() - br);
  if (br > 0) path.arcTo(QRectF(r.right() - 2 * br, r.bottom() - 2 * br, 2 * br, 2 * br), 0, -90);
  path.lineTo(r.left() + bl, r.bottom());
  if (bl > 0) path.arcTo(QRectF(r.left(), r.bottom() - 2 * bl, 2 * bl, 2 * bl), 270, -90);
  path.lineTo(r.left(), r.top() + tl);
  if (tl > 0) path.arcTo(QRectF(r.left(), r.top(), 2 * tl, 2 * tl), 180, -90);
  path.closeSubpath();
  return path;
}

bool has_radii(const Corners& c) { return c.top_left > 0 || c.top_right > 0 || c.bottom_right > 0 || c.bottom_left > 0; }

}  // namespace

void fill_rect(QPainter& painter, const QRectF& rect, const QColor& colour) {
  // Strips end on whole rows shared by their neighbours, so they tile the
  // rectangle exactly: a translucent colour is blended once everywhere.
  qreal top = rect.top();
  while (top < rect.bottom()) {
    qreal next = std::min(std::floor(top) + kFillRows, rect.bottom());
    painter.fillRect(QRectF(rect.left(), top, rect.width(), next - top), colour);
    top = next;
  }
}

namespace {

void paint_quad(QPainter& p, const QuadPrimitive& q) {
  QRectF outer = qrect(q.bounds);
  const Edges<float>& w = q.border_widths;
  bool border = visible(q.border_color) && (w.top > 0 || w.right > 0 || w.bottom > 0 || w.left > 0);
  if (!has_radii(q.radii)) {
    if (visible(q.background)) fill_rect(p, outer, qcolor(q.background));
    if (border) {
      QColor c = qcolor(q.border_color);
      p.fillRect(QRectF(outer.left(), outer.top(), outer.width(), w.top), c);
      p.fillRect(QRectF(outer.left(), outer.bottom() - w.bottom, outer.width(), w.bottom), c);
      fill_rect(p, QRectF(outer.left(), outer.top() + w.top, w.left, outer.height() - w.top - w.bottom), c);
      fill_rect(p, QRectF(outer.right() - w.right, outer.top() + w.top, w.right, outer.height() - w.top - w.bottom), c);
    }
    return;
  }
  p.setRenderHint(QPainter::Antialiasing, true);
  QPainterPath shape = rounded_rect(outer, q.radii);
  if (visible(q.background)) p.fillPath(shape, qcolor(q.background));
  if (border) {
    QRectF inner = outer.adjusted(w.left, w.top, -w.right, -w.bottom);
    Corners inner_radii{std::max(0.f, q.radii.top_left - std::max(w.left, w.top)),
                        std::max(0.f, q.radii.top_right - std::max(w.right, w.top)),
                        std::max(0.f, q.radii.bottom_right - std::max(w.right, w.bottom)),
                        std::max(0.f, q.radii.bottom_left - std::max(w.left, w.bottom))};
    QPainterPath ring = inner.isValid() ? shape.subtracted(rounded_rect(inner, inner_radii)) : shape;
    p.fillPath(ring, qcolor(q.border_color));
  }
  p.setRenderHint(QPainter::Antialiasing, false);
}

// A blurred shadow, approximated by layers that fade outwards.
void paint_shadow(QPainter& p, const ShadowPrimitive& s) {
  if (!visible(s.color)) return;
  p.setRenderHint(QPainter::Antialiasing, true);
  QRectF box = qrect(s.bounds);
  int layers = s.blur > 0 ? std::clamp(static_cast<int>(std::ceil(s.blur / 2)), 1, 8) : 1;
  for (int i = layers; i >= 1; --i) {
    float spread = s.blur * (static_cast<float>(i) / static_cast<float>(layers) - 0.5f);
    Corners r{s.radii.top_left + spread, s.radii.top_right + spread, s.radii.bottom_right + spread,
              s.radii.bottom_left + spread};
    p.fillPath(rounded_rect(box.adjusted(-spread, -spread, spread, spread), r),
               qcolor(s.color, 1.0f / static_cast<float>(layers)));
  }
  p.setRenderHint(QPainter::Antialiasing, false);
}

bool is_control(unsigned char c) { return c < 0x20 || c == 0x7f; }

// Characters drawn as one glyph each, with no shaping to join or combine
// them: printable Latin, before the combining marks.
bool stands_alone(char32_t ch) { return (ch >= 0x20 && ch < 0x7f) || (ch >= 0xa0 && ch < 0x300); }

// Runs `draw` with its origin at `at`, the painter scaled by `scale` (a
// fractional font size is drawn at the nearest whole size, scaled).
template <typename Draw>
void at_scale(QPainter& p, QPointF at, qreal scale, Draw draw) {
  if (scale == 1) return draw(at);
  p.save();
  p.translate(at);
  p.scale(scale, scale);
  draw(QPointF(0, 0));
  p.restore();
}

// Draws `glyphs` from the run's own face at the x the framework measured
// for each, relative to `at`. False, drawing nothing, when a character
// needs shaping or a fallback font: QPainter::drawText then lays the piece
// out itself. Most code is such plain text, and skipping Qt's layout of it
// makes painting text several times faster.
bool draw_glyphs(QPainter& p, std::span<const ShapedGlyph> glyphs, const QtTextSystem::Sized& sized, QPointF at) {
  if (glyphs.empty() || !sized.face.isValid()) return false;
  QVarLengthArray<QChar, 256> chars;
  for (const ShapedGlyph& g : glyphs) {
    if (!stands_alone(g.ch)) return false;
    chars.append(QChar(static_cast<char16_t>(g.ch)));
  }
  QVarLengthArray<quint32, 256> indexes(chars.size());
  int count = static_cast<int>(chars.size());
  if (!sized.face.glyphIndexesForChars(chars.data(), count, indexes.data(), &count) || count != chars.size())
    return false;
  QList<quint32> glyph_indexes;
  QList<QPointF> positions;
  glyph_indexes.reserve(count);
  positions.reserve(count);
  float first = glyphs.front().x;
  for (qsizetype k = 0; k < count; ++k) {
    if (indexes[k] == 0) return false;  // missing from this face
    glyph_indexes.append(indexes[k]);
    positions.append(QPointF((glyphs[static_cast<size_t>(k)].x - first) / sized.scale, 0));
  }
  QGlyphRun run;
  run.setRawFont(sized.face);
  run.setGlyphIndexes(glyph_indexes);
  run.setPositions(positions);
  at_scale(p, at, sized.scale, [&](QPointF origin) { p.drawGlyphRun(origin, run); });
  return true;
}

// The glyphs of the characters in bytes [start, end) of `line`.
std::span<const ShapedGlyph> glyphs_between(const ShapedLine& line, size_t start, size_t end) {
  std::span<const ShapedGlyph> all = line.glyphs();
  auto by_index = [](const ShapedGlyph& g, size_t i) { return g.index < i; };
  auto first = std::lower_bound(all.begin(), all.end(), start, by_index);
  auto last = std::lower_bound(first, all.end(), end, by_index);
  return {first, last};
}

// Where a text may paint: glyphs reach beyond their line box (accents,
// italics, descenders), so a margin of its font's height is allowed.
QRectF text_extent(const TextPrimitive& t) {
  const FontMetrics& m = t.line.metrics();
  return QRectF(t.origin.x, t.baseline - m.ascent * 2, t.line.width() + m.ascent, (m.ascent + m.descent) * 3);
}

// The glyphs that may paint between x `left` and `right` (the line's own
// x), `margin` allowed for ink beyond a glyph's advance. Glyphs lie in
// the order of their x.
std::span<const ShapedGlyph> glyphs_within(std::span<const ShapedGlyph> glyphs, float left, float right,
                                           float margin) {
  auto first = std::partition_point(glyphs.begin(), glyphs.end(),
                                    [&](const ShapedGlyph& g) { return g.x + g.advance + margin < left; });
  auto last = std::partition_point(first, glyphs.end(), [&](const ShapedGlyph& g) { return g.x - margin <= right; });
  return {first, last};
}

// Text is drawn in stretches between control characters, each at the x the
// framework measured for it, so a tab never gets Qt's own tab stops. Only
// glyphs that reach `region` are drawn: a key typed at the end of a long
// line repaints a few glyphs, not the line.
void paint_text(QPainter& p, const TextPrimitive& t, QtTextSystem& text_system, const QRegion* region) {
  const ShapedLine& line = t.line;
  std::string_view text = line.text();
  constexpr float kInfinity = std::numeric_limits<float>::infinity();
  float left = -kInfinity, right = kInfinity;
  if (region) {
    // The x span of the parts of the region on this text's rows.
    QRect rows = text_extent(t).toAlignedRect();
    std::swap(left, right);
    for (const QRect& r : *region) {
      if (!r.intersects(rows)) continue;
      left = std::min(left, static_cast<float>(r.left()) - t.origin.x);
      right = std::max(right, static_cast<float>(r.right() + 1) - t.origin.x);
    }
  }
  float margin = line.metrics().ascent;
  p.setOpacity(std::clamp(t.opacity, 0.f, 1.f));
  for (const ShapedRun& run : line.runs()) {
    if (!visible(run.color)) continue;
    QtTextSystem::Sized sized = text_system.sized(run.font, line.font_size());
    p.setPen(qcolor(run.color));
    bool font_set = false;
    size_t i = run.start;
    size_t end = std::min(run.end, text.size());
    while (i < end) {
      while (i < end && is_control(static_cast<unsigned char>(text[i]))) ++i;
      size_t j = i;
      while (j < end && !is_control(static_cast<unsigned char>(text[j]))) ++j;
      std::span<const ShapedGlyph> shown = glyphs_within(glyphs_between(line, i, j), left, right, margin);
      if (!shown.empty()) {
        QPointF at(t.origin.x + line.x_for_index(shown.front().index), t.baseline);
        if (draw_glyphs(p, shown, sized, at)) {
          i = j;
          continue;
        }
        // Qt lays the whole stretch out itself: shaping may join its characters.
        at.setX(t.origin.x + line.x_for_index(i));
        if (!std::exchange(font_set, true)) p.setFont(sized.font);
        QString piece = QString::fromUtf8(text.data() + i, static_cast<qsizetype>(j - i));
        at_scale(p, at, sized.scale, [&](QPointF origin) { p.drawText(origin, piece); });
      }
      i = j;
    }
  }
  p.setOpacity(1);
}

void paint_underline(QPainter& p, const UnderlinePrimitive& u) {
  if (!visible(u.color) || u.width <= 0) return;
  if (!u.wavy) {
    p.fillRect(QRectF(u.origin.x, u.origin.y, u.width, u.thickness), qcolor(u.color));
    return;
  }
  // A wave of half-periods two thicknesses high, between the stroke's top and bottom.
  float amplitude = std::max(1.f, u.thickness * 1.5f);
  float half = amplitude * 2;
  QPainterPath wave;
  float mid = u.origin.y + amplitude;
  wave.moveTo(u.origin.x, mid);
  for (float x = 0; x < u.width; x += half) {
    float next = std::min(x + half, u.width);
    bool up = static_cast<int>(x / half) % 2 == 0;
    wave.quadTo(u.origin.x + (x + next) / 2, mid + (up ? -amplitude : amplitude), u.origin.x + next, mid);
  }
  p.setRenderHint(QPainter::Antialiasing, true);
  p.strokePath(wave, QPen(qcolor(u.color), u.thickness));
  p.setRenderHint(QPainter::Antialiasing, false);
}

// Clips to the mask only when it cuts into what is drawn.
void clip_to(QPainter& p, const Bounds& mask, const QRectF& drawn) {
  QRectF m = qrect(mask);
  if (m.contains(drawn)) {
    p.setClipping(false);
  } else {
    p.setClipRect(m);
  }
}

Bounds mask_of(const Primitive& primitive) {
  return std::visit([](const auto& x) { return x.mask; }, primitive);
}

}  // namespace

QRectF painted_extent(const Primitive& primitive) {
  return std::visit(
      [](const auto& x) -> QRectF {
        using T = std::decay_t<decltype(x)>;
        if constexpr (std::is_same_v<T, QuadPrimitive>) {
          return qrect(x.bounds);
        } else if constexpr (std::is_same_v<T, ShadowPrimitive>) {
          return qrect(x.bounds).adjusted(-x.blur, -x.blur, x.blur, x.blur);
        } else if constexpr (std::is_same_v<T, TextPrimitive>) {
          return text_extent(x);
        } else {
          return QRectF(x.origin.x, x.origin.y - x.thickness * 3, x.width, x.thickness * 7);
        }
      },
      primitive);
}

void paint_scene(QPainter& painter, const Scene& scene, QtTextSystem& text_system, const QRegion* region) {
  for (const Primitive& primitive : scene.primitives()) {
    if (region && !region->intersects(painted_area(primitive))) continue;
    clip_to(painter, mask_of(primitive), painted_extent(primitive));
    std::visit(
        [&](const auto& x) {
          using T = std::decay_t<decltype(x)>;
          if constexpr (std::is_same_v<T, QuadPrimitive>) paint_quad(painter, x);
          else if constexpr (std::is_same_v<T, ShadowPrimitive>) paint_shadow(painter, x);
          else if constexpr (std::is_same_v<T, TextPrimitive>) paint_text(painter, x, text_system, region);
          else paint_underline(painter, x);
        },
        primitive);
  }
  painter.setClipping(false);
}

}  // namespace velto::ui::qt
