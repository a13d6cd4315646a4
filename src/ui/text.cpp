#include "ui/text.h"

#include <unicode/brkiter.h>
#include <unicode/utext.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>

namespace velto::ui {

namespace {

constexpr std::string_view kEllipsis = "\xE2\x80\xA6";  // …

Font font_of(const TextStyle& s) { return Font{s.family, s.weight, s.style}; }

// Runs for bytes [start, end) of `text`, plus `extra` bytes at the end in the base style.
std::vector<TextRun> runs_for(const TextStyle& style, const std::vector<TextHighlight>& highlights, size_t start,
                              size_t end, size_t extra) {
  TextRun base{0, font_of(style), style.color, std::nullopt, std::nullopt, std::nullopt};
  std::vector<TextRun> runs;
  size_t at = start;
  for (const TextHighlight& h : highlights) {
    size_t hs = std::max(h.start, at), he = std::min(h.end, end);
    if (hs >= he) continue;
    if (hs > at) {
      TextRun r = base;
      r.len = hs - at;
      runs.push_back(r);
    }
    TextRun r = base;
    r.len = he - hs;
    if (h.color) r.color = *h.color;
    if (h.weight) r.font.weight = *h.weight;
    r.background = h.background;
    r.underline = h.underline;
    runs.push_back(r);
    at = he;
  }
  if (end + extra > at) {
    TextRun r = base;
    r.len = end + extra - at;
    runs.push_back(r);
  }
  return runs;
}

ShapedLine shape_piece(TextSystem& ts, std::string_view text, const TextStyle& style,
                       const std::vector<TextHighlight>& highlights, size_t start, size_t end, bool ellipsis) {
  std::string piece(text.substr(start, end - start));
  if (ellipsis) piece += kEllipsis;
  std::vector<TextRun> runs = runs_for(style, highlights, start, end, ellipsis ? kEllipsis.size() : 0);
  return ts.shape_line(piece, style.size, runs);
}

// The longest prefix of [start, end) that fits `room` with an ellipsis after it.
size_t fit_with_ellipsis(const ShapedLine& shaped, size_t start, size_t end, float room) {
  float base = shaped.x_for_index(start);
  size_t best = start;
  auto glyphs = shaped.glyphs();
  for (size_t k = 0; k < glyphs.size(); ++k) {
    const ShapedGlyph& g = glyphs[k];
    if (g.index < start) continue;
    if (g.index >= end || g.x + g.advance - base > room) break;
    best = k + 1 < glyphs.size() ? std::min(end, glyphs[k + 1].index) : end;
  }
  return best;
}

// The grapheme cluster boundaries of one paragraph, for breaking a word
// too wide for its line. The iterator is made only when such a word comes,
// so ordinary wrapping between words costs nothing more.
class ClusterBreaks {
 public:
  explicit ClusterBreaks(std::string_view paragraph) : text_(paragraph) {}

  // Whether a cluster starts at byte `at`. Without the Unicode data every
  // character is a cluster of its own.
  bool starts_cluster(size_t at) {
    if (!iterator_ && !failed_) open();
    return failed_ || iterator_->isBoundary(static_cast<int32_t>(at));
  }

