/*
 * Keeps a document's selections in normal form: `single` starts a fresh set, `add` stamps a new
 * id, appends and calls `normalize`, which sorts and folds overlapping or caret-touching
 * selections together, and `primary` and `newest` pick by id.
 */
#include "core/selection.h"

#include <algorithm>
#include <cassert>

namespace velto {

Selections Selections::single(Selection s) {
  s.id = 0;
  Selections out;
  out.items = {s};
  out.next_id = 1;
  return out;
}

void Selections::add(Selection s) {
  s.id = next_id++;
  items.push_back(s);
  normalize();
}

const Selection& Selections::primary() const {
  assert(!items.empty());
  const Selection* best = &items.front();
  for (const Selection& s : items) {
    if (s.id < best->id) best = &s;
  }
  return *best;
}

const Selection& Selections::newest() const {
  assert(!items.empty());
  const Selection* best = &items.front();
  for (const Selection& s : items) {
    if (s.id >= best->id) best = &s;
  }
  return *best;
}

void Selections::normalize() {
  auto before = [](const Selection& a, const Selection& b) {
    return a.start() != b.start() ? a.start() < b.start() : a.end() < b.end();
  };
  // Usually already in order: checking is cheaper than a sort.
  if (!std::is_sorted(items.begin(), items.end(), before)) std::stable_sort(items.begin(), items.end(), before);
  std::vector<Selection> out;
  out.reserve(items.size());
  for (const Selection& s : items) {
    if (!out.empty()) {
      Selection& p = out.back();
      // A caret touching a range merges into it: p [2,5) with a caret at 5 gives [2,5), while
      // ranges [2,5) and [5,8) stay apart.
      bool merges = s.start() < p.end() || (s.start() == p.end() && (s.is_cursor() || p.is_cursor()));
      if (merges) {
        // When one side is a caret, direction comes from the range.
        bool backward = s.is_cursor() ? p.is_backward() : s.is_backward();
        // The merged selection keeps the lower id, so the primary outlives the merge.
        p = Selection::range(p.start(), std::max(p.end(), s.end()), backward, std::min(p.id, s.id));
        continue;
      }
    }
    out.push_back(s);
  }
  items = std::move(out);
}

}  // namespace velto
