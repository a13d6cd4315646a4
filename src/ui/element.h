// Elements: what a view's render returns each frame. The window builds a
// fresh tree from its root view, then runs three passes over it:
// `request_layout` (each element adds its layout node, children first),
// `prepaint` (bounds are known: hitboxes, scroll offsets, deferred drawing;
// may update entities) and `paint` (primitives into the scene, listeners,
// the dispatch path, the focused element's input handler).
//
// `ElementContext` is what the passes get: the app and window, the layout
// engine, the inherited text style, element ids and their state kept
// across frames, offsets, content masks and the frame being built.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <vector>

#include "ui/app.h"
#include "ui/input.h"
#include "ui/layout.h"
#include "ui/scene.h"
#include "ui/style.h"
#include "ui/text_system.h"
#include "ui/window.h"

namespace velto::ui {

class ElementContext;

// An element's id among its siblings: a name or a number. Ids along the
// path from the root make the element's global id, which keys the state
// kept across frames (scroll offsets, animations, cached views).
class ElementId {
 public:
  ElementId(const char* name) : ElementId(std::string_view(name)) {}
  ElementId(std::string_view name);
  ElementId(const std::string& name) : ElementId(std::string_view(name)) {}
  template <typename N>
    requires std::is_integral_v<N>
  ElementId(N number) : hash_(mix(static_cast<uint64_t>(number) + 0x9e3779b97f4a7c15ull)), number_(static_cast<int64_t>(number)) {}
  static ElementId entity(EntityId id) { return ElementId(std::string_view("\x01view")).with(id); }
  // Found by `name` (as in `bounds_of`) but known by `identity` alone: an
  // element standing for a thing that can move among its siblings (a tab
  // for its editor) keeps its state and its tooltip with that thing, never
  // with whatever takes its place.
  static ElementId named(std::string_view name, uint64_t identity) {
    ElementId e(name);
    e.hash_ = ElementId(std::string_view("\x01named")).with(identity).hash_;
    return e;
  }

  uint64_t hash() const { return hash_; }
  // The id as text: its name, or its number in decimal.
  std::string to_string() const;

 private:
  ElementId with(uint64_t n) const {
    ElementId e = *this;
    e.hash_ = mix(hash_ ^ n);
    return e;
  }
  static uint64_t mix(uint64_t x);
  uint64_t hash_ = 0;
  std::string name_;
  int64_t number_ = 0;
};

using GlobalElementId = uint64_t;
using HitboxId = uint32_t;

class Element {
 public:
  virtual ~Element() = default;
  virtual LayoutId request_layout(ElementContext& cx) = 0;
  virtual void prepaint(const Bounds& /*bounds*/, ElementContext& /*cx*/) {}
  virtual void paint(const Bounds& /*bounds*/, ElementContext& /*cx*/) {}
};

class AnyElement;

// A type whose entities are views: `render(Window&, Context<V>&)` returns
// the element tree of one frame.
template <typename V>
concept Render = requires(V& v, Window& w, Context<V>& cx) {
  { v.render(w, cx) } -> std::convertible_to<AnyElement>;
};

// An element of any type, and the slot the passes keep for it.
class AnyElement {
 public:
  AnyElement() = default;
  template <typename E>
    requires(std::derived_from<std::decay_t<E>, Element> && !std::is_lvalue_reference_v<E>)
  AnyElement(E&& element) : element_(std::make_unique<std::decay_t<E>>(std::forward<E>(element))) {}
  explicit AnyElement(std::unique_ptr<Element> element) : element_(std::move(element)) {}
  AnyElement(std::string text);
  AnyElement(const char* text) : AnyElement(std::string(text)) {}
  AnyElement(std::string_view text) : AnyElement(std::string(text)) {}
  template <Render V>
  AnyElement(const Entity<V>& view);

  bool empty() const { return !element_; }
  Element* get() const { return element_.get(); }

  LayoutId request_layout(ElementContext& cx);
  // Bounds from the layout of the last request, moved by the current offset.
  void prepaint(ElementContext& cx);
  void paint(ElementContext& cx);
  LayoutId layout_id() const { return layout_; }
  const Bounds& bounds() const { return bounds_; }

