#include "ui/qt/damage.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>
#include <utility>

#include "ui/qt/scene_painter.h"

namespace velto::ui::qt {
namespace {

// Past this many damaged primitives (a scroll, a new panel) the region is
// their bounding rectangle: a region of hundreds of rectangles costs more
// to build and clip to than the pixels it saves.
constexpr size_t kMostRects = 48;

// Rectangles narrower or lower than this are not worth keeping the
// background from: a region of many small ones costs more to clip to.
constexpr float kCoverSide = 64;

struct Hash {
  uint64_t value = 0xcbf29ce484222325ULL;
  Hash& add(uint64_t v) {
    value = (value ^ v) * 0x100000001b3ULL;
    value ^= value >> 29;
    return *this;
  }
  Hash& add(float v) { return add(static_cast<uint64_t>(std::bit_cast<uint32_t>(v))); }
  Hash& add(const Point& p) { return add(p.x).add(p.y); }
  Hash& add(const Bounds& b) { return add(b.origin).add(b.size.width).add(b.size.height); }
  Hash& add(const Color& c) { return add(c.r).add(c.g).add(c.b).add(c.a); }
};

// What painting a text primitive reads of its line: the text, the size, and
// each run's font and colour (the glyphs' places follow from those).
bool same_line(const ShapedLine& a, const ShapedLine& b) {
  if (a.text() != b.text() || a.font_size() != b.font_size() || a.width() != b.width()) return false;
  std::span<const ShapedRun> x = a.runs(), y = b.runs();
  return std::equal(x.begin(), x.end(), y.begin(), y.end(), [](const ShapedRun& r, const ShapedRun& s) {
    return r.font == s.font && r.start == s.start && r.end == s.end && r.color == s.color;
  });
}

bool same(const QuadPrimitive& a, const QuadPrimitive& b) {
  return a.bounds == b.bounds && a.mask == b.mask && a.background == b.background && a.radii == b.radii &&
         a.border_widths == b.border_widths && a.border_color == b.border_color;
}
bool same(const ShadowPrimitive& a, const ShadowPrimitive& b) {
  return a.bounds == b.bounds && a.mask == b.mask && a.radii == b.radii && a.color == b.color && a.blur == b.blur;
}
bool same(const TextPrimitive& a, const TextPrimitive& b) {
  return a.origin == b.origin && a.baseline == b.baseline && a.mask == b.mask && a.opacity == b.opacity &&
         same_line(a.line, b.line);
}
bool same(const UnderlinePrimitive& a, const UnderlinePrimitive& b) {
  return a.origin == b.origin && a.width == b.width && a.thickness == b.thickness && a.color == b.color &&
         a.wavy == b.wavy && a.mask == b.mask;
}

bool same(const Primitive& a, const Primitive& b) {
  if (a.index() != b.index()) return false;
  return std::visit(
      [&](const auto& x) {
        using T = std::decay_t<decltype(x)>;
        return same(x, std::get<T>(b));
      },
      a);
}

// Equal primitives hash alike; the hash only narrows the search for `same`.
uint64_t hash(const Primitive& primitive) {
  Hash h;
  h.add(static_cast<uint64_t>(primitive.index()));
  std::visit(
      [&](const auto& x) {
        using T = std::decay_t<decltype(x)>;
        h.add(x.mask);
        if constexpr (std::is_same_v<T, QuadPrimitive>) {
          h.add(x.bounds).add(x.background);
        } else if constexpr (std::is_same_v<T, ShadowPrimitive>) {
          h.add(x.bounds).add(x.color);
        } else if constexpr (std::is_same_v<T, TextPrimitive>) {
          h.add(x.origin).add(x.baseline).add(static_cast<uint64_t>(std::hash<std::string_view>{}(x.line.text())));
        } else {
          h.add(x.origin).add(x.width).add(x.color);
        }
      },
      primitive);
  return h.value;
}

// The bytes at the start of two lines that paint alike (the same text in
// the same fonts and colours), less the last character: its glyph may be
// shaped or kerned with the one after it.
size_t same_start(const ShapedLine& a, const ShapedLine& b) {
  if (a.font_size() != b.font_size()) return 0;
  std::string_view x = a.text(), y = b.text();
  size_t n = static_cast<size_t>(std::mismatch(x.begin(), x.end(), y.begin(), y.end()).first - x.begin());
  std::span<const ShapedRun> r = a.runs(), q = b.runs();
  for (size_t i = 0; i < std::min(r.size(), q.size()) && r[i].start < n; ++i) {
    if (r[i].font != q[i].font || r[i].color != q[i].color || r[i].start != q[i].start || r[i].background ||
        q[i].background || r[i].underline || q[i].underline || r[i].strikethrough || q[i].strikethrough) {
      n = std::min(r[i].start, q[i].start);
      break;
    }
    if (r[i].end != q[i].end) n = std::min({n, r[i].end, q[i].end});
  }
  if (n == 0) return 0;
  do --n;
  while (n > 0 && (static_cast<unsigned char>(x[n]) & 0xc0) == 0x80);
  return n;
}

// Where a text primitive changed into another at the same place paints
// differently: from a little left of the first glyph that may differ to
// the end of the longer of the two. None when they aren't two versions
// of one line.
std::optional<QRect> changed_part(const Primitive& before, const Primitive& after) {
  const auto* a = std::get_if<TextPrimitive>(&before);
  const auto* b = std::get_if<TextPrimitive>(&after);
  if (!a || !b || a->origin != b->origin || a->baseline != b->baseline || a->mask != b->mask ||
      a->opacity != b->opacity)
    return std::nullopt;
  size_t n = same_start(a->line, b->line);
  QRectF extent = painted_extent(before) | painted_extent(after);
  // Glyphs may reach left of their boundary (italics, overhangs).
  float left = a->origin.x + std::min(a->line.x_for_index(n), b->line.x_for_index(n)) - a->line.metrics().ascent;
  extent.setLeft(std::max(static_cast<qreal>(left), extent.left()));
  const Bounds& m = a->mask;
  QRectF drawn = extent & QRectF(m.origin.x, m.origin.y, m.size.width, m.size.height);
  if (drawn.isEmpty()) return QRect();
  return drawn.toAlignedRect().adjusted(-1, -1, 1, 1);
}

}  // namespace

QRect painted_area(const Primitive& primitive) {
  const Bounds& mask = std::visit([](const auto& x) -> const Bounds& { return x.mask; }, primitive);
  QRectF clip(mask.origin.x, mask.origin.y, mask.size.width, mask.size.height);
  QRectF drawn = painted_extent(primitive) & clip;
  if (drawn.isEmpty()) return {};
  return drawn.toAlignedRect().adjusted(-1, -1, 1, 1);
}

QRegion opaque_cover(const Scene& scene) {
  QRegion cover;
  for (const Primitive& p : scene.primitives()) {
    const auto* q = std::get_if<QuadPrimitive>(&p);
    if (!q || q->background.a < 1 || q->radii.top_left > 0 || q->radii.top_right > 0 || q->radii.bottom_right > 0 ||
        q->radii.bottom_left > 0)
      continue;
    if (q->bounds.size.width < kCoverSide || q->bounds.size.height < kCoverSide) continue;
    QRectF clip(q->mask.origin.x, q->mask.origin.y, q->mask.size.width, q->mask.size.height);
    QRectF box(q->bounds.origin.x, q->bounds.origin.y, q->bounds.size.width, q->bounds.size.height);
    // Whole pixels inside the box only: its antialiased edges let the background through.
    QRectF inside = box & clip;
    QRect whole(QPoint(static_cast<int>(std::ceil(inside.left())), static_cast<int>(std::ceil(inside.top()))),
                QPoint(static_cast<int>(std::floor(inside.right())) - 1, static_cast<int>(std::floor(inside.bottom())) - 1));
    if (whole.isValid()) cover += whole;
  }
  return cover;
}

QRegion damage(const std::vector<Primitive>& before, const std::vector<Primitive>& after) {
  std::vector<std::pair<uint64_t, size_t>> old;  // (hash, index), sorted
  old.reserve(before.size());
  for (size_t i = 0; i < before.size(); ++i) old.emplace_back(hash(before[i]), i);
  std::sort(old.begin(), old.end());
  std::vector<bool> kept(before.size(), false);

  std::vector<QRect> rects;
  auto damaged = [&](const Primitive& p) {
    if (QRect r = painted_area(p); !r.isEmpty()) rects.push_back(r);
  };
  // Matches keep the old paint order: a primitive equal to one painted
  // before the last match moved under or over its neighbours.
  std::optional<size_t> last;
  std::vector<size_t> unmatched;  // of `after`, text only
  for (size_t k = 0; k < after.size(); ++k) {
    const Primitive& p = after[k];
    uint64_t h = hash(p);
    std::optional<size_t> match;
    for (auto it = std::lower_bound(old.begin(), old.end(), std::pair<uint64_t, size_t>{h, 0});
         it != old.end() && it->first == h; ++it) {
      size_t i = it->second;
      if (kept[i] || (last && i <= *last) || !same(before[i], p)) continue;
      match = i;
      break;
    }
    if (match) {
      kept[*match] = true;
      last = match;
    } else if (std::holds_alternative<TextPrimitive>(p)) {
      unmatched.push_back(k);
    } else {
      damaged(p);
    }
  }
  // A line whose text grew or changed at its end (typing, a caret position
  // in the status bar) damages only the part from where it changed: its
  // old version at the same place is the one left unmatched there.
  std::vector<size_t> gone;
  for (size_t i = 0; i < before.size(); ++i)
    if (!kept[i]) gone.push_back(i);
  bool pair = unmatched.size() <= kMostRects;  // past it the region is one rectangle anyway
  for (size_t k : unmatched) {
    std::optional<QRect> part;
    for (size_t& i : gone) {
      if (!pair) break;
      if (i == before.size()) continue;  // paired already
      if ((part = changed_part(before[i], after[k]))) {
        i = before.size();
        break;
      }
    }
    if (!part) damaged(after[k]);
    else if (!part->isEmpty()) rects.push_back(*part);
  }
  for (size_t i : gone)
    if (i != before.size()) damaged(before[i]);

  if (rects.size() > kMostRects) {
    QRect bounding;
    for (const QRect& r : rects) bounding |= r;
    return QRegion(bounding);
  }
  QRegion region;
  for (const QRect& r : rects) region += r;
  return region;
}

}  // namespace velto::ui::qt
