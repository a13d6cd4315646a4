// The one set of text measures that carets, columns, indentation and the
// language-server edge share: display columns with tab stops and wide
// characters, the word-character test, line lengths and leading white space,
// line-ending cleaning of loaded and inserted text, and the guess of a file's
// indentation. Everything here is pure: it reads a rope or a string.
//
// Column widths come from our own table generated from the Unicode 16.0 data
// (tools/unicode-width); glibc's wcwidth and ICU 72 lag behind that version.
// The Alphabetic, numeric and White_Space properties come from ICU.
#pragma once

#include "core/rope.h"

#include <cstddef>
#include <cstdint>
#include <string>

namespace velto {

// A language-server position: zero-based line and UTF-16 units into it.
struct Position {
  uint32_t line = 0;
  uint32_t character = 0;
  bool operator==(const Position&) const = default;
};

// A half-open range of char offsets.
struct CharRange {
  size_t start = 0;
  size_t end = 0;
  bool empty() const { return start >= end; }
  bool operator==(const CharRange&) const = default;
};

// A document's indentation: columns per level, and whether levels are tabs.
struct Indent {
  size_t width = 4;
  bool tabs = false;
  bool operator==(const Indent&) const = default;
  // The status-bar text: "Tab Size: 4" or "Spaces: 2".
  std::string label() const;
};

namespace text {

// Cells `c` takes when it starts at `column`; a tab reaches the next stop
// (a tab size of 0 counts as 1).
size_t char_width(char32_t c, size_t column, size_t tab_size);
// The column width of `c` from the Unicode 16.0 table: 0, 1 or 2.
size_t unicode_width(char32_t c);
// ASCII letters and digits, '_', and Unicode Alphabetic or numeric (Nd, Nl, No).
bool is_word_char(char32_t c);
// Unicode White_Space.
bool is_white_space(char32_t c);

// The display column at which the char at `offset` starts on its line.
size_t column(const Rope& text, size_t offset, size_t tab_size);
// The char offset on `line` (clamped to the last) nearest to `column`: the
// right half of a wide character or tab rounds to after it.
size_t offset_at_column(const Rope& text, size_t line, size_t column, size_t tab_size);
// Chars on `line` without its line feed.
size_t line_len(const Rope& text, size_t line);
// The spaces and tabs that begin `line`.
std::string leading_whitespace(const Rope& text, size_t line);

struct Normalized {
  std::string text;
  bool crlf = false;  // CRLF pairs outnumbered bare line feeds
};
// Turns CRLF and lone CR into LF; a text without CR comes back unchanged.
Normalized normalize(std::string s);

// Guesses the indentation from the first 10,000 lines.
Indent detect_indent(const Rope& text, size_t default_width, bool default_tabs);

}  // namespace text
}  // namespace velto