 private:
  std::unique_ptr<Element> element_;
  LayoutId layout_ = 0;
  Bounds bounds_;
};

enum class DispatchPhase { Capture, Bubble };

struct Hitbox {
  Bounds bounds;
  bool occlude = false;
};

// What one frame painted and registered, kept until the next frame.
struct Frame {
  using InputFn = std::function<void(const PlatformInput&, DispatchPhase, Window&, App&)>;
  struct MouseListener {
    size_t kind = 0;  // index into PlatformInput::event's alternatives
    InputFn fn;
  };
  struct Click {
    GlobalElementId id = 0;
    HitboxId hitbox = 0;
    std::function<void(const ClickEvent&, Window&, App&)> fn;
  };
  struct Drop {
    HitboxId hitbox = 0;
    std::function<void(const std::vector<std::filesystem::path>&, Window&, App&)> fn;
  };
  struct Tooltip {
    GlobalElementId id = 0;
    HitboxId hitbox = 0;
    std::function<AnyElement(Window&, App&)> build;
  };

  Scene scene;
  std::vector<Hitbox> hitboxes;
  std::vector<char> hovered;  // per hitbox, at the pointer position
  std::vector<MouseListener> mouse_listeners;
  std::vector<std::pair<HitboxId, CursorStyle>> cursors;
  std::vector<std::pair<HitboxId, FocusHandle>> focusables;
  std::vector<Click> clicks;
  std::vector<Drop> drops;
  std::vector<Tooltip> tooltips;
  std::vector<std::pair<std::string, Bounds>> named_bounds;  // elements with ids, in paint order
  std::vector<EntityId> views;
  std::vector<HitboxId> hover_watch;  // hitboxes whose hovering changes what is painted
  bool wants_animation_frame = false;

  void clear();
  bool is_hovered(HitboxId id) const { return id < hovered.size() && hovered[id]; }
  // Marks the hitboxes under `p`: topmost first, down to and including the
  // first one that occludes.
  void hit_test(Point p);
  // The bounds of the last painted element with this id, for tests.
  std::optional<Bounds> bounds_of(std::string_view id) const;
};

// State that elements keep across frames by global id and type; an entry
// not asked for during a frame is dropped at its end.
class ElementStates {
 public:
  template <typename T>
  std::shared_ptr<T> get(GlobalElementId id) {
    uint64_t key = id ^ (reinterpret_cast<uintptr_t>(type_key<T>()) * 0x9e3779b97f4a7c15ull);
    auto it = next_.find(key);
    if (it != next_.end()) return std::static_pointer_cast<T>(it->second);
    auto old = previous_.find(key);
    std::shared_ptr<void> value = old != previous_.end() ? old->second : std::make_shared<T>();
    next_[key] = value;
    return std::static_pointer_cast<T>(value);
  }
  // Ends a frame: what was not asked for is dropped.
  void end_frame() {
    previous_.swap(next_);
    next_.clear();
  }

 private:
  std::unordered_map<uint64_t, std::shared_ptr<void>> previous_, next_;
};

struct DeferredDraw {
  AnyElement* element = nullptr;
  Point offset;
  int priority = 0;
  size_t order = 0;
  TextStyle text_style;
  GlobalElementId parent_id = 0;
  size_t dispatch_parent = 0;  // the dispatch node it was declared under, known once the tree is painted
};

class ElementContext {
 public:
  ElementContext(App& app, Window& window, TextSystem& text_system, LayoutEngine& layout, ElementStates& states,
                 Frame& frame, Size window_size);

  App& app() { return app_; }
  Window& window() { return window_; }
  TextSystem& text_system() { return text_system_; }
  Instant now() const { return app_.now(); }
  Size window_size() const { return window_size_; }

  // ---- layout
  LayoutId request_layout(const LayoutStyle& style, std::span<const LayoutId> children) {
    return layout_.add_node(style, children);
  }
  LayoutId request_measured_layout(const LayoutStyle& style, MeasureFn measure) {
    return layout_.add_measured(style, std::move(measure));
  }
  // Lays out a separate root (list rows, cached views, overlays) in `available` room.
  void compute_layout(LayoutId root, Size available) { layout_.compute(root, available); }
  // A node's box in window coordinates, moved by the current element offset.
  Bounds layout_bounds(LayoutId id) const { return offset(layout_.bounds(id), offset_); }