 private:
  void open() {
    UErrorCode status = U_ZERO_ERROR;
    utext_.adoptInstead(utext_openUTF8(nullptr, text_.data(), static_cast<int64_t>(text_.size()), &status));
    iterator_.reset(icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
    if (U_SUCCESS(status)) iterator_->setText(utext_.getAlias(), status);
    failed_ = U_FAILURE(status) || !iterator_;
  }

  std::string_view text_;
  icu::LocalUTextPointer utext_;
  std::unique_ptr<icu::BreakIterator> iterator_;
  bool failed_ = false;
};

// Where a line that overflows at glyph `k` breaks inside a word: the start
// of the cluster holding that glyph, unless that is the line's start (a
// cluster wider than the line stands alone on it); 0: nowhere.
size_t break_inside_word(std::span<const ShapedGlyph> glyphs, size_t k, size_t line_start, ClusterBreaks& breaks) {
  for (size_t j = k + 1; j-- > 0 && glyphs[j].index > line_start;)
    if (breaks.starts_cluster(glyphs[j].index)) return glyphs[j].index;
  return 0;
}

}  // namespace

WrappedText wrap_text(TextSystem& ts, std::string_view text, const TextStyle& style, float max_width,
                      const std::vector<TextHighlight>& highlights) {
  WrappedText out;
  out.line_height = std::round(style.line_height_px());
  const bool wrap = style.white_space == WhiteSpace::Normal && std::isfinite(max_width);
  const size_t clamp = style.line_clamp ? std::max<size_t>(1, *style.line_clamp) : std::numeric_limits<size_t>::max();
  float ellipsis_width = 0;
  if (style.ellipsis) ellipsis_width = ts.shape_line(kEllipsis, style.size, runs_for(style, {}, 0, 0, kEllipsis.size())).width();

  struct Span {
    size_t start, end;
    bool wrapped;  // broken to fit, not at a line break
  };
  std::vector<Span> spans;
  std::vector<ShapedLine> paragraph_shapes;  // the paragraph each span belongs to
  std::vector<size_t> span_paragraph;
  size_t p_start = 0;
  bool more = true;
  while (more && spans.size() <= clamp) {
    size_t nl = text.find('\n', p_start);
    size_t p_end = nl == std::string_view::npos ? text.size() : nl;
    more = nl != std::string_view::npos;
    ShapedLine shaped = shape_piece(ts, text, style, highlights, p_start, p_end, false);
    paragraph_shapes.push_back(shaped);
    size_t para = paragraph_shapes.size() - 1;
    auto glyphs = shaped.glyphs();
    size_t line_start = 0;  // relative to the paragraph
    if (wrap) {
      float line_x = 0;
      size_t break_at = 0;  // start of the word after the last spaces; 0: none yet
      ClusterBreaks clusters(shaped.text());
      for (size_t k = 0; k < glyphs.size(); ++k) {
        const ShapedGlyph& g = glyphs[k];
        bool space = g.ch == ' ' || g.ch == '\t';
        if (space) {
          if (k + 1 < glyphs.size() && glyphs[k + 1].ch != ' ' && glyphs[k + 1].ch != '\t')
            break_at = glyphs[k + 1].index;
          continue;  // spaces hang at the end of a line
        }
        if (g.x + g.advance - line_x <= max_width) continue;
        // Between words where one fits; a word alone too wide for the line
        // is broken between its clusters, so no text runs past the width.
        size_t at = break_at > line_start ? break_at : break_inside_word(glyphs, k, line_start, clusters);
        if (at == 0) continue;
        spans.push_back({p_start + line_start, p_start + at, true});
        out.broken = out.wrapped = true;
        span_paragraph.push_back(para);
        line_start = at;
        line_x = shaped.x_for_index(line_start);
      }
    }
    spans.push_back({p_start + line_start, p_end, false});
    span_paragraph.push_back(para);
    p_start = p_end + 1;
  }
  bool clamped = spans.size() > clamp || (more && spans.size() >= clamp);
  out.broken = out.broken || clamped;
  if (spans.size() > clamp) {
    spans.resize(clamp);
    span_paragraph.resize(clamp);
  }

  std::vector<size_t> para_starts;
  {
    size_t s = 0;
    for (size_t i = 0; i < paragraph_shapes.size(); ++i) {
      para_starts.push_back(s);
      s += paragraph_shapes[i].len() + 1;
    }
  }
  for (size_t i = 0; i < spans.size(); ++i) {
    Span sp = spans[i];
    const ShapedLine& para = paragraph_shapes[span_paragraph[i]];
    size_t base = para_starts[span_paragraph[i]];
    // Trailing spaces of a wrapped line do not count towards its width.
    size_t end = sp.end;
    if (sp.wrapped)
      while (end > sp.start && (text[end - 1] == ' ' || text[end - 1] == '\t')) --end;
    float width = para.x_for_index(end - base) - para.x_for_index(sp.start - base);
    bool last_kept = i + 1 == spans.size();
    bool cut = style.ellipsis && ((std::isfinite(max_width) && width > max_width) || (last_kept && clamped));
    if (cut) {
      out.broken = true;
      float room = std::isfinite(max_width) ? max_width - ellipsis_width : std::numeric_limits<float>::infinity();
      size_t keep = fit_with_ellipsis(para, sp.start - base, end - base, room) + base;
      out.lines.push_back(shape_piece(ts, text, style, highlights, sp.start, keep, true));
    } else if (sp.start == base && end == base + para.len()) {
      out.lines.push_back(para);  // the whole paragraph: already shaped
    } else {
      out.lines.push_back(shape_piece(ts, text, style, highlights, sp.start, end, false));
    }
    out.width = std::max(out.width, out.lines.back().width());
  }
  return out;
}

const WrappedText& Text::layout_at(TextSystem& ts, float width) {
  for (const Entry& e : layouts_) {
    if (e.width == width) return e.wrapped;
    // Lines laid out in more room that fit this width would break the same
    // way; lines that needed no breaking stay so in any room they fit.
    if (e.wrapped.width <= width && (e.width > width || !e.wrapped.broken)) return e.wrapped;
  }
  if (layouts_.size() >= 3) layouts_.erase(layouts_.begin());
  layouts_.push_back({width, wrap_text(ts, text_, *style_, width, highlights_)});
  return layouts_.back().wrapped;
}

LayoutId Text::request_layout(ElementContext& cx) {
  style_ = cx.text_style();
  layouts_.clear();
  TextSystem* ts = &cx.text_system();
  // The element outlives its frame's layout, so the measure refers to it.
  return cx.request_measured_layout(
      LayoutStyle{}, [this, ts](std::optional<float> width, std::optional<float>, float avail_w, float) {
        const WrappedText& w = layout_at(*ts, width ? *width : avail_w);
        // Text that had to wrap takes all the room it wrapped in, as
        // wide as it would be were it wider still.
        float measured = w.wrapped ? std::max(w.width, avail_w) : w.width;
        return Size{width ? *width : measured, w.line_height * static_cast<float>(w.lines.size())};
      });
}

void Text::paint(const Bounds& bounds, ElementContext& cx) {
  if (!style_) return;
  const WrappedText& w = layout_at(cx.text_system(), bounds.size.width + 0.01f);
  // Hover is known only now: a hovered ancestor may have changed the colour
  // the lines were shaped in.
  Color color = cx.text_style().color;
  for (size_t i = 0; i < w.lines.size(); ++i) {
    Point at{bounds.origin.x, bounds.origin.y + w.line_height * static_cast<float>(i)};
    if (color == style_->color) cx.paint_line(w.lines[i], at, w.line_height);
    else cx.paint_line(w.lines[i].recolored(style_->color, color), at, w.line_height);
  }
}

AnyElement::AnyElement(std::string s) : element_(std::make_unique<Text>(std::move(s))) {}

}  // namespace velto::ui
