/*
 * Holds the builder and the layout, prepaint and paint passes of a generic box element. Builder
 * calls fill style_ and a lazily allocated Interactivity record, each returning the Div as an
 * rvalue so calls chain. request_layout registers children first, then the box itself. prepaint
 * inserts the hitbox, resolves group hovers and scroll state, and sets the child offset and clip.
 * paint draws the box, registers the listeners that use those hitboxes, and opens a dispatch-tree
 * node around the children, so prepaint must run before paint in each frame.
 */
#include "ui/div.h"

#include <algorithm>

namespace velto::ui {

// Every listener and focus setting, allocated only when a builder first needs one, so a plain
// styled Div carries a null pointer and no listener storage.
struct Div::Interactivity {
  std::optional<KeyContext> key_context;
  std::optional<FocusHandle> focus;
  std::vector<std::pair<ActionTypeId, ActionListener>> actions;
  StyleFn hover;
  std::optional<std::string> group;
  std::vector<std::pair<std::string, StyleFn>> group_hovers;
  bool occlude = false;
  struct Down {
    MouseButton button;
    DispatchPhase phase;
    MouseDownFn fn;
  };
  struct Up {
    MouseButton button;
    DispatchPhase phase;
    MouseUpFn fn;
  };
  std::vector<Down> downs;
  std::vector<Up> ups;
  std::vector<MouseMoveFn> moves;
  std::vector<ScrollWheelFn> wheels;
  HoverFn hovered;
  ClickFn click;
  TooltipFn tooltip;
  DropFn drop;
};

// How far content can scroll on each axis, never negative: content 500x300 in a 200x400 viewport
// gives {300, 0}.
Point ScrollState::max_offset() const {
  return {std::max(0.0f, content.width - viewport.width), std::max(0.0f, content.height - viewport.height)};
}

Div::Div() = default;
Div::Div(Div&&) noexcept = default;
// Builders are often reassigned from themselves (`d = std::move(d).child(x)`),
// which a memberwise move would empty.
Div& Div::operator=(Div&& other) noexcept {
  // Without this check, `d = std::move(d)` would move each member into itself and could leave the
  // builder empty.
  if (this == &other) return *this;
  style_ = std::move(other.style_);
  id_ = std::move(other.id_);
  children_ = std::move(other.children_);
  interactivity_ = std::move(other.interactivity_);
  // Copied rather than moved because the source keeps no ownership in it.
  hitbox_ = other.hitbox_;
  group_hover_hits_ = std::move(other.group_hover_hits_);
  scroll_ = std::move(other.scroll_);
  return *this;
}
Div::~Div() = default;

Div::Interactivity& Div::interactivity() {
  // The first interactive builder call creates the record; later calls reuse it, so listeners
  // accumulate across calls.
  if (!interactivity_) interactivity_ = std::make_unique<Interactivity>();
  return *interactivity_;
}

Div&& Div::shadow_lg() {
  // Replaces any shadows set earlier rather than adding to them.
  style_.shadows = {BoxShadow{rgba(0x0000001a), {0, 10}, 15, -3}, BoxShadow{rgba(0x0000001a), {0, 4}, 6, -4}};
  return std::move(*this);
}

Div&& Div::key_context(KeyContext context) {
  interactivity().key_context = std::move(context);
  return std::move(*this);
}

Div&& Div::track_focus(const FocusHandle& handle) {
  interactivity().focus = handle;
  return std::move(*this);
}

void Div::add_action(ActionTypeId type, ActionListener listener) {
  interactivity().actions.emplace_back(type, std::move(listener));
}

Div&& Div::hover(StyleFn f) {
  interactivity().hover = std::move(f);
  return std::move(*this);
}

Div&& Div::group(std::string name) {
  interactivity().group = std::move(name);
  return std::move(*this);
}

Div&& Div::group_hover(std::string group, StyleFn f) {
  interactivity().group_hovers.emplace_back(std::move(group), std::move(f));
  return std::move(*this);
}

Div&& Div::occlude() {
  interactivity().occlude = true;
  return std::move(*this);
}

Div&& Div::on_mouse_down(MouseButton button, MouseDownFn f) {
  interactivity().downs.push_back({button, DispatchPhase::Bubble, std::move(f)});
  return std::move(*this);
}

Div&& Div::on_capture_mouse_down(MouseButton button, MouseDownFn f) {
  interactivity().downs.push_back({button, DispatchPhase::Capture, std::move(f)});
  return std::move(*this);
}

Div&& Div::on_mouse_up(MouseButton button, MouseUpFn f) {
  interactivity().ups.push_back({button, DispatchPhase::Bubble, std::move(f)});
  return std::move(*this);
}

Div&& Div::on_capture_mouse_up(MouseButton button, MouseUpFn f) {
  interactivity().ups.push_back({button, DispatchPhase::Capture, std::move(f)});
  return std::move(*this);
}

Div&& Div::on_mouse_move(MouseMoveFn f) {
  interactivity().moves.push_back(std::move(f));
  return std::move(*this);
}

Div&& Div::on_scroll_wheel(ScrollWheelFn f) {
  interactivity().wheels.push_back(std::move(f));
  return std::move(*this);
}

Div&& Div::on_hover(HoverFn f) {
  interactivity().hovered = std::move(f);
  return std::move(*this);
}

Div&& Div::on_click(ClickFn f) {
  interactivity().click = std::move(f);
  return std::move(*this);
}

Div&& Div::tooltip(TooltipFn build) {
  interactivity().tooltip = std::move(build);
  return std::move(*this);
}

Div&& Div::on_drop(DropFn f) {
  interactivity().drop = std::move(f);
  return std::move(*this);
}

Div&& Div::children(std::vector<AnyElement> elements) {
  for (AnyElement& e : elements) children_.push_back(std::move(e));
  return std::move(*this);
}

// True when something needs hit-testing: a cursor, a scrolling axis, or any interactive setting. A
// missing Interactivity rules out everything except cursor and scroll.
bool Div::needs_hitbox() const {
  if (style_.cursor) return true;
  if (style_.layout.overflow_x == Overflow::Scroll || style_.layout.overflow_y == Overflow::Scroll) return true;
  if (!interactivity_) return false;
  const Interactivity& i = *interactivity_;
  return i.focus || i.hover || i.group || !i.group_hovers.empty() || i.occlude || !i.downs.empty() || !i.ups.empty() ||
         !i.moves.empty() || !i.wheels.empty() || i.hovered || i.click || i.tooltip || i.drop;
}

LayoutId Div::request_layout(ElementContext& cx) {
  return cx.with_element_id(id_, [&] {
    return cx.with_text_style(style_.text, [&] {
      // Up to eight child ids stay in a stack array, avoiding a heap allocation for common small
      // boxes; larger child lists use the vector. Either way `ids` must outlive the
      // cx.request_layout call below, which it does because both buffers live in this lambda.
      LayoutId small[8];
      std::vector<LayoutId> many;
      std::span<const LayoutId> ids;
      if (children_.size() <= 8) {
        for (size_t i = 0; i < children_.size(); ++i) small[i] = children_[i].request_layout(cx);
        ids = std::span<const LayoutId>(small, children_.size());
      } else {
        many.reserve(children_.size());
        for (AnyElement& c : children_) many.push_back(c.request_layout(cx));
        ids = many;
      }
      return cx.request_layout(style_.layout, ids);
    });
  });
}

namespace {
// Shrinks bounds by the border widths, clamping size at zero: width 10 with left 4 and right 8
// borders yields width 0, not -2.
Bounds inner_box(const Bounds& b, const Edges<float>& border) {
  return {{b.origin.x + border.left, b.origin.y + border.top},
          {std::max(0.0f, b.size.width - border.left - border.right),
           std::max(0.0f, b.size.height - border.top - border.bottom)}};
}
}  // namespace

void Div::prepaint(const Bounds& bounds, ElementContext& cx) {
  cx.with_element_id(id_, [&] {
    // The occlude flag is passed only when Interactivity exists, since occlude lives there.
    if (needs_hitbox()) hitbox_ = cx.insert_hitbox(bounds, interactivity_ && interactivity_->occlude);
    // Group hovers are re-resolved every frame; a group name with no hitbox found this frame is
    // simply skipped.
    group_hover_hits_.clear();
    if (interactivity_) {
      for (auto& [name, fn] : interactivity_->group_hovers)
        if (auto hb = cx.group_hitbox(name)) group_hover_hits_.emplace_back(fn, *hb);
    }
    const LayoutStyle& l = style_.layout;
    const bool scrolls = l.overflow_x == Overflow::Scroll || l.overflow_y == Overflow::Scroll;
    const bool clips = l.overflow_x != Overflow::Visible || l.overflow_y != Overflow::Visible;
    Point scroll_by;
    // Scroll state is fetched through element_state and kept in scroll_, so the offset persists
    // across frames; a Div without an id gets no scrolling even if its style asks for it.
    if (scrolls && id_) {
      scroll_ = cx.element_state<ScrollState>();
      Bounds inner = inner_box(bounds, l.border);
      // Content extent is the farthest child right and bottom edge measured from the inner box
      // origin, plus right and bottom padding. Both paddings resolve against the width.
      float max_r = 0, max_b = 0;
      for (AnyElement& c : children_) {
        Bounds cb = cx.layout_bounds(c.layout_id());
        max_r = std::max(max_r, ui::right(cb) - inner.origin.x);
        max_b = std::max(max_b, ui::bottom(cb) - inner.origin.y);
      }
      float pr = l.padding.right.resolve(bounds.size.width).value_or(0);
      float pb = l.padding.bottom.resolve(bounds.size.width).value_or(0);
      scroll_->viewport = inner.size;
      scroll_->content = {max_r + pr, max_b + pb};
      Point mx = scroll_->max_offset();
      // The stored offset is re-clamped because content or viewport may have shrunk: viewport
      // height 200, content 500 gives max 300, so an offset of 350 becomes 300 and children shift
      // by -300. A non-scrolling axis is forced to 0.
      scroll_->offset.x = l.overflow_x == Overflow::Scroll ? std::clamp(scroll_->offset.x, 0.0f, mx.x) : 0;
      scroll_->offset.y = l.overflow_y == Overflow::Scroll ? std::clamp(scroll_->offset.y, 0.0f, mx.y) : 0;
      scroll_by = {-scroll_->offset.x, -scroll_->offset.y};
    }
    auto children = [&] {
      cx.with_text_style(style_.text, [&] {
        cx.with_element_offset(scroll_by, [&] {
          for (AnyElement& c : children_) c.prepaint(cx);
        });
      });
    };
    // The group is pushed only around the children's prepaint, so descendants' group_hover lookups
    // can find this hitbox and elements outside this subtree cannot.
    bool grouped = interactivity_ && interactivity_->group && hitbox_;
    if (grouped) cx.push_group(*interactivity_->group, *hitbox_);
    // Any axis other than Visible clips children to the inner box, including Hidden axes that
    // never scroll.
    if (clips) cx.with_content_mask(inner_box(bounds, l.border), children);
    else children();
    if (grouped) cx.pop_group();
  });
}

void Div::paint_listeners(ElementContext& cx) {
  // Every listener below tests this hitbox, so without one nothing is registered, including
  // scroll.
  if (!hitbox_) return;
  // Listeners keep a pointer to this frame and check hover against it when the event arrives, not
  // at registration.
  const Frame* frame = &cx.frame();
  HitboxId hb = *hitbox_;
  if (scroll_) {
    std::shared_ptr<ScrollState> scroll = scroll_;
    // Layout is copied by value so the handler does not refer back into this Div after painting.
    const LayoutStyle l = style_.layout;
    cx.on_mouse_event<ScrollWheelEvent>([frame, hb, scroll, l](const ScrollWheelEvent& e, DispatchPhase phase,
                                                               Window& w, App&) {
      if (phase != DispatchPhase::Bubble || !frame->is_hovered(hb)) return;
      Point d = e.delta.pixels(kScrollLineHeight);
      Point mx = scroll->max_offset();
      Point next = scroll->offset;
      if (l.overflow_x == Overflow::Scroll) next.x = std::clamp(next.x - d.x, 0.0f, mx.x);
      if (l.overflow_y == Overflow::Scroll) next.y = std::clamp(next.y - d.y, 0.0f, mx.y);
      // When the offset cannot move, for example already at max 300 with a further downward wheel,
      // the handler returns without stopping propagation, so an enclosing scroller can take the
      // event.
      if (next == scroll->offset) return;
      scroll->offset = next;
      w.refresh();
      w.stop_propagation();
    });
  }
  if (!interactivity_) return;
  Interactivity& in = *interactivity_;
  for (auto& d : in.downs) {
    cx.on_mouse_event<MouseDownEvent>([frame, hb, d](const MouseDownEvent& e, DispatchPhase phase, Window& w, App& app) {
      // Each handler fires only in the phase it was registered for (Bubble or Capture) and for its
      // own button.
      if (phase == d.phase && e.button == d.button && frame->is_hovered(hb)) d.fn(e, w, app);
    });
  }
  for (auto& u : in.ups) {
    cx.on_mouse_event<MouseUpEvent>([frame, hb, u](const MouseUpEvent& e, DispatchPhase phase, Window& w, App& app) {
      if (phase == u.phase && e.button == u.button && frame->is_hovered(hb)) u.fn(e, w, app);
    });
  }
  for (auto& m : in.moves) {
    cx.on_mouse_event<MouseMoveEvent>([frame, hb, m](const MouseMoveEvent& e, DispatchPhase phase, Window& w, App& app) {
      if (phase == DispatchPhase::Bubble && frame->is_hovered(hb)) m(e, w, app);
    });
  }
  for (auto& s : in.wheels) {
    cx.on_mouse_event<ScrollWheelEvent>([frame, hb, s](const ScrollWheelEvent& e, DispatchPhase phase, Window& w,
                                                       App& app) {
      if (phase == DispatchPhase::Bubble && frame->is_hovered(hb)) s(e, w, app);
    });
  }
  if (in.hovered) {
    // Hover as this frame was hit-tested; each move or exit compares.
    auto was = std::make_shared<bool>(cx.is_hovered(hb));
    auto compare = [frame, hb, was, fn = in.hovered](DispatchPhase phase, Window& w, App& app) {
      // Runs only in the Capture phase and only on a change: a move that leaves hover unchanged
      // does nothing, while crossing the edge flips the flag and reports the new value.
      if (phase != DispatchPhase::Capture || frame->is_hovered(hb) == *was) return;
      *was = !*was;
      fn(*was, w, app);
    };
    cx.on_mouse_event<MouseMoveEvent>([compare](const MouseMoveEvent&, DispatchPhase phase, Window& w, App& app) {
      compare(phase, w, app);
    });
    cx.on_mouse_event<MouseExitEvent>([compare](const MouseExitEvent&, DispatchPhase phase, Window& w, App& app) {
      compare(phase, w, app);
    });
  }
  if (in.hover) cx.watch_hover(hb);
  for (auto& [fn, group_hb] : group_hover_hits_) cx.watch_hover(group_hb);
  // The third argument is true only when the Div has an id.
  if (in.click) cx.on_click(hb, in.click, id_.has_value());
  if (in.focus) cx.register_focusable(hb, *in.focus);
  if (in.tooltip) cx.set_tooltip(hb, in.tooltip);
  if (in.drop) cx.on_drop(hb, in.drop);
}

void Div::paint(const Bounds& bounds, ElementContext& cx) {
  // Read before with_element_id wraps the rest of the work.
  const bool view_root = cx.painting_view_root();
  cx.with_element_id(id_, [&] {
    if (id_) cx.record_bounds(*id_, bounds);
    const Style* style = &style_;
    Style hovered;
    // Hover styling requires both a hover function and a hitbox from prepaint; group hovers use
    // the group hitboxes gathered there.
    bool hover_now = interactivity_ && interactivity_->hover && hitbox_ && cx.is_hovered(*hitbox_);
    bool group_now = false;
    for (auto& [fn, hb] : group_hover_hits_) group_now = group_now || cx.is_hovered(hb);
    if (hover_now || group_now) {
      // The base style is copied only when some hover is active. Group hover functions run first
      // and this Div's own hover last, so its own changes win where both set the same field.
      hovered = style_;
      for (auto& [fn, hb] : group_hover_hits_)
        if (cx.is_hovered(hb)) fn(hovered);
      if (hover_now) interactivity_->hover(hovered);
      style = &hovered;
    }
    cx.with_opacity(style->opacity, [&] {
      if (!style->shadows.empty()) cx.paint_shadows(bounds, style->radii, style->shadows);
      cx.paint_quad(bounds, style->background, style->radii, style->layout.border, style->border_color);
      if (hitbox_ && style->cursor) cx.set_cursor_style(*style->cursor, *hitbox_);
      paint_listeners(cx);

      // A dispatch node is opened only for key context, focus or actions, with an empty KeyContext
      // when none was set; children paint inside it so their nodes nest under it, and it is popped
      // after they finish.
      bool node = interactivity_ && (interactivity_->key_context || interactivity_->focus || !interactivity_->actions.empty());
      if (node) {
        DispatchTree& tree = cx.window().dispatch_tree();
        tree.push_node(interactivity_->key_context ? *interactivity_->key_context : KeyContext{}, interactivity_->focus);
        if (view_root) tree.mark_view_root();
        for (auto& [type, listener] : interactivity_->actions) tree.add_listener(type, listener);
      }
      const LayoutStyle& l = style_.layout;
      // Clipping follows the base layout style, the same style used for layout and prepaint, while
      // text takes the possibly hovered style.
      bool clips = l.overflow_x != Overflow::Visible || l.overflow_y != Overflow::Visible;
      TextStyleRefinement text = style->text;
      auto children = [&] {
        cx.with_text_style(text, [&] {
          for (AnyElement& c : children_) c.paint(cx);
        });
      };
      if (clips) cx.with_content_mask(inner_box(bounds, l.border), children);
      else children();
      if (node) cx.window().dispatch_tree().pop_node();
    });
  });
}

}  // namespace velto::ui
