/*
 * Draws a window's frame and routes platform input against the last drawn one. draw_frame builds a
 * new Frame, reusing the spare one when nothing else holds it. It lays out and prepaints the root,
 * then the deferred overlays in priority rounds, then any shown tooltip; it hit-tests at the last
 * pointer position and paints in the same order. It then swaps the new frame in as current, keeps
 * the old one as the spare, and updates the tooltip, cursor and animation timer. dispatch_input
 * reads that current frame's listeners, clicks, focusables, drop targets and tooltip regions. Both
 * functions keep their shared state in WindowFrame.
 */
#include "ui/frame.h"

#include <algorithm>
#include <chrono>
#include <cmath>

namespace velto::ui {

namespace {

// While a frame asks for animation, at most one refresh is queued, this long after the draw.
constexpr auto kAnimationFrame = std::chrono::milliseconds(16);

// One flag per watched hitbox. Comparing the flags from before and after a hit test shows whether
// any watched hover changed.
std::vector<char> watched(const Frame& f) {
  std::vector<char> out;
  out.reserve(f.hover_watch.size());
  for (HitboxId id : f.hover_watch) out.push_back(f.is_hovered(id) ? 1 : 0);
  return out;
}

// Scans from the last entry back, so the last hovered entry wins; with none hovered the style is
// Arrow. The platform is called only when the style differs from the cached one.
void update_cursor(const Frame& f, App& app, std::optional<CursorStyle>& current) {
  CursorStyle style = CursorStyle::Arrow;
  for (size_t i = f.cursors.size(); i-- > 0;) {
    if (f.is_hovered(f.cursors[i].first)) {
      style = f.cursors[i].second;
      break;
    }
  }
  if (current != style) {
    current = style;
    app.set_cursor_style(style);
  }
}

// Draws deferred overlays in rounds: each round may defer more.
template <typename Fn>
void for_deferred(std::vector<DeferredDraw>& list, size_t& done, Fn fn) {
  // Each round stable-sorts only the entries added since `done`, then visits the entries present
  // when the round began. For example, if 3 entries exist and visiting the second adds 2, round
  // one visits 0–2 and round two sorts and visits 3–4. Earlier indices therefore never move.
  while (done < list.size()) {
    std::stable_sort(list.begin() + static_cast<std::ptrdiff_t>(done), list.end(),
                     [](const DeferredDraw& a, const DeferredDraw& b) { return a.priority < b.priority; });
    size_t end = list.size();
    for (size_t i = done; i < end; ++i) fn(list[i]);
    done = end;
  }
}

}  // namespace

WindowFrame::WindowFrame() : current_(std::make_shared<Frame>()) {}
WindowFrame::~WindowFrame() = default;

void WindowFrame::release_previous() {
  // A spare still shared, such as a press frame kept for a pending release, is left intact.
  if (spare_ && spare_.use_count() == 1) spare_->clear();
  retired_root_ = AnyElement();
}

WindowFrame& Window::frame() {
  if (!frame_) frame_ = std::make_shared<WindowFrame>();
  return *frame_;
}

void draw_frame(Window& window, App& app, AnyElement root) {
  WindowFrame& wf = window.frame();
  // Reuse only an unshared spare: clearing a frame that dispatch_input still holds would empty it
  // under that holder.
  std::shared_ptr<Frame> next =
      wf.spare_ && wf.spare_.use_count() == 1 ? std::move(wf.spare_) : std::make_shared<Frame>();
  next->clear();
  wf.layout_.clear();
  window.start_dispatch_tree();
  // The input handler is dropped here, so only an element that registers one while painting this
  // frame receives text input.
  window.set_input_handler(nullptr);

  Size size = window.bounds().size;
  std::shared_ptr<TextSystem> ts = app.platform().text_system();
  ElementContext cx(app, window, *ts, wf.layout_, wf.states_, *next, size);
  cx.set_root_view(window.root_view().entity.id());
  // The root dispatch node; it is popped once the tooltip is painted.
  window.dispatch_tree().push_node();

  // Layout and prepaint: the main tree, the deferred overlays, the tooltip.
  LayoutId root_id = root.request_layout(cx);
  cx.compute_layout(root_id, size);
  root.prepaint(cx);
  // Indices into the deferred list: later rounds sort only what they add,
  // and painting fills in each entry's dispatch parent.
  std::vector<size_t> order;
  size_t done = 0;
  for_deferred(cx.deferred(), done, [&](const DeferredDraw& d) {
    // Stored as an index because the list can reallocate as entries are appended; the rounds never
    // reorder earlier entries.
    order.push_back(static_cast<size_t>(&d - cx.deferred().data()));
    cx.reset_for_deferred(d);
    d.element->prepaint(cx);
  });
  AnyElement tooltip;
  if (wf.tooltip_.shown && wf.tooltip_.build) {
    tooltip = wf.tooltip_.build(window, app);
    // An empty DeferredDraw returns the context to the main tree's state.
    cx.reset_for_deferred(DeferredDraw{});
    LayoutId tid = tooltip.request_layout(cx);
    cx.compute_layout(tid, size);
    // The tooltip's top-left corner at the pointer (its view keeps the
    // bubble clear of the pointer with its own padding); above the pointer
    // where it would cross the bottom edge, moved left to fit the width.
    Size ts_size = wf.layout_.bounds(tid).size;
    Point at = wf.tooltip_.at;
    // Example: in an 800×600 window, a 200×50 tooltip at (700, 580) moves to x 600. Because 580 +
    // 50 exceeds 600, it goes above to y 530. Both coordinates clamp at 0.
    if (at.x + ts_size.width > size.width) at.x = std::max(0.0f, size.width - ts_size.width);
    if (at.y + ts_size.height > size.height) at.y = std::max(0.0f, wf.tooltip_.at.y - ts_size.height);
    cx.with_element_offset(at, [&] { tooltip.prepaint(cx); });
  }

  // Hover state is settled before painting, so paint sees this frame's hitboxes at the pointer.
  next->hit_test(wf.mouse_);

  // Paint in the same order.
  cx.reset_for_deferred(DeferredDraw{});
  root.paint(cx);
  for (size_t i : order) {
    // A copy, because painting may append to the list and invalidate references into it.
    const DeferredDraw d = cx.deferred()[i];  // painting may defer more
    cx.reset_for_deferred(d);
    d.element->paint(cx);
  }
  cx.reset_for_deferred(DeferredDraw{});
  if (!tooltip.empty()) tooltip.paint(cx);
  window.dispatch_tree().pop_node();

  wf.states_.end_frame();
  window.set_rendered_entities(next->views);
  // The old current frame becomes the spare, and the next draw may reuse it.
  wf.spare_ = std::move(wf.current_);
  wf.current_ = next;
  wf.retired_root_ = std::move(root);  // freed once the frame is shown (Window::draw)

  // A shown tooltip whose element is gone goes away.
  if (wf.tooltip_.id != 0) {
    // The tooltip survives only if a region with its id is still hovered. Resetting bumps the
    // generation, so its pending delay timer finds a mismatch and does nothing.
    bool present = std::any_of(next->tooltips.begin(), next->tooltips.end(),
                               [&](const Frame::Tooltip& t) { return t.id == wf.tooltip_.id && next->is_hovered(t.hitbox); });
    if (!present) {
      bool was_shown = wf.tooltip_.shown;
      wf.tooltip_ = {0, {}, {}, false, wf.tooltip_.generation + 1};
      if (was_shown) window.refresh();
    }
  }
  update_cursor(*next, app, wf.cursor_);

  // The weak `alive` lets the timer notice that the WindowFrame is gone; the window is looked up
  // again by id.
  if (next->wants_animation_frame && !wf.animation_pending_) {
    wf.animation_pending_ = true;
    std::weak_ptr<int> alive = wf.alive_;
    WindowId id = window.id();
    App* app_ptr = &app;
    app.dispatcher()->post_after(kAnimationFrame, [alive, id, app_ptr] {
      if (alive.expired()) return;
      app_ptr->update_window(id, [](Window& w, App&) {
        w.frame().animation_pending_ = false;
        w.refresh();
      });
    });
  }
}

namespace {

// Only listeners for this event's variant run: capture goes front to back, bubble back to front,
// and both stop once propagation is stopped.
void run_listeners(const Frame& frame, const PlatformInput& input, Window& window, App& app) {
  size_t kind = input.event.index();
  const auto& ls = frame.mouse_listeners;
  for (size_t i = 0; i < ls.size() && !window.propagation_stopped(); ++i)
    if (ls[i].kind == kind) ls[i].fn(input, DispatchPhase::Capture, window, app);
  for (size_t i = ls.size(); i-- > 0 && !window.propagation_stopped();)
    if (ls[i].kind == kind) ls[i].fn(input, DispatchPhase::Bubble, window, app);
}

// The pressed elements that the release at `p` lands on, as the frame
// that saw the press placed them: what the press did (closing a field,
// say) may have moved them since, and the user meant what they saw.
std::vector<GlobalElementId> released_on(std::vector<GlobalElementId>& pressed_clicks,
                                         std::shared_ptr<Frame>& press_frame, Point p) {
  // Exchanging empties the stored press, so each release consumes it once.
  std::vector<GlobalElementId> pressed = std::exchange(pressed_clicks, {});
  std::shared_ptr<Frame> seen = std::exchange(press_frame, nullptr);
  if (!seen) return {};
  // Hit-tests the press frame, not the current one, at the release point.
  seen->hit_test(p);
  std::erase_if(pressed, [&](GlobalElementId id) {
    return std::none_of(seen->clicks.begin(), seen->clicks.end(),
                        [&](const Frame::Click& c) { return c.id == id && seen->is_hovered(c.hitbox); });
  });
  return pressed;
}

}  // namespace

bool dispatch_input(Window& window, App& app, const PlatformInput& original) {
  WindowFrame& wf = window.frame();
  // A redraw during dispatch replaces current_; this copy keeps the frame alive.
  std::shared_ptr<Frame> frame = wf.current_;  // kept alive while its listeners run
  // A copy, because the click counts are written into it.
  PlatformInput input = original;
  app.update([&](App&) {
    Point p = input.position();
    wf.mouse_ = p;
    std::vector<char> before = watched(*frame);
    frame->hit_test(p);
    if (watched(*frame) != before) window.refresh();
    window.begin_event();

    if (auto* down = std::get_if<MouseDownEvent>(&input.event)) {
      Instant now = app.now();
      const Platform& platform = app.platform();
      size_t count = 1;
      // Same button, within the platform's interval and distance: a third quick press gets count
      // 3. Otherwise the count restarts at 1.
      if (wf.last_press_ && wf.last_press_->button == down->button &&
          now - wf.last_press_->time <= platform.double_click_interval() &&
          std::hypot(p.x - wf.last_press_->position.x, p.y - wf.last_press_->position.y) <=
              platform.double_click_distance())
        count = wf.last_press_->count + 1;
      down->click_count = count;
      wf.last_press_ = WindowFrame::LastPress{now, p, down->button, count};
      wf.press_ = *down;
      run_listeners(*frame, input, window, app);
      if (!window.default_prevented()) {
        // Focus goes to the last-registered hovered focusable, unless a listener prevented the
        // default.
        for (size_t i = frame->focusables.size(); i-- > 0;) {
          if (frame->is_hovered(frame->focusables[i].first)) {
            window.focus(frame->focusables[i].second);
            break;
          }
        }
      }
      wf.pressed_clicks_.clear();
      wf.press_frame_.reset();
      // Only a left press records click targets and its frame; any press clears the previous ones.
      if (down->button == MouseButton::Left) {
        for (const Frame::Click& c : frame->clicks)
          if (frame->is_hovered(c.hitbox)) wf.pressed_clicks_.push_back(c.id);
        wf.press_frame_ = frame;
      }
    } else if (auto* up = std::get_if<MouseUpEvent>(&input.event)) {
      // A release of the pressed button reports the press's count; any other button reports 1.
      up->click_count = wf.press_.button == up->button ? wf.press_.click_count : 1;
      run_listeners(*frame, input, window, app);
      if (up->button == MouseButton::Left && wf.press_.button == MouseButton::Left) {
        std::vector<GlobalElementId> pressed = released_on(wf.pressed_clicks_, wf.press_frame_, p);
        // Only click regions pressed and released on fire, last-registered first, until
        // propagation stops.
        for (size_t i = frame->clicks.size(); i-- > 0 && !window.propagation_stopped();) {
          const Frame::Click& c = frame->clicks[i];
          if (std::find(pressed.begin(), pressed.end(), c.id) == pressed.end()) continue;
          c.fn(ClickEvent{wf.press_, *up}, window, app);
        }
      }
    } else if (auto* drop = std::get_if<FileDropEvent>(&input.event)) {
      // Only the last-registered hovered drop target receives the paths.
      for (size_t i = frame->drops.size(); i-- > 0;) {
        if (frame->is_hovered(frame->drops[i].hitbox)) {
          frame->drops[i].fn(drop->paths, window, app);
          break;
        }
      }
    } else {
      run_listeners(*frame, input, window, app);
    }

    // Tooltips: the innermost hovered region starts the delay; leaving hides.
    const Frame::Tooltip* region = nullptr;
    for (size_t i = frame->tooltips.size(); i-- > 0;) {
      if (frame->is_hovered(frame->tooltips[i].hitbox)) {
        region = &frame->tooltips[i];
        break;
      }
    }
    // The pointer left every region: hide the tooltip, and stale its timer through the generation.
    if (!region && wf.tooltip_.id != 0) {
      bool was_shown = wf.tooltip_.shown;
      wf.tooltip_ = {0, {}, {}, false, wf.tooltip_.generation + 1};
      if (was_shown) window.refresh();
    } else if (region && region->id != wf.tooltip_.id) {
      bool was_shown = wf.tooltip_.shown;
      uint64_t generation = wf.tooltip_.generation + 1;
      wf.tooltip_ = {region->id, region->build, p, false, generation};
      if (was_shown) window.refresh();
      std::weak_ptr<int> alive = wf.alive_;
      WindowId id = window.id();
      App* app_ptr = &app;
      app.dispatcher()->post_after(app.platform().tooltip_delay(), [alive, id, app_ptr, generation] {
        if (alive.expired()) return;
        app_ptr->update_window(id, [generation](Window& w, App&) {
          WindowFrame& f = w.frame();
          if (f.tooltip_.generation != generation) return;
          f.tooltip_.shown = true;
          f.tooltip_.at = f.mouse_;
          w.refresh();
        });
      });
    }
    update_cursor(*frame, app, wf.cursor_);
  });
  return true;
}

}  // namespace velto::ui
