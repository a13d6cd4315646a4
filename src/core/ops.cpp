/*
 * Editing helpers for commands. edit_each gathers per-selection plans into one coalesced batch,
 * maps every selection through it with OffsetMap, and passes both to apply_step. apply_step
 * applies the batch, keeps its inverse and records one undo step. The rest are small pure helpers
 * for selections, brackets and quotes, indentation, checking changes against a text, and incoming
 * text.
 */
#include "core/ops.h"

#include "core/text.h"

#include <algorithm>

namespace velto::ops {

// Keeps a pointer, so `batch` must outlive the map. delta_[k] is the net shift of the changes
// before k: [{2,4,"xyz"}, {10,10,"ab"}] gives inserted_ [3,2] and delta_ [0,1].
OffsetMap::OffsetMap(const std::vector<Change>& batch) : batch_(&batch) {
  inserted_.reserve(batch.size());
  delta_.reserve(batch.size());
  int64_t d = 0;
  for (const Change& c : batch) {
    size_t n = edit::char_count(c.text);
    inserted_.push_back(n);
    delta_.push_back(d);
    d += static_cast<int64_t>(n) - static_cast<int64_t>(c.end - c.start);
  }
}

// With that batch, 3 maps to 2 (5 with `right`), 6 maps to 7, and 10 maps to 11 (13 with `right`).
// The binary search needs the batch sorted by start; next_ remembers the last answer so that
// queries in order skip the search.
size_t OffsetMap::map(size_t p, bool right) const {
  const std::vector<Change>& batch = *batch_;
  // The index of the first change past p: offsets come mostly in order, so
  // the answer for the last one, or the one after it, is tried first.
  auto first_past = [&](size_t k) {
    return k <= batch.size() && (k == 0 || batch[k - 1].start <= p) && (k == batch.size() || p < batch[k].start);
  };
  size_t past = next_;
  if (!first_past(past)) {
    past = first_past(past + 1) ? past + 1
                                : static_cast<size_t>(std::upper_bound(batch.begin(), batch.end(), p,
                                                                       [](size_t v, const Change& c) { return v < c.start; }) -
                                                      batch.begin());
  }
  next_ = past;
  if (past == 0) return p;
  // The last change starting at or before p is the only one that can hold
  // it: coalesced changes do not overlap and never follow an insertion at
  // the insertion's own position.
  size_t k = past - 1;
  const Change& c = batch[k];
  auto at = [](size_t base, int64_t d) { return static_cast<size_t>(static_cast<int64_t>(base) + d); };
  bool insertion_here = c.start == c.end && c.start == p;
  // Inside a replaced range or on an insertion point, the offset goes to the change's new start,
  // or past its inserted text with `right`.
  if (insertion_here || p < c.end) return at(c.start, delta_[k]) + (right ? inserted_[k] : 0);
  int64_t d = delta_[k] + static_cast<int64_t>(inserted_[k]) - static_cast<int64_t>(c.end - c.start);
  return at(p, d);
}

bool edit_each(Document& doc, const std::vector<SelectionEdit>& plans, EditKind kind) {
  std::vector<Change> changes;
  changes.reserve(plans.size());
  for (const SelectionEdit& plan : plans) {
    if (plan.change) changes.push_back(*plan.change);
  }
  // The larger id from before and after commit_marked is kept, so no id counted by either is
  // handed out again.
  uint64_t next_id = doc.selections.next_id;
  doc.commit_marked();
  std::vector<Change> batch = edit::coalesce(std::move(changes));
  // When no plan carries a change, nothing is applied, but commit_marked has already run.
  if (batch.empty()) return false;

  OffsetMap offsets(batch);
  Selections next;
  next.next_id = std::max(next_id, doc.selections.next_id);
  next.items.clear();
  next.items.reserve(plans.size());
  for (const SelectionEdit& plan : plans) {
    Selection s = plan.selection;
    if (plan.change) {
      // Placed by offsets from where its change begins in the new text; the goal column is
      // dropped.
      size_t start = offsets.map(plan.change->start, false);
      s = {std::nullopt, start + plan.anchor_offset, start + plan.head_offset, s.id};
    } else {
      s.anchor = offsets.map(s.anchor, true);
      s.head = offsets.map(s.head, true);
    }
    next.items.push_back(s);
  }
  apply_step(doc, std::move(batch), std::move(next), kind);
  return true;
}

void apply_step(Document& doc, std::vector<Change> batch, Selections next, EditKind kind) {
  Selections before = doc.selections;
  // The inverse from apply lets undo restore the text; the step records the saved selections and
  // the ones left after set_selections normalises `next`.
  std::vector<Change> inverse = doc.apply(batch, true);
  doc.set_selections(std::move(next));  // normalised there, with the clamping
  doc.record({std::move(batch), std::move(inverse)}, std::move(before), doc.selections, kind);
}

// A cursor keeps its goal and moves past text inserted at it. A range maps its start left and its
// end right, so text inserted at either edge ends up inside it.
Selection keep_lines_selected(const std::vector<Change>& batch, const Selection& s) {
  if (s.is_cursor()) {
    size_t at = edit::map(batch, s.head, true);
    return {s.goal, at, at, s.id};
  }
  size_t start = edit::map(batch, s.start(), false);
  size_t end = edit::map(batch, s.end(), true);
  return Selection::range(start, end, s.is_backward(), s.id);
}

bool is_one_of(char32_t c, std::string_view chars) {
  // Only ASCII can match; casting a wider char to char could wrap onto an unrelated byte.
  return c < 0x80 && chars.find(static_cast<char>(c)) != std::string_view::npos;
}

std::optional<char32_t> closer_of(char32_t c, std::string_view quotes) {
  switch (c) {
    case '(': return U')';
    case '[': return U']';
    case '{': return U'}';
    default: break;
  }
  if (is_one_of(c, quotes)) return c;
  return std::nullopt;
}

bool is_closer(char32_t c, std::string_view quotes) { return is_one_of(c, ")]}") || is_one_of(c, quotes); }

// For a line of a tab, two spaces and x, offset 3 gives the line start and the tab and spaces;
// offset 4 gives nothing.
std::optional<BlankBefore> blank_before(const Rope& text, size_t offset) {
  size_t line_start = text.line_to_char(text.char_to_line(offset));
  if (offset == line_start) return std::nullopt;
  BlankBefore out{line_start, {}};
  out.indentation.reserve(offset - line_start);
  auto chars = text.chars_at(line_start);
  for (size_t i = line_start; i < offset; ++i) {
    char32_t c = *chars.next();
    if (c != ' ' && c != '\t') return std::nullopt;
    out.indentation.push_back(static_cast<char>(c));
  }
  return out;
}

std::string outdented(std::string_view indentation, size_t width) {
  std::string out(indentation);
  if (out.empty()) return out;
  if (out.back() == '\t') {
    out.pop_back();
    return out;
  }
  width = std::max<size_t>(width, 1);
  size_t spaces = 0;
  while (spaces < out.size() && out[out.size() - 1 - spaces] == ' ') ++spaces;
  // Trailing spaces go back to the previous multiple of the width, or lose one whole width when
  // already aligned: at width 4, 6 spaces lose 2, 8 lose 4 and 3 lose 3.
  size_t drop = spaces % width != 0 ? spaces % width : (spaces >= width ? width : 0);
  out.resize(out.size() - drop);
  return out;
}

// Sorted by start and then end, no change may start before the previous one ends. Touching changes
// and several insertions at one offset pass; an insertion inside a deletion fails.
bool fits(const std::vector<Change>& changes, size_t len_chars) {
  for (const Change& c : changes) {
    if (c.start > c.end || c.end > len_chars) return false;
  }
  std::vector<const Change*> sorted;
  sorted.reserve(changes.size());
  for (const Change& c : changes) sorted.push_back(&c);
  std::stable_sort(sorted.begin(), sorted.end(), [](const Change* a, const Change* b) {
    return a->start != b->start ? a->start < b->start : a->end < b->end;
  });
  for (size_t i = 1; i < sorted.size(); ++i) {
    if (sorted[i]->start < sorted[i - 1]->end) return false;
  }
  return true;
}

// At a line start the result is the previous line's line feed, or 0 on the first line.
size_t line_start_or_break(const Rope& text, size_t offset) {
  size_t start = text.line_to_char(text.char_to_line(offset));
  if (offset != start) return start;
  return offset == 0 ? 0 : offset - 1;
}

std::string indent_unit(const Document& doc) {
  if (doc.indent.tabs) return "\t";
  return std::string(std::max<size_t>(doc.indent.width, 1), ' ');
}

std::string_view quote_chars(const Document& doc) { return doc.language ? doc.language->quotes : std::string_view(); }

std::string_view indent_after_chars(const Document& doc) {
  return doc.language ? doc.language->indent_after : default_indent_after;
}

std::string clean_text(std::string_view text) {
  std::string valid = utf8::valid(text) ? std::string(text) : utf8::repair(text);
  return text::normalize(std::move(valid)).text;
}

}  // namespace velto::ops
