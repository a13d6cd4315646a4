/*
 * Computes box hit tests and overlaps, unpacks hex colours, resolves line heights and applies
 * text-style refinements.
 */
#include "ui/style.h"

#include <algorithm>

namespace velto::ui {

bool contains(const Bounds& b, Point p) {
  // Half-open: left and top edges are inside, right and bottom edges are not.
  return p.x >= b.origin.x && p.x < right(b) && p.y >= b.origin.y && p.y < bottom(b);
}

Bounds intersect(const Bounds& a, const Bounds& b) {
  float x0 = std::max(a.origin.x, b.origin.x);
  float y0 = std::max(a.origin.y, b.origin.y);
  float x1 = std::min(right(a), right(b));
  float y1 = std::min(bottom(a), bottom(b));
  // Boxes that only touch or miss yield a zero-size box.
  if (x1 <= x0 || y1 <= y0) return {{x0, y0}, {0, 0}};
  return {{x0, y0}, {x1 - x0, y1 - y0}};
}

Color rgb(uint32_t hex) {
  return {((hex >> 16) & 0xff) / 255.0f, ((hex >> 8) & 0xff) / 255.0f, (hex & 0xff) / 255.0f, 1.0f};
}

Color rgba(uint32_t hex) {
  return {((hex >> 24) & 0xff) / 255.0f, ((hex >> 16) & 0xff) / 255.0f, ((hex >> 8) & 0xff) / 255.0f,
          (hex & 0xff) / 255.0f};
}

float TextStyle::line_height_px() const {
  // Percent stores a fraction: relative(1.25) at size 16 gives 20 px; auto also gives 1.25 times
  // the size.
  if (line_height.kind == Length::Kind::Percent) return size * line_height.value;
  if (line_height.kind == Length::Kind::Px) return line_height.value;
  return size * 1.25f;
}

void TextStyleRefinement::apply_to(TextStyle& s) const {
  // Only set fields overwrite; unset ones keep inherited values.
  if (family) s.family = *family;
  if (size) s.size = *size;
  if (weight) s.weight = *weight;
  if (style) s.style = *style;
  if (color) s.color = *color;
  if (line_height) s.line_height = *line_height;
  if (white_space) s.white_space = *white_space;
  if (ellipsis) s.ellipsis = *ellipsis;
  if (line_clamp) s.line_clamp = *line_clamp;
}

}  // namespace velto::ui
