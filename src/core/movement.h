// Where a caret goes: a word left or right, the smart start or the end of
// its line, lines up or down at a remembered display column, and which word
// lies around an offset. Pure functions of a rope and char offsets (within
// 0..char count); the commands apply them to every selection.
#pragma once

#include "core/rope.h"
#include "core/selection.h"
#include "core/text.h"

#include <cstddef>
#include <cstdint>

namespace velto {

namespace movement {

// Character classes that word motion walks over in runs.
enum class CharClass : uint8_t {
  Blank = 0,     // white space other than the line feed
  LineFeed = 1,
  Word = 2,      // text::is_word_char
  Other = 3,     // punctuation and symbols
};

CharClass class_of(char32_t c);

// The start of the run before `offset`; a line break is a step of its own.
size_t word_left(const Rope& text, size_t offset);
// The end of the run after `offset`; a line break is a step of its own.
size_t word_right(const Rope& text, size_t offset);
// The word (or blank or punctuation run) around `offset`; a word just before
// the caret wins, and an empty line gives an empty range.
CharRange word_at(const Rope& text, size_t offset);
// The first char of the line that is not a space or tab, or the line start
// when the caret is already there.
size_t home(const Rope& text, size_t offset);
// The line's end before its line feed.
size_t end(const Rope& text, size_t offset);

struct Vertical {
  size_t offset = 0;
  size_t goal = 0;  // the display column to keep in the moved selection
};
// Moves the head of `selection` by `delta` lines at its goal column (its own
// column when it has none). Past the first line gives 0, past the last the
// end of the text.
Vertical vertical(const Rope& text, const Selection& selection, int64_t delta, size_t tab_size);

}  // namespace movement
}  // namespace velto