  // ---- ids and kept state
  template <typename F>
  decltype(auto) with_element_id(const std::optional<ElementId>& id, F&& f) {
    if (!id) return std::forward<F>(f)();
    GlobalElementId saved = global_id_;
    global_id_ = combine(global_id_, id->hash());
    struct Restore {
      GlobalElementId& slot;
      GlobalElementId value;
      ~Restore() { slot = value; }
    } restore{global_id_, saved};
    return std::forward<F>(f)();
  }
  GlobalElementId global_id() const { return global_id_; }
  template <typename T>
  std::shared_ptr<T> element_state() {
    return states_.get<T>(global_id_);
  }

  // ---- inherited text style
  const TextStyle& text_style() const { return text_styles_.back(); }
  template <typename F>
  decltype(auto) with_text_style(const TextStyleRefinement& refinement, F&& f) {
    if (refinement.empty()) return std::forward<F>(f)();
    TextStyle next = text_styles_.back();
    refinement.apply_to(next);
    text_styles_.push_back(std::move(next));
    struct Pop {
      std::vector<TextStyle>& stack;
      ~Pop() { stack.pop_back(); }
    } pop{text_styles_};
    return std::forward<F>(f)();
  }

  // ---- offsets, masks and opacity
  Point element_offset() const { return offset_; }
  template <typename F>
  decltype(auto) with_element_offset(Point by, F&& f) {
    Point saved = offset_;
    offset_ = offset_ + by;
    struct Restore {
      Point& slot;
      Point value;
      ~Restore() { slot = value; }
    } restore{offset_, saved};
    return std::forward<F>(f)();
  }
  const Bounds& content_mask() const { return mask_; }
  // Clips everything painted inside to `bounds`, within the current mask.
  template <typename F>
  decltype(auto) with_content_mask(const Bounds& bounds, F&& f) {
    Bounds saved = mask_;
    mask_ = intersect(mask_, bounds);
    struct Restore {
      Bounds& slot;
      Bounds value;
      ~Restore() { slot = value; }
    } restore{mask_, saved};
    return std::forward<F>(f)();
  }
  float opacity() const { return opacity_; }
  template <typename F>
  decltype(auto) with_opacity(float factor, F&& f) {
    float saved = opacity_;
    opacity_ *= factor;
    struct Restore {
      float& slot;
      float value;
      ~Restore() { slot = value; }
    } restore{opacity_, saved};
    return std::forward<F>(f)();
  }

  // ---- prepaint
  // Hover groups: elements name a group; descendants style themselves
  // while the group's hitbox is hovered.
  void push_group(const std::string& name, HitboxId hitbox) { groups_.emplace_back(name, hitbox); }
  void pop_group() { groups_.pop_back(); }
  std::optional<HitboxId> group_hitbox(std::string_view name) const {
    for (size_t i = groups_.size(); i-- > 0;)
      if (groups_[i].first == name) return groups_[i].second;
    return std::nullopt;
  }
  // A hit-test region (clipped by the content mask); later ones lie above.
  HitboxId insert_hitbox(const Bounds& bounds, bool occlude = false);
  // Draws `element` after the main tree, above it, by ascending priority.
  void defer_draw(AnyElement& element, int priority);
  // Painting reached the place of a deferred `element` in its tree: the
  // dispatch node being built there becomes its overlay's parent.
  void place_deferred(const AnyElement& element);
  void request_animation_frame() { frame_.wants_animation_frame = true; }

