/*
 * Ranks completion items against the typed word and draws them as rows. rank scores each item's
 * filter text with the fuzzy matcher and returns indices into items, along with label positions
 * for highlighting. row_of pairs an item with its match, and row_element lays it out, using
 * label_runs to split the label into matched and unmatched pieces. moved_row gives the selection
 * after a keyboard move.
 */
#include "app/editor/completion.h"

#include <algorithm>
#include <utility>

#include "core/fuzzy.h"
#include "core/rope.h"
#include "ui/div.h"
#include "ui/text.h"

namespace velto::completion {

namespace {

// One surviving item: its score on filter_text, its index in items and the label positions to
// highlight.
struct Kept {
  int64_t score;
  size_t item;
  std::vector<size_t> positions;
};

}  // namespace

std::vector<CompletionMatch> rank(const std::vector<CompletionItem>& items, std::string_view word) {
  std::vector<Kept> kept;
  kept.reserve(items.size());
  for (size_t i = 0; i < items.size(); ++i) {
    const CompletionItem& item = items[i];
    std::optional<fuzzy::Match> m = fuzzy::score(word, item.filter_text);
    // Items whose filter text does not match are left out.
    if (!m) continue;
    // The label's own match gives the highlight; it is the same match when
    // the server sent no separate filter text.
    std::vector<size_t> positions;
    if (item.filter_text == item.label) {
      positions = std::move(m->positions);
    } else if (std::optional<fuzzy::Match> on_label = fuzzy::score(word, item.label)) {
      positions = std::move(on_label->positions);
    }
    kept.push_back(Kept{m->score, i, std::move(positions)});
  }
  // An empty word orders by sort_text alone; otherwise a higher score comes first and sort_text
  // breaks ties, with stable_sort keeping input order for equal keys.
  const bool by_score = !word.empty();
  std::stable_sort(kept.begin(), kept.end(), [&](const Kept& a, const Kept& b) {
    if (by_score && a.score != b.score) return a.score > b.score;
    return items[a.item].sort_text < items[b.item].sort_text;
  });
  std::vector<CompletionMatch> out;
  out.reserve(kept.size());
  for (Kept& k : kept) out.push_back(CompletionMatch{k.item, std::move(k.positions)});
  return out;
}

size_t moved_row(size_t selected, size_t count, CompletionMove move) {
  // With no rows the result is 0; an out-of-range selection is first pulled back to the last row.
  if (count == 0) return 0;
  selected = std::min(selected, count - 1);
  switch (move) {
    // Single steps wrap (with 10 rows, 9 goes to 0 on Next and 0 to 9 on Previous); page steps
    // stop at the first or last row.
    case CompletionMove::Next: return (selected + 1) % count;
    case CompletionMove::Previous: return selected == 0 ? count - 1 : selected - 1;
    case CompletionMove::NextPage: return std::min(selected + kVisibleRows, count - 1);
    case CompletionMove::PreviousPage: return selected > kVisibleRows ? selected - kVisibleRows : 0;
  }
  return selected;
}

// Maps a kind number to a short column label; an absent kind or an unlisted number gives an empty
// label.
std::string_view kind_label(std::optional<uint64_t> kind) {
  if (!kind) return {};
  switch (*kind) {
    case 2:
    case 3:
    case 4: return "fn";
    case 5:
    case 10: return "field";
    case 6: return "var";
    case 7:
    case 22: return "type";
    case 8: return "trait";
    case 9: return "mod";
    case 12: return "value";
    case 13:
    case 20: return "enum";
    case 14: return "kw";
    case 21: return "const";
    default: return {};
  }
}

std::vector<Run> label_runs(std::string_view label, const std::vector<size_t>& positions) {
  std::vector<Run> runs;
  size_t index = 0;  // char index into the label
  auto next = positions.begin();
  for (size_t at = 0; at < label.size(); ++index) {
    // At least one byte, so a byte that starts no known sequence still advances, and at most what
    // remains of the label.
    size_t len = std::max<size_t>(utf8::sequence_length(static_cast<unsigned char>(label[at])), 1);
    len = std::min(len, label.size() - at);
    while (next != positions.end() && *next < index) ++next;
    bool matched = next != positions.end() && *next == index;
    // A new run starts whenever matched flips: "abc" with positions {1} gives "a", then "b"
    // matched, then "c".
    if (runs.empty() || runs.back().matched != matched) runs.push_back(Run{{}, matched});
    runs.back().text.append(label.substr(at, len));
    at += len;
  }
  return runs;
}

Row row_of(const CompletionItem& item, const CompletionMatch& match) {
  // A missing detail becomes an empty string, which row_element takes as no detail column.
  return Row{item.label, item.detail.value_or(std::string()), match.positions, kind_label(item.kind)};
}

ui::AnyElement row_element(size_t index, const Row& row, bool selected, const RowColors& colors) {
  // The label never shrinks or wraps; the detail column is the part that truncates.
  ui::Div label = ui::div().flex_row().flex_shrink_0().whitespace_nowrap();
  for (Run& run : label_runs(row.label, row.positions))
    std::move(label).child(
        ui::div().text_color(run.matched ? colors.accent : colors.text).child(ui::text(std::move(run.text))));
  ui::Div line = ui::div()
                     .id(index)
                     .w_full()
                     .h(ui::px(kRowHeight))
                     .flex_row()
                     .items_center()
                     .p_x(ui::rems(0.5f))
                     .gap(ui::rems(0.5f))
                     .rounded(ui::rems(0.25f).value)
                     .child(ui::div()
                                .w(ui::px(34))
                                .flex_shrink_0()
                                .text_size(ui::px(10))
                                .text_color(colors.text_muted)
                                .child(ui::text(std::string(row.kind))))
                     .child(std::move(label));
  if (selected) std::move(line).bg(colors.active_background);
  // The detail fills the remaining width, right-aligned, and is cut off when it does not fit.
  if (!row.detail.empty())
    std::move(line).child(ui::div()
                              .flex_1()
                              .min_w(ui::px(0))
                              .overflow_hidden()
                              .flex_row()
                              .justify_end()
                              .child(ui::div()
                                         .min_w(ui::px(0))
                                         .flex_shrink()
                                         .truncate()
                                         .text_color(colors.text_muted)
                                         .child(ui::text(row.detail))));
  return line;
}

}  // namespace velto::completion
