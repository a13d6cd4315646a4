/*
 * Draws a text field as one line in three steps that share `prepainted_`. request_layout asks for
 * full width and one rounded line height. prepaint shapes the text, or the muted placeholder when
 * the text is empty, splits marked text into an underlined run, works out the horizontal scroll,
 * and stores either a selection quad or a caret quad. paint returns early if prepaint has not run.
 * Otherwise it draws the stored line and quads, and shows the selection and caret only while the
 * field has focus. It then records the shaped line, bounds and scroll on the field for later input
 * and mouse handling.
 */
#include "app/editor/field_element.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "app/editor/editor_element.h"
#include "app/config/theme.h"

namespace velto {
namespace {

constexpr float kCaretWidth = 1.5f;

const Theme& theme_of(ui::App& app) { return Theme::current(app); }

// Builds one run of `len` bytes in the style's font, with no underline.
ui::TextRun run_of(const ui::TextStyle& style, size_t len, ui::Color color) {
  ui::TextRun r;
  r.len = len;
  r.font = ui::Font{style.family, style.weight, style.style};
  r.color = color;
  return r;
}

}  // namespace

ui::LayoutId FieldElement::request_layout(ui::ElementContext& cx) {
  ui::LayoutStyle style;
  style.width = ui::relative(1);
  // Rounded the same way as the line height used in paint, so text and box agree.
  style.height = ui::px(std::round(cx.text_style().line_height_px()));
  return cx.request_layout(style, {});
}

void FieldElement::prepaint(const ui::Bounds& bounds, ui::ElementContext& cx) {
  const TextField& field = field_.read(cx.app());
  const ui::TextStyle& style = cx.text_style();
  Theme theme = theme_of(cx.app());
  Prepainted p;
  // An empty field shows the placeholder with the caret at the left edge and no scroll.
  if (field.text.empty()) {
    ui::TextRun r = run_of(style, field.placeholder.view().size(), editor_element::color_of(theme.text_muted));
    p.line = cx.text_system().shape_line(field.placeholder.view(), style.size, std::span<const ui::TextRun>(&r, 1));
    p.caret = Quad{{bounds.origin, {kCaretWidth, bounds.size.height}}, editor_element::color_of(theme.accent)};
    prepainted_ = std::move(p);
    return;
  }
  std::vector<ui::TextRun> runs;
  auto add = [&](size_t len, bool underlined) {
    // Skips empty runs, such as the leading plain run when marked text starts at byte 0.
    if (len == 0) return;
    runs.push_back(run_of(style, len, style.color));
    if (underlined) runs.back().underline = ui::UnderlineStyle{1, style.color, false};
  };
  size_t size = field.text.size();
  if (field.marked) {
    // Clamps the marked range to the text: with 5 bytes and marked {3, 9}, s = 3 and e = 5, so the
    // runs are 3 plain bytes and 2 underlined ones.
    size_t s = std::min(field.marked->start, size), e = std::clamp(field.marked->end, s, size);
    add(s, false);
    add(e - s, true);
    add(size - e, false);
  } else {
    add(size, false);
  }
  p.line = cx.text_system().shape_line(field.text, style.size, runs);
  float caret_x = p.line.x_for_index(field.head);
  // Scrolls just enough to keep the caret and 2 px after it visible: a width of 100 with caret_x
  // 130 gives scroll 32, and caret_x 50 gives 0.
  p.scroll = std::max(caret_x + 2 - bounds.size.width, 0.0f);
  ByteRange sel = field.selection();
  float left = bounds.origin.x - p.scroll;
  // A non-empty selection replaces the caret, so at most one of the two quads is set.
  if (!sel.empty()) {
    float x0 = p.line.x_for_index(sel.start), x1 = p.line.x_for_index(sel.end);
    p.selection = Quad{{{left + x0, bounds.origin.y}, {x1 - x0, bounds.size.height}},
                       editor_element::color_of(theme.selection)};
  } else {
    p.caret = Quad{{{left + caret_x, bounds.origin.y}, {kCaretWidth, bounds.size.height}},
                   editor_element::color_of(theme.accent)};
  }
  prepainted_ = std::move(p);
}

void FieldElement::paint(const ui::Bounds& bounds, ui::ElementContext& cx) {
  if (!prepainted_) return;
  const Prepainted& p = *prepainted_;
  const TextField& field = field_.read(cx.app());
  bool focused = field.focus_handle.is_focused(cx.window());
  // The field becomes the text-input handler only while it is focused.
  if (focused) cx.handle_input(field.focus_handle, std::make_shared<FieldInputHandler>(field_.downgrade(), cx.app()));
  if (focused && p.selection) cx.paint_quad(p.selection->bounds, p.selection->color);
  float line_height = std::round(cx.text_style().line_height_px());
  cx.paint_line(p.line, {bounds.origin.x - p.scroll, bounds.origin.y}, line_height);
  if (focused && p.caret) cx.paint_quad(p.caret->bounds, p.caret->color);
  // The placeholder is never what the input handler measures against.
  ui::ShapedLine text_line = field.text.empty() ? ui::ShapedLine() : p.line;
  // Written on every paint, focused or not, so mouse presses always see the latest geometry.
  field_.update(cx.app(), [&](TextField& f, TextField::Context&) { f.last_paint = FieldPaint{text_line, bounds, p.scroll}; });
}

}  // namespace velto
