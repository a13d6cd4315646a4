// Drawing a window's frame and dispatching pointer input into it.
//
// A frame: the root view renders a fresh element tree; it is laid out in
// the window's size, prepainted (deferred overlays after the main tree, by
// priority, then the tooltip), hit-tested at the pointer, and painted into
// a new scene with the listeners, the dispatch path and the input handler
// of the focused element. The previous frame stays alive while an event
// that reached it is still being dispatched.
//
// Pointer dispatch: listeners run in the capture phase from the root down,
// then in the bubble phase from the innermost element up, until one stops
// propagation. A press counts clicks (presses of one button within the
// platform's interval and distance); unless its default was prevented, it
// then focuses the innermost focusable element under the pointer. A
// release of the primary (left) button on the element that saw its press
// is a click; other buttons make no clicks. "On the element" is judged by
// the frame that saw the press, since the press may have moved things;
// the element must still be there (by id) for its current listener to run. Hover is tracked
// on every event; a change that alters what is painted redraws.
#pragma once

#include <memory>
#include <optional>
#include <string_view>
#include <type_traits>
#include <utility>

#include "ui/element.h"

namespace velto::ui {

class WindowFrame {
 public:
  WindowFrame();
  ~WindowFrame();

  // The last painted frame.
  const Frame& frame() const { return *current_; }
  const Scene& scene() const { return current_->scene; }
  std::optional<Bounds> bounds_of(std::string_view id) const { return current_->bounds_of(id); }
  Point mouse_position() const { return mouse_; }
  bool tooltip_shown() const { return tooltip_.shown; }
  // Lets go of what the frame before the last one held (unless an event is
  // still being dispatched into it) and of the last frame's element tree.
  void release_previous();

 private:
  friend void draw_frame(Window& window, App& app, AnyElement root);
  friend bool dispatch_input(Window& window, App& app, const PlatformInput& input);
  friend class FrameDriver;

  struct LastPress {
    Instant time;
    Point position;
    MouseButton button = MouseButton::Left;
    size_t count = 0;
  };
  struct TooltipState {
    GlobalElementId id = 0;
    std::function<AnyElement(Window&, App&)> build;
    Point at;
    bool shown = false;
    uint64_t generation = 0;
  };

  std::shared_ptr<Frame> current_;
  std::shared_ptr<Frame> spare_;
  AnyElement retired_root_;
  LayoutEngine layout_;
  ElementStates states_;
  Point mouse_{-1, -1};
  std::optional<LastPress> last_press_;
  MouseDownEvent press_;
  std::vector<GlobalElementId> pressed_clicks_;
  std::shared_ptr<Frame> press_frame_;  // the frame that saw the primary press
  TooltipState tooltip_;
  std::optional<CursorStyle> cursor_;
  bool animation_pending_ = false;
  std::shared_ptr<int> alive_ = std::make_shared<int>(0);
};

// Draws one frame of `window` from `root`.
void draw_frame(Window& window, App& app, AnyElement root);
// Handles one pointer event of `window`; true when it reached the window's frame.
bool dispatch_input(Window& window, App& app, const PlatformInput& input);

// The root view of a window made from an entity. A view whose render
// returns elements draws each frame of the window from them; one whose
// render returns nothing is called on each frame and draws nothing; an
// entity without render makes an empty window.
template <typename V>
AnyView make_view(const Entity<V>& entity) {
  WeakEntity<V> weak = entity.downgrade();
  if constexpr (Render<V>) {
    return AnyView{entity, [weak](Window& w, App& app) {
                     if (auto e = weak.upgrade()) draw_frame(w, app, AnyElement(*e));
                   }};
  } else if constexpr (requires(V& v, Window& w, Context<V>& cx) { v.render(w, cx); }) {
    // An element result must reach the frame, never be dropped here.
    static_assert(std::is_void_v<decltype(std::declval<V&>().render(std::declval<Window&>(),
                                                                      std::declval<Context<V>&>()))>,
                  "a root view's render returns elements or nothing");
    return AnyView{entity, [weak](Window& w, App& app) {
                     weak.update(app, [&](V& v, Context<V>& cx) { v.render(w, cx); });
                   }};
  } else {
    return AnyView{entity, {}};
  }
}

}  // namespace velto::ui
