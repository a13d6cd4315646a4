// The pointer side of the editor: placing carets and selecting by char,
// word or line, adding carets, go to definition on ctrl-click, dragging a
// selection or the scrollbar thumb, hover after the pointer rests, wheel
// scrolling, and the mapping between window points and char offsets.
// Everything geometric comes from the last frame's `LayoutCache`; before
// the first frame a press only takes focus.
#include <algorithm>
#include <chrono>
#include <cmath>

#include "app/editor/editor.h"
#include "core/movement.h"
#include "core/text.h"

namespace velto {

namespace {

using Cx = Editor::Cx;

constexpr float kMinThumb = 24;

// The scrollbar thumb's height and its travel along the track. The travel
// is at least 1 px, so a track shorter than the thumb never divides by zero.
struct Thumb {
  float height;
  float travel;
};

Thumb thumb(const LayoutCache& layout, size_t line_count) {
  double v = static_cast<double>(layout.visible_lines);
  float h = static_cast<float>(layout.track_height * v / (v + static_cast<double>(line_count) - 1));
  h = std::max(h, kMinThumb);
  return {h, std::max(layout.track_height - h, 1.0f)};
}

// The start of the line after `offset`'s, or the end of the text on the last line.
size_t next_line_start(const Rope& rope, size_t line) {
  return line + 1 < rope.len_lines() ? rope.line_to_char(line + 1) : rope.len_chars();
}

}  // namespace

size_t Editor::hit_test(ui::Point point) const {
  const LayoutCache& l = *layout;
  double line = std::floor(std::max((point.y - l.top) / l.line_height + scroll_top, 0.0f));
  size_t line_index = std::min(static_cast<size_t>(line), last_line());
  double column = std::floor(std::max((point.x - l.text_left + scroll_x) / l.cell_width + 0.5f, 0.0f));
  return text::offset_at_column(document.rope, line_index, static_cast<size_t>(column), document.indent.width);
}

std::optional<ui::Point> Editor::point_of(size_t offset) const {
  if (!layout) return std::nullopt;
  const Rope& rope = document.rope;
  offset = std::min(offset, rope.len_chars());
  size_t line = rope.char_to_line(offset);
  size_t column = text::column(rope, offset, document.indent.width);
  const LayoutCache& l = *layout;
  ui::Point p{l.text_left + static_cast<float>(column) * l.cell_width - scroll_x,
              l.top + (static_cast<float>(line) - scroll_top) * l.line_height};
  // Popups and the input method's candidate window anchor here: an offset
  // scrolled out of sight, or under the gutter or the scrollbar, has no place.
  bool visible = p.x >= l.text_left && p.x <= l.text_left + l.text_width() && p.y >= l.top && p.y < l.top + l.height;
  if (!visible) return std::nullopt;
  return p;
}

void Editor::mouse_down(const ui::MouseDownEvent& event, ui::Window& window, Cx& cx) {
  focus_handle.focus(window);
  if (!layout) return;
  const LayoutCache& l = *layout;
  float x = event.position.x, y = event.position.y;
  if (l.overflow && x >= l.track_left && x <= l.track_left + l.track_width && y >= l.track_top &&
      y <= l.track_top + l.track_height) {
    Thumb t = thumb(l, document.rope.len_lines());
    float top = l.track_top + scroll_top / static_cast<float>(std::max<size_t>(last_line(), 1)) * t.travel;
    scrollbar_grab = (y >= top && y <= top + t.height) ? y - top : t.height / 2;
    drag_scrollbar(y, cx);
    return;
  }
  size_t o = hit_test(event.position);
  commit_marked(cx);
  close_completion();
  hover.reset();
  if (event.modifiers.ctrl && event.click_count == 1) {
    document.set_selections(Selections::single(Selection::cursor(o)));
    moved(cx);
    go_to_definition_at(o, cx);
    return;
  }
  const Rope& rope = document.rope;
  size_t a = o, h = o;
  Granularity granularity = Granularity::Char;
  if (event.click_count == 2) {
    CharRange word = movement::word_at(rope, o);
    a = word.start;
    h = word.end;
    granularity = Granularity::Word;
  } else if (event.click_count >= 3) {
    size_t line = rope.char_to_line(o);
    a = rope.line_to_char(line);
    h = next_line_start(rope, line);
    granularity = Granularity::Line;
  } else if (event.modifiers.shift) {
    a = document.selections.newest().anchor;
  }
  Selection s{std::nullopt, a, h, 0};
  if (event.modifiers.alt) {
    Selections next = document.selections;
    next.add(s);
    document.set_selections(std::move(next));
  } else {
    document.set_selections(Selections::single(s));
  }
  drag = SelectionDrag{granularity, a, h, a, event.modifiers.alt};
  moved(cx);
}

void Editor::mouse_up(const ui::MouseUpEvent&, Cx&) {
  drag.reset();
  scrollbar_grab.reset();
}

void Editor::secondary_down(const ui::MouseDownEvent& event, ui::Window& window, Cx& cx) {
  window.prevent_default();
  cx.emit(EditorEvent{EditorEvent::ContextMenu{event.position.x, event.position.y}});
}

void Editor::mouse_move(const ui::MouseMoveEvent& event, Cx& cx) {
  bool primary_pressed = event.pressed_button == ui::MouseButton::Left;
  if (scrollbar_grab) {
    if (primary_pressed)
      drag_scrollbar(event.position.y, cx);
    else
      scrollbar_grab.reset();  // released outside the editor area
    return;
  }
  if (drag) {
    if (!primary_pressed) {
      drag.reset();
      return;
    }
    if (!layout) return;
    const Rope& rope = document.rope;
    size_t p = hit_test(event.position);
    size_t s = drag->start, e = drag->end;
    size_t anchor = drag->anchor, head = p;
    if (drag->granularity == Granularity::Word) {
      CharRange word = movement::word_at(rope, p);
      if (p < s) {
        head = word.start;
        anchor = e;
      } else {
        head = std::max(e, word.end);
        anchor = s;
      }
    } else if (drag->granularity == Granularity::Line) {
      size_t line = rope.char_to_line(p);
      size_t ls = rope.line_to_char(line);
      if (ls < s) {
        head = ls;
        anchor = e;
      } else {
        head = next_line_start(rope, line);
        anchor = s;
      }
    }
    if (drag->adding) {
      Selections next = document.selections;
      Selection* newest = &next.items.front();
      for (Selection& candidate : next.items)
        if (candidate.id >= newest->id) newest = &candidate;  // the highest id, the last on a tie
      newest->anchor = anchor;
      newest->head = head;
      next.normalize();
      document.set_selections(std::move(next));
    } else {
      document.set_selections(Selections::single(Selection{std::nullopt, anchor, head, 0}));
    }
    moved(cx);
    return;
  }
  if (!layout) return;
  const LayoutCache& l = *layout;
  float x = event.position.x, y = event.position.y;
  bool over_text = x >= l.left && x <= l.left + l.width && y >= l.top && y <= l.top + l.height && x >= l.text_left;
  if (over_text) {
    size_t p = hit_test(event.position);
    if (hover && hover->start <= p && p < hover->end) return;
    if (hover) {
      hover.reset();
      cx.notify();
    }
    hover_at(p, cx);
  } else {
    if (hover) {
      hover.reset();
      cx.notify();
    }
    hover_task.reset();
  }
}

void Editor::scroll_wheel(const ui::ScrollWheelEvent& event, Cx& cx) {
  if (!layout) return;
  float lh = layout->line_height;
  float dx = event.delta.delta.x, dy = event.delta.delta.y;
  float dy_lines = 0, dx_px = 0;
  if (event.delta.unit == ui::ScrollDelta::Unit::Lines) {
    dy_lines = -3 * dy;
    dx_px = -3 * dx * layout->cell_width;
  } else {
    dy_lines = -dy / lh;
    dx_px = -dx;
  }
  if (2 * std::abs(dx_px) < std::abs(dy_lines) * lh) dx_px = 0;  // mostly vertical
  scroll_top = std::clamp(dy_lines + scroll_top, 0.0f, static_cast<float>(last_line()));
  scroll_x += dx_px;
  if (!(scroll_x > 0)) scroll_x = 0;
  autoscroll = Autoscroll{};
  hover.reset();
  cx.notify();
}

void Editor::drag_scrollbar(float y, Cx& cx) {
  if (!layout || !layout->overflow || !scrollbar_grab) return;
  Thumb t = thumb(*layout, document.rope.len_lines());
  float ratio = std::clamp((y - *scrollbar_grab - layout->track_top) / t.travel, 0.0f, 1.0f);
  scroll_top = ratio * static_cast<float>(last_line());
  autoscroll = Autoscroll{};
  cx.notify();
}

}  // namespace velto
