// `div()`: the box element every view is built from. A builder of a flex
// container's style, its children, and what it does: ids, key contexts,
// focus tracking, action listeners, hover styles and groups, mouse
// listeners in both phases, clicks, tooltips, drop targets, occlusion and
// scrolling (the offset is kept by element id across frames).
//
// Hover styles apply only to what is read while painting: the box's
// background, border, shadows, opacity and cursor, and the colour its texts
// paint in. Layout and the rest of the inherited text style come from the
// base style.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ui/element.h"

namespace velto::ui {

using MouseDownFn = std::function<void(const MouseDownEvent&, Window&, App&)>;
using MouseUpFn = std::function<void(const MouseUpEvent&, Window&, App&)>;
using MouseMoveFn = std::function<void(const MouseMoveEvent&, Window&, App&)>;
using ScrollWheelFn = std::function<void(const ScrollWheelEvent&, Window&, App&)>;
using ClickFn = std::function<void(const ClickEvent&, Window&, App&)>;
using DropFn = std::function<void(const std::vector<std::filesystem::path>&, Window&, App&)>;
using TooltipFn = std::function<AnyElement(Window&, App&)>;
using StyleFn = std::function<void(Style&)>;
using HoverFn = std::function<void(bool hovered, Window&, App&)>;

// Pixels one wheel line scrolls in scroll containers.
inline constexpr float kScrollLineHeight = 20.0f;

struct ScrollState {
  Point offset;        // how far the content is scrolled (positive: content moved up / left)
  Size content;        // the children's extent
  Size viewport;       // the padding box
  Point max_offset() const;
};

class Div final : public Element {
 public:
  Div();
  Div(Div&&) noexcept;
  Div& operator=(Div&&) noexcept;
  ~Div() override;

