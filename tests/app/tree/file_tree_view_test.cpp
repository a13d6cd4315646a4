// The tree's panel in a window: toolbar, rows, keys through the "FileTree"
// bindings, clicks and secondary presses, and a revealed row scrolled
// into view.
#include <gtest/gtest.h>

#include <algorithm>

#include "app/config/config_env.h"
#include "app/config/theme.h"
#include "app/editor/editor_element.h"
#include "tree_fixture.h"

namespace velto::testing {
namespace {

class TreeViewTest : public TreeTest {
 protected:
  void SetUp() override {
    TreeTest::SetUp();
    fs::create_directories(folder / ".home");
    home_.set((folder / ".home").string());
    xdg_.unset();
    config::apply(app());  // the theme and the fixed context bindings
    fs::remove_all(folder / ".home");
    cx.run_until_parked();
  }
  const ui::Scene& scene() { return cx.frame(window_id).scene(); }
  std::optional<ui::Bounds> bounds(std::string_view id) { return cx.frame(window_id).bounds_of(id); }
  ui::Point centre(std::string_view id) {
    std::optional<ui::Bounds> b = bounds(id);
    EXPECT_TRUE(b) << id;
    return b ? ui::Point{b->origin.x + b->size.width / 2, b->origin.y + b->size.height / 2} : ui::Point{};
  }
  // The painted text `text`, or nothing.
  const ui::TextPrimitive* painted(std::string_view text) {
    for (const ui::TextPrimitive* p : scene().texts())
      if (p->line.text() == text) return p;
    return nullptr;
  }
  void click(ui::Point at, ui::MouseButton button = ui::MouseButton::Left) {
    cx.test_window(window_id).simulate_click(at, button);
    cx.run_until_parked();
  }
  void keys(std::string_view strokes) {
    cx.simulate_keystrokes(window_id, strokes);
    cx.run_until_parked();
  }
  void focus_tree() {
    with([](FileTree& tr, ui::Window& w, FileTree::Context&) { w.focus(tr.focus_handle); });
  }
  ui::FocusHandle host_focus() { return host_.read(app()).focus_handle; }
  // Quads with a 1 px border in the accent colour: the selection's frame.
  size_t selection_frames() {
    ui::Color accent = editor_element::color_of(app().global<Theme>().accent);
    auto quads = scene().quads();
    return std::count_if(quads.begin(), quads.end(), [&](const ui::QuadPrimitive* q) {
      return q->border_widths.top == 1 && q->border_color == accent && q->bounds.size.height == 24;
    });
  }

