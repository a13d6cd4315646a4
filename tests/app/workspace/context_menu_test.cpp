// The three context menus: their rows and when each row is enabled, where
// the focus goes while a menu is open and after, and what a clicked row does.
#include "app/workspace/context_menu.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "app/workspace/workspace_fixture.h"
#include "core/ops_typing.h"

namespace velto::workspace {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using Lines = std::vector<std::string>;

// "Label", "Label (off)" for a disabled row, "—" for a separator.
Lines shape(const std::vector<MenuItem>& items) {
  Lines out;
  // A row with no action counts as a separator whatever its label or enabled flag, so a separator
  // never carries " (off)"; comparing these strings checks the order and enabled state of a whole
  // menu in one assertion.
  for (const MenuItem& item : items)
    out.push_back(!item.action ? "—" : std::string(item.label) + (item.enabled ? "" : " (off)"));
  return out;
}

// Opens menus through the same calls the app uses and reads the result back from
// ws().context_menu, an optional, so at most one menu is open at a time.
class ContextMenu : public testing::WorkspaceTest {
 protected:
  fs::path proj() const { return work() / "proj"; }
  // Builds the tab menu straight from tab_menu without opening it, so the workspace's open menu
  // and focus are left alone.
  Lines tab_rows(size_t tab) { return shape(tab_menu(tab, ws(), app())); }
  // An empty list when no menu is open, so a check made after a click needs no separate has_value
  // test.
  Lines shown() { return ws().context_menu ? shape(ws().context_menu->items) : Lines{}; }
  // Types one 'x' through run_edit, which moves the document's revision past its saved one and so
  // makes the tab dirty.
  void edit(size_t tab) {
    in_editor(tab, [](Editor& e, Editor::Cx& c) { e.run_edit(c, [](Document& d) { return ops::type_char(d, 'x'); }); });
  }
  void add_untitled() {
    // Builds an editor with no path and empty text, numbered by the workspace's untitled counter,
    // which the post-increment advances; it is then inserted and made active.
    in_workspace([](Workspace& s, ui::Window& w, Workspace::Cx& c) {
      std::shared_ptr<ServerLink> lsp = lsp::link(s.lsp.downgrade());
      ui::Entity<Editor> e = c->new_entity<Editor>(
          [&](Editor::Cx& ec) { return Editor::create(std::nullopt, "", std::nullopt, s.untitled++, lsp, w, ec); });
      s.activate(s.insert_editor(e, c), w, c);
    });
  }
  // A right press on the tree's row of `path`.
  void tree_menu_of(const fs::path& path) {
    // A linear search of the tree's rows; the press point {30, 50} is what tests later compare the
    // menu anchor against, and a path with no row fails the test.
    in_tree([&](FileTree& t, ui::Window&, FileTree::Context& c) {
      for (size_t i = 0; i < t.rows.size(); ++i)
        if (t.rows[i].path == path) return t.context_menu(i, ui::Point{30, 50}, c);
      FAIL() << "no row for " << path;
    });
  }
  // The row labelled `label` of the open menu, clicked.
  void click(std::string_view label) {
    ASSERT_TRUE(ws().context_menu.has_value());
    std::optional<MenuItem> row;
    // Only rows with an action can match, so a separator is never clicked; if two rows share a
    // label, the last one wins.
    for (const MenuItem& item : ws().context_menu->items)
      if (item.action && item.label == label) row = item;
    ASSERT_TRUE(row) << label;
    ui::WeakEntity<Workspace> weak = workspace().downgrade();
    // The row was copied out before the click, so it stays usable even if click_row clears the
    // open menu; its enabled flag goes along so click_row can decide whether to act.
    app().update_window(*main_window(), [&](ui::Window& w, ui::App& a) { click_row(weak, *row->action, row->enabled, w, a); });
    // Lets deferred work such as focus changes and prompts settle before the test looks.
    cx_.run_until_parked();
  }
  bool editor_focused(size_t tab) { return editor(tab).focus_handle.is_focused(*app().window(*main_window())); }
  bool menu_focused() { return ws().menu_focus.is_focused(*app().window(*main_window())); }
};

TEST_F(ContextMenu, AnUntitledTabAloneHasOnlyItsCloseRows) {
  launch();
  add_untitled();
  // A single tab has no others and nothing to its right, and having no path turns the path rows
  // off; the unedited tab is clean, so Close Saved stays on.
  EXPECT_EQ(tab_rows(0), (Lines{"Close", "Close Others (off)", "Close to the Right (off)", "Close Saved", "Close All",
                                "—", "Copy Path (off)", "Copy Relative Path (off)", "Reveal in File Manager (off)"}));
}

TEST_F(ContextMenu, TabRowsFollowDirtinessPositionAndFolder) {
  fs::path outside = write("outside.txt", "o");
  write("proj/a.txt", "a");
  write("proj/b.txt", "b");
  launch({"proj", "proj/a.txt", "proj/b.txt", "outside.txt"});
  ASSERT_EQ(ws().editors.size(), 3u);
  for (size_t i = 0; i < 3; ++i) edit(i);
  // The last of three dirty tabs, outside the folder.
  EXPECT_EQ(tab_rows(2), (Lines{"Close", "Close Others", "Close to the Right (off)", "Close Saved (off)", "Close All",
                                "—", "Copy Path", "Copy Relative Path (off)", "Reveal in File Manager"}));
  // A tab inside the folder, with one clean tab anywhere.
  in_editor(2, [](Editor& e, Editor::Cx&) { e.document.saved_revision = e.document.revision; });
  EXPECT_EQ(tab_rows(0), (Lines{"Close", "Close Others", "Close to the Right", "Close Saved", "Close All", "—",
                                "Copy Path", "Copy Relative Path", "Reveal in File Manager"}));
  // Index 6 is Copy Path, after five close rows and a separator, and index 2 is Close to the
  // Right; each action carries its target, the tab's path or its index.
  const std::vector<MenuItem> rows = tab_menu(0, ws(), app());
  EXPECT_EQ(std::get<MenuAction::CopyPath>(rows[6].action->kind).path, work() / "proj/a.txt");
  EXPECT_EQ(std::get<MenuAction::CloseToRight>(rows[2].action->kind).tab, 0u);
}

TEST_F(ContextMenu, TreeRowsForFoldersAndFiles) {
  write("proj/src/main.rs", "fn main() {}");
  write("proj/README.md", "r");
  launch({"proj"});
  const Lines tail{"Copy Path", "Copy Relative Path", "Reveal in File Manager", "—", "Rename", "Move to Trash"};
  auto with = [&](Lines head) {
    head.insert(head.end(), tail.begin(), tail.end());
    return head;
  };

  tree_menu_of(proj() / "src");
  EXPECT_EQ(shown(), with({"New File…", "New Folder…", "—", "Expand", "—"}));
  EXPECT_EQ(ws().context_menu->anchor, (ui::Point{30, 50}));
  EXPECT_TRUE(menu_focused());
  click("Expand");
  EXPECT_FALSE(ws().context_menu.has_value());
  EXPECT_TRUE(ws().tree.read(app()).expanded.contains(proj() / "src"));
  tree_menu_of(proj() / "src");
  EXPECT_EQ(shown(), with({"New File…", "New Folder…", "—", "Collapse", "—"}));
  // Five head rows plus the six shared tail rows make 11.
  EXPECT_EQ(shown().size(), 11u);

  tree_menu_of(proj() / "README.md");
  EXPECT_EQ(shown(), with({"Open", "—"}));

  // Outside the folder "Copy Relative Path" is off; the folder itself is inside.
  std::vector<MenuItem> outside = tree_menu(work() / "elsewhere.txt", false, ws(), app());
  // For a file the head is Open and a separator, so index 3 is Copy Relative Path.
  EXPECT_FALSE(outside[3].enabled);
  std::vector<MenuItem> root = tree_menu(proj() / "", true, ws(), app());
  // For a folder the head has five rows, so Copy Relative Path sits at index 6.
  EXPECT_TRUE(root[6].enabled);
}

TEST_F(ContextMenu, RowsDoWhatTheySayAndTheFocusGoesBack) {
  write("proj/src/main.rs", "fn main() {}");
  write("proj/README.md", "readme text");
  launch({"proj", "proj/README.md"});
  ASSERT_TRUE(editor_focused(0));

  // The editor's menu opens at the press and hands the focus back; Cut then
  // reaches the editor.
  keys("ctrl-a");
  // A right press and release at {700, 300}; the menu's anchor must be that same point.
  test_window().simulate_mouse_down(ui::Point{700, 300}, ui::MouseButton::Right);
  test_window().simulate_mouse_up(ui::Point{700, 300}, ui::MouseButton::Right);
  cx_.run_until_parked();
  EXPECT_EQ(shown(), (Lines{"Cut", "Copy", "Paste", "—", "Select All"}));
  EXPECT_EQ(ws().context_menu->anchor, (ui::Point{700, 300}));
  EXPECT_TRUE(menu_focused());
  // Ctrl-A selected all of the text, so Cut empties the document and puts the whole text on the
  // clipboard.
  click("Cut");
  EXPECT_TRUE(editor_focused(0));
  EXPECT_EQ(editor(0).document.rope.to_string(), "");
  EXPECT_EQ(cx_.platform().clipboard()->entries.at(0).text, "readme text");

  // A disabled row only closes the menu.
  in_workspace([](Workspace& s, ui::Window& w, Workspace::Cx& c) {
    s.show_context_menu({MenuItem{MenuAction{MenuAction::CloseAll{}}, "Close All", false}}, 1, 1, w, c);
  });
  // Clicking the disabled Close All must leave the single tab open and give the focus back to the
  // editor.
  click("Close All");
  EXPECT_FALSE(ws().context_menu.has_value());
  EXPECT_EQ(ws().editors.size(), 1u);
  EXPECT_TRUE(editor_focused(0));

  // Tree rows: Copy Path, New File…, Rename, Move to Trash.
  tree_menu_of(proj() / "src");
  // Copy Path puts the folder's absolute path on the clipboard, not its path relative to proj.
  click("Copy Path");
  EXPECT_EQ(cx_.platform().clipboard()->entries.at(0).text, (proj() / "src").string());
  tree_menu_of(proj() / "src");
  click("New File…");
  ASSERT_TRUE(ws().tree.read(app()).editing.has_value());
  EXPECT_TRUE(ws().tree.read(app()).editing->field.read(app()).focus_handle.is_focused(*app().window(*main_window())));
  // Escape leaves the inline field before the next menu is opened.
  keys("escape");
  tree_menu_of(proj() / "src");
  click("Rename");
  ASSERT_TRUE(ws().tree.read(app()).editing.has_value());
  // Rename opens the field filled with the entry's current name.
  EXPECT_EQ(ws().tree.read(app()).editing->field.read(app()).text, "src");
  keys("escape");
  tree_menu_of(proj() / "src");
  click("Move to Trash");
  ASSERT_NE(cx_.platform().pending_prompt(), nullptr);
  EXPECT_EQ(cx_.platform().pending_prompt()->message, "Move src to the Trash?");
  // Button 1 is Cancel, so src stays on disk and its row is still there for the last menu.
  cx_.platform().answer_prompt(1);
  cx_.run_until_parked();

  // Dismissing hands the focus back to the tree, where it was.
  ASSERT_TRUE(ws().tree.read(app()).focus_handle.is_focused(*app().window(*main_window())));
  tree_menu_of(proj() / "src");
  // Dismissing goes through the DismissContextMenu action dispatched in the window, not through a
  // row.
  app().update_window(*main_window(), [](ui::Window& w, ui::App&) {
    w.dispatch_action(std::make_shared<workspace::DismissContextMenu>());
  });
  cx_.run_until_parked();
  EXPECT_FALSE(ws().context_menu.has_value());
  EXPECT_TRUE(ws().tree.read(app()).focus_handle.is_focused(*app().window(*main_window())));
}

}  // namespace
}  // namespace velto::workspace