  // ---- layout
  Div&& flex() { return std::move(*this); }  // every div is a flex container
  Div&& flex_row() { style_.layout.direction = FlexDirection::Row; return std::move(*this); }
  Div&& flex_col() { style_.layout.direction = FlexDirection::Column; return std::move(*this); }
  Div&& flex_wrap() { style_.layout.wrap = FlexWrap::Wrap; return std::move(*this); }
  Div&& flex_grow(float g = 1) { style_.layout.grow = g; return std::move(*this); }
  Div&& flex_shrink(float s = 1) { style_.layout.shrink = s; return std::move(*this); }
  Div&& flex_shrink_0() { style_.layout.shrink = 0; return std::move(*this); }
  Div&& flex_basis(Length b) { style_.layout.basis = b; return std::move(*this); }
  // Grows and shrinks from a zero basis.
  Div&& flex_1() { style_.layout.grow = 1; style_.layout.shrink = 1; style_.layout.basis = px(0); return std::move(*this); }
  Div&& gap(Length g) { style_.layout.gap_x = g; style_.layout.gap_y = g; return std::move(*this); }
  Div&& gap_x(Length g) { style_.layout.gap_x = g; return std::move(*this); }
  Div&& gap_y(Length g) { style_.layout.gap_y = g; return std::move(*this); }
  Div&& items_start() { style_.layout.align_items = Align::Start; return std::move(*this); }
  Div&& items_center() { style_.layout.align_items = Align::Center; return std::move(*this); }
  Div&& items_end() { style_.layout.align_items = Align::End; return std::move(*this); }
  Div&& items_stretch() { style_.layout.align_items = Align::Stretch; return std::move(*this); }
  Div&& self_align(Align a) { style_.layout.align_self = a; return std::move(*this); }
  Div&& justify(Justify j) { style_.layout.justify = j; return std::move(*this); }
  Div&& justify_center() { return justify(Justify::Center); }
  Div&& justify_between() { return justify(Justify::SpaceBetween); }
  Div&& justify_end() { return justify(Justify::End); }
  Div&& w(Length l) { style_.layout.width = l; return std::move(*this); }
  Div&& h(Length l) { style_.layout.height = l; return std::move(*this); }
  Div&& size(Length l) { return w(l).h(l); }
  Div&& w_full() { return w(relative(1)); }
  Div&& h_full() { return h(relative(1)); }
  Div&& size_full() { return w_full().h_full(); }
  Div&& min_w(Length l) { style_.layout.min_width = l; return std::move(*this); }
  Div&& min_h(Length l) { style_.layout.min_height = l; return std::move(*this); }
  Div&& max_w(Length l) { style_.layout.max_width = l; return std::move(*this); }
  Div&& max_h(Length l) { style_.layout.max_height = l; return std::move(*this); }
  Div&& p(Length l) { style_.layout.padding = Edges<Length>::all(l); return std::move(*this); }
  Div&& p_x(Length l) { style_.layout.padding.left = l; style_.layout.padding.right = l; return std::move(*this); }
  Div&& p_y(Length l) { style_.layout.padding.top = l; style_.layout.padding.bottom = l; return std::move(*this); }
  Div&& p_t(Length l) { style_.layout.padding.top = l; return std::move(*this); }
  Div&& p_r(Length l) { style_.layout.padding.right = l; return std::move(*this); }
  Div&& p_b(Length l) { style_.layout.padding.bottom = l; return std::move(*this); }
  Div&& p_l(Length l) { style_.layout.padding.left = l; return std::move(*this); }
  Div&& m(Length l) { style_.layout.margin = Edges<Length>::all(l); return std::move(*this); }
  Div&& m_x(Length l) { style_.layout.margin.left = l; style_.layout.margin.right = l; return std::move(*this); }
  Div&& m_y(Length l) { style_.layout.margin.top = l; style_.layout.margin.bottom = l; return std::move(*this); }
  Div&& m_t(Length l) { style_.layout.margin.top = l; return std::move(*this); }
  Div&& m_r(Length l) { style_.layout.margin.right = l; return std::move(*this); }
  Div&& m_b(Length l) { style_.layout.margin.bottom = l; return std::move(*this); }
  Div&& m_l(Length l) { style_.layout.margin.left = l; return std::move(*this); }
  Div&& relative_position() { style_.layout.position = Position::Relative; return std::move(*this); }
  Div&& absolute() { style_.layout.position = Position::Absolute; return std::move(*this); }
  Div&& inset(Length l) { style_.layout.inset = Edges<Length>::all(l); return std::move(*this); }
  Div&& top(Length l) { style_.layout.inset.top = l; return std::move(*this); }
  Div&& right(Length l) { style_.layout.inset.right = l; return std::move(*this); }
  Div&& bottom(Length l) { style_.layout.inset.bottom = l; return std::move(*this); }
  Div&& left(Length l) { style_.layout.inset.left = l; return std::move(*this); }
  Div&& overflow_hidden() { style_.layout.overflow_x = style_.layout.overflow_y = Overflow::Hidden; return std::move(*this); }
  Div&& overflow_x_hidden() { style_.layout.overflow_x = Overflow::Hidden; return std::move(*this); }
  Div&& overflow_y_hidden() { style_.layout.overflow_y = Overflow::Hidden; return std::move(*this); }
  // Scrolling needs an id: the offset is kept by it.
  Div&& overflow_scroll() { style_.layout.overflow_x = style_.layout.overflow_y = Overflow::Scroll; return std::move(*this); }
  Div&& overflow_x_scroll() { style_.layout.overflow_x = Overflow::Scroll; return std::move(*this); }
  Div&& overflow_y_scroll() { style_.layout.overflow_y = Overflow::Scroll; return std::move(*this); }

  // ---- the box
  Div&& bg(Color c) { style_.background = c; return std::move(*this); }
  Div&& border(float width) { style_.layout.border = Edges<float>::all(width); return std::move(*this); }
  Div&& border_t(float width) { style_.layout.border.top = width; return std::move(*this); }
  Div&& border_r(float width) { style_.layout.border.right = width; return std::move(*this); }
  Div&& border_b(float width) { style_.layout.border.bottom = width; return std::move(*this); }
  Div&& border_l(float width) { style_.layout.border.left = width; return std::move(*this); }
  Div&& border_color(Color c) { style_.border_color = c; return std::move(*this); }
  Div&& rounded(float r) { style_.radii = Corners::all(r); return std::move(*this); }
  Div&& rounded(Corners c) { style_.radii = c; return std::move(*this); }
  Div&& shadow(std::vector<BoxShadow> s) { style_.shadows = std::move(s); return std::move(*this); }
  // The framework's large drop shadow.
  Div&& shadow_lg();
  Div&& opacity(float o) { style_.opacity = o; return std::move(*this); }
  Div&& cursor(CursorStyle c) { style_.cursor = c; return std::move(*this); }
  Div&& cursor_pointer() { return cursor(CursorStyle::PointingHand); }
  Div&& style(std::function<void(Style&)> f) { f(style_); return std::move(*this); }
  Style& style_ref() { return style_; }

