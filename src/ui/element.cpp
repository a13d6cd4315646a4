/*
 * Implements the hashing and text form of element ids, the three passes of an element slot,
 * clearing and hit testing a frame, and the context's hitbox, deferred-draw and painting calls. A
 * slot's request_layout stores the layout id that its prepaint turns into window bounds, and paint
 * reuses those bounds. Hitboxes are tested from last to first, since later ones lie above. Every
 * painted primitive carries the current content mask, and its colours are scaled by the current
 * opacity.
 */
#include "ui/element.h"

#include <algorithm>

namespace velto::ui {

// ---- ids

ElementId::ElementId(std::string_view name) : name_(name) {
  uint64_t h = 0xcbf29ce484222325ull;
  // Each byte, taken as unsigned so high characters don't sign-extend, is xored in and then
  // multiplied; the result is then stirred by mix.
  for (char c : name) h = (h ^ static_cast<unsigned char>(c)) * 0x100000001b3ull;
  hash_ = mix(h);
}

// Alternating xor-shifts and multiplies, so that every bit of the input reaches the low bits of
// the hash.
uint64_t ElementId::mix(uint64_t x) {
  x ^= x >> 33;
  x *= 0xff51afd7ed558ccdull;
  x ^= x >> 33;
  x *= 0xc4ceb9fe1a85ec53ull;
  x ^= x >> 33;
  return x;
}

std::string ElementId::to_string() const { return name_.empty() ? std::to_string(number_) : name_; }

// ---- element slots

LayoutId AnyElement::request_layout(ElementContext& cx) {
  // An empty slot still adds a default node, so the parent gets one layout node for each slot.
  layout_ = element_ ? element_->request_layout(cx) : cx.request_layout(LayoutStyle{}, {});
  return layout_;
}

void AnyElement::prepaint(ElementContext& cx) {
  // Computed once here and kept for paint.
  bounds_ = cx.layout_bounds(layout_);
  if (element_) element_->prepaint(bounds_, cx);
}

void AnyElement::paint(ElementContext& cx) {
  // Restoring the saved flag after paint means only the element that a root view rendered sees
  // painting_view_root, and none of its descendants do.
  bool saved = cx.begin_element_paint();
  if (element_) element_->paint(bounds_, cx);
  cx.end_element_paint(saved);
}

// ---- frame

void Frame::clear() {
  scene.clear();
  hitboxes.clear();
  hovered.clear();
  mouse_listeners.clear();
  cursors.clear();
  focusables.clear();
  clicks.clear();
  drops.clear();
  tooltips.clear();
  named_bounds.clear();
  views.clear();
  hover_watch.clear();
  wants_animation_frame = false;
}

void Frame::hit_test(Point p) {
  // Reset on each test. Example: with three hitboxes under p and index 1 occluding, 2 and 1 are
  // marked but 0 is not.
  hovered.assign(hitboxes.size(), 0);
  for (size_t i = hitboxes.size(); i-- > 0;) {
    if (!contains(hitboxes[i].bounds, p)) continue;
    hovered[i] = 1;
    if (hitboxes[i].occlude) break;
  }
}

std::optional<Bounds> Frame::bounds_of(std::string_view id) const {
  // Searches from the end, so the last painted element with the id wins.
  for (size_t i = named_bounds.size(); i-- > 0;)
    if (named_bounds[i].first == id) return named_bounds[i].second;
  return std::nullopt;
}

// ---- element context

ElementContext::ElementContext(App& app, Window& window, TextSystem& text_system, LayoutEngine& layout,
                               ElementStates& states, Frame& frame, Size window_size)
    : app_(app),
      window_(window),
      text_system_(text_system),
      layout_(layout),
      states_(states),
      frame_(frame),
      window_size_(window_size),
      text_styles_{TextStyle{}},
      mask_{{0, 0}, window_size} {}

HitboxId ElementContext::insert_hitbox(const Bounds& bounds, bool occlude) {
  // The stored box is clipped, so any part outside the current mask cannot be hit.
  frame_.hitboxes.push_back({intersect(bounds, mask_), occlude});
  return static_cast<HitboxId>(frame_.hitboxes.size() - 1);
}

void ElementContext::defer_draw(AnyElement& element, int priority) {
  // dispatch_parent stays 0 until place_deferred reaches this element during paint.
  deferred_.push_back({&element, offset_, priority, deferred_.size(), text_style(), global_id_});
}

void ElementContext::place_deferred(const AnyElement& element) {
  for (DeferredDraw& d : deferred_)
    if (d.element == &element) d.dispatch_parent = window_.dispatch_tree().current();
}

void ElementContext::reset_for_deferred(const DeferredDraw& d) {
  // Restores the state from when the draw was declared, but resets the mask to the whole window
  // and opacity to 1, so ancestors neither clip nor fade the overlay.
  window_.dispatch_tree().resume_at(d.dispatch_parent);
  offset_ = d.offset;
  text_styles_.assign(1, d.text_style);
  global_id_ = d.parent_id;
  mask_ = {{0, 0}, window_size_};
  opacity_ = 1;
}

void ElementContext::paint_quad(const Bounds& bounds, std::optional<Color> background, const Corners& radii,
                                const Edges<float>& border_widths, Color border_color) {
  bool has_border = border_widths.top > 0 || border_widths.right > 0 || border_widths.bottom > 0 ||
                    border_widths.left > 0;
  // A border counts only if some edge has a width above 0.
  if (!background && !has_border) return;
  frame_.scene.push(QuadPrimitive{bounds, mask_, background ? background->scaled_alpha(opacity_) : Color{}, radii,
                                  border_widths, border_color.scaled_alpha(opacity_)});
}

void ElementContext::paint_shadows(const Bounds& bounds, const Corners& radii, std::span<const BoxShadow> shadows) {
  for (const BoxShadow& s : shadows) {
    // Moved by the offset and grown by the spread on each side. For example, bounds 100×40 at
    // (0,0) with offset (0,4) and spread 2 give (-2,2) and 104×44; a negative spread stops
    // shrinking at a size of 0.
    Bounds b{{bounds.origin.x + s.offset.x - s.spread, bounds.origin.y + s.offset.y - s.spread},
             {std::max(0.0f, bounds.size.width + 2 * s.spread), std::max(0.0f, bounds.size.height + 2 * s.spread)}};
    frame_.scene.push(ShadowPrimitive{b, mask_, radii, s.color.scaled_alpha(opacity_), s.blur});
  }
}

void ElementContext::paint_line(const ShapedLine& line, Point origin, float line_height) {
  line.paint(origin, line_height, frame_.scene, mask_, opacity_);
}

void ElementContext::paint_underline(Point origin, float width, float thickness, Color color, bool wavy) {
  frame_.scene.push(UnderlinePrimitive{origin, width, thickness, color.scaled_alpha(opacity_), wavy, mask_});
}

void ElementContext::handle_input(const FocusHandle& focus, std::shared_ptr<InputHandler> handler) {
  if (focus.is_focused(window_)) window_.set_input_handler(std::move(handler));
}

}  // namespace velto::ui
