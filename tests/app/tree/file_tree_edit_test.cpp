// Naming new entries and renaming in place: where the field appears, what
// Enter, Escape and leaving the field do, and the name checks.
#include <gtest/gtest.h>

#include "tree_fixture.h"

namespace velto::testing {
namespace {

// Helpers that open a name field for a new entry or a rename through the tree in its window. with
// runs the callback on the tree inside the window's update.
class EditTest : public TreeTest {
 protected:
  void begin_create(bool is_dir) {
    with([&](FileTree& tr, ui::Window& w, FileTree::Context& c) { tr.begin_create(is_dir, w, c); });
  }
  void begin_rename(const fs::path& path) {
    with([&](FileTree& tr, ui::Window& w, FileTree::Context& c) { tr.begin_rename_at(path, w, c); });
  }
};

TEST_F(EditTest, NewFileOpensAnEmptyFocusedFieldFirstInTheSelectedFilesFolder) {
  make({"a/", "a/x.txt", "b.txt"});
  open_root();
  // Revealing the file selects it, so the new entry goes in its folder a.
  with([&](FileTree& tr, ui::Window&, FileTree::Context& c) { tr.reveal(folder / "a/x.txt", c); });
  begin_create(false);
  EXPECT_EQ(shape(), (Lines{"v a", "  [+]", "  x.txt", "b.txt"}));
  EXPECT_EQ(selected_name(), "[+]");
  // The field is row 1 and is queued to scroll to the centre.
  EXPECT_EQ(pending_scroll(), std::make_pair(size_t(1), ui::ScrollStrategy::Center));
  EXPECT_TRUE(field_focused());
  EXPECT_EQ(field().read(app()).text, "");
  type("y.txt");
  enter();
  // The event names the target folder and the name, the way the fixture records them.
  EXPECT_EQ(events, (Lines{"create file a [y.txt]"}));
  EXPECT_FALSE(t().editing);
  EXPECT_TRUE(tree_focused());
  // The tree ends with nothing selected. Selecting the new file is left to whoever handles the
  // create event.
  EXPECT_FALSE(t().selected);  // the owner's reveal of the new file selects again
}

TEST_F(EditTest, NewFolderWithNothingSelectedIsTheFirstRow) {
  make({"a/", "b.txt"});
  open_root();
  begin_create(true);
  // With nothing selected the root folder is the target, so the field is the very first row.
  EXPECT_EQ(shape(), (Lines{"[+]", "> a", "b.txt"}));
  type("new");
  enter();
  EXPECT_EQ(events.back(), "create folder " + folder.filename().string() + " [new]");
}

TEST_F(EditTest, EnterChecksTheNameAsTyped) {
  make({"a/"});
  open_root();
  struct Case {
    std::string name;
    std::string event;  // the field stays open unless a create was asked for
  };
  const std::string root = folder.filename().string();
  const std::string suffix = ". Press Enter to try again.";
  // Blank and malformed names are refused and keep the field open. Exactly 255 bytes passes and
  // 256 is refused. Surrounding spaces are kept, not trimmed.
  const Case cases[] = {
      {"", "invalid Enter a name" + suffix},
      {" \t ", "invalid Enter a name" + suffix},
      {"a/b", "invalid Names can't contain /" + suffix},
      {std::string("a\0b", 3), "invalid Names can't contain NUL bytes" + suffix},
      {".", "invalid Choose a name other than . or .." + suffix},
      {"..", "invalid Choose a name other than . or .." + suffix},
      {std::string(256, 'x'), "invalid Names must be 255 bytes or fewer" + suffix},
      {std::string(255, 'x'), "create file " + root + " [" + std::string(255, 'x') + "]"},
      {"  spaced  ", "create file " + root + " [  spaced  ]"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.event);
    events.clear();
    // A refused name leaves the field open, so a new one is begun only after a create closed it.
    if (!t().editing) begin_create(false);
    type(k.name);
    enter();
    ASSERT_EQ(events, (Lines{k.event}));
    bool refused = k.event.starts_with("invalid");
    EXPECT_EQ(bool(t().editing), refused);
    if (refused) {
      EXPECT_TRUE(field_focused());
      // A refused field keeps its focus and the name as typed.
      EXPECT_EQ(field().read(app()).text, k.name);
    }
  }
  // The dot message and the suffix put three dots in a row.
  EXPECT_NE(cases[4].event.find("or ... Press"), std::string::npos);
}

TEST_F(EditTest, RenameHoldsTheNameSelectedAndReportsOnlyAChange) {
  make({"main.rs", "src/", "src/lib.rs"});
  open_root();
  // src is marked expanded and refreshed, so that lib.rs is a row under it.
  with([&](FileTree& tr, ui::Window&, FileTree::Context&) { tr.expanded.insert(folder / "src"); });
  with([&](FileTree& tr, ui::Window&, FileTree::Context& c) { tr.refresh(c); });
  begin_rename(folder / "main.rs");
  const TextField& f = field().read(app());
  EXPECT_EQ(f.text, "main.rs");
  // The whole name, bytes 0 to 7 of "main.rs", is selected.
  EXPECT_EQ(f.selection(), (ByteRange{0, 7}));
  EXPECT_EQ(shape(), (Lines{"v src", "  lib.rs", "* main.rs"}));
  enter();
  // Enter with the name unchanged closes the field and reports nothing.
  EXPECT_TRUE(events.empty());
  EXPECT_FALSE(t().editing);

  begin_rename(folder / "main.rs");
  type("Main.rs");
  enter();
  // A change of case alone counts as a rename.
  EXPECT_EQ(events, (Lines{"rename main.rs [Main.rs]"}));

  // An expanded folder keeps its children below its field.
  begin_rename(folder / "src");
  EXPECT_EQ(shape(), (Lines{"* src", "  lib.rs", "main.rs"}));
  // While one edit is open, a rename of another entry is ignored and the field stays on src.
  begin_rename(folder / "main.rs");  // one edit at a time
  EXPECT_EQ(shape(), (Lines{"* src", "  lib.rs", "main.rs"}));
  begin_rename(folder / "missing");
}

TEST_F(EditTest, EscapeClosesTheFieldAndFocusesTheTreeWithNothingSelected) {
  make({"a.txt"});
  open_root();
  begin_create(false);
  type("half");
  escape();
  EXPECT_FALSE(t().editing);
  EXPECT_EQ(shape(), (Lines{"a.txt"}));
  EXPECT_TRUE(tree_focused());
  EXPECT_FALSE(t().selected);
  EXPECT_TRUE(events.empty());
}

TEST_F(EditTest, LeavingTheFieldAbandonsTheEditAndLeavesTheFocusWhereItWent) {
  make({"a.txt"});
  open_root();
  begin_rename(folder / "a.txt");
  ui::FocusHandle elsewhere = host_.read(app()).focus_handle;
  // Moving the focus to the host view abandons the edit and leaves the focus there, with no event.
  app().update_window(window_id, [&](ui::Window& w, ui::App&) { w.focus(elsewhere); });
  cx.run_until_parked();
  EXPECT_FALSE(t().editing);
  EXPECT_EQ(shape(), (Lines{"a.txt"}));
  EXPECT_TRUE(elsewhere.is_focused(window()));
  EXPECT_TRUE(events.empty());
}

TEST_F(EditTest, AnotherCreateReplacesAnOpenEditSilently) {
  make({"a/", "b.txt"});
  open_root();
  begin_rename(folder / "b.txt");
  // A new create replaces the open rename and reports nothing for the rename it dropped.
  with([&](FileTree& tr, ui::Window& w, FileTree::Context& c) { tr.begin_create_in(folder / "a", true, w, c); });
  EXPECT_EQ(shape(), (Lines{"v a", "  [+]", "b.txt"}));
  EXPECT_TRUE(field_focused());
  EXPECT_TRUE(events.empty());
}

TEST_F(EditTest, RefreshDropsAFocusedFieldAndTheTreeTakesTheFocus) {
  make({"a.txt"});
  open_root();
  begin_create(false);
  // A refresh closes the field and hands the focus back to the tree.
  with([](FileTree& tr, ui::Window&, FileTree::Context& c) { tr.refresh(c); });
  EXPECT_FALSE(t().editing);
  EXPECT_TRUE(tree_focused());
  EXPECT_TRUE(events.empty());
}

TEST_F(EditTest, WhileEditingTheTreeIgnoresMovesAndActivation) {
  make({"a/", "b.txt"});
  open_root();
  begin_create(false);
  std::vector<std::string> before = shape();
  with([](FileTree& tr, ui::Window&, FileTree::Context& c) {
    // While the field is open, stepping, expanding and activating change neither the rows nor the
    // selection.
    tr.step(file_tree::Step::Last, c);
    tr.set_expanded(true, c);
    tr.activate(2, c);
  });
  EXPECT_EQ(shape(), before);
  EXPECT_EQ(selected_name(), "[+]");
  EXPECT_TRUE(events.empty());
}

}  // namespace
}  // namespace velto::testing
