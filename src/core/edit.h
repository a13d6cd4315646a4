// One replacement of a char range by a text, and the two operations every
// edit goes through: bringing a batch of changes into its one normal form,
// and moving an offset through a batch.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace velto {

// Replaces chars [start, end) with `text` (line feeds only). All offsets of
// a batch refer to the text as it was before the batch.
struct Change {
  std::string text;
  size_t start = 0;
  size_t end = 0;
  bool operator==(const Change&) const = default;
};

namespace edit {

// The normal form that Document::apply takes: no no-ops, ordered by
// (start, end), no overlaps, and no insertion followed by another change at
// its position (those merge, texts concatenated in order).
std::vector<Change> coalesce(std::vector<Change> batch);

// Where `offset` lands after a coalesced batch. At an insertion point or
// inside a replaced range, left association keeps it before the new text,
// right association puts it after.
size_t map(const std::vector<Change>& batch, size_t offset, bool right);

// Chars in a UTF-8 text.
size_t char_count(std::string_view text);

}  // namespace edit
}  // namespace velto
