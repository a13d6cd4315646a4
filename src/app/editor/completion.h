// The editor's completion list as data: the open list (`CompletionMenu`),
// its rows, and the pure steps the editor and its popup share: ranking the
// server's entries against the typed word, the short label of an entry's
// kind, and a label cut into matched and unmatched runs. The editor's
// requests and actions around the list live in editor_completion.cpp.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/lsp/protocol.h"
#include "ui/element.h"
#include "ui/style.h"
#include "ui/uniform_list.h"

namespace velto {

// One visible row of the completion list: the entry and the chars of its
// label that the typed word matched, for highlighting.
struct CompletionMatch {
  size_t item = 0;
  std::vector<size_t> positions;
  bool operator==(const CompletionMatch&) const = default;
};

// The open completion list: where the completed word starts, whether the
// server called the list incomplete (it is asked for again after the next
// edit instead of being refiltered), the entries in the server's order, the
// visible rows in display order, the selected row and the list view's
// scroll position.
struct CompletionMenu {
  size_t start = 0;
  bool incomplete = false;
  std::vector<CompletionItem> items;
  std::vector<CompletionMatch> matches;
  size_t selected = 0;
  ui::UniformListScrollHandle scroll;
};

// How a completion action moves the selected row.
enum class CompletionMove : uint8_t { Next, Previous, NextPage, PreviousPage };

namespace completion {

// Rows the list shows at once, and how far a page action moves.
inline constexpr size_t kVisibleRows = 10;
inline constexpr float kRowHeight = 22;

// The entries whose filter text the word matches, in display order: by
// fuzzy score, best first, then by sort text (bytes); with an empty word by
// sort text alone; ties keep the server's order. Each row carries the
// positions the word matched in the label (none when only the filter text
// matched).
std::vector<CompletionMatch> rank(const std::vector<CompletionItem>& items, std::string_view word);

// The selected row after `move` among `count` rows: next and previous wrap,
// the page moves stop at the ends.
size_t moved_row(size_t selected, size_t count, CompletionMove move);

// "fn", "field", "var", ... for the protocol's completion kinds; empty for
// none and for kinds without a label.
std::string_view kind_label(std::optional<uint64_t> kind);

// A label cut into runs of consecutive chars that are all matched or all not.
struct Run {
  std::string text;
  bool matched = false;
  bool operator==(const Run&) const = default;
};
std::vector<Run> label_runs(std::string_view label, const std::vector<size_t>& positions);

// What one row of the popup shows.
struct Row {
  std::string label;
  std::string detail;  // empty: none
  std::vector<size_t> positions;
  std::string_view kind;
};
Row row_of(const CompletionItem& item, const CompletionMatch& match);

struct RowColors {
  ui::Color text, text_muted, active_background, accent;
};
// One 22 px row: the kind column, the label in runs (matched ones in the
// accent colour), and the detail right-aligned in what width is left.
ui::AnyElement row_element(size_t index, const Row& row, bool selected, const RowColors& colors);

}  // namespace completion
}  // namespace velto
