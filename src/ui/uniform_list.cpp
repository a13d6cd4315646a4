/*
 * Draws a virtualised list of equal-height rows. request_layout lays out row 0 to learn the row
 * height and reports the full content height. prepaint computes the padded content box, applies
 * any pending scroll_to_item request and clamps the offset. It then builds and positions only the
 * visible rows. paint draws those rows inside the content mask and registers a wheel handler that
 * scrolls through the handle's shared state. The calls must run in that order, since each step
 * uses what the previous one stored.
 */
#include "ui/uniform_list.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "ui/div.h"

namespace velto::ui {

LayoutId UniformList::request_layout(ElementContext& cx) {
  auto state = handle_.state();
  state->item_count = count_;
  if (count_ > 0) {
    // Row 0 is laid out with the window width and unbounded height, so its natural height becomes
    // the row height.
    std::vector<AnyElement> first = render_(0, 1, cx.window(), cx.app());
    if (!first.empty()) {
      LayoutId id = first[0].request_layout(cx);
      cx.compute_layout(id, {cx.window_size().width, std::numeric_limits<float>::infinity()});
      // If no row comes back, the height from the last frame stays.
      state->item_height = cx.layout_bounds(id).size.height;
    }
  }
  float content = state->item_height * static_cast<float>(count_);
  // The measure ignores the offered sizes and reports only the content height.
  return cx.request_measured_layout(style_, [content](std::optional<float>, std::optional<float>, float, float) {
    return Size{0, content};
  });
}

void UniformList::prepaint(const Bounds& bounds, ElementContext& cx) {
  cx.with_element_id(id_, [&] {
    auto state = handle_.state();
    // All four paddings resolve against the width.
    float pl = style_.padding.left.resolve(bounds.size.width).value_or(0);
    float pr = style_.padding.right.resolve(bounds.size.width).value_or(0);
    float pt = style_.padding.top.resolve(bounds.size.width).value_or(0);
    float pb = style_.padding.bottom.resolve(bounds.size.width).value_or(0);
    content_ = {{bounds.origin.x + pl, bounds.origin.y + pt},
                {std::max(0.0f, bounds.size.width - pl - pr), std::max(0.0f, bounds.size.height - pt - pb)}};
    hitbox_ = cx.insert_hitbox(bounds);
    const float h = state->item_height;
    const float viewport = content_.size.height;
    state->viewport_height = viewport;
    const float total = h * static_cast<float>(count_);
    // A request made while the row height is still 0 is dropped by the reset below.
    if (state->pending && h > 0) {
      auto [index, strategy] = *state->pending;
      index = std::min(index, count_ > 0 ? count_ - 1 : 0);
      float top = h * static_cast<float>(index), bottom_edge = top + h;
      // Visible means the whole row is inside the viewport.
      bool visible = top >= state->offset && bottom_edge <= state->offset + viewport;
      if (!visible) {
        switch (strategy) {
          case ScrollStrategy::Top:
            state->offset = top;
            break;
          case ScrollStrategy::Center:
            // With h 20 and viewport 100, row 10 (top 200) gives offset 160, which places the row
            // 40 to 60 into the view.
            state->offset = top - (viewport - h) / 2;
            break;
          case ScrollStrategy::Bottom:
            state->offset = bottom_edge - viewport;
            break;
        }
      }
    }
    state->pending.reset();
    // The offset is kept within [0, total - viewport]: a total of 1000 with viewport 100 allows at
    // most 900.
    state->offset = std::clamp(state->offset, 0.0f, std::max(0.0f, total - viewport));

    items_.clear();
    state->first_visible = state->end_visible = 0;
    if (h <= 0 || count_ == 0) return;
    // With offset 45, h 20 and viewport 100, first is 2 and end is ceil(7.25) = 8, so rows 2 to 7
    // are built.
    size_t first = static_cast<size_t>(std::floor(state->offset / h));
    size_t end = std::min(count_, static_cast<size_t>(std::ceil((state->offset + viewport) / h)));
    first = std::min(first, end);
    state->first_visible = first;
    state->end_visible = end;
    items_ = render_(first, end, cx.window(), cx.app());
    cx.with_content_mask(content_, [&] {
      for (size_t k = 0; k < items_.size(); ++k) {
        LayoutId id = items_[k].request_layout(cx);
        // Each row is laid out at the content width and exactly the row height.
        cx.compute_layout(id, {content_.size.width, h});
        // The row's top is offset by the scroll position; the next line turns this into a shift
        // from the current element offset.
        Point at{content_.origin.x, content_.origin.y + h * static_cast<float>(first + k) - state->offset};
        cx.with_element_offset(at - cx.element_offset(), [&] { items_[k].prepaint(cx); });
      }
    });
  });
}

void UniformList::paint(const Bounds& bounds, ElementContext& cx) {
  cx.with_element_id(id_, [&] {
    cx.record_bounds(id_, bounds);
    cx.with_content_mask(content_, [&] {
      for (AnyElement& item : items_) item.paint(cx);
    });
    if (!hitbox_) return;
    // The frame is captured so hover can be checked when the event arrives.
    const Frame* frame = &cx.frame();
    HitboxId hb = *hitbox_;
    auto state = handle_.state();
    cx.on_mouse_event<ScrollWheelEvent>([frame, hb, state](const ScrollWheelEvent& e, DispatchPhase phase, Window& w,
                                                           App&) {
      if (phase != DispatchPhase::Bubble || !frame->is_hovered(hb)) return;
      // The bounds come from the shared state because the handler runs after this frame.
      float total = state->item_height * static_cast<float>(state->item_count);
      float next = std::clamp(state->offset - e.delta.pixels(kScrollLineHeight).y, 0.0f,
                              std::max(0.0f, total - state->viewport_height));
      // At an edge nothing changes, so the event keeps propagating to outer scrollers.
      if (next == state->offset) return;
      state->offset = next;
      w.refresh();
      w.stop_propagation();
    });
  });
}

}  // namespace velto::ui
