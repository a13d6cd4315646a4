/*
 * Caret motion as pure functions of a rope and a char offset. class_of sorts chars into classes,
 * and run_start and run_end walk a run of one class through the rope's char iterator. word_left,
 * word_right and word_at choose which class to walk. home and end stay within the offset's line,
 * and vertical moves a selection head by lines at a display column.
 */
#include "core/movement.h"

#include "core/text.h"

#include <algorithm>
#include <optional>

namespace velto::movement {

CharClass class_of(char32_t c) {
  // Tested first so that the white-space test below cannot file the line feed as Blank.
  if (c == '\n') return CharClass::LineFeed;
  if (c == ' ' || c == '\t') return CharClass::Blank;
  if (text::is_word_char(c)) return CharClass::Word;
  if (text::is_white_space(c)) return CharClass::Blank;
  return CharClass::Other;
}

namespace {

bool has_class(std::optional<char32_t> c, CharClass k) { return c && class_of(*c) == k; }

// Moves `p` left while the char before it has class `k`.
size_t run_start(const Rope& text, size_t p, CharClass k) {
  auto chars = text.chars_at(p);
  while (has_class(chars.prev(), k)) --p;
  return p;
}

// Moves `p` right while the char at it has class `k`.
size_t run_end(const Rope& text, size_t p, CharClass k) {
  auto chars = text.chars_at(p);
  while (has_class(chars.next(), k)) ++p;
  return p;
}

std::optional<char32_t> char_before(const Rope& text, size_t p) {
  if (p == 0) return std::nullopt;
  return text.char_at(p - 1);
}

std::optional<char32_t> char_after(const Rope& text, size_t p) {
  if (p >= text.len_chars()) return std::nullopt;
  return text.char_at(p);
}

}  // namespace

size_t word_left(const Rope& text, size_t p) {
  auto before = char_before(text, p);
  if (!before) return 0;
  // A line feed before the caret is a step of its own, taking the caret from a line start to the
  // previous line's end.
  if (*before == '\n') return p - 1;
  // In "foo  bar" at offset 5 the blanks take the caret to 3, and the word run then takes it to 0.
  p = run_start(text, p, CharClass::Blank);
  before = char_before(text, p);
  if (!before) return 0;
  CharClass k = class_of(*before);
  // Blanks that follow a line feed stop just after it, so indentation is one step.
  if (k == CharClass::LineFeed) return p;
  return run_start(text, p, k);
}

size_t word_right(const Rope& text, size_t p) {
  auto at = char_after(text, p);
  if (!at) return text.len_chars();
  if (*at == '\n') return p + 1;
  p = run_end(text, p, CharClass::Blank);
  at = char_after(text, p);
  if (!at) return text.len_chars();
  CharClass k = class_of(*at);
  if (k == CharClass::LineFeed) return p;
  return run_end(text, p, k);
}

CharRange word_at(const Rope& text, size_t p) {
  auto next = char_after(text, p);
  auto prev = char_before(text, p);
  CharClass k;
  // In "a+b" at 1 the word before wins, giving 0..1; with no word on either side the char after
  // decides, and at a line's end the char before does.
  if (has_class(next, CharClass::Word) || has_class(prev, CharClass::Word)) {
    k = CharClass::Word;
  } else if (!next || *next == '\n') {
    if (!prev || *prev == '\n') return {p, p};
    k = class_of(*prev);
  } else {
    k = class_of(*next);
  }
  return {run_start(text, p, k), run_end(text, p, k)};
}

size_t home(const Rope& text, size_t p) {
  size_t line = text.char_to_line(p);
  size_t start = text.line_to_char(line);
  size_t first = start + std::min(text::line_len(text, line), text::leading_whitespace(text, line).size());
  // In "    foo", offset 6 goes to 4, 4 goes to 0, and 0 goes back to 4.
  return p == first ? start : first;
}

size_t end(const Rope& text, size_t p) {
  size_t line = text.char_to_line(p);
  return text.line_to_char(line) + text::line_len(text, line);
}

Vertical vertical(const Rope& text, const Selection& selection, int64_t delta, size_t tab_size) {
  size_t head = std::min(selection.head, text.len_chars());
  size_t goal = selection.goal ? *selection.goal : text::column(text, head, tab_size);
  auto line = static_cast<int64_t>(text.char_to_line(head));
  // Saturating: a page delta never wraps around.
  int64_t target = delta < 0 ? (line + delta < 0 ? -1 : line + delta) : line + std::min<int64_t>(delta, INT64_MAX - line);
  if (target < 0) return {0, goal};
  if (static_cast<size_t>(target) >= text.len_lines()) return {text.len_chars(), goal};
  return {text::offset_at_column(text, static_cast<size_t>(target), goal, tab_size), goal};
}

}  // namespace velto::movement
