/*
 * Selection-only commands: each builds a new Selections from the current one and the text, and
 * stores it with set_selections without touching the text. Most return store's verdict, which
 * compares the stored selections with the previous ones. keep_primary, add_cursor_vertically and
 * the adding branch of add_next_occurrence return true whenever they store. The occurrence
 * commands search through occurrences, which compiles a query from the needle and runs
 * search::find_all within a time budget.
 */
#include "core/ops_select.h"

#include "core/movement.h"
#include "core/search.h"
#include "core/text.h"

#include <algorithm>

namespace velto::ops {

namespace {

bool store(Document& doc, Selections next) {
  Selections previous = doc.selections;
  doc.set_selections(std::move(next));
  // Compared after set_selections, so a request that normalises back to the current selections
  // counts as no change.
  return !(doc.selections == previous);
}

}  // namespace

bool select_all(Document& doc) {
  return store(doc, Selections::single(Selection::range(0, doc.rope.len_chars(), false)));
}

bool keep_primary(Document& doc) {
  if (doc.selections.items.size() < 2) return false;
  // Copies the whole Selections so that fields other than items carry over; only the list shrinks
  // to the primary.
  Selections next = doc.selections;
  next.items = {doc.selections.primary()};
  doc.set_selections(std::move(next));
  return true;
}

bool move_vertically(Document& doc, int64_t delta, bool extend) {
  const Rope& text = doc.rope;
  const size_t tab = doc.indent.width;
  Selections next = doc.selections;
  for (Selection& s : next.items) {
    if (extend) {
      // Extending keeps the anchor and moves only the head, carrying the goal column that
      // movement::vertical returns.
      auto to = movement::vertical(text, s, delta, tab);
      s = {to.goal, s.anchor, to.offset, s.id};
      continue;
    }
    Selection from = s;
    if (!s.is_cursor()) {
      // A range first collapses to the edge facing the motion: its start when going up, its end
      // when going down or for a delta of 0. It keeps its goal.
      size_t at = delta < 0 ? s.start() : s.end();
      from = {s.goal, at, at, s.id};
    }
    auto to = movement::vertical(text, from, delta, tab);
    s = {to.goal, to.offset, to.offset, s.id};
  }
  return store(doc, std::move(next));
}

bool add_cursor_vertically(Document& doc, bool above) {
  const Rope& text = doc.rope;
  // Items are in order, so the front is the topmost and the back the bottommost selection.
  const Selection& reference = above ? doc.selections.items.front() : doc.selections.items.back();
  size_t line = text.char_to_line(reference.head);
  if (above ? line == 0 : line + 1 >= text.len_lines()) return false;
  size_t target = above ? line - 1 : line + 1;
  // A stored goal wins over the head's current column, and the new caret stores it too, so
  // repeated adds past a short line keep the original column.
  size_t goal = reference.goal ? *reference.goal : text::column(text, reference.head, doc.indent.width);
  size_t at = text::offset_at_column(text, target, goal, doc.indent.width);
  Selections next = doc.selections;
  next.add({goal, at, at, 0});
  doc.set_selections(std::move(next));
  return true;
}

bool expand_line_selection(Document& doc) {
  const Rope& text = doc.rope;
  Selections next = doc.selections;
  for (Selection& s : next.items) {
    size_t first = text.char_to_line(s.start());
    size_t last = text.char_to_line(s.end());
    size_t head = last + 1 < text.len_lines() ? text.line_to_char(last + 1) : text.len_chars();
    // The goal is dropped and the selection points forward from the first line's start.
    s = {std::nullopt, text.line_to_char(first), head, s.id};
  }
  return store(doc, std::move(next));
}

std::vector<CharRange> occurrences(const Document& doc, std::string_view needle, bool whole_word) {
  // The budget is derived from the text's size in bytes.
  return occurrences(doc, needle, whole_word, search::budget_for(doc.rope.len_bytes()));
}

std::vector<CharRange> occurrences(const Document& doc, std::string_view needle, bool whole_word,
                                   std::chrono::milliseconds budget) {
  Query query{std::string(needle), true, whole_word, false};
  auto compiled = query.compile();
  // A query that fails to compile, or compiles to no pattern, finds nothing.
  if (!compiled || !compiled->has_value()) return {};
  return search::find_all(doc.rope, **compiled, budget).ranges;
}

bool add_next_occurrence(Document& doc, bool whole_word) {
  const Rope& text = doc.rope;
  const auto& items = doc.selections.items;
  // While any caret exists, carets become word selections and ranges stay as they are; no
  // occurrence is added until every selection is a range.
  if (std::any_of(items.begin(), items.end(), [](const Selection& s) { return s.is_cursor(); })) {
    Selections next = doc.selections;
    for (Selection& s : next.items) {
      if (!s.is_cursor()) continue;
      CharRange word = movement::word_at(text, s.head);
      // Skips a caret with no word around it, or whose run does not start with a word char, such
      // as a run of punctuation.
      if (word.empty() || !text::is_word_char(text.char_at(word.start))) continue;
      s = Selection::range(word.start, word.end, false, s.id);
    }
    return store(doc, std::move(next));
  }

  const Selection& newest = doc.selections.newest();
  const size_t end = newest.end();
  // Occurrences come in ascending order, which the partition below depends on.
  std::vector<CharRange> found = occurrences(doc, text.slice(newest.start(), newest.end()), whole_word);
  // Selections are sorted and never overlap: at most one starts at a given
  // offset.
  auto selected = [&](const CharRange& r) {
    auto it = std::lower_bound(items.begin(), items.end(), r.start,
                               [](const Selection& s, size_t v) { return s.start() < v; });
    return it != items.end() && it->start() == r.start && it->end() == r.end;
  };
  auto pick = [&](auto from, auto to) {
    return std::find_if(from, to, [&](const CharRange& r) { return !selected(r); });
  };
  // `after` is the first occurrence starting at or past the newest selection's end. The search
  // goes forward from it, then wraps to the ones before. Example: with the newest at 10..13 and
  // occurrences at 2, 10 and 20, where 20 is already selected, 20 is skipped and the wrap picks 2.
  auto after = std::partition_point(found.begin(), found.end(), [&](const CharRange& r) { return r.start < end; });
  auto chosen = pick(after, found.end());
  if (chosen == found.end()) {
    chosen = pick(found.begin(), after);
    // Every occurrence is already selected.
    if (chosen == after) return false;
  }
  Selections next = doc.selections;
  next.add(Selection::range(chosen->start, chosen->end, false));
  doc.set_selections(std::move(next));
  return true;
}

bool select_all_occurrences(Document& doc) {
  const Selection primary = doc.selections.primary();
  CharRange range{primary.start(), primary.end()};
  bool whole_word = false;
  if (primary.is_cursor()) {
    range = movement::word_at(doc.rope, primary.head);
    whole_word = true;
  }
  // A caret with no word around it has nothing to search for.
  if (range.empty()) return false;
  std::vector<CharRange> found = occurrences(doc, doc.rope.slice(range.start, range.end), whole_word);
  if (found.empty()) return false;

  auto kept = std::find(found.begin(), found.end(), range);
  // The primary's own range keeps its place; when the search did not return it, the first
  // occurrence takes the primary's place.
  size_t primary_index = kept == found.end() ? 0 : static_cast<size_t>(kept - found.begin());
  Selections next;
  next.items.clear();
  next.items.reserve(found.size());
  uint64_t id = 1;
  for (size_t i = 0; i < found.size(); ++i) {
    // The kept index gets id 0 and the others count up from 1 in text order, so next_id ends one
    // past the highest id used. Example: three occurrences with the primary second get ids 1, 0
    // and 2, and next_id 3.
    next.items.push_back(Selection::range(found[i].start, found[i].end, false, i == primary_index ? 0 : id++));
  }
  next.next_id = found.size();
  return store(doc, std::move(next));
}

}  // namespace velto::ops