  // ---- inherited text style
  Div&& text_color(Color c) { style_.text.color = c; return std::move(*this); }
  Div&& text_size(Length l) { style_.text.size = l.value; return std::move(*this); }
  Div&& font_family(std::string f) { style_.text.family = std::move(f); return std::move(*this); }
  Div&& font_weight(FontWeight w) { style_.text.weight = w; return std::move(*this); }
  Div&& line_height(Length l) { style_.text.line_height = l; return std::move(*this); }
  Div&& whitespace_nowrap() { style_.text.white_space = WhiteSpace::NoWrap; return std::move(*this); }
  Div&& whitespace_normal() { style_.text.white_space = WhiteSpace::Normal; return std::move(*this); }
  Div&& text_ellipsis() { style_.text.ellipsis = true; return std::move(*this); }
  // One line, cut with "…", overflow hidden.
  Div&& truncate() { return whitespace_nowrap().text_ellipsis().overflow_hidden(); }
  Div&& line_clamp(size_t lines) { style_.text.line_clamp = lines; return std::move(*this); }

  // ---- identity and keys
  Div&& id(ElementId id) { id_ = std::move(id); return std::move(*this); }
  Div&& key_context(KeyContext context);
  Div&& key_context(std::string_view name) { return key_context(KeyContext(name)); }
  Div&& track_focus(const FocusHandle& handle);
  // listener(const A&, Window&, App&)
  template <typename A, typename F>
  Div&& on_action(F listener) {
    add_action(action_type_id<A>(), [listener = std::move(listener)](const Action& a, Window& w, App& app) mutable {
      listener(static_cast<const A&>(a), w, app);
    });
    return std::move(*this);
  }

  // ---- pointer
  Div&& hover(StyleFn f);
  Div&& group(std::string name);
  Div&& group_hover(std::string group, StyleFn f);
  // Pointer events and hover do not reach what lies below this element.
  Div&& occlude();
  Div&& on_mouse_down(MouseButton button, MouseDownFn f);
  Div&& on_capture_mouse_down(MouseButton button, MouseDownFn f);
  Div&& on_mouse_up(MouseButton button, MouseUpFn f);
  Div&& on_capture_mouse_up(MouseButton button, MouseUpFn f);
  // Moves anywhere in the window while the pointer is over this element,
  // or, with a button pressed, anywhere.
  Div&& on_mouse_move(MouseMoveFn f);
  Div&& on_scroll_wheel(ScrollWheelFn f);
  // The pointer came over this element (true) or left it (false): moved
  // off it, went under an element that occludes it, or left the window.
  Div&& on_hover(HoverFn f);
  // A press and release of the primary (left) button on this element. An
  // id keeps it the same element when the frame changes between the two.
  // Other buttons never click: their own listeners are on_mouse_down and
  // on_mouse_up with the button (a tab closes on a middle press), so a
  // middle press that removes an element cannot click whatever takes its
  // place.
  Div&& on_click(ClickFn f);
  Div&& tooltip(TooltipFn build);
  Div&& on_drop(DropFn f);

  // ---- children
  Div&& child(AnyElement element) { children_.push_back(std::move(element)); return std::move(*this); }
  Div&& children(std::vector<AnyElement> elements);
  template <typename F>
  Div&& when(bool condition, F f) {  // f(Div&&) -> Div&&
    if (condition) return f(std::move(*this));
    return std::move(*this);
  }

  LayoutId request_layout(ElementContext& cx) override;
  void prepaint(const Bounds& bounds, ElementContext& cx) override;
  void paint(const Bounds& bounds, ElementContext& cx) override;

 private:
  struct Interactivity;
  Interactivity& interactivity();
  void add_action(ActionTypeId type, ActionListener listener);
  bool needs_hitbox() const;
  Style painted_style(ElementContext& cx) const;
  void paint_listeners(ElementContext& cx);

  Style style_;
  std::optional<ElementId> id_;
  std::vector<AnyElement> children_;
  std::unique_ptr<Interactivity> interactivity_;
  std::optional<HitboxId> hitbox_;
  std::vector<std::pair<StyleFn, HitboxId>> group_hover_hits_;
  std::shared_ptr<ScrollState> scroll_;
};

inline Div div() { return Div(); }

}  // namespace velto::ui
