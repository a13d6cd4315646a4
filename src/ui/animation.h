// Keyed animations: an element wrapped with an animation is rebuilt each
// frame by an animator from the eased progress (0 to 1). Progress counts
// from the frame the key first appeared (the start is kept by key while
// the element keeps being drawn); a running animation asks for frames
// until it ends, a repeating one for as long as it is drawn.
#pragma once

#include <cmath>
#include <functional>
#include <optional>

#include "ui/element.h"

namespace velto::ui {

struct Animation {
  Duration duration{};
  bool repeat = false;
  std::function<float(float)> easing;  // none: linear

  explicit Animation(Duration d) : duration(d) {}
  Animation&& repeating() {
    repeat = true;
    return std::move(*this);
  }
  Animation&& with_easing(std::function<float(float)> f) {
    easing = std::move(f);
    return std::move(*this);
  }
  // Eased progress after `elapsed`, and whether the animation is over.
  std::pair<float, bool> progress(Duration elapsed) const;
};

namespace detail {
struct AnimationState {
  std::optional<Instant> start;
};
}  // namespace detail

template <typename E, typename F>  // F: E(E, float)
class AnimationElement final : public Element {
 public:
  AnimationElement(E element, ElementId key, Animation animation, F animator)
      : element_(std::move(element)), key_(std::move(key)), animation_(std::move(animation)),
        animator_(std::move(animator)) {}

  LayoutId request_layout(ElementContext& cx) override {
    return cx.with_element_id(key_, [&] {
      auto state = cx.element_state<detail::AnimationState>();
      if (!state->start) state->start = cx.now();
      auto [t, done] = animation_.progress(cx.now() - *state->start);
      if (!done) cx.request_animation_frame();
      if (element_) built_ = AnyElement(animator_(std::move(*element_), t));
      element_.reset();
      return built_.request_layout(cx);
    });
  }
  void prepaint(const Bounds&, ElementContext& cx) override {
    cx.with_element_id(key_, [&] { built_.prepaint(cx); });
  }
  void paint(const Bounds&, ElementContext& cx) override {
    cx.with_element_id(key_, [&] { built_.paint(cx); });
  }

 private:
  std::optional<E> element_;
  ElementId key_;
  Animation animation_;
  F animator_;
  AnyElement built_;
};

template <typename E, typename F>
AnimationElement<E, F> with_animation(E element, ElementId key, Animation animation, F animator) {
  return AnimationElement<E, F>(std::move(element), std::move(key), std::move(animation), std::move(animator));
}

}  // namespace velto::ui