  // ---- paint
  bool is_hovered(HitboxId id) const { return frame_.is_hovered(id); }
  void paint_quad(const Bounds& bounds, std::optional<Color> background, const Corners& radii = {},
                  const Edges<float>& border_widths = {}, Color border_color = {});
  void paint_shadows(const Bounds& bounds, const Corners& radii, std::span<const BoxShadow> shadows);
  void paint_line(const ShapedLine& line, Point origin, float line_height);
  void paint_underline(Point origin, float width, float thickness, Color color, bool wavy);
  void set_cursor_style(CursorStyle style, HitboxId hitbox) { frame_.cursors.emplace_back(hitbox, style); }
  // Repaints the window when the pointer enters or leaves this hitbox.
  void watch_hover(HitboxId hitbox) { frame_.hover_watch.push_back(hitbox); }
  // fn(const E&, DispatchPhase, Window&, App&) for every event of type E.
  template <typename E, typename F>
  void on_mouse_event(F fn) {
    constexpr size_t kind = variant_index<E>();
    frame_.mouse_listeners.push_back({kind, [fn = std::move(fn)](const PlatformInput& in, DispatchPhase phase,
                                                                   Window& w, App& app) mutable {
                                        fn(std::get<E>(in.event), phase, w, app);
                                      }});
  }
  void register_focusable(HitboxId hitbox, const FocusHandle& handle) { frame_.focusables.emplace_back(hitbox, handle); }
  // A press and a release of the primary button on the same element; an
  // element without an id is told apart from its siblings by its place in
  // the frame.
  void on_click(HitboxId hitbox, std::function<void(const ClickEvent&, Window&, App&)> fn, bool has_id = true) {
    GlobalElementId id = has_id ? global_id_ : combine(global_id_, 0x5bd1e995ull + hitbox);
    frame_.clicks.push_back({id, hitbox, std::move(fn)});
  }
  void on_drop(HitboxId hitbox, std::function<void(const std::vector<std::filesystem::path>&, Window&, App&)> fn) {
    frame_.drops.push_back({hitbox, std::move(fn)});
  }
  void set_tooltip(HitboxId hitbox, std::function<AnyElement(Window&, App&)> build) {
    frame_.tooltips.push_back({global_id_, hitbox, std::move(build)});
  }
  void record_bounds(const ElementId& id, const Bounds& bounds) { frame_.named_bounds.emplace_back(id.to_string(), bounds); }
  void record_view(EntityId id) { frame_.views.push_back(id); }
  // Registers the focused element's text input for this frame; ignored
  // unless `focus` is the window's focused handle.
  void handle_input(const FocusHandle& focus, std::shared_ptr<InputHandler> handler);

  // True while the window's root view paints its own element (not its
  // descendants): that element marks its dispatch node as the view root.
  bool painting_view_root() const { return painting_view_root_; }

  // ---- for the frame driver and the element slots
  std::vector<DeferredDraw>& deferred() { return deferred_; }
  Frame& frame() { return frame_; }
  void reset_for_deferred(const DeferredDraw& d);
  // The window's root view; when it paints, the element it rendered is the view root.
  void set_root_view(EntityId id) { root_view_ = id; }
  void view_painting(EntityId id) { view_root_next_ = id == root_view_; }
  // Called as each element's paint starts and ends.
  bool begin_element_paint() {
    bool saved = painting_view_root_;
    painting_view_root_ = std::exchange(view_root_next_, false);
    return saved;
  }
  void end_element_paint(bool saved) { painting_view_root_ = saved; }

 private:
  template <typename E, size_t I = 0>
  static constexpr size_t variant_index() {
    using V = decltype(PlatformInput::event);
    if constexpr (std::is_same_v<std::variant_alternative_t<I, V>, E>) return I;
    else return variant_index<E, I + 1>();
  }
  static GlobalElementId combine(GlobalElementId parent, uint64_t id) {
    return (parent ^ id) * 0x100000001b3ull + (parent << 6) + (parent >> 2);
  }

  App& app_;
  Window& window_;
  TextSystem& text_system_;
  LayoutEngine& layout_;
  ElementStates& states_;
  Frame& frame_;
  Size window_size_;
  GlobalElementId global_id_ = 0;
  std::vector<TextStyle> text_styles_;
  Point offset_;
  Bounds mask_;
  float opacity_ = 1;
  std::vector<DeferredDraw> deferred_;
  std::vector<std::pair<std::string, HitboxId>> groups_;
  EntityId root_view_ = 0;
  bool view_root_next_ = false;
  bool painting_view_root_ = false;
};

// ---- views as elements

template <Render V>
class ViewElement final : public Element {
 public:
  explicit ViewElement(Entity<V> entity) : entity_(std::move(entity)) {}

  LayoutId request_layout(ElementContext& cx) override {
    cx.record_view(entity_.id());
    element_ = entity_.update(cx.app(), [&](V& v, Context<V>& c) -> AnyElement { return v.render(cx.window(), c); });
    return cx.with_element_id(ElementId::entity(entity_.id()), [&] { return element_.request_layout(cx); });
  }
  void prepaint(const Bounds&, ElementContext& cx) override {
    cx.with_element_id(ElementId::entity(entity_.id()), [&] { element_.prepaint(cx); });
  }
  void paint(const Bounds&, ElementContext& cx) override {
    cx.with_element_id(ElementId::entity(entity_.id()), [&] {
      cx.view_painting(entity_.id());
      element_.paint(cx);
    });
  }

