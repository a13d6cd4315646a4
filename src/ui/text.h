// Text elements: a string laid out in the inherited text style. Explicit
// line breaks always break; with wrapping on, lines also break at spaces to
// fit the width, and a word wider than the line breaks between two of its
// grapheme clusters (found by ICU), so wrapped text never runs past its
// width; only a single cluster wider than the line overflows it. No-wrap
// keeps each paragraph on one line. With ellipsis, a line too wide is cut
// to fit and ends in "…"; a line clamp keeps the first lines (the last one
// kept ends in "…" when lines were dropped and ellipsis is on).
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "ui/element.h"

namespace velto::ui {

// A styled stretch of the text, in bytes.
struct TextHighlight {
  size_t start = 0, end = 0;
  std::optional<Color> color;
  std::optional<FontWeight> weight;
  std::optional<Color> background;
  std::optional<UnderlineStyle> underline;
};

// The lines of a text laid out at one width.
struct WrappedText {
  std::vector<ShapedLine> lines;
  float width = 0;
  float line_height = 0;
  bool broken = false;   // a line was wrapped, cut or clamped to fit
  bool wrapped = false;  // a line was wrapped to fit
};

// Breaks and shapes `text` for `max_width` (infinite: no limit).
WrappedText wrap_text(TextSystem& ts, std::string_view text, const TextStyle& style, float max_width,
                      const std::vector<TextHighlight>& highlights = {});

class Text final : public Element {
 public:
  explicit Text(std::string text) : text_(std::move(text)) {}
  Text&& highlights(std::vector<TextHighlight> h) {
    highlights_ = std::move(h);
    return std::move(*this);
  }

  LayoutId request_layout(ElementContext& cx) override;
  void paint(const Bounds& bounds, ElementContext& cx) override;

 private:
  // The text laid out at a width, reusing earlier layouts where they hold.
  const WrappedText& layout_at(TextSystem& ts, float width);

  struct Entry {
    float width;
    WrappedText wrapped;
  };
  std::string text_;
  std::vector<TextHighlight> highlights_;
  std::optional<TextStyle> style_;  // inherited, from the last layout request
  std::vector<Entry> layouts_;
};

inline Text text(std::string s) { return Text(std::move(s)); }

}  // namespace velto::ui
