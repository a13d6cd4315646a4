// The text system seam: fonts, glyph advances and line shaping. A backend
// resolves fonts (falling back to its monospace family when a family is
// unknown) and measures glyphs; shaping one line from styled runs is done
// here from those advances unless the backend shapes itself. A shaped line
// is an immutable, shared value: cheap to copy, and it paints itself into
// a scene.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "ui/style.h"

namespace velto::ui {

class Scene;

struct Font {
  std::string family;
  FontWeight weight = kNormalWeight;
  FontStyle style = FontStyle::Normal;
  friend bool operator==(const Font&, const Font&) = default;
};

using FontId = uint32_t;

struct FontMetrics {
  float ascent = 0;   // above the baseline, in pixels at the asked size
  float descent = 0;  // below it, positive
};

struct UnderlineStyle {
  float thickness = 1;
  std::optional<Color> color;  // none: the run's colour
  bool wavy = false;
  friend bool operator==(const UnderlineStyle&, const UnderlineStyle&) = default;
};

struct StrikethroughStyle {
  float thickness = 1;
  std::optional<Color> color;
  friend bool operator==(const StrikethroughStyle&, const StrikethroughStyle&) = default;
};

// A stretch of `len` bytes of the shaped text in one style.
struct TextRun {
  size_t len = 0;
  Font font;
  Color color;
  std::optional<Color> background;
  std::optional<UnderlineStyle> underline;
  std::optional<StrikethroughStyle> strikethrough;
};

struct ShapedGlyph {
  char32_t ch = 0;
  size_t index = 0;  // byte offset of its character in the line
  float x = 0;
  float advance = 0;
};

struct ShapedRun {
  FontId font = 0;
  size_t start = 0, end = 0;  // bytes
  Color color;
  std::optional<Color> background;
  std::optional<UnderlineStyle> underline;
  std::optional<StrikethroughStyle> strikethrough;
};

class ShapedLine {
 public:
  struct Data {
    std::string text;
    float font_size = 0;
    float width = 0;
    FontMetrics metrics;
    std::vector<ShapedGlyph> glyphs;
    std::vector<ShapedRun> runs;
  };

  ShapedLine() = default;
  explicit ShapedLine(std::shared_ptr<const Data> data) : data_(std::move(data)) {}

  float width() const { return data_ ? data_->width : 0; }
  size_t len() const { return data_ ? data_->text.size() : 0; }
  std::string_view text() const { return data_ ? std::string_view(data_->text) : std::string_view(); }
  float font_size() const { return data_ ? data_->font_size : 0; }
  const FontMetrics& metrics() const;
  std::span<const ShapedGlyph> glyphs() const;
  std::span<const ShapedRun> runs() const;

  // The x of the boundary before the character at byte `index` (the
  // line's width at or past its end).
  float x_for_index(size_t index) const;
  // The byte index of the character whose glyph holds `x`: 0 left of the
  // line, none at or past its end.
  std::optional<size_t> index_for_x(float x) const;
  // The boundary nearest to `x`: 0 left of the line, the end past it.
  size_t closest_index_for_x(float x) const;

  // The same line with the runs of colour `from` in colour `to` (the text
  // colour of a hovered box).
  ShapedLine recolored(Color from, Color to) const;

  // Paints run backgrounds, the glyphs, then underlines and strikethroughs,
  // with the line box's top-left at `origin`.
  void paint(Point origin, float line_height, Scene& scene, const Bounds& mask, float opacity = 1) const;

 private:
  std::shared_ptr<const Data> data_;
};

class TextSystem {
 public:
  virtual ~TextSystem() = default;
  // The font of the family, weight and style, or the monospace family's
  // when the family is unknown.
  virtual FontId resolve_font(const Font& font) = 0;
  // The advance of the glyph of `ch`; none when the font (and its
  // fallbacks) have no glyph for it.
  virtual std::optional<float> advance(FontId font, float font_size, char32_t ch) = 0;
  virtual FontMetrics metrics(FontId font, float font_size) = 0;
  // Shapes one line (no line breaks) from runs whose lengths cover `text`;
  // a text longer than the runs keeps the last run's style.
  // Unchanged lines (the same text, size and resolved styles as a recent
  // call) get the earlier line back rather than being measured again.
  virtual ShapedLine shape_line(std::string_view text, float font_size, std::span<const TextRun> runs);

 private:
  using Shaped = std::shared_ptr<const ShapedLine::Data>;
  Shaped shape_uncached(std::string_view text, float font_size, std::span<const TextRun> runs,
                        std::span<const FontId> fonts);
  // Two generations: a line used since the last turnover stays, the rest
  // go at the next one, so the cache holds about what recent frames drew.
  std::mutex shaped_mutex_;
  std::unordered_map<std::string, Shaped> shaped_, shaped_before_;
  std::string key_;
  std::vector<FontId> fonts_;
};

// Reads the character at byte `i`; returns the byte length of its encoding.
// Invalid bytes read as U+FFFD, one byte each.
size_t decode_utf8(std::string_view text, size_t i, char32_t& out);

}  // namespace velto::ui