  ScopedEnv home_{"HOME"};
  ScopedEnv xdg_{"XDG_CONFIG_HOME"};
};

TEST_F(TreeViewTest, ToolbarOnlyWithAFolderAndRowsIndentedByDepth) {
  EXPECT_FALSE(bounds("tree-new-file"));
  make({"a/b/c/", "a/b/c/deep.txt", "top.txt"});
  open_root();
  for (const char* id : {"tree-new-file", "tree-new-folder", "tree-collapse", "tree-refresh"}) EXPECT_TRUE(bounds(id)) << id;
  EXPECT_TRUE(painted("New File") && painted("New Folder") && painted("Collapse All") && painted("Refresh"));
  EXPECT_TRUE(painted("▸"));

  with([&](FileTree& tr, ui::Window&, FileTree::Context& c) { tr.reveal(folder / "a/b/c/deep.txt", c); });
  const ui::TextPrimitive* top = painted("top.txt");
  const ui::TextPrimitive* deep = painted("deep.txt");
  ASSERT_TRUE(top && deep);
  EXPECT_TRUE(painted("▾"));
  std::optional<ui::Bounds> row = bounds("0");
  ASSERT_TRUE(row);
  EXPECT_FLOAT_EQ(top->origin.x - row->origin.x, 8 + 12 + 4);  // padding, disclosure box, gap
  EXPECT_FLOAT_EQ(deep->origin.x - top->origin.x, 36);         // depth 3: 44 px in place of 8
}

TEST_F(TreeViewTest, ClicksToggleFoldersAndOpenFiles) {
  make({"a/", "a/in.txt", "f.txt"});
  open_root();
  click(centre("0"));
  EXPECT_EQ(shape(), (Lines{"v a", "  in.txt", "f.txt"}));
  EXPECT_TRUE(tree_focused());  // a press in the panel focuses it
  click(centre("0"));
  EXPECT_EQ(shape(), (Lines{"> a", "f.txt"}));
  EXPECT_EQ(selected_name(), "a");
  click(centre("1"));
  EXPECT_EQ(events, (Lines{"open f.txt"}));
}

TEST_F(TreeViewTest, ASecondaryPressSelectsAndAsksForTheMenuWithoutTakingTheFocus) {
  make({"a/", "f.txt"});
  open_root();
  app().update_window(window_id, [&](ui::Window& w, ui::App&) { w.focus(host_focus()); });
  cx.run_until_parked();
  ui::Point at = centre("1");
  click(at, ui::MouseButton::Right);
  EXPECT_EQ(events, (Lines{"menu f.txt file at " + std::to_string(int(at.x)) + "," + std::to_string(int(at.y))}));
  EXPECT_EQ(selected_name(), "f.txt");
  EXPECT_EQ(shape(), (Lines{"> a", "f.txt"}));  // no activation
  EXPECT_TRUE(host_focus().is_focused(window()));
  EXPECT_EQ(selection_frames(), 0u);  // the frame shows only while the tree has the focus
  focus_tree();
  EXPECT_EQ(selection_frames(), 1u);
}

TEST_F(TreeViewTest, KeysMoveOpenRenameTrashAndDismiss) {
  make({"a/", "a/in.txt", "f.txt"});
  open_root();
  focus_tree();
  keys("enter delete up");  // nothing selected: nothing happens but the first step
  EXPECT_TRUE(events.empty());
  EXPECT_EQ(selected_name(), "a");
  keys("right");
  EXPECT_EQ(shape(), (Lines{"v a", "  in.txt", "f.txt"}));
  keys("down down down");
  EXPECT_EQ(selected_name(), "f.txt");
  keys("home");
  EXPECT_EQ(selected_name(), "a");
  keys("end enter");
  EXPECT_EQ(events, (Lines{"open f.txt"}));
  keys("up left");
  EXPECT_EQ(selected_name(), "a");
  keys("left");
  EXPECT_EQ(shape(), (Lines{"> a", "f.txt"}));
  keys("delete");
  EXPECT_EQ(events.back(), "trash a");
  keys("escape");
  EXPECT_EQ(events.back(), "dismissed");

  keys("f2");
  ASSERT_TRUE(field_focused());
  keys("escape");  // the field's own context takes it first
  EXPECT_FALSE(t().editing);
  EXPECT_EQ(events.back(), "dismissed");
  EXPECT_EQ(events.size(), 3u);
  keys("down f2");
  cx.simulate_input(window_id, "g.txt");
  keys("ctrl-shift-backspace");  // in the field: deletes to its start, trashes nothing
  cx.simulate_input(window_id, "h.txtx");
  keys("left delete");  // the character after the caret, not the entry
  keys("enter");
  EXPECT_EQ(events.back(), "rename a [h.txt]");
}

TEST_F(TreeViewTest, ToolbarButtons) {
  make({"a/", "a/x.txt", "b.txt"});
  open_root();
  click(centre("tree-new-folder"));
  EXPECT_EQ(shape(), (Lines{"[+]", "> a", "b.txt"}));
  EXPECT_TRUE(field_focused());

  select("a");
  click(centre("tree-new-file"));  // the press in the panel already closed the first field
  EXPECT_EQ(shape(), (Lines{"v a", "  [+]", "  x.txt", "b.txt"}));
  EXPECT_TRUE(events.empty());

  click(centre("tree-collapse"));
  EXPECT_EQ(shape(), (Lines{"> a", "b.txt"}));
  EXPECT_TRUE(tree_focused());

  // Collapse All without an open field leaves the focus alone.
  with([&](FileTree& tr, ui::Window& w, FileTree::Context& c) {
    w.focus(host_focus());
    tr.expanded.insert(folder / "a");
    tr.collapse_all(w, c);
  });
  EXPECT_TRUE(host_focus().is_focused(window()));

  make({"c.txt"});
  click(centre("tree-refresh"));
  EXPECT_EQ(shape(), (Lines{"> a", "b.txt", "c.txt"}));
  EXPECT_TRUE(tree_focused());
}

TEST_F(TreeViewTest, ARevealedRowDeepDownIsScrolledToTheMiddle) {
  std::vector<std::string> entries;
  for (int i = 0; i < 30; ++i) entries.push_back("d" + std::to_string(10 + i) + "/");
  entries.push_back("zz/y/x/");
  entries.push_back("zz/y/x/deep.txt");
  for (int i = 0; i < 10; ++i) entries.push_back("f" + std::to_string(i));  // rows below it to scroll into
  make(entries);
  open_root();
  EXPECT_FALSE(painted("deep.txt"));
  with([&](FileTree& tr, ui::Window&, FileTree::Context& c) { tr.reveal(folder / "zz/y/x/deep.txt", c); });
  ASSERT_EQ(selected_name(), "deep.txt");
  size_t index = *t().selected;
  EXPECT_EQ(index, 33u);
  auto [first, end] = t().scroll.visible_range();
  EXPECT_LE(first, index);
  EXPECT_GT(end, index);
  std::optional<ui::Bounds> list = bounds("file-tree");
  const ui::TextPrimitive* deep = painted("deep.txt");
  ASSERT_TRUE(list && deep);
  float middle = list->origin.y + list->size.height / 2;
  EXPECT_NEAR(deep->origin.y + 12, middle, 24);

  // Revealed again: already in view, nothing moves.
  float offset = t().scroll.offset();
  with([&](FileTree& tr, ui::Window&, FileTree::Context& c) { tr.reveal(folder / "zz/y/x/deep.txt", c); });
  EXPECT_EQ(t().scroll.offset(), offset);
}

}  // namespace
}  // namespace velto::testing
