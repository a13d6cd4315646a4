/*
 * Measures text for display and editing: cell widths from a sorted range table, word and
 * white-space tests through ICU, display columns over a rope's lines, line-ending normalization
 * and an indentation guess. `char_width` is the base of both column functions. `column` sums
 * widths left to right from the running column, so tabs land on stops. `offset_at_column` walks
 * the same sum to find where a target column falls. The functions keep no state of their own.
 */
#include "core/text.h"

#include <unicode/uchar.h>

#include <algorithm>
#include <array>
#include <cstring>

namespace velto {

std::string Indent::label() const {
  return (tabs ? "Tab Size: " : "Spaces: ") + std::to_string(width);
}

namespace text {

namespace {

struct WidthRange {
  char32_t first;
  char32_t last;
  unsigned char width;
};

constexpr WidthRange kWidths[] = {
#include "core/unicode_width_table.inc"
};

}  // namespace

size_t unicode_width(char32_t c) {
  if (c >= 0x20 && c < 0x7F) return 1;
  const auto* end = std::end(kWidths);
  // upper_bound finds the first range starting after `c`; only the range just before it can
  // contain `c`, and a code point before all ranges or in a gap between them counts as 1.
  const auto* it = std::upper_bound(std::begin(kWidths), end, c,
                                    [](char32_t value, const WidthRange& r) { return value < r.first; });
  if (it == std::begin(kWidths)) return 1;
  --it;
  return c <= it->last ? it->width : 1;
}

size_t char_width(char32_t c, size_t column, size_t tab_size) {
  if (c == '\t') {
    // A tab size of 0 becomes 1 so the modulo never divides by zero. With size 4, a tab at column
    // 6 takes 4 - 6 % 4 = 2 cells.
    size_t t = std::max<size_t>(tab_size, 1);
    return t - column % t;
  }
  if (c < 0x20 || (c >= 0x7F && c <= 0x9F)) return 0;
  return unicode_width(c);
}

bool is_word_char(char32_t c) {
  if (c < 0x80) return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
  auto cp = static_cast<UChar32>(c);
  if (u_hasBinaryProperty(cp, UCHAR_ALPHABETIC)) return true;
  int8_t type = u_charType(cp);
  return type == U_DECIMAL_DIGIT_NUMBER || type == U_LETTER_NUMBER || type == U_OTHER_NUMBER;
}

bool is_white_space(char32_t c) { return u_isUWhiteSpace(static_cast<UChar32>(c)); }

size_t column(const Rope& text, size_t offset, size_t tab_size) {
  offset = std::min(offset, text.len_chars());
  size_t start = text.line_to_char(text.char_to_line(offset));
  size_t col = 0;
  auto chars = text.chars_at(start);
  // Each width is taken at the running column, so a tab depends on what precedes it: in "a\tb"
  // with tab size 4, 'b' starts at 1 + 3 = 4.
  for (size_t i = start; i < offset; ++i) col += char_width(*chars.next(), col, tab_size);
  return col;
}

size_t line_len(const Rope& text, size_t line) {
  line = std::min(line, text.len_lines() - 1);
  size_t start = text.line_to_char(line);
  // Subtracting one from the next line's start drops the line feed; the last line runs to the
  // text's end.
  size_t end = line + 1 < text.len_lines() ? text.line_to_char(line + 1) - 1 : text.len_chars();
  return end - start;
}

size_t offset_at_column(const Rope& text, size_t line, size_t column, size_t tab_size) {
  line = std::min(line, text.len_lines() - 1);
  size_t start = text.line_to_char(line);
  size_t len = line_len(text, line);
  auto chars = text.chars_at(start);
  size_t u = 0;
  for (size_t i = 0; i < len; ++i) {
    size_t w = char_width(*chars.next(), u, tab_size);
    // A wide character or tab is chosen when the target falls in its cells, but a target in its
    // right half rounds to after it. For a tab at u = 0 with w = 4: column 1 gives `start`, and
    // column 2 gives `start` + 1.
    if (column < u + w) return start + i + (w > 1 && (column - u) * 2 >= w ? 1 : 0);
    u += w;
  }
  return start + len;
}

std::string leading_whitespace(const Rope& text, size_t line) {
  line = std::min(line, text.len_lines() - 1);
  std::string out;
  auto chars = text.chars_at(text.line_to_char(line));
  while (auto c = chars.next()) {
    if (*c != ' ' && *c != '\t') break;
    out.push_back(static_cast<char>(*c));
  }
  return out;
}

Normalized normalize(std::string s) {
  if (std::memchr(s.data(), '\r', s.size()) == nullptr) return {std::move(s), false};
  size_t pairs = 0;
  size_t feeds = 0;
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    char c = s[i];
    if (c == '\r') {
      if (i + 1 < s.size() && s[i + 1] == '\n') {
        ++pairs;
        ++i;
      }
      out.push_back('\n');
    } else {
      if (c == '\n') ++feeds;
      out.push_back(c);
    }
  }
  // The flag is set only when pairs strictly outnumber bare feeds; one CRLF and one LF report LF.
  return {std::move(out), pairs > feeds};
}

Indent detect_indent(const Rope& text, size_t default_width, bool default_tabs) {
  constexpr size_t kMaxLines = 10000;
  size_t tab_lines = 0;
  size_t space_lines = 0;
  size_t previous = 0;
  std::array<size_t, 9> steps{};
  size_t lines = std::min(text.len_lines(), kMaxLines);
  for (size_t line = 0; line < lines; ++line) {
    auto chars = text.chars_at(text.line_to_char(line));
    auto first = chars.next();
    if (first == U'\t') {
      ++tab_lines;
    } else if (first == U' ') {
      size_t n = 1;
      std::optional<char32_t> after;
      while ((after = chars.next()) == U' ') ++n;
      if (!after || *after == '\n') continue;
      ++space_lines;
      // The step is the change in depth from the last indented line; going from 4 to 8 spaces
      // counts a step of 4. Steps of 1 or above 8 are not counted.
      size_t d = n > previous ? n - previous : previous - n;
      if (d >= 2 && d <= 8) ++steps[d];
      previous = n;
    } else {
      bool blank = true;
      for (auto c = first; c; c = chars.next()) {
        if (!is_white_space(*c)) {
          blank = false;
          break;
        }
        if (*c == '\n') break;
      }
      if (!blank) previous = 0;
    }
  }
  if (tab_lines == 0 && space_lines == 0) return {default_width, default_tabs};
  if (tab_lines > space_lines) return {default_width, true};
  // On equal counts 4 wins, then 2, then the larger step.
  constexpr size_t kPreference[] = {4, 2, 8, 7, 6, 5, 3};
  size_t best = kPreference[0];
  for (size_t w : kPreference) {
    // Only a strictly greater count replaces the best, so earlier entries win ties. For example, 3
    // steps of 4 and 5 steps of 2 give 2.
    if (steps[w] > steps[best]) best = w;
  }
  if (steps[best] > 0) return {best, false};
  return {default_width, false};
}

}  // namespace text
}  // namespace velto
