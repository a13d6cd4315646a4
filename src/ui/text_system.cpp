/*
 * Implements shaped lines and the default shaping path behind the text system seam. shape_line
 * resolves each run's font, builds a byte key from the size, run styles, resolved fonts and text,
 * and looks it up in a two-generation cache. On a miss it calls shape_uncached, which walks the
 * UTF-8 text with decode_utf8 and places glyphs left to right from the backend's advances. A
 * ShapedLine wraps shared immutable Data, and its position queries binary-search the glyphs, which
 * are stored in byte order with accumulated x. The mutex guards the cache and the scratch members
 * key_ and fonts_ that every call reuses.
 */
#include "ui/text_system.h"

#include <algorithm>
#include <utility>

#include "ui/scene.h"

namespace velto::ui {

size_t decode_utf8(std::string_view s, size_t i, char32_t& out) {
  auto byte = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
  unsigned char b0 = byte(i);
  // The lead byte's high bits give the length, for example 0xC3 >> 5 == 0x6 gives 2 bytes. A stray
  // continuation byte or another invalid lead gives 0.
  size_t len = b0 < 0x80 ? 1 : (b0 >> 5) == 0x6 ? 2 : (b0 >> 4) == 0xe ? 3 : (b0 >> 3) == 0x1e ? 4 : 0;
  if (len == 0 || i + len > s.size()) {
    out = 0xfffd;
    return 1;
  }
  // Keeps only the payload bits of the lead byte.
  char32_t c = len == 1 ? b0 : len == 2 ? (b0 & 0x1f) : len == 3 ? (b0 & 0x0f) : (b0 & 0x07);
  for (size_t k = 1; k < len; ++k) {
    if ((byte(i + k) & 0xc0) != 0x80) {
      out = 0xfffd;
      return 1;
    }
    // Each continuation byte adds 6 bits. For "é" (C3 A9) this gives (0x03 << 6) | 0x29 == 0xE9.
    c = (c << 6) | (byte(i + k) & 0x3f);
  }
  out = c;
  return len;
}

namespace {
// Lets metrics() return a reference even for a line with no data.
const FontMetrics kNoMetrics{};
}

const FontMetrics& ShapedLine::metrics() const { return data_ ? data_->metrics : kNoMetrics; }

std::span<const ShapedGlyph> ShapedLine::glyphs() const {
  return data_ ? std::span<const ShapedGlyph>(data_->glyphs) : std::span<const ShapedGlyph>();
}

std::span<const ShapedRun> ShapedLine::runs() const {
  return data_ ? std::span<const ShapedRun>(data_->runs) : std::span<const ShapedRun>();
}

float ShapedLine::x_for_index(size_t index) const {
  if (!data_) return 0;
  const auto& g = data_->glyphs;
  // First glyph whose byte index is at or past `index`. Indices inside a multi-byte character land
  // on the next glyph: with glyphs at bytes 0, 1 and 3, index 2 gives the x of byte 3.
  auto it = std::lower_bound(g.begin(), g.end(), index, [](const ShapedGlyph& a, size_t i) { return a.index < i; });
  return it == g.end() ? data_->width : it->x;
}

std::optional<size_t> ShapedLine::index_for_x(float x) const {
  float width = data_ ? data_->width : 0;
  // Also covers an empty or data-less line, whose width is 0.
  if (x >= width) return std::nullopt;
  if (!data_) return 0;
  const auto& g = data_->glyphs;
  // The first glyph starting right of x; the glyph before it holds x. This relies on glyph x
  // values rising in order.
  auto it = std::upper_bound(g.begin(), g.end(), x, [](float v, const ShapedGlyph& a) { return v < a.x; });
  if (it == g.begin()) return 0;  // left of the first glyph
  return std::prev(it)->index;
}

size_t ShapedLine::closest_index_for_x(float x) const {
  if (!data_) return 0;
  const auto& g = data_->glyphs;
  if (g.empty() || x <= 0) return 0;
  if (x >= data_->width) return data_->text.size();
  auto it = std::upper_bound(g.begin(), g.end(), x, [](float v, const ShapedGlyph& a) { return v < a.x; });
  // prev is valid because the first glyph sits at x 0 and x is above 0 here.
  const ShapedGlyph& hit = *std::prev(it);
  // Picks the nearer edge of the hit glyph. For a glyph at 10 with advance 8, x 13 gives its own
  // index and x 15 gives the next boundary.
  if (x - hit.x < hit.x + hit.advance - x) return hit.index;
  return it == g.end() ? data_->text.size() : it->index;
}

ShapedLine ShapedLine::recolored(Color from, Color to) const {
  if (!data_ || from == to) return *this;
  // Copies the data so the cached line and other holders keep their colours.
  auto data = std::make_shared<Data>(*data_);
  for (ShapedRun& r : data->runs)
    if (r.color == from) r.color = to;
  return ShapedLine(std::move(data));
}

void ShapedLine::paint(Point origin, float line_height, Scene& scene, const Bounds& mask, float opacity) const {
  if (!data_) return;
  const FontMetrics& m = data_->metrics;
  // Centres the ascent-plus-descent box in the line. Height 20, ascent 12 and descent 4 put the
  // baseline 14 below the top.
  float baseline = origin.y + (line_height - (m.ascent + m.descent)) / 2 + m.ascent;
  for (const ShapedRun& r : data_->runs) {
    // Backgrounds are pushed before the glyphs so the text draws over them.
    if (!r.background || r.start == r.end) continue;
    float x0 = x_for_index(r.start), x1 = x_for_index(r.end);
    scene.push(QuadPrimitive{{{origin.x + x0, origin.y}, {x1 - x0, line_height}}, mask,
                             r.background->scaled_alpha(opacity), {}, {}, {}});
  }
  scene.push(TextPrimitive{origin, baseline, *this, mask, opacity});
  for (const ShapedRun& r : data_->runs) {
    if (r.start == r.end) continue;
    float x0 = x_for_index(r.start), x1 = x_for_index(r.end);
    if (r.underline) {
      Color c = (r.underline->color ? *r.underline->color : r.color).scaled_alpha(opacity);
      // Underlines sit half the descent below the baseline; strikethroughs sit a third of the
      // ascent above it.
      scene.push(UnderlinePrimitive{{origin.x + x0, baseline + m.descent / 2}, x1 - x0, r.underline->thickness, c,
                                    r.underline->wavy, mask});
    }
    if (r.strikethrough) {
      Color c = (r.strikethrough->color ? *r.strikethrough->color : r.color).scaled_alpha(opacity);
      scene.push(UnderlinePrimitive{{origin.x + x0, baseline - m.ascent / 3}, x1 - x0, r.strikethrough->thickness, c,
                                    false, mask});
    }
  }
}

TextSystem::Shaped TextSystem::shape_uncached(std::string_view text, float font_size, std::span<const TextRun> runs,
                                              std::span<const FontId> fonts) {
  auto data = std::make_shared<ShapedLine::Data>();
  data->text = std::string(text);
  data->font_size = font_size;
  data->glyphs.reserve(text.size());
  // With no runs the whole text uses fonts[0].
  size_t run_index = 0, run_end = runs.empty() ? text.size() : runs[0].len;
  FontId font = fonts[0];
  data->metrics = metrics(font, font_size);
  if (!runs.empty()) {
    size_t start = 0;
    for (size_t k = 0; k < runs.size(); ++k) {
      const TextRun& r = runs[k];
      // Run lengths are clamped to the text, and a text longer than the runs stretches the last
      // run to its end.
      size_t end = std::min(start + r.len, text.size());
      data->runs.push_back({fonts[k], start, end, r.color, r.background, r.underline, r.strikethrough});
      start = end;
    }
    if (start < text.size()) data->runs.back().end = text.size();
  }
  float x = 0;
  for (size_t i = 0; i < text.size();) {
    // Moves to the run holding byte i but never past the last run, so trailing bytes keep its
    // font.
    while (!runs.empty() && i >= run_end && run_index + 1 < runs.size()) {
      ++run_index;
      run_end += runs[run_index].len;
      font = data->runs[run_index].font;
    }
    char32_t ch = 0;
    size_t n = decode_utf8(text, i, ch);
    // A character with no glyph takes no width.
    float adv = advance(font, font_size, ch).value_or(0);
    data->glyphs.push_back({ch, i, x, adv});
    x += adv;
    i += n;
  }
  data->width = x;
  return data;
}

namespace {

template <typename T>
void put(std::string& key, const T& value) {
  // Appends the value's raw bytes to the key.
  key.append(reinterpret_cast<const char*>(&value), sizeof value);
}

void put(std::string& key, const std::optional<Color>& c) {
  // A presence flag keeps an absent colour distinct from a present one.
  key.push_back(c ? '\1' : '\0');
  if (c) put(key, *c);
}

// Longer texts (wrapped paragraphs) are rare and costly to keep; they are
// measured every time.
constexpr size_t kCachedTextLimit = 1024;
// Size at which the current generation turns over.
constexpr size_t kCachedLines = 2048;

}  // namespace

ShapedLine TextSystem::shape_line(std::string_view text, float font_size, std::span<const TextRun> runs) {
  std::lock_guard lock(shaped_mutex_);
  // Fonts are resolved first so the key holds what the backend resolved
  // them to now, not the names asked for.
  fonts_.clear();
  // With no runs, the line is shaped in the monospace family.
  if (runs.empty()) fonts_.push_back(resolve_font(Font{"monospace"}));
  for (const TextRun& r : runs) fonts_.push_back(resolve_font(r.font));
  // Texts over the limit skip both the key and the cache.
  if (text.size() > kCachedTextLimit) return ShapedLine(shape_uncached(text, font_size, runs, fonts_));

  key_.clear();
  put(key_, font_size);
  put(key_, runs.size());
  for (size_t k = 0; k < runs.size(); ++k) {
    const TextRun& r = runs[k];
    put(key_, r.len);
    put(key_, fonts_[k]);
    put(key_, r.color);
    put(key_, r.background);
    key_.push_back(r.underline ? '\1' : '\0');
    if (r.underline) {
      put(key_, r.underline->thickness);
      put(key_, r.underline->color);
      put(key_, r.underline->wavy);
    }
    key_.push_back(r.strikethrough ? '\1' : '\0');
    if (r.strikethrough) {
      put(key_, r.strikethrough->thickness);
      put(key_, r.strikethrough->color);
    }
  }
  // Without runs the loop adds no font, so the fallback font is keyed here.
  if (runs.empty()) put(key_, fonts_[0]);
  key_.append(text);

  // A hit in the current generation is returned as is.
  if (auto it = shaped_.find(key_); it != shaped_.end()) return ShapedLine(it->second);
  Shaped line;
  // A line found in the older generation is promoted into the current one below.
  if (auto it = shaped_before_.find(key_); it != shaped_before_.end()) line = it->second;
  else line = shape_uncached(text, font_size, runs, fonts_);
  // The full generation becomes the older one and the previous older lines are dropped. `line`
  // still holds its own pointer, so a line just promoted survives the swap.
  if (shaped_.size() >= kCachedLines) shaped_before_ = std::exchange(shaped_, {});
  shaped_.emplace(key_, line);
  return ShapedLine(std::move(line));
}

}  // namespace velto::ui