 private:
  Entity<V> entity_;
  AnyElement element_;
};

template <Render V>
AnyElement::AnyElement(const Entity<V>& view) : element_(std::make_unique<ViewElement<V>>(view)) {}

// A view that re-renders only when it notified or its box changed size;
// otherwise its last element tree is laid out and painted again. Its box
// takes `style`, independent of its content.
namespace detail {
struct CachedViewState {
  std::shared_ptr<AnyElement> element;
  std::shared_ptr<bool> dirty = std::make_shared<bool>(true);
  Subscription observation;
  Size size{-1, -1};
  uint64_t globals_version = 0;
  size_t renders = 0;
};
}  // namespace detail

template <Render V>
class CachedViewElement final : public Element {
 public:
  CachedViewElement(Entity<V> entity, LayoutStyle style) : entity_(std::move(entity)), style_(std::move(style)) {}

  LayoutId request_layout(ElementContext& cx) override { return cx.request_layout(style_, {}); }
  void prepaint(const Bounds& bounds, ElementContext& cx) override {
    cx.record_view(entity_.id());
    cx.with_element_id(ElementId::entity(entity_.id()), [&] {
      state_ = cx.element_state<detail::CachedViewState>();
      uint64_t globals = cx.app().globals_version();
      if (!state_->element || *state_->dirty || !(state_->size == bounds.size) ||
          state_->globals_version != globals) {
        if (!state_->element) {
          std::weak_ptr<bool> flag = state_->dirty;
          state_->observation = cx.app().observe(entity_, [flag](const Entity<V>&, App&) {
            if (auto f = flag.lock()) *f = true;
          });
        }
        state_->element = std::make_shared<AnyElement>(
            entity_.update(cx.app(), [&](V& v, Context<V>& c) -> AnyElement { return v.render(cx.window(), c); }));
        *state_->dirty = false;
        state_->size = bounds.size;
        state_->globals_version = globals;
        ++state_->renders;
      }
      LayoutId root = state_->element->request_layout(cx);
      cx.compute_layout(root, bounds.size);
      cx.with_element_offset(bounds.origin - cx.element_offset(), [&] { state_->element->prepaint(cx); });
    });
  }
  void paint(const Bounds&, ElementContext& cx) override {
    cx.with_element_id(ElementId::entity(entity_.id()), [&] { state_->element->paint(cx); });
  }

 private:
  Entity<V> entity_;
  LayoutStyle style_;
  std::shared_ptr<detail::CachedViewState> state_;
};

template <Render V>
AnyElement cached(const Entity<V>& view, LayoutStyle style) {
  return AnyElement(std::make_unique<CachedViewElement<V>>(view, std::move(style)));
}

// ---- custom elements from closures

// A leaf with the given style whose prepaint returns a state that its
// paint receives: prepaint(Bounds, ElementContext&) -> S,
// paint(Bounds, S&, ElementContext&).
template <typename Prepaint, typename Paint>
class Canvas final : public Element {
 public:
  using State = std::invoke_result_t<Prepaint&, const Bounds&, ElementContext&>;
  Canvas(LayoutStyle style, Prepaint prepaint, Paint paint)
      : style_(std::move(style)), prepaint_(std::move(prepaint)), paint_(std::move(paint)) {}
  LayoutId request_layout(ElementContext& cx) override { return cx.request_layout(style_, {}); }
  void prepaint(const Bounds& bounds, ElementContext& cx) override { state_.emplace(prepaint_(bounds, cx)); }
  void paint(const Bounds& bounds, ElementContext& cx) override {
    if (state_) paint_(bounds, *state_, cx);
  }

 private:
  LayoutStyle style_;
  Prepaint prepaint_;
  Paint paint_;
  std::optional<State> state_;
};

template <typename Prepaint, typename Paint>
Canvas<Prepaint, Paint> canvas(LayoutStyle style, Prepaint prepaint, Paint paint) {
  return Canvas<Prepaint, Paint>(std::move(style), std::move(prepaint), std::move(paint));
}

}  // namespace velto::ui
