/*
 * Converts a server's line-and-character text edits into char-offset changes against a rope.
 * to_changes converts and orders every edit, and extra_edits keeps from that ordered batch only
 * the changes that end at or before the cursor.
 */
#include "core/lsp/completion_edits.h"

#include "core/document.h"

#include <algorithm>

namespace velto::completion {

std::vector<Change> to_changes(const Rope& text, const std::vector<TextEdit>& edits) {
  std::vector<Change> out;
  out.reserve(edits.size());
  for (const auto& edit : edits) {
    out.push_back(Change{edit.new_text, document::offset_of(text, edit.start.line, edit.start.character),
                         document::offset_of(text, edit.end.line, edit.end.character)});
  }
  // A tie on start is broken by end, so an insertion at (5,5) comes before a replacement of (5,8).
  std::stable_sort(out.begin(), out.end(), [](const Change& a, const Change& b) {
    return a.start != b.start ? a.start < b.start : a.end < b.end;
  });
  return out;
}

std::vector<Change> extra_edits(const Rope& text, const std::vector<TextEdit>& edits, std::size_t cursor) {
  std::vector<Change> out;
  for (auto& change : to_changes(text, edits))
    if (change.start <= change.end && change.end <= cursor) out.push_back(std::move(change));
  return out;
}

}  // namespace velto::completion
