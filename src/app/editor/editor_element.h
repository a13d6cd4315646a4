// The element that draws the text area of one editor: gutter numbers, the
// visible text in syntax colours with diagnostic and input-method
// underlines, caret-line highlights, find matches, selections, carets and a
// narrow scrollbar with problem marks.
//
// Text sits on a monospace cell grid: every display column is one cell wide
// and a piece of text is always placed at the left edge of the cell of its
// first column. A visible line is collected into `Segment`s (chars of one
// run of columns, styled runs merged as they are built) and each segment is
// shaped as one line; tabs, chars left of the view and non-ASCII chars of
// nonzero width end a segment, so wide chars take exactly two cells
// whatever the font's advances.
//
// The prepaint (`editor_element::layout`) carries out the editor's pending
// scroll request, clamps the scroll position, writes the frame's geometry
// into `Editor::layout` and builds the `Layout` that paint draws. Every
// colour is chosen there; paint only draws, under three clips.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/editor/editor.h"
#include "app/config/shared_string.h"
#include "app/config/theme.h"
#include "ui/element.h"
#include "ui/text_system.h"

namespace velto {

// Width of one display column for a font; measured once per family and
// size and shared by every editor.
struct CellWidth {
  std::optional<SharedString> family;
  float size = 0;
  float width = 0;
};

// The style of a run of segment text. Underline kinds: 0 straight, 1 wavy,
// 2 none; the underline colour counts only when there is an underline.
struct SegmentStyle {
  enum Underline : uint8_t { Straight = 0, Wavy = 1, None = 2 };
  ui::Color color;
  ui::Color underline_color;
  Underline underline = None;

  friend bool operator==(const SegmentStyle& a, const SegmentStyle& b) {
    return a.color == b.color && a.underline == b.underline &&
           (a.underline == None || a.underline_color == b.underline_color);
  }
};

// Text of one visible line collected before it is shaped as one line.
struct Segment {
  std::string text;
  std::vector<std::pair<uint64_t, SegmentStyle>> runs;  // byte lengths covering `text`
  uint64_t start_column = 0;

  void push(char32_t c, const SegmentStyle& style);
};

struct PlacedLine {
  ui::Point origin;
  ui::ShapedLine line;
};

struct Quad {
  ui::Bounds bounds;
  ui::Color color;
  ui::Corners radii;
};

// What prepaint hands to paint.
struct Layout {
  std::vector<Quad> backgrounds;  // caret lines, then find matches, then selections
  std::vector<PlacedLine> segments;
  std::vector<PlacedLine> gutter;
  std::vector<Quad> carets;
  std::vector<Quad> scrollbar;  // diagnostic marks, then the thumb
  ui::Bounds text_clip;
  float line_height = 0;
  ui::Bounds bounds;
};

namespace editor_element {

// The values of one frame that placing text and ranges needs.
struct Geometry {
  const Rope* rope = nullptr;
  size_t tab_width = 4;
  float text_left = 0;   // x of display column 0 before horizontal scrolling
  float text_width = 0;  // the text area, without gutter and scrollbar
  float clip_left = 0;   // text_left - 2: nothing of the text reaches further left
  float top = 0;         // the element's top
  float line_height = 0;
  float cell_width = 0;
  float scroll_x = 0;
  float scroll_top = 0;
  size_t first = 0;  // visible lines [first, end)
  size_t end = 0;
  ui::Font font;
  float font_size = 0;

  float line_y(size_t line) const { return top + line_height * (static_cast<float>(line) - scroll_top); }
};

ui::Color color_of(Hsla c);

// Width of one column: the advance of "m" in the font, 0.6 × size when that
// cannot be measured (or is not a finite positive number). Cached in the
// app's CellWidth global.
float cell_width(ui::App& app, ui::TextSystem& text_system, const SharedString& family, float size);

// Shapes the segment's text (when it has any) at its start column on `line`
// into `out`; then empties it and sets its start column to `next`.
void flush_segment(Segment& segment, uint64_t next, size_t line, const Geometry& g, ui::TextSystem& text_system,
                   std::vector<PlacedLine>& out);

// Display columns of char offsets, for ranges asked in ascending order:
// each is counted on from the last one asked on the same line rather than
// from the line's start, and no further than the right edge of the text
// area, so that thousands of find matches on one long line cost one pass
// over the line's start rather than one each.
class Columns {
 public:
  explicit Columns(const Geometry& g);
  // The column at which `offset` starts; some column past the right edge
  // when it lies further right.
  size_t at(size_t offset);

 private:
  const Geometry& g_;
  size_t cap_;  // past the right edge of the text area
  size_t line_ = static_cast<size_t>(-1);
  size_t offset_ = 0;  // counted up to here on `line_`
  size_t column_ = 0;
};

// One rectangle per visible line that the char range [start, end) touches,
// clipped to the text area; a line the range runs past shows one more cell.
void range_rects(size_t start, size_t end, ui::Color color, const Geometry& g, Columns& columns, std::vector<Quad>& out);

// The prepaint: runs inside an update of the editor.
Layout layout(Editor& editor, const ui::Bounds& bounds, ui::ElementContext& cx, Editor::Cx& ecx);
void paint(const Layout& layout, const ui::Entity<Editor>& editor, ui::ElementContext& cx);

}  // namespace editor_element

class EditorElement final : public ui::Element {
 public:
  explicit EditorElement(ui::Entity<Editor> editor) : editor_(std::move(editor)) {}

  ui::LayoutId request_layout(ui::ElementContext& cx) override;
  void prepaint(const ui::Bounds& bounds, ui::ElementContext& cx) override;
  void paint(const ui::Bounds& bounds, ui::ElementContext& cx) override;

 private:
  ui::Entity<Editor> editor_;
  std::optional<Layout> layout_;
};

}  // namespace velto
