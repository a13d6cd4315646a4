/*
 * Table tests for edit::coalesce and edit::map over a batch of Change values, each written as
 * replacement text, start and end in character offsets. Further tests cover how Selections are
 * normalised, created and numbered.
 */
#include "core/edit.h"
#include "core/selection.h"

#include <gtest/gtest.h>

namespace velto {
namespace {

using Batch = std::vector<Change>;

TEST(Coalesce, NormalForms) {
  struct Case {
    Batch in, out;
  };
  // Inserts at one offset join in batch order. Overlapping ranges merge into one change, while
  // ranges that only touch stay apart, sorted by start. Changes that do nothing vanish, a reversed
  // one included.
  const Case cases[] = {
      {{{"x", 5, 5}, {"", 5, 7}}, {{"x", 5, 7}}},
      {{{"a", 5, 5}, {"b", 5, 5}}, {{"ab", 5, 5}}},
      {{{"b", 5, 5}, {"a", 5, 5}}, {{"ba", 5, 5}}},
      {{{"x", 0, 5}, {"y", 3, 8}}, {{"xy", 0, 8}}},
      {{{"y", 5, 8}, {"x", 0, 5}}, {{"x", 0, 5}, {"y", 5, 8}}},
      {{{"x", 0, 5}, {"y", 5, 5}}, {{"x", 0, 5}, {"y", 5, 5}}},
      {{{"", 3, 3}, {"", 7, 2}}, {}},
      {{{"z", 7, 2}}, {{"z", 7, 2}}},  // a caller's error with text is kept
  };
  for (const Case& c : cases) EXPECT_EQ(edit::coalesce(c.in), c.out);
}

TEST(Map, OffsetsThroughABatch) {
  struct Case {
    Batch batch;
    size_t offset;
    size_t left, right;
  };
  // Right bias sends an offset at an insertion point past the inserted text, and an offset inside
  // a replaced range goes to its start or end. Past the range it shifts by the length change: 10
  // after replacing 5..8 with ab gives 10 - 3 + 2 = 9. In the last case é counts as one, 6 + 1 - 2
  // = 5, so offsets are characters, not bytes.
  const Case cases[] = {
      {{{"abc", 5, 5}}, 5, 5, 8},
      {{{"ab", 5, 8}}, 6, 5, 7},
      {{{"ab", 5, 8}}, 8, 7, 7},
      {{{"ab", 5, 8}}, 10, 9, 9},
      {{{"", 0, 3}}, 0, 0, 0},
      {{}, 4, 4, 4},
      {{{"é", 0, 0}, {"", 2, 4}}, 6, 5, 5},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(edit::map(c.batch, c.offset, false), c.left) << c.offset;
    EXPECT_EQ(edit::map(c.batch, c.offset, true), c.right) << c.offset;
  }
  EXPECT_EQ(edit::map({{"", 0, SIZE_MAX}}, SIZE_MAX, true), 0u);  // saturates, never wraps
}

Selection sel(size_t anchor, size_t head, uint64_t id) { return {std::nullopt, anchor, head, id}; }

TEST(Selections, NormalizeMergesAndOrders) {
  struct Case {
    std::vector<Selection> in, out;
  };
  // Equal carets at 3 leave id 1. A caret at a range edge is absorbed and the range keeps its
  // direction. Ranges that only touch stay separate, and overlapping 0..5 and 8..3 become 8..0
  // with id 0. Output is sorted by start.
  const Case cases[] = {
      {{sel(3, 3, 2), sel(3, 3, 1)}, {sel(3, 3, 1)}},
      {{sel(0, 5, 0), sel(5, 5, 1)}, {sel(0, 5, 0)}},
      {{sel(5, 0, 0), sel(5, 5, 1)}, {sel(5, 0, 0)}},
      {{sel(0, 5, 0), sel(5, 8, 1)}, {sel(0, 5, 0), sel(5, 8, 1)}},
      {{sel(0, 5, 1), sel(8, 3, 0)}, {sel(8, 0, 0)}},
      {{sel(9, 9, 0), sel(1, 2, 1)}, {sel(1, 2, 1), sel(9, 9, 0)}},
  };
  for (const Case& c : cases) {
    Selections set;
    set.items = c.in;
    set.next_id = 5;
    set.normalize();
    EXPECT_EQ(set.items, c.out);
    // Normalising never hands out ids, so next_id stays 5.
    EXPECT_EQ(set.next_id, 5u);
  }
  Selections with_goal;
  with_goal.items = {{7, 0, 4, 0}, {3, 2, 6, 1}};
  with_goal.normalize();
  EXPECT_EQ(with_goal.items, std::vector<Selection>{sel(0, 6, 0)});  // a merge drops the goal
}

TEST(Selections, SingleAddPrimaryNewest) {
  // single renumbers its selection to id 0, whatever id it is given (here 7). Each add takes
  // next_id while items stay sorted by position. Primary stays id 0 though it sits second, and
  // newest is the highest id, 2.
  Selections set = Selections::single({std::nullopt, 2, 4, 7});
  EXPECT_EQ(set.items, std::vector<Selection>{sel(2, 4, 0)});
  EXPECT_EQ(set.next_id, 1u);
  set.add(Selection::cursor(0));
  set.add(Selection::cursor(9));
  EXPECT_EQ(set.items, (std::vector<Selection>{sel(0, 0, 1), sel(2, 4, 0), sel(9, 9, 2)}));
  EXPECT_EQ(set.primary(), sel(2, 4, 0));
  EXPECT_EQ(set.newest(), sel(9, 9, 2));
  EXPECT_EQ(set.next_id, 3u);
}

}  // namespace
}  // namespace velto
