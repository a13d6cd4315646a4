// The tree's model: rows from folder listings and the expanded set, the
// selection across rebuilds, keyboard steps, reveal, expand and collapse,
// refresh.
#include "app/tree/file_tree.h"

#include <gtest/gtest.h>

#include "tree_fixture.h"

namespace velto::testing {
namespace {

using file_tree::Step;
using ui::ScrollStrategy;

// With no root, rebuild, step, set_expanded and activate(0) must all be no-ops on an empty row
// list: no rows appear, nothing gets selected and no event is sent.
TEST_F(TreeTest, WithoutARootThereIsNothingToShowOrMove) {
  with([](FileTree& tr, ui::Window&, FileTree::Context& c) {
    tr.rebuild();
    tr.step(Step::Next, c);
    tr.set_expanded(true, c);
    tr.activate(0, c);
  });
  EXPECT_TRUE(t().rows.empty());
  EXPECT_FALSE(t().selected);
  EXPECT_TRUE(events.empty());
}

TEST_F(TreeTest, RowsListFoldersFirstWithoutGitAndExpandedFoldersInline) {
  // ".git" and its HEAD are made only to check that they are left out, while ".hidden" stays;
  // "A/inner.txt" gives no row until A is expanded.
  make({"b/", "A/", "A/inner.txt", ".git/", ".git/HEAD", "z.txt", ".hidden", "a.txt"});
  open_root();
  EXPECT_EQ(shape(), (Lines{"> A", "> b", ".hidden", "a.txt", "z.txt"}));
  EXPECT_TRUE(t().expanded.contains(folder));  // the root's own entry, for the owner's menu
  // Activating a folder's row toggles it open, so its child appears right below it, one level
  // deeper.
  with([&](FileTree& tr, ui::Window&, FileTree::Context& c) { tr.activate(0, c); });
  EXPECT_EQ(shape(), (Lines{"v A", "  inner.txt", "> b", ".hidden", "a.txt", "z.txt"}));
}

TEST_F(TreeTest, StepsSelectWithoutWrappingAndScrollTheRowIn) {
  make({"a", "b", "c"});
  open_root();
  // from is the selection before the step (nullopt for none), to is the row expected after it, and
  // placement is the scroll strategy expected for that row.
  struct Case {
    std::optional<size_t> from;
    Step step;
    size_t to;
    ScrollStrategy placement;
  };
  // With no selection every step lands on row 0. Next on the last row stays at 2 because steps
  // don't wrap. A stale index of 7 with only 3 rows is pulled back to the last row, so Previous
  // gives 2.
  const Case cases[] = {
      {std::nullopt, Step::Next, 0, ScrollStrategy::Bottom}, {std::nullopt, Step::Previous, 0, ScrollStrategy::Top},
      {std::nullopt, Step::Last, 0, ScrollStrategy::Bottom}, {std::nullopt, Step::First, 0, ScrollStrategy::Top},
      {0, Step::Next, 1, ScrollStrategy::Bottom},            {2, Step::Next, 2, ScrollStrategy::Bottom},
      {0, Step::Previous, 0, ScrollStrategy::Top},           {2, Step::Previous, 1, ScrollStrategy::Top},
      {1, Step::Last, 2, ScrollStrategy::Bottom},            {2, Step::First, 0, ScrollStrategy::Top},
      {7, Step::Previous, 2, ScrollStrategy::Top},  // a stale index comes back into range
  };
  for (const Case& k : cases) {
    // 99 in the trace marks a case that starts with nothing selected.
    SCOPED_TRACE(std::to_string(k.from.value_or(99)) + " step " + std::to_string(int(k.step)));
    with([&](FileTree& tr, ui::Window&, FileTree::Context& c) {
      // The selection is written directly so that each case starts from its own row, whatever the
      // previous case left.
      tr.selected = k.from;
      tr.step(k.step, c);
    });
    EXPECT_EQ(t().selected, k.to);
    // This is the request the fixture captured inside with(), before the next frame carries it
    // out.
    EXPECT_EQ(pending_scroll(), std::make_pair(k.to, k.placement));
  }
}

TEST_F(TreeTest, RevealExpandsTheFoldersAboveAFileAndSelectsIt) {
  make({"a/b/c/", "a/b/c/deep.txt", "a/x.txt", "top.txt"});
  open_root();
  // Rows after reveal are a(0), b(1), c(2), deep.txt(3), which is why the selected row is 3 and is
  // scrolled to the centre.
  with([&](FileTree& tr, ui::Window&, FileTree::Context& c) { tr.reveal(folder / "a/b/c/deep.txt", c); });
  EXPECT_EQ(shape(), (Lines{"v a", "  v b", "    v c", "      deep.txt", "  x.txt", "top.txt"}));
  EXPECT_EQ(t().selected, 3u);
  EXPECT_EQ(pending_scroll(), std::make_pair(size_t(3), ScrollStrategy::Center));
  EXPECT_EQ(t().active, folder / "a/b/c/deep.txt");

  // Outside the root only the highlight's path changes; no path clears it.
  with([&](FileTree& tr, ui::Window&, FileTree::Context& c) { tr.reveal(fs::path("/elsewhere/file.txt"), c); });
  EXPECT_EQ(t().active, fs::path("/elsewhere/file.txt"));
  EXPECT_EQ(t().selected, 3u);
  // The four entries are the root's own entry plus a, a/b and a/b/c, left as they were by the
  // reveal outside the root.
  EXPECT_EQ(t().expanded.size(), 4u);
  with([&](FileTree& tr, ui::Window&, FileTree::Context& c) { tr.reveal(std::nullopt, c); });
  EXPECT_FALSE(t().active);

  // A path spelled with extra separators and "." is the same path.
  with([&](FileTree& tr, ui::Window&, FileTree::Context& c) {
    // The selection is cleared first, so the check below passes only if reveal found x.txt's row
    // from the oddly spelled path.
    tr.selected.reset();
    tr.reveal(folder / "a//./x.txt", c);
  });
  EXPECT_EQ(selected_name(), "x.txt");
}

TEST_F(TreeTest, ExpandAndCollapseFollowTheSelectedRow) {
  make({"a/", "a/sub/", "a/sub/s.txt", "a/f.txt", "top.txt"});
  open_root();
  with([&](FileTree& tr, ui::Window&, FileTree::Context& c) {
    // Changing the expanded set alone does not change the rows; rebuild recomputes them from it.
    tr.expanded.insert(folder / "a");
    tr.rebuild();
    c.notify();
  });
  ASSERT_EQ(shape(), (Lines{"v a", "  > sub", "  f.txt", "top.txt"}));
  struct Case {
    const char* select;
    bool expand;
    Lines rows;
    const char* selected;
    std::optional<ScrollStrategy> scroll;
  };
  // The cases run in order on shared state: each starts from the rows the previous one left, for
  // example the second collapse on sub finds it already closed.
  const Case cases[] = {
      // collapse on a file moves to its folder's row, at the top edge
      {"f.txt", false, {"v a", "  > sub", "  f.txt", "top.txt"}, "a", ScrollStrategy::Top},
      // on a top-level file the selection stays
      {"top.txt", false, {"v a", "  > sub", "  f.txt", "top.txt"}, "top.txt", std::nullopt},
      // expand on a file or an expanded folder changes nothing
      {"f.txt", true, {"v a", "  > sub", "  f.txt", "top.txt"}, "f.txt", std::nullopt},
      {"a", true, {"v a", "  > sub", "  f.txt", "top.txt"}, "a", std::nullopt},
      // a collapsed folder expands, and collapse on it again closes it
      {"sub", true, {"v a", "  v sub", "    s.txt", "  f.txt", "top.txt"}, "sub", std::nullopt},
      {"sub", false, {"v a", "  > sub", "  f.txt", "top.txt"}, "sub", std::nullopt},
      // collapse on a collapsed folder moves to the parent
      {"sub", false, {"v a", "  > sub", "  f.txt", "top.txt"}, "a", ScrollStrategy::Top},
      {"a", false, {"> a", "top.txt"}, "a", std::nullopt},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(std::string(k.select) + (k.expand ? " expand" : " collapse"));
    select(k.select);
    with([&](FileTree& tr, ui::Window&, FileTree::Context& c) { tr.set_expanded(k.expand, c); });
    EXPECT_EQ(shape(), k.rows);
    EXPECT_EQ(selected_name(), k.selected);
    // Only the scroll strategy is compared, not the row index the request carries.
    EXPECT_EQ(pending_scroll() ? std::optional(pending_scroll()->second) : std::nullopt, k.scroll);
  }
}

TEST_F(TreeTest, ActivatingTogglesFoldersOpensFilesAndKeepsTheRowSelected) {
  make({"a/", "a/in.txt", "f.txt"});
  open_root();
  auto activate = [&](size_t i) { with([&](FileTree& tr, ui::Window&, FileTree::Context& c) { tr.activate(i, c); }); };
  activate(0);
  EXPECT_EQ(shape(), (Lines{"v a", "  in.txt", "f.txt"}));
  activate(0);
  EXPECT_EQ(shape(), (Lines{"> a", "f.txt"}));
  EXPECT_EQ(selected_name(), "a");
  activate(1);
  EXPECT_EQ(events, (Lines{"open f.txt"}));
  // Index 9 is past the two rows, so activate emits nothing.
  activate(9);
  EXPECT_EQ(events.size(), 1u);

  // The owner collapses a folder around the selected row: nothing stays selected.
  activate(0);
  select("in.txt");
  with([&](FileTree& tr, ui::Window&, FileTree::Context&) {
    tr.expanded.erase(folder / "a/");
    tr.rebuild();
  });
  // The selected row is gone from the rows, and the selection is cleared rather than left on
  // whatever row now has its index.
  EXPECT_FALSE(t().selected);
}

TEST_F(TreeTest, ListingsAreReadOnceUntilRefreshWhichForgetsVanishedFolders) {
  make({"a/", "a/one.txt", "gone/"});
  open_root();
  with([&](FileTree& tr, ui::Window&, FileTree::Context& c) {
    tr.expanded.insert(folder / "a");
    tr.expanded.insert(folder / "gone");
    tr.rebuild();
    c.notify();
  });
  // These changes on disk happen after a's and gone's listings were read, so the plain rebuild
  // below still shows the old state.
  make({"a/two.txt"});
  fs::remove_all(folder / "gone");
  with([](FileTree& tr, ui::Window&, FileTree::Context&) { tr.rebuild(); });
  EXPECT_EQ(shape(), (Lines{"v a", "  one.txt", "v gone"}));  // cached listings, old state

  with([](FileTree& tr, ui::Window&, FileTree::Context& c) { tr.refresh(c); });
  EXPECT_EQ(shape(), (Lines{"v a", "  one.txt", "  two.txt"}));
  EXPECT_FALSE(t().expanded.contains(folder / "gone"));
  make({"gone/"});
  with([](FileTree& tr, ui::Window&, FileTree::Context& c) { tr.refresh(c); });
  // The recreated folder shows collapsed, because the earlier refresh dropped it from the expanded
  // set.
  EXPECT_EQ(shape(), (Lines{"v a", "  one.txt", "  two.txt", "> gone"}));
}

TEST_F(TreeTest, ANewRootStartsOver) {
  make({"a/", "a/f.txt", "other/", "other/o.txt"});
  open_root();
  with([&](FileTree& tr, ui::Window&, FileTree::Context& c) {
    tr.reveal(folder / "a/f.txt", c);
    tr.set_root(folder / "other", c);
  });
  // The reveal under a is discarded: the selection is cleared and the expanded set keeps one
  // entry, the new root's own.
  EXPECT_EQ(shape(), (Lines{"o.txt"}));
  EXPECT_FALSE(t().selected);
  EXPECT_EQ(t().expanded.size(), 1u);
  with([](FileTree& tr, ui::Window&, FileTree::Context& c) { tr.set_root(std::nullopt, c); });
  EXPECT_TRUE(t().rows.empty());
}

}  // namespace
}  // namespace velto::testing
