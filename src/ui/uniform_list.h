// A virtualised list whose rows all have one height: only the rows in view
// are built each frame. The row height is measured from the first row.
// The scroll position lives in a handle the owning view keeps across
// frames; `scroll_to_item` is applied at the next layout: it does nothing
// when the row is wholly visible, else puts the row at the top, centre or
// bottom of the list.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "ui/element.h"

namespace velto::ui {

enum class ScrollStrategy { Top, Center, Bottom };

class UniformListScrollHandle {
 public:
  struct State {
    float offset = 0;  // pixels scrolled from the top
    std::optional<std::pair<size_t, ScrollStrategy>> pending;
    float item_height = 0;
    float viewport_height = 0;
    size_t item_count = 0;
    size_t first_visible = 0, end_visible = 0;  // rows built in the last frame
  };

  UniformListScrollHandle() : state_(std::make_shared<State>()) {}
  // Copies of a handle share one state, so these work through const handles too.
  void scroll_to_item(size_t index, ScrollStrategy strategy = ScrollStrategy::Top) const {
    state_->pending = std::make_pair(index, strategy);
  }
  float offset() const { return state_->offset; }
  void set_offset(float y) const { state_->offset = y; }
  // Rows [first, end) built in the last frame.
  std::pair<size_t, size_t> visible_range() const { return {state_->first_visible, state_->end_visible}; }
  float item_height() const { return state_->item_height; }
  const std::shared_ptr<State>& state() const { return state_; }

 private:
  std::shared_ptr<State> state_;
};

// render(start, end, Window&, App&) builds rows [start, end).
using RenderItems = std::function<std::vector<AnyElement>(size_t start, size_t end, Window&, App&)>;

class UniformList final : public Element {
 public:
  UniformList(ElementId id, size_t item_count, RenderItems render)
      : id_(std::move(id)), count_(item_count), render_(std::move(render)) {
    style_.overflow_y = Overflow::Scroll;  // a scroller: its content sets no minimum height
  }

  UniformList&& track_scroll(const UniformListScrollHandle& handle) { handle_ = handle; return std::move(*this); }
  UniformList&& style(const std::function<void(LayoutStyle&)>& f) { f(style_); return std::move(*this); }
  UniformList&& w_full() { style_.width = relative(1); return std::move(*this); }
  UniformList&& h(Length l) { style_.height = l; return std::move(*this); }
  UniformList&& size_full() { style_.width = style_.height = relative(1); return std::move(*this); }
  UniformList&& flex_1() { style_.grow = 1; style_.shrink = 1; style_.basis = px(0); return std::move(*this); }
  UniformList&& p_x(Length l) { style_.padding.left = style_.padding.right = l; return std::move(*this); }

  LayoutId request_layout(ElementContext& cx) override;
  void prepaint(const Bounds& bounds, ElementContext& cx) override;
  void paint(const Bounds& bounds, ElementContext& cx) override;

 private:
  ElementId id_;
  size_t count_;
  RenderItems render_;
  LayoutStyle style_;
  UniformListScrollHandle handle_;
  std::vector<AnyElement> items_;
  std::optional<HitboxId> hitbox_;
  Bounds content_;
};

inline UniformList uniform_list(ElementId id, size_t item_count, RenderItems render) {
  return UniformList(std::move(id), item_count, std::move(render));
}

}  // namespace velto::ui
