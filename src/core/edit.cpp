/*
 * Normalises change batches and moves offsets through them. Both rely on each batch offset
 * referring to the pre-batch text: map walks the sorted batch, summing the length difference of
 * every change before the offset.
 */
#include "core/edit.h"

#include "core/rope.h"

#include <algorithm>
#include <cstdint>
#include <limits>

namespace velto::edit {

size_t char_count(std::string_view text) { return Rope::Metrics::of(text).chars; }

std::vector<Change> coalesce(std::vector<Change> batch) {
  // A change that removes nothing and inserts nothing is dropped.
  std::erase_if(batch, [](const Change& c) { return c.start >= c.end && c.text.empty(); });
  auto before = [](const Change& a, const Change& b) { return a.start != b.start ? a.start < b.start : a.end < b.end; };
  // Commands make their changes in text order nearly always: checking is
  // cheaper than a sort that finds nothing to move.
  if (!std::is_sorted(batch.begin(), batch.end(), before)) std::stable_sort(batch.begin(), batch.end(), before);
  std::vector<Change> out;
  out.reserve(batch.size());
  for (Change& c : batch) {
    if (out.empty()) {
      out.push_back(std::move(c));
      continue;
    }
    Change& last = out.back();
    // An overlapping change, or one starting at a pure insertion, joins the previous one:
    // {"a",3,3},{"b",3,5} becomes {"ab",3,5}.
    bool after_insertion = c.start == last.end && last.end == last.start;
    if (c.start >= last.end && !after_insertion) {
      out.push_back(std::move(c));
      continue;
    }
    last.end = std::max(last.end, c.end);
    last.text += c.text;
  }
  return out;
}

namespace {

// Wide enough that no sum of char counts overflows; results are clamped.
using Wide = __int128;

size_t clamped(Wide v) {
  if (v < 0) return 0;
  if (v > static_cast<Wide>(std::numeric_limits<size_t>::max())) return std::numeric_limits<size_t>::max();
  return static_cast<size_t>(v);
}

}  // namespace

// For batch {"xyz",2,4}, offset 6 maps to 7. Offset 3 lies inside the replaced range and maps to 2
// left or 5 right.
size_t map(const std::vector<Change>& batch, size_t p, bool right) {
  Wide d = 0;
  for (const Change& c : batch) {
    if (c.start > p) break;
    bool insertion_here = c.start == c.end && c.start == p;
    if (insertion_here && !right) break;
    if ((c.start <= p && p < c.end) || insertion_here) {
      Wide at = static_cast<Wide>(c.start) + d;
      return clamped(right ? at + static_cast<Wide>(char_count(c.text)) : at);
    }
    d += static_cast<Wide>(char_count(c.text)) - static_cast<Wide>(c.end - c.start);
  }
  return clamped(static_cast<Wide>(p) + d);
}

}  // namespace velto::edit
