/*
 * Implements the whole-line commands on top of the shared batch machinery. Most commands first
 * turn the sorted selections into merged line blocks with line_blocks, then build one change per
 * block or per line. Indenting, outdenting and commenting hand their changes to transact_lines,
 * which maps every selection through the batch. Copying, moving and deleting compute the
 * selections after the batch themselves and record them through apply_step; copy_lines and
 * move_lines describe where each block's selections go as MovedRegion entries, which
 * shift_selections applies.
 */
#include "core/ops_lines.h"

#include "core/ops.h"
#include "core/text.h"

#include <algorithm>

namespace velto::ops {

namespace {

size_t line_start(const Rope& text, size_t line) { return text.line_to_char(line); }
// Stops before the line's break: the commands treat the char at line_end as that line's feed.
size_t line_end(const Rope& text, size_t line) { return text.line_to_char(line) + text::line_len(text, line); }

// A block's lines in chars, including the line break after its last line,
// and how far the selections inside it move.
struct MovedRegion {
  size_t start = 0;
  // Exclusive, and one past the block's last line end, so a caret at the very end of the block's
  // last line still counts as inside.
  size_t end = 0;
  int64_t shift = 0;
};

// Moves every selection whose lower end lies in a region by `offset_of`
// that region; selections elsewhere stay.
template <class Offset>
Selections shift_selections(const Selections& current, const std::vector<MovedRegion>& regions, Offset&& offset_of) {
  Selections next = current;
  for (Selection& s : next.items) {
    size_t low = s.start();
    // upper_bound finds the first region starting after `low`; since regions are ascending and
    // disjoint, only the one before it can contain `low`. Example: with regions [10,21) and
    // [40,51), low 45 is shifted by [40,51), while low 30 falls past [10,21) and stays.
    auto after = std::upper_bound(regions.begin(), regions.end(), low,
                                  [](size_t v, const MovedRegion& r) { return v < r.start; });
    if (after == regions.begin()) continue;
    const MovedRegion& r = *(after - 1);
    if (low >= r.end) continue;
    // Both ends move by one amount, chosen by the lower end alone, so a selection keeps its length
    // and direction.
    int64_t d = offset_of(r);
    s.anchor = static_cast<size_t>(static_cast<int64_t>(s.anchor) + d);
    s.head = static_cast<size_t>(static_cast<int64_t>(s.head) + d);
  }
  return next;
}

// The last char of the line that is not white space.
std::optional<char32_t> last_non_blank(const Rope& text, size_t line) {
  size_t start = line_start(text, line);
  auto chars = text.chars_at(line_end(text, line));
  // Walks back from the line's end; an empty or all-blank line gives nullopt.
  for (size_t i = line_end(text, line); i > start; --i) {
    char32_t c = *chars.prev();
    if (!text::is_white_space(c)) return c;
  }
  return std::nullopt;
}

// Used by the commands whose selections stay on the same lines, so they can be mapped through the
// batch rather than placed.
bool transact_lines(Document& doc, std::vector<Change> changes) {
  doc.commit_marked();
  return doc.transact_now(std::move(changes), keep_lines_selected);
}

}  // namespace

std::vector<LineBlock> line_blocks(const Document& doc) {
  const Rope& text = doc.rope;
  std::vector<LineBlock> blocks;
  for (const Selection& s : doc.selections.items) {
    size_t first = text.char_to_line(s.start());
    size_t last = text.char_to_line(s.end());
    if (last > first && s.end() == line_start(text, last)) --last;
    if (!blocks.empty() && first <= blocks.back().end) {
      blocks.back().end = std::max(blocks.back().end, last + 1);
    } else {
      blocks.push_back({first, last + 1});
    }
  }
  return blocks;
}

std::vector<size_t> lines_of(const Document& doc) {
  std::vector<size_t> lines;
  for (const LineBlock& b : line_blocks(doc)) {
    for (size_t line = b.first; line < b.end; ++line) lines.push_back(line);
  }
  return lines;
}

bool is_blank(const Rope& text, size_t line) {
  size_t start = line_start(text, line);
  // Runs to the next line's start rather than to line_end, so the line feed is tested too; the
  // last line runs to the text end. An empty last line has no chars and counts as blank.
  size_t end = line + 1 < text.len_lines() ? line_start(text, line + 1) : text.len_chars();
  auto chars = text.chars_at(start);
  for (size_t i = start; i < end; ++i) {
    if (!text::is_white_space(*chars.next())) return false;
  }
  return true;
}

std::string block_text(const Rope& text, size_t first, size_t end) {
  // `end` is exclusive, so end - 1 is the block's last line.
  return text.slice(line_start(text, first), line_end(text, end - 1));
}

bool copy_lines(Document& doc, bool down) {
  const Rope& text = doc.rope;
  std::vector<Change> changes;
  std::vector<MovedRegion> regions;
  for (const LineBlock& b : line_blocks(doc)) {
    size_t start = line_start(text, b.first);
    size_t end = line_end(text, b.end - 1);
    std::string copy = text.slice(start, end);
    auto n = static_cast<int64_t>(edit::char_count(copy));
    if (down) {
      // The copy goes right after the block's last char, behind a new feed; selections move by the
      // copy plus that feed, n + 1 chars. Example: a block at 10..20 and a caret at 12 give a copy
      // starting at 21, with the caret at 23.
      changes.push_back({"\n" + copy, end, end});
      regions.push_back({start, end + 1, n + 1});
    } else {
      // Inserted at the block start with a trailing feed, the copy takes the block's old place, so
      // selections shift by 0 and sit on the copy while the original moves down.
      changes.push_back({copy + "\n", start, start});
      regions.push_back({start, end + 1, 0});
    }
  }
  doc.commit_marked();
  std::vector<Change> batch = edit::coalesce(std::move(changes));
  if (batch.empty()) return false;
  OffsetMap offsets(batch);
  Selections next = shift_selections(doc.selections, regions, [&](const MovedRegion& r) {
    // Left association gives where the region start lands after the changes before it, but leaves
    // out an insertion exactly at the region start (the upward copy), which keeps selections on
    // that copy. The region's own shift is then added.
    return static_cast<int64_t>(offsets.map(r.start, false)) + r.shift - static_cast<int64_t>(r.start);
  });
  apply_step(doc, std::move(batch), std::move(next), EditKind::Standalone);
  return true;
}

bool move_lines(Document& doc, bool up) {
  const Rope& text = doc.rope;
  std::vector<LineBlock> blocks = line_blocks(doc);
  // A block already touching the first or last line has nowhere to go, and then no block moves.
  if (up ? blocks.front().first == 0 : blocks.back().end >= text.len_lines()) return false;
  std::vector<Change> changes;
  std::vector<MovedRegion> regions;
  // Touching blocks were merged, so the line each block swaps with never belongs to another block
  // and the changes never overlap.
  for (const LineBlock& b : blocks) {
    size_t start = line_start(text, b.first);
    size_t end = line_end(text, b.end - 1);
    std::string lines = text.slice(start, end);
    if (up) {
      size_t above = line_start(text, b.first - 1);
      // The line above without its line feed, which sits at start - 1.
      std::string other = text.slice(above, start - 1);
      auto n = static_cast<int64_t>(start - above);  // the line above with its line feed
      // The change keeps its length, so later blocks' changes are not displaced and each region's
      // shift alone places its selections. Example: "ab\ncd" with block "cd" at 3..5 becomes
      // "cd\nab", and a caret at 4 moves by -3 to 1.
      changes.push_back({lines + "\n" + other, above, end});
      regions.push_back({start, end + 1, -n});
    } else {
      size_t below_end = line_end(text, b.end);
      // The line below starts at end + 1, after the block's feed.
      std::string other = text.slice(end + 1, below_end);
      auto n = static_cast<int64_t>(below_end - end);  // the line below with the line feed before it
      changes.push_back({other + "\n" + lines, start, below_end});
      regions.push_back({start, end + 1, n});
    }
  }
  doc.commit_marked();
  std::vector<Change> batch = edit::coalesce(std::move(changes));
  if (batch.empty()) return false;
  Selections next = shift_selections(doc.selections, regions, [](const MovedRegion& r) { return r.shift; });
  apply_step(doc, std::move(batch), std::move(next), EditKind::Standalone);
  return true;
}

bool insert_line(Document& doc, bool below) {
  const Rope& text = doc.rope;
  std::vector<SelectionEdit> plans;
  plans.reserve(doc.selections.items.size());
  for (const Selection& s : doc.selections.items) {
    // Only the head's line counts, so a range opens a line next to its head's line, not its whole
    // span.
    size_t line = text.char_to_line(s.head);
    std::string lead = text::leading_whitespace(text, line);
    if (below) {
      auto last = last_non_blank(text, line);
      // A line whose last non-blank char is one of indent_after_chars gives the new line one more
      // indent unit.
      if (last && is_one_of(*last, indent_after_chars(doc))) lead += indent_unit(doc);
      size_t at = line_end(text, line);
      // Offsets count from the insertion point: the feed plus the indentation, all single-byte
      // chars, so bytes equal chars.
      size_t n = lead.size() + 1;
      plans.push_back({s, Change{"\n" + lead, at, at}, n, n});
    } else {
      // Above: the new line takes the caret line's start and indentation and pushes that line
      // down; the caret ends after the indentation, with no extra unit.
      size_t at = line_start(text, line);
      size_t n = lead.size();
      plans.push_back({s, Change{lead + "\n", at, at}, n, n});
    }
  }
  return edit_each(doc, plans, EditKind::Standalone);
}

bool delete_lines(Document& doc) {
  // Committed first: the remembered columns belong to the selections that
  // are then mapped.
  doc.commit_marked();
  const Rope& text = doc.rope;
  const size_t width = doc.indent.width;
  std::vector<size_t> columns;
  columns.reserve(doc.selections.items.size());
  // Display columns with tabs expanded to `width`, one per selection, in the same order as the
  // items.
  for (const Selection& s : doc.selections.items) columns.push_back(text::column(text, s.head, width));

  std::vector<Change> changes;
  for (const LineBlock& b : line_blocks(doc)) {
    if (b.end < text.len_lines()) {
      // A block followed by more lines loses its lines together with the break after the last of
      // them.
      changes.push_back({"", line_start(text, b.first), line_start(text, b.end)});
    } else {
      size_t from = b.first == 0 ? 0 : line_start(text, b.first) - 1;
      changes.push_back({"", from, text.len_chars()});
    }
  }
  std::vector<Change> batch = edit::coalesce(std::move(changes));
  if (batch.empty()) return false;

  // Heads stay in order through the mapping, so carets that meet are
  // neighbours; each keeps the column of the first selection it came from.
  OffsetMap offsets(batch);
  Selections next = doc.selections;
  std::vector<std::pair<size_t, size_t>> targets;  // caret offset, column
  for (size_t i = 0; i < next.items.size(); ++i) {
    Selection& s = next.items[i];
    // A head inside a deleted range lands at that range's start, the first char of the line that
    // moves up, or the end of the line before when the deletion runs to the text end.
    size_t at = offsets.map(s.head, false);
    s = {std::nullopt, at, at, s.id};
    // Only the first caret at each offset adds a target, so targets stay ascending without
    // duplicates, as the binary search below needs.
    if (targets.empty() || targets.back().first != at) targets.push_back({at, columns[i]});
  }
  // Recorded with carets at the mapped offsets; turning columns into offsets needs the new text,
  // so that happens afterwards.
  apply_step(doc, std::move(batch), std::move(next), EditKind::Standalone);

  // Read back after apply_step, which stored the selections clamped and normalised.
  Selections placed = doc.selections;
  for (Selection& s : placed.items) {
    auto it = std::lower_bound(targets.begin(), targets.end(), s.head,
                               [](const std::pair<size_t, size_t>& t, size_t v) { return t.first < v; });
    // A caret whose offset has no target is left where it is.
    if (it == targets.end() || it->first != s.head) continue;
    // A caret that was at column 4 of a deleted line goes to column 4 of the line that took its
    // place, as offset_at_column resolves it.
    size_t at = text::offset_at_column(doc.rope, doc.rope.char_to_line(s.head), it->second, width);
    s = {std::nullopt, at, at, s.id};
  }
  doc.set_selections(std::move(placed));
  return true;
}

bool indent_lines(Document& doc) {
  std::vector<size_t> lines = lines_of(doc);
  const std::string unit = indent_unit(doc);
  std::vector<Change> changes;
  for (size_t line : lines) {
    // A lone blank line is still indented; among several lines, blank ones are skipped and gain no
    // whitespace.
    if (lines.size() > 1 && is_blank(doc.rope, line)) continue;
    size_t at = line_start(doc.rope, line);
    changes.push_back({unit, at, at});
  }
  return transact_lines(doc, std::move(changes));
}

bool outdent_lines(Document& doc) {
  std::vector<Change> changes;
  for (size_t line : lines_of(doc)) {
    std::string lead = text::leading_whitespace(doc.rope, line);
    std::string kept = outdented(lead, doc.indent.width);
    // outdented returns a prefix of `lead` one level shorter, so only the tail past it is deleted;
    // leading whitespace is spaces and tabs of one byte each, so its sizes serve as char counts.
    // Lines without indentation add no change.
    if (kept.size() < lead.size()) {
      size_t at = line_start(doc.rope, line);
      changes.push_back({"", at + kept.size(), at + lead.size()});
    }
  }
  return transact_lines(doc, std::move(changes));
}

bool toggle_line_comment(Document& doc) {
  std::string_view token = doc.language ? doc.language->line_comment : std::string_view();
  // Without a language, or with no line-comment token, the command does nothing.
  if (token.empty()) return false;
  const Rope& text = doc.rope;
  const size_t token_chars = edit::char_count(token);

  std::vector<size_t> targets;
  for (size_t line : lines_of(doc)) {
    if (!is_blank(text, line)) targets.push_back(line);
  }
  // Blank lines are left out of commenting unless every selected line is blank, in which case all
  // of them are used.
  if (targets.empty()) targets = lines_of(doc);

  struct Target {
    size_t at;    // after the leading spaces and tabs
    size_t lead;  // their count
    bool commented;
  };
  std::vector<Target> found;
  bool all_commented = true;
  size_t min_lead = SIZE_MAX;
  for (size_t line : targets) {
    size_t lead = text::leading_whitespace(text, line).size();
    size_t at = line_start(text, line) + lead;
    // A line counts as commented when the token follows its leading whitespace; the bounds test
    // keeps the slice inside the text.
    bool commented = at + token_chars <= text.len_chars() && text.slice(at, at + token_chars) == token;
    found.push_back({at, lead, commented});
    all_commented = all_commented && commented;
    min_lead = std::min(min_lead, lead);
  }

  std::vector<Change> changes;
  for (const Target& t : found) {
    if (all_commented) {
      size_t end = t.at + token_chars;
      // Uncommenting removes the token and one following space, when there is one.
      if (end < text.len_chars() && text.char_at(end) == ' ') ++end;
      changes.push_back({"", t.at, end});
    } else {
      // Commenting puts the token and a space at the smallest leading-whitespace count among the
      // targets, in chars, so the tokens line up: lines indented by 4 and 8 spaces both get it
      // after 4 spaces. A line already commented is commented again.
      size_t at = t.at - t.lead + min_lead;
      changes.push_back({std::string(token) + " ", at, at});
    }
  }
  return transact_lines(doc, std::move(changes));
}

}  // namespace velto::ops
