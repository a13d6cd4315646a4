/*
 * Places overlay children relative to a window point. request_layout lays the children out as an
 * absolutely positioned column that does not stretch them; prepaint uses place to find where that
 * box goes in the window and shifts the children's prepaint by the difference from the laid-out
 * origin, and paint paints the children. place either clamps the box into the window or, per axis,
 * mirrors the anchor corner when the mirrored placement fits.
 */
#include "ui/overlay.h"

namespace velto::ui {

namespace {

// A right or bottom anchor means the point is the box's right or bottom edge, so the origin moves
// back by the size.
Point origin_for(Point at, bool from_right, bool from_bottom, Size size) {
  return {from_right ? at.x - size.width : at.x, from_bottom ? at.y - size.height : at.y};
}

// The span must start at or after 0 and end within the limit.
bool fits(float start, float length, float limit) { return start >= 0 && start + length <= limit; }

}  // namespace

Point Anchored::place(Point at, Corner corner, Size size, Size window, FitMode fit) {
  bool from_right = corner == Corner::TopRight || corner == Corner::BottomRight;
  bool from_bottom = corner == Corner::BottomLeft || corner == Corner::BottomRight;
  Point o = origin_for(at, from_right, from_bottom, size);
  if (fit == FitMode::SnapToWindow) {
    // The upper bound is applied first, so a box larger than the window keeps its top-left corner
    // at 0; width 300 at x 600 in an 800-wide window moves to 500.
    o.x = std::max(0.0f, std::min(o.x, window.width - size.width));
    o.y = std::max(0.0f, std::min(o.y, window.height - size.height));
    return o;
  }
  // Each axis mirrors independently and only when the mirrored placement fits; otherwise the
  // original, overflowing origin stays. At x 700 with a top-left anchor, width 200 in 800, the
  // mirror at 500 fits and is used.
  if (!fits(o.x, size.width, window.width)) {
    Point m = origin_for(at, !from_right, from_bottom, size);
    if (fits(m.x, size.width, window.width)) o.x = m.x;
  }
  if (!fits(o.y, size.height, window.height)) {
    Point m = origin_for(at, from_right, !from_bottom, size);
    if (fits(m.y, size.height, window.height)) o.y = m.y;
  }
  return o;
}

LayoutId Anchored::request_layout(ElementContext& cx) {
  std::vector<LayoutId> ids;
  ids.reserve(children_.size());
  for (AnyElement& c : children_) ids.push_back(c.request_layout(cx));
  LayoutStyle style;
  style.position = Position::Absolute;
  style.direction = FlexDirection::Column;
  style.align_items = Align::Start;
  return cx.request_layout(style, ids);
}

void Anchored::prepaint(const Bounds& bounds, ElementContext& cx) {
  Point at = position_ ? *position_ : bounds.origin;
  Point o = place(at, anchor_, bounds.size, cx.window_size(), fit_);
  // Children prepaint shifted by the move from the laid-out origin to the placed one.
  cx.with_element_offset(o - bounds.origin, [&] {
    for (AnyElement& c : children_) c.prepaint(cx);
  });
}

void Anchored::paint(const Bounds&, ElementContext& cx) {
  for (AnyElement& c : children_) c.paint(cx);
}

}  // namespace velto::ui
