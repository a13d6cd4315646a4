// Typing and deletion at every selection of a document, and the two
// commands that apply changes computed elsewhere (find-bar replacement,
// language-server formatting and completion). Each call that changes text is
// one undo step; consecutive typing, or consecutive deleting, merges in the
// history.
#pragma once

#include "core/document.h"
#include "core/edit.h"

#include <cstddef>
#include <string_view>
#include <vector>

namespace velto::ops {

// Types one char at every selection: brackets and quotes pair and wrap,
// a typed closer steps over the same char after a caret, and a closing
// bracket typed into indentation outdents it. A carriage return types a
// line feed; a value that is no Unicode scalar value types nothing.
bool type_char(Document& doc, char32_t c);
// Replaces every selection by `text` (line breaks made LF-only), the caret
// after each copy; an empty text deletes every selected range.
bool insert(Document& doc, std::string_view text);
// Breaks the line at every selection, keeping the indentation and adding a
// level after an opening bracket (moving its closer to a line of its own).
bool newline(Document& doc);
// Deletes back: a selected range, an empty bracket or quote pair, the
// spaces back to the previous indent stop, or one char.
bool backspace(Document& doc);
// Deletes a selected range or the char after each caret. (`delete` itself
// is a C++ keyword.)
bool delete_(Document& doc);
// Indents the lines when anything is selected; otherwise inserts a tab, or
// spaces to the next indent stop, at every caret.
bool tab(Document& doc);
// Replaces [start, end) (put in order and clamped to the text) by `text` (line breaks made
// LF-only) and leaves one caret after it with the primary selection's id.
bool replace_range(Document& doc, size_t start, size_t end, std::string_view text);
// Applies a batch from elsewhere as one undo step; refuses (false, no
// effect) ranges that are reversed, past the end or overlapping.
bool apply_edits(Document& doc, std::vector<Change> changes);

}  // namespace velto::ops
