/*
 * Copy, cut and paste over all of a document's selections. When any selection has a range, copy
 * joins the selected texts with line feeds and skips carets. When every selection is a caret, copy
 * takes the caret lines instead and marks the result `whole_lines`. cut runs copy and then deletes
 * either those lines or the selected ranges. paste gives one line to each selection when the
 * counts match, inserts whole lines above the carets' lines, or else puts the whole text in place
 * of each selection; every path edits with `EditKind::Standalone`.
 */
#include "core/clipboard.h"

#include "core/ops.h"
#include "core/ops_lines.h"

#include <algorithm>

namespace velto::ops {

namespace {

// Also true when there are no selections, since `all_of` holds on an empty range.
bool carets_only(const Document& doc) {
  const auto& items = doc.selections.items;
  return std::all_of(items.begin(), items.end(), [](const Selection& s) { return s.is_cursor(); });
}

// The text without one trailing line feed, split at every line feed.
std::vector<std::string_view> pieces_of(std::string_view text) {
  // For example, "a\nb\n" gives "a" and "b", and both "" and "\n" give a single empty piece, so
  // the result is never empty.
  if (!text.empty() && text.back() == '\n') text.remove_suffix(1);
  std::vector<std::string_view> pieces;
  size_t from = 0;
  for (size_t lf; (lf = text.find('\n', from)) != std::string_view::npos; from = lf + 1) {
    pieces.push_back(text.substr(from, lf - from));
  }
  pieces.push_back(text.substr(from));
  return pieces;
}

}  // namespace

CopyResult copy(const Document& doc) {
  const Rope& text = doc.rope;
  CopyResult out;
  // Carets mixed in with ranges add nothing; only the ranges are joined, in selection order, with
  // a line feed between each pair.
  if (!carets_only(doc)) {
    bool first = true;
    for (const Selection& s : doc.selections.items) {
      if (s.is_cursor()) continue;
      if (!first) out.text += '\n';
      out.text += text.slice(s.start(), s.end());
      first = false;
    }
    return out;
  }
  out.whole_lines = true;
  // SIZE_MAX stands for "no line yet", so the first caret always counts. Only a caret on the same
  // line as the caret before it is skipped.
  size_t previous = SIZE_MAX;
  for (const Selection& s : doc.selections.items) {
    size_t line = text.char_to_line(s.head);
    if (line == previous) continue;
    // Each taken line is followed by an added line feed, so carets on two different lines yield
    // both lines, each ending in '\n'.
    out.text += block_text(text, line, line + 1);
    out.text += '\n';
    previous = line;
  }
  return out;
}

CopyResult cut(Document& doc) {
  CopyResult out = copy(doc);
  // Here every selection was a caret, so the copied lines are the ones `delete_lines` removes.
  if (out.whole_lines) {
    delete_lines(doc);
    return out;
  }
  std::vector<SelectionEdit> plans;
  plans.reserve(doc.selections.items.size());
  for (const Selection& s : doc.selections.items) {
    if (s.is_cursor()) {
      // Carets stay in the plan without a change, so every selection is kept through the edit.
      plans.push_back({s, std::nullopt, 0, 0});
    } else {
      plans.push_back({s, Change{"", s.start(), s.end()}, 0, 0});
    }
  }
  edit_each(doc, plans, EditKind::Standalone);
  return out;
}

bool paste(Document& doc, std::string_view raw, bool whole_lines) {
  const std::string text = clean_text(raw);
  const auto& items = doc.selections.items;
  std::vector<std::string_view> pieces = pieces_of(text);
  std::vector<SelectionEdit> plans;
  plans.reserve(items.size());

  // Distributes one line per selection, for example three carets and "x\ny\nz\n" give x, y and z
  // in order. A single selection never takes this path.
  if (items.size() > 1 && pieces.size() == items.size()) {
    for (size_t i = 0; i < items.size(); ++i) {
      size_t n = edit::char_count(pieces[i]);
      plans.push_back({items[i], Change{std::string(pieces[i]), items[i].start(), items[i].end()}, n, n});
    }
    return edit_each(doc, plans, EditKind::Standalone);
  }

  // Inserts the whole text at the start of each caret's line, so the copied lines land above that
  // line. Each caret head is then mapped through the inserted changes.
  if (whole_lines && carets_only(doc)) {
    // Once per line: two carets on one line get the lines above it once.
    std::vector<Change> changes;
    size_t previous = SIZE_MAX;
    for (const Selection& s : items) {
      size_t line = doc.rope.char_to_line(s.head);
      if (line == previous) continue;
      size_t at = doc.rope.line_to_char(line);
      changes.push_back({text, at, at});
      previous = line;
    }
    doc.commit_marked();
    std::vector<Change> batch = edit::coalesce(std::move(changes));
    // Nothing to insert: nothing changes and false tells the caller so.
    if (batch.empty()) return false;
    OffsetMap offsets(batch);
    Selections next = doc.selections;
    for (Selection& s : next.items) {
      size_t at = offsets.map(s.head, true);
      s = {std::nullopt, at, at, s.id};
    }
    apply_step(doc, std::move(batch), std::move(next), EditKind::Standalone);
    return true;
  }

  // The fallback: each selection, caret or range, is replaced by the whole cleaned text, and `n`
  // is its length in chars.
  size_t n = edit::char_count(text);
  for (const Selection& s : items) plans.push_back({s, Change{text, s.start(), s.end()}, n, n});
  return edit_each(doc, plans, EditKind::Standalone);
}

}  // namespace velto::ops
