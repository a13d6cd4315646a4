// Overlays. `anchored()` places its children with one corner at a window
// point and, in the switching fit mode, mirrors the placement on an axis
// where it would cross the window's edge and the mirrored one fits (or
// snaps into the window in the snapping mode). `deferred()` draws its child
// after the main tree, above it and outside its ancestors' clips; among
// deferred elements a higher priority draws later (on top).
#pragma once

#include <optional>
#include <vector>

#include "ui/element.h"

namespace velto::ui {

enum class Corner { TopLeft, TopRight, BottomLeft, BottomRight };
enum class FitMode { SwitchAnchor, SnapToWindow };

class Anchored final : public Element {
 public:
  // Window coordinates; without one, the element's own place in the layout.
  Anchored&& position(Point p) { position_ = p; return std::move(*this); }
  Anchored&& anchor(Corner c) { anchor_ = c; return std::move(*this); }
  Anchored&& fit_mode(FitMode m) { fit_ = m; return std::move(*this); }
  Anchored&& child(AnyElement e) { children_.push_back(std::move(e)); return std::move(*this); }

  LayoutId request_layout(ElementContext& cx) override;
  void prepaint(const Bounds& bounds, ElementContext& cx) override;
  void paint(const Bounds& bounds, ElementContext& cx) override;

  // Where a box of `size` goes for an anchor point in a window of `window`.
  static Point place(Point anchor_point, Corner corner, Size size, Size window, FitMode fit);

 private:
  std::optional<Point> position_;
  Corner anchor_ = Corner::TopLeft;
  FitMode fit_ = FitMode::SwitchAnchor;
  std::vector<AnyElement> children_;
};

inline Anchored anchored() { return Anchored(); }

class Deferred final : public Element {
 public:
  explicit Deferred(AnyElement child) : child_(std::move(child)) {}
  Deferred&& priority(int p) { priority_ = p; return std::move(*this); }

  LayoutId request_layout(ElementContext& cx) override { return child_.request_layout(cx); }
  void prepaint(const Bounds&, ElementContext& cx) override { cx.defer_draw(child_, priority_); }
  // The child paints later; here it only takes its place in the dispatch tree.
  void paint(const Bounds&, ElementContext& cx) override { cx.place_deferred(child_); }

 private:
  AnyElement child_;
  int priority_ = 0;
};

inline Deferred deferred(AnyElement child) { return Deferred(std::move(child)); }

}  // namespace velto::ui
