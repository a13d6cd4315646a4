// Commands that change a document's selections without changing its text:
// select all, keep the primary selection, move or extend vertically, add a
// caret above or below, expand to whole lines, and select occurrences of the
// selected word. Nothing here is recorded in the undo history; each returns
// whether the selections changed.
#pragma once

#include "core/document.h"

#include <chrono>
#include <cstdint>
#include <string_view>
#include <vector>

namespace velto::ops {

// One selection over the whole text.
bool select_all(Document& doc);
// Only the primary selection is left; false when it was alone.
bool keep_primary(Document& doc);
// Moves (or, with `extend`, extends) every selection by `delta` lines at
// its goal column; a selection moved without extending collapses towards the
// motion.
bool move_vertically(Document& doc, int64_t delta, bool extend);
// Adds a caret on the line above the topmost (or below the bottommost)
// selection, at its goal column; false when there is no such line.
bool add_cursor_vertically(Document& doc, bool above);
// Every selection covers whole lines, one more when it already does.
bool expand_line_selection(Document& doc);

// The char ranges of `needle` in the text, matched literally and with case,
// only as a whole word when `whole_word`; at most the first 10,000. The
// search has the time budget of a search of the whole text
// (`search::budget_for`), or the one given.
std::vector<CharRange> occurrences(const Document& doc, std::string_view needle, bool whole_word);
std::vector<CharRange> occurrences(const Document& doc, std::string_view needle, bool whole_word,
                                   std::chrono::milliseconds budget);
// With any caret: each caret inside or right after a word selects that word.
// Otherwise the next occurrence of the newest selection's text (wrapping to
// the start) that is not selected yet is added as the newest selection.
bool add_next_occurrence(Document& doc, bool whole_word);
// One selection per occurrence of the primary selection's text, or of the
// word at the primary caret as a whole word; the primary stays primary.
bool select_all_occurrences(Document& doc);

}  // namespace velto::ops
