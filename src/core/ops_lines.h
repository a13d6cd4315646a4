// Commands on the whole lines under the selections: copy, move, open a line
// above or below, delete, indent, outdent and toggle line comments. Each is
// one undo step that never merges with another.
#pragma once

#include "core/document.h"
#include "core/rope.h"

#include <cstddef>
#include <string>
#include <vector>

namespace velto::ops {

// A half-open, never empty range of line indices.
struct LineBlock {
  size_t first = 0;
  size_t end = 0;
  bool operator==(const LineBlock&) const = default;
};

// The lines under the selections as ascending blocks; a selection that ends
// at a line start does not cover that line, and touching blocks merge.
std::vector<LineBlock> line_blocks(const Document& doc);
// Every line of every block, ascending.
std::vector<size_t> lines_of(const Document& doc);
// Every char of the line, its line feed included, is white space.
bool is_blank(const Rope& text, size_t line);
// Lines [first, end) without the last one's line feed.
std::string block_text(const Rope& text, size_t first, size_t end);

// Copies the lines under the selections below (`down`) or above them; the
// selections end on the new copy.
bool copy_lines(Document& doc, bool down);
// Swaps the lines under the selections with the line above (`up`) or below;
// false at the first or the last line.
bool move_lines(Document& doc, bool up);
// Opens an indented line below (`below`) or above the line of every caret.
bool insert_line(Document& doc, bool below);
// Deletes the lines under the selections; carets keep their display columns
// on the lines that take their place.
bool delete_lines(Document& doc);
// One indent unit at the start of every selected line (blank lines skipped
// when there are several).
bool indent_lines(Document& doc);
// One indent level off every selected line.
bool outdent_lines(Document& doc);
// Comments the selected lines with the language's line-comment token, or
// uncomments them when every one is commented.
bool toggle_line_comment(Document& doc);

}  // namespace velto::ops
