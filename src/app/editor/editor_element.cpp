/*
 * Lays out and paints the editor view for one frame. `layout` measures the font, gutter and
 * scrollbar, applies the pending autoscroll, clamps the scroll and stores a `LayoutCache` on the
 * editor. It then gathers background quads (caret lines, find matches, selections), shaped text
 * segments with syntax colours and underlines, line numbers, carets and scrollbar marks into a
 * `Layout`. `Segment` gathers chars into styled byte runs, `flush_segment` shapes them at a grid
 * column, and `Columns` turns offsets into columns. `EditorElement` builds the layout in
 * `prepaint` and draws it in `paint` in three clipped passes.
 */
#include "app/editor/editor_element.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "app/editor/editor_input.h"
#include "app/config/settings.h"
#include "core/rope.h"
#include "core/text.h"

namespace velto::editor_element {
namespace {

// The scrollbar track width and the minimum thumb height in pixels, plus the most diagnostic marks
// drawn on the track.
constexpr float kTrackWidth = 10;
constexpr float kMinThumb = 24;
constexpr size_t kMaxMarks = 1000;

// The UTF-8 byte length of a code point. It keeps run lengths in bytes, matching what
// `utf8::append` writes.
size_t utf8_len(char32_t c) { return c < 0x80 ? 1 : c < 0x800 ? 2 : c < 0x10000 ? 3 : 4; }

// Decimal digits of `n`: 0 gives 1 and 12345 gives 5.
size_t digits(size_t n) {
  size_t d = 1;
  while (n >= 10) {
    n /= 10;
    ++d;
  }
  return d;
}

Hsla highlight_hsla(const Theme& t, Highlight h) {
  switch (h.value()) {
    case Highlight::Comment: return t.bright_black;
    case Highlight::Keyword: return t.magenta;
    case Highlight::String: return t.green;
    case Highlight::Escape: return t.cyan;
    case Highlight::Number: return t.orange;
    case Highlight::Constant: return t.orange;
    case Highlight::Function: return t.blue;
    case Highlight::Type: return t.yellow;
    case Highlight::Property: return t.red;
    case Highlight::VariableBuiltin: return t.red;
    case Highlight::Variable: return t.foreground;
    case Highlight::Operator: return t.cyan;
    case Highlight::Punctuation: return t.white;
    case Highlight::Attribute: return t.yellow;
    case Highlight::Tag: return t.red;
    case Highlight::Label: return t.magenta;
  }
  // Reached only for a value outside the switch.
  return t.foreground;
}

Hsla severity_hsla(const Theme& t, Severity s) {
  switch (s) {
    case Severity::Error: return t.error;
    case Severity::Warning: return t.warning;
    case Severity::Information: return t.accent;
    case Severity::Hint: return t.text_muted;
  }
  return t.text_muted;
}

// Only alpha is scaled, so the colour becomes translucent without changing its hue.
Hsla scaled(Hsla c, float factor) {
  c.a *= factor;
  return c;
}

// The char range of line `n` without its line break.
CharRange line_range(const Rope& rope, size_t n) {
  size_t start = rope.line_to_char(n);
  return {start, start + text::line_len(rope, n)};
}

// A diagnostic clipped to the visible text. Its end is forced to be at least start + 1, so an
// empty diagnostic still covers one char.
struct VisibleDiagnostic {
  size_t start, end;
  Severity severity;
};

// The colours of one frame, read from the theme once.
struct Palette {
  // The syntax colours are indexed by `Highlight::index()`, and the severity colours by the
  // `Severity` value cast to size_t.
  std::array<ui::Color, Highlight::count> syntax;
  std::array<ui::Color, 4> severity;
  ui::Color text;
};

// Feeds the visible part of line `n` into segments and shapes them.
void lay_out_line(size_t n, const Geometry& g, const Palette& p, const std::vector<HighlightRun>& runs, size_t& run,
                  const std::vector<VisibleDiagnostic>& diagnostics, const std::optional<CharRange>& marked,
                  ui::TextSystem& ts, std::vector<PlacedLine>& out) {
  const Rope& rope = *g.rope;
  CharRange chars = line_range(rope, n);
  std::vector<VisibleDiagnostic> own;
  // Hints never get an underline here (they still get scrollbar marks). A diagnostic starting
  // exactly at the line end still counts.
  for (const VisibleDiagnostic& d : diagnostics)
    if (d.severity != Severity::Hint && d.start <= chars.end && d.end > chars.start) own.push_back(d);

  // The visible column window. With cell width 10, scroll_x 25 and text width 400, first_col = 2
  // and last_col = 2 + 40 + 1 = 43.
  uint64_t first_col = static_cast<uint64_t>(std::floor(std::max(g.scroll_x / g.cell_width, 0.0f)));
  uint64_t last_col = first_col + static_cast<uint64_t>(std::ceil(std::max(g.text_width / g.cell_width, 0.0f))) + 1;

  size_t byte = rope.char_to_byte(chars.start);
  std::string text = rope.slice_bytes(byte, rope.char_to_byte(chars.end));
  Segment segment;
  uint64_t col = 0;
  size_t offset = chars.start;
  for (size_t i = 0; i < text.size(); ++offset) {
    char32_t c = 0;
    size_t len = ui::decode_utf8(text, i, c);
    // `at` is the rope byte offset of this char, because highlight runs are matched by byte.
    size_t at = byte + i;
    i += len;
    uint64_t w = text::char_width(c, col, g.tab_width);
    while (run < runs.size() && runs[run].end <= at) ++run;
    if (col > last_col) break;
    uint64_t next = col + w;
    // A tab or a char left of the view is never drawn. Flushing with `next` makes the following
    // segment start after it.
    if (c == U'\t' || next < first_col) {
      flush_segment(segment, next, n, g, ts, out);
      col = next;
      continue;
    }
    SegmentStyle style;
    style.color = run < runs.size() && runs[run].start <= at ? p.syntax[runs[run].highlight.index()] : p.text;
    // Marked text gets a straight underline, which takes precedence over any diagnostic. Otherwise
    // the diagnostic with the lowest severity value wins.
    if (marked && marked->start <= offset && offset < marked->end) {
      style.underline = SegmentStyle::Straight;
      style.underline_color = p.text;
    } else {
      std::optional<Severity> worst;
      for (const VisibleDiagnostic& d : own)
        if (d.start <= offset && offset < d.end && (!worst || d.severity < *worst)) worst = d.severity;
      if (worst) {
        style.underline = SegmentStyle::Wavy;
        style.underline_color = p.severity[static_cast<size_t>(*worst)];
      }
    }
    // ASCII and zero-width chars join the current segment. Any other char is shaped alone between
    // two flushes, so it sits on its own grid column and the columns after it stay on the grid.
    if (c < 0x80 || w == 0) {
      if (segment.text.empty()) segment.start_column = col;
      segment.push(c, style);
    } else {
      flush_segment(segment, col, n, g, ts, out);
      segment.push(c, style);
      flush_segment(segment, next, n, g, ts, out);
    }
    col = next;
  }
  flush_segment(segment, col, n, g, ts, out);
}

}  // namespace

ui::Color color_of(Hsla c) {
  Rgba r = to_rgba(c);
  return {r.r, r.g, r.b, r.a};
}

// The cell width is cached in an app global keyed by family and size, and recomputed only when
// either changes. If the advance of "m" is missing or not positive, 0.6 × size is used: size 14
// gives 8.4.
float cell_width(ui::App& app, ui::TextSystem& text_system, const SharedString& family, float size) {
  if (!app.has_global<CellWidth>()) app.set_global(CellWidth{});
  const CellWidth& cached = app.global<CellWidth>();
  if (cached.family && *cached.family == family.view() && cached.size == size) return cached.width;
  ui::FontId font = text_system.resolve_font(ui::Font{std::string(family.view()), ui::kNormalWeight, ui::FontStyle::Normal});
  std::optional<float> advance = text_system.advance(font, size, U'm');
  // A font without a usable "m" still gets a grid.
  float width = advance && std::isfinite(*advance) && *advance > 0 ? *advance : 0.6f * size;
  app.set_global(CellWidth{family, size, width});
  return width;
}

void flush_segment(Segment& segment, uint64_t next, size_t line, const Geometry& g, ui::TextSystem& text_system,
                   std::vector<PlacedLine>& out) {
  // Run lengths are UTF-8 bytes. x is text_left + start_column × cell_width − scroll_x.
  if (!segment.text.empty()) {
    std::vector<ui::TextRun> runs;
    runs.reserve(segment.runs.size());
    for (const auto& [len, style] : segment.runs) {
      ui::TextRun r;
      r.len = len;
      r.font = g.font;
      r.color = style.color;
      if (style.underline != SegmentStyle::None)
        r.underline = ui::UnderlineStyle{1, style.underline_color, style.underline == SegmentStyle::Wavy};
      runs.push_back(std::move(r));
    }
    ui::ShapedLine shaped = text_system.shape_line(segment.text, g.font_size, runs);
    float x = g.text_left + static_cast<float>(segment.start_column) * g.cell_width - g.scroll_x;
    out.push_back({{x, g.line_y(line)}, std::move(shaped)});
  }
  // The segment is reset and moved to `next` even when it was empty, so a flush also repositions
  // the next segment.
  segment.text.clear();
  segment.runs.clear();
  segment.start_column = next;
}

Columns::Columns(const Geometry& g) : g_(g), cap_(std::numeric_limits<size_t>::max()) {
  float right = (std::max(g.scroll_x, 0.0f) + g.text_width) / g.cell_width;
  // `cap_` is the first column past the right edge, so counting stops there. With scroll 0, width
  // 400 and cell 10 it is 41. It stays unlimited when the width is not finite or the cell width is
  // not positive.
  if (g.cell_width > 0 && std::isfinite(right) && right < 1e15f) cap_ = static_cast<size_t>(std::ceil(right)) + 1;
}

size_t Columns::at(size_t offset) {
  const Rope& rope = *g_.rope;
  offset = std::min(offset, rope.len_chars());
  size_t line = rope.char_to_line(offset);
  // The cache restarts at the line start when the line changes or the offset moves backwards.
  // Forward lookups on the same line resume from the last offset.
  if (line != line_ || offset < offset_) {
    line_ = line;
    offset_ = rope.line_to_char(line);
    column_ = 0;
  }
  // Once the count passes the cap, it stops. Every later offset on that line gets the same
  // off-edge column, which the clipping at the right edge hides.
  if (offset > offset_ && column_ <= cap_) {
    auto chars = rope.chars_at(offset_);
    for (; offset_ < offset && column_ <= cap_; ++offset_) column_ += text::char_width(*chars.next(), column_, g_.tab_width);
  }
  return column_;
}

void range_rects(size_t start, size_t end, ui::Color color, const Geometry& g, Columns& columns, std::vector<Quad>& out) {
  if (start >= end || g.end == 0) return;
  const Rope& rope = *g.rope;
  size_t a = rope.char_to_line(start), b = rope.char_to_line(end);
  size_t from = std::max(a, g.first), to = std::min(b, g.end - 1);
  // `from <= to` stops the loop when the range lies wholly outside the visible lines.
  for (size_t i = from; i <= to && from <= to; ++i) {
    size_t c0 = i == a ? columns.at(start) : 0;
    size_t c1 = i == b ? columns.at(end) : columns.at(line_range(rope, i).end) + 1;
    float x0 = g.text_left + static_cast<float>(c0) * g.cell_width - g.scroll_x;
    float x1 = g.text_left + static_cast<float>(c1) * g.cell_width - g.scroll_x;
    x0 = std::max(x0, g.clip_left);
    x1 = std::min(x1, g.text_left + g.text_width);
    if (x1 <= x0) continue;
    out.push_back({{{x0, g.line_y(i)}, {x1 - x0, g.line_height}}, color, {}});
  }
}

Layout layout(Editor& editor, const ui::Bounds& bounds, ui::ElementContext& cx, Editor::Cx& ecx) {
  ui::App& app = cx.app();
  ui::TextSystem& ts = cx.text_system();
  Settings default_settings;
  // Without a global `Settings`, the defaults are used.
  const Settings& settings = app.has_global<Settings>() ? app.global<Settings>() : default_settings;
  const Theme& theme = Theme::current(app);
  editor.prepare_syntax(ecx);
  const Document& doc = editor.document;
  const Rope& rope = doc.rope;

  // 1-3: font, cell width and the frame's metrics.
  Geometry g;
  g.rope = &rope;
  g.tab_width = doc.indent.width;
  g.font = ui::Font{std::string(settings.font_family.view()), ui::kNormalWeight, ui::FontStyle::Normal};
  g.font_size = settings.font_size;
  g.cell_width = cell_width(app, ts, settings.font_family, settings.font_size);
  // Line height is 1.5 × font size rounded, at least 1: size 14 gives 21.
  g.line_height = std::max(std::round(1.5f * settings.font_size), 1.0f);
  bool focused = editor.focus_handle.is_focused(cx.window());
  size_t lines = rope.len_lines();
  // The gutter fits the digit count of the line count (at least 2 cells) plus 36 px. With an 8 px
  // cell and 99 lines this is 52.
  float gutter = g.cell_width * static_cast<float>(std::max<size_t>(digits(lines), 2)) + 36;
  g.text_left = bounds.origin.x + gutter;
  float v = std::max(bounds.size.height / g.line_height, 1.0f);
  uint64_t visible = static_cast<uint64_t>(std::floor(v));
  // The scrollbar appears only when fewer whole lines fit than the text has. Its track is then
  // taken out of the text width.
  bool overflow = visible < lines;
  g.text_width = std::max(bounds.size.width - gutter - (overflow ? kTrackWidth : 0.0f), 0.0f);

  LayoutCache cache;
  cache.left = bounds.origin.x;
  cache.top = bounds.origin.y;
  cache.width = bounds.size.width;
  cache.height = bounds.size.height;
  cache.line_height = g.line_height;
  cache.cell_width = g.cell_width;
  cache.gutter_width = gutter;
  cache.text_left = g.text_left;
  cache.visible_lines = visible;
  cache.overflow = overflow;
  cache.track_left = bounds.origin.x + bounds.size.width - kTrackWidth;
  cache.track_top = bounds.origin.y;
  cache.track_width = kTrackWidth;
  cache.track_height = bounds.size.height;

  // 4-5: the pending scroll request, the clamp, the cache.
  editor.carry_out_autoscroll(cache);
  float max_top = static_cast<float>(lines - 1);
  editor.scroll_top = std::isfinite(editor.scroll_top) ? std::clamp(editor.scroll_top, 0.0f, max_top) : 0.0f;
  if (!std::isfinite(editor.scroll_x)) editor.scroll_x = 0;
  editor.layout = cache;
  g.scroll_top = editor.scroll_top;
  g.scroll_x = editor.scroll_x;
  g.top = bounds.origin.y;

  // 6: the visible range.
  g.first = static_cast<size_t>(editor.scroll_top);
  g.end = std::min<size_t>(lines, g.first + static_cast<size_t>(std::ceil(v)) + 1);
  g.clip_left = g.text_left - 2;
  Layout out;
  out.bounds = bounds;
  out.line_height = g.line_height;
  out.text_clip = {{g.clip_left, bounds.origin.y}, {g.text_width + 2, bounds.size.height}};
  // Highlights are fetched for the visible lines only and consumed in order through the shared
  // `run` index.
  std::vector<HighlightRun> runs = doc.highlights(g.first, g.end);

  Palette p;
  for (size_t i = 0; i < Highlight::count; ++i)
    p.syntax[i] = color_of(highlight_hsla(theme, Highlight(static_cast<Highlight::Value>(i))));
  for (size_t i = 0; i < 4; ++i) p.severity[i] = color_of(severity_hsla(theme, static_cast<Severity>(i)));
  p.text = color_of(theme.foreground);

  // 7: caret lines.
  std::vector<size_t> caret_lines;
  // Only empty selections mark their line. The list is sorted and deduplicated so that the
  // `binary_search` below works.
  for (const Selection& s : doc.selections.items)
    if (s.anchor == s.head) caret_lines.push_back(rope.char_to_line(s.head));
  std::sort(caret_lines.begin(), caret_lines.end());
  caret_lines.erase(std::unique(caret_lines.begin(), caret_lines.end()), caret_lines.end());
  ui::Color caret_line = color_of(theme.line_highlight);
  for (size_t line : caret_lines)
    if (line >= g.first && line < g.end)
      out.backgrounds.push_back({{{bounds.origin.x, g.line_y(line)}, {bounds.size.width, g.line_height}}, caret_line, {}});

  // 8: find matches, then selections.
  if (editor.find_bar) {
    const FindBar& bar = *editor.find_bar;
    size_t first_char = rope.line_to_char(g.first);
    size_t last_end = line_range(rope, std::min(g.end, lines - 1)).end;
    // The matches are sorted. This finds the first match ending at or after the first visible
    // char, and the loop stops past the last visible char. The current match is drawn with the
    // accent at half alpha.
    auto it = std::lower_bound(bar.matches.begin(), bar.matches.end(), first_char,
                               [](const CharRange& m, size_t at) { return m.end < at; });
    ui::Color match = color_of(theme.match_highlight), current = color_of(scaled(theme.accent, 0.5f));
    // Each pass gets its own `Columns`, since its cache only helps lookups that move forward.
    Columns columns(g);
    for (; it != bar.matches.end() && it->start <= last_end; ++it) {
      size_t index = static_cast<size_t>(it - bar.matches.begin());
      range_rects(it->start, it->end, bar.current == index ? current : match, g, columns, out.backgrounds);
    }
  }
  ui::Color selection = color_of(theme.selection);
  Columns columns(g);
  for (const Selection& s : doc.selections.items) range_rects(s.start(), s.end(), selection, g, columns, out.backgrounds);

  // 9: diagnostics that reach the visible text.
  std::vector<VisibleDiagnostic> diagnostics;
  // Diagnostics are kept when they touch the visible char span.
  if (g.end > g.first) {
    size_t visible_end = line_range(rope, g.end - 1).end;
    size_t visible_start = rope.line_to_char(std::min(g.first, lines - 1));
    for (const Diagnostic& d : doc.diagnostics)
      if (d.start <= visible_end && d.end >= visible_start)
        diagnostics.push_back({d.start, std::max(d.end, d.start + 1), d.severity});
  }

  // 10-11: the text and the line numbers.
  ui::Color number = color_of(theme.text_muted), current_number = color_of(theme.text);
  size_t run = 0;
  for (size_t n = g.first; n < g.end; ++n) {
    lay_out_line(n, g, p, runs, run, diagnostics, doc.marked, ts, out.segments);
    std::string label = std::to_string(n + 1);
    bool current_line = std::binary_search(caret_lines.begin(), caret_lines.end(), n);
    ui::TextRun r;
    r.len = label.size();
    r.font = g.font;
    r.color = current_line ? current_number : number;
    ui::ShapedLine shaped = ts.shape_line(label, g.font_size, std::span<const ui::TextRun>(&r, 1));
    // Numbers are right-aligned 18 px left of the text, using the label's length in cells.
    float x = g.text_left - 18 - g.cell_width * static_cast<float>(label.size());
    out.gutter.push_back({{x, g.line_y(n)}, std::move(shaped)});
  }

  // 12: carets.
  if (focused && editor.cursor_visible) {
    ui::Color caret = color_of(theme.cursor);
    for (const Selection& s : doc.selections.items) {
      size_t line = rope.char_to_line(s.head);
      if (line < g.first || line >= g.end) continue;
      float x = g.text_left + static_cast<float>(text::column(rope, s.head, g.tab_width)) * g.cell_width - g.scroll_x;
      out.carets.push_back({{{x, g.line_y(line)}, {2, g.line_height}}, caret, {}});
    }
  }

  // 13: the scrollbar.
  if (overflow) {
    float track_height = cache.track_height;
    // The thumb gets visible / (lines + visible − 1) of the track, at least 24 px. For example,
    // 600 px × 30 / 329 ≈ 54.7.
    float thumb = std::max(track_height * static_cast<float>(visible) / static_cast<float>(lines + visible - 1),
                           kMinThumb);
    size_t len = rope.len_chars();
    // At most 1000 marks are drawn. Each is a 4×2 tick placed at its line's fraction of the track.
    size_t marks = std::min(doc.diagnostics.size(), kMaxMarks);
    for (size_t i = 0; i < marks; ++i) {
      const Diagnostic& d = doc.diagnostics[i];
      size_t line = rope.char_to_line(std::min(d.start, len));
      float y = cache.track_top + track_height * static_cast<float>(line) / static_cast<float>(lines);
      out.scrollbar.push_back({{{cache.track_left + kTrackWidth - 4, y}, {4, 2}},
                               p.severity[static_cast<size_t>(d.severity)], {}});
    }
    // The thumb's offset follows scroll_top / (lines − 1) over the track's free length.
    float y = cache.track_top + (track_height - thumb) * editor.scroll_top /
                                    static_cast<float>(std::max<size_t>(lines - 1, 1));
    ui::Corners round;
    round.top_left = round.top_right = round.bottom_left = round.bottom_right = 3;
    out.scrollbar.push_back(
        {{{cache.track_left + 2, y}, {kTrackWidth - 4, thumb}}, color_of(scaled(theme.text_muted, 0.35f)), round});
  }
  return out;
}

// The input handler is registered only while focused, once per paint. Text and carets are clipped
// to `text_clip` so that they stay out of the gutter. The gutter and scrollbar are painted last,
// on top.
void paint(const Layout& layout, const ui::Entity<Editor>& editor, ui::ElementContext& cx) {
  const ui::FocusHandle& focus = editor.read(cx.app()).focus_handle;
  if (focus.is_focused(cx.window()))
    cx.handle_input(focus, std::make_shared<EditorInputHandler>(editor.downgrade(), cx.app()));
  auto quad = [&](const Quad& q) { cx.paint_quad(q.bounds, q.color, q.radii); };
  cx.with_content_mask(layout.bounds, [&] {
    for (const Quad& q : layout.backgrounds) quad(q);
  });
  cx.with_content_mask(layout.text_clip, [&] {
    for (const PlacedLine& l : layout.segments) cx.paint_line(l.line, l.origin, layout.line_height);
    for (const Quad& q : layout.carets) quad(q);
  });
  cx.with_content_mask(layout.bounds, [&] {
    for (const PlacedLine& l : layout.gutter) cx.paint_line(l.line, l.origin, layout.line_height);
    for (const Quad& q : layout.scrollbar) quad(q);
  });
}

}  // namespace velto::editor_element

namespace velto {

// Chars with the same style as the last run extend it by their byte length. Any other style starts
// a new run.
void Segment::push(char32_t c, const SegmentStyle& style) {
  size_t n = editor_element::utf8_len(c);
  if (!runs.empty() && runs.back().second == style)
    runs.back().first += n;
  else
    runs.emplace_back(n, style);
  utf8::append(text, c);
}

// The element fills its parent in both directions.
ui::LayoutId EditorElement::request_layout(ui::ElementContext& cx) {
  ui::LayoutStyle style;
  style.width = ui::relative(1);
  style.height = ui::relative(1);
  return cx.request_layout(style, {});
}

// The layout is built inside `editor_.update` and stored, and `paint` draws only when one was
// stored.
void EditorElement::prepaint(const ui::Bounds& bounds, ui::ElementContext& cx) {
  layout_ = editor_.update(cx.app(), [&](Editor& e, Editor::Cx& ecx) { return editor_element::layout(e, bounds, cx, ecx); });
}

void EditorElement::paint(const ui::Bounds&, ui::ElementContext& cx) {
  if (layout_) editor_element::paint(*layout_, editor_, cx);
}

}  // namespace velto
