// What the main window looks at when it becomes active: the configuration
// files, the open files on disk and the project listing.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "app/config/settings.h"
#include "app/workspace/workspace_fixture.h"
#include "core/ops_typing.h"

namespace velto::workspace {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

class ActivationChecks : public testing::WorkspaceTest {
 protected:
  // Rewrites a configuration file and gives it back the modification time it had.
  void rewrite_keeping_time(const fs::path& path, const std::string& text) {
    fs::file_time_type time = fs::last_write_time(path);
    write(path, text);
    fs::last_write_time(path, time);
  }
  void touch(const fs::path& path) { fs::last_write_time(path, fs::last_write_time(path) + std::chrono::seconds(3)); }
  void add_notice(std::string text) {
    in_workspace([&](Workspace& s, ui::Window&, Workspace::Cx&) { s.notices.emplace_back(text); });
  }
};

TEST_F(ActivationChecks, TheConfigurationIsAppliedAgainOnlyWhenAFileChanged) {
  fs::path config = write(config_file("config.toml"), "font_size = 20\n");
  launch();
  EXPECT_EQ(ws().font_size, 20);
  add_notice("kept");

  reactivate();  // nothing changed: nothing applied, the notice stays
  EXPECT_THAT(notice_texts(), ElementsAre("kept"));

  // Same modification time, other size: a rewrite within one clock tick.
  rewrite_keeping_time(config, "font_size = 21  \n");
  reactivate();
  EXPECT_TRUE(notice_texts().empty());
  EXPECT_EQ(ws().font_size, 21);
  EXPECT_EQ(app().global<Settings>().font_size, 21);

  // A keymap appearing counts, and its problems become the notices.
  add_notice("replaced");
  write(config_file("keymap.toml"), "[bindings]\n\"ctrl-y\" = \"no_such_command\"\n");
  reactivate();
  ASSERT_EQ(notice_texts().size(), 1u);
  EXPECT_THAT(notice_texts()[0], HasSubstr("no_such_command"));

  // The same text touched: applied again, the zoom back at the configured size.
  app().update_global<Settings>([](Settings& s, ui::App&) { s.font_size = 30; });
  touch(config);
  reactivate();
  EXPECT_EQ(app().global<Settings>().font_size, 21);

  // Deleted: the defaults.
  fs::remove(config);
  reactivate();
  EXPECT_EQ(ws().font_size, Settings{}.font_size);
}

TEST_F(ActivationChecks, AChangedFileIsReloadedWhenCleanAndWarnedOnceWhenDirty) {
  fs::path clean = write("clean.txt", "old\n");
  fs::path dirty = write("dirty.txt", "mine\n");
  launch({"clean.txt", "dirty.txt"});
  in_editor(1, [](Editor& e, Editor::Cx& c) { e.run_edit(c, [](Document& d) { return ops::type_char(d, 'x'); }); });
  write(clean, "new text\n");
  write(dirty, "theirs, longer\n");
  const std::string warning =
      "dirty.txt changed on disk. Your unsaved edits are kept; saving asks before replacing the file.";

  reactivate();
  EXPECT_EQ(editor(0).document.rope.to_string(), "new text\n");
  EXPECT_THAT(notice_texts(), ElementsAre(warning));
  EXPECT_EQ(editor(1).document.rope.to_string(), "xmine\n");
  reactivate();
  EXPECT_THAT(notice_texts(), ElementsAre(warning));

  // Reloaded, then changed again: warned again. A clean file reloads at every change.
  in_editor(1, [](Editor& e, Editor::Cx& c) { ASSERT_TRUE(e.reload(c)); });
  in_editor(1, [](Editor& e, Editor::Cx& c) { e.run_edit(c, [](Document& d) { return ops::type_char(d, 'y'); }); });
  write(dirty, "theirs again, even longer\n");
  write(clean, "newer\n");
  reactivate();
  EXPECT_THAT(notice_texts(), ElementsAre(warning, warning));
  EXPECT_EQ(editor(0).document.rope.to_string(), "newer\n");
}

// The tab then holds the only copy of the text: it counts as unsaved, in
// the folder or outside it, clean or already edited, until it is saved.
TEST_F(ActivationChecks, AFileDeletedOnDiskLeavesItsTabUnsavedUntilItIsSavedBack) {
  fs::path inside = write("proj/a.txt", "only copy\n");
  fs::path edited = write("proj/b.txt", "b\n");
  fs::path outside = write("elsewhere/c.txt", "c\n");
  launch({"proj", "proj/a.txt", "proj/b.txt", outside.string()});
  in_editor(1, [](Editor& e, Editor::Cx& c) { e.run_edit(c, [](Document& d) { return ops::type_char(d, 'x'); }); });
  fs::remove(inside);
  fs::remove(edited);
  fs::remove_all(work() / "elsewhere");
  EXPECT_FALSE(editor(0).document.dirty()) << "nothing is looked at before the window is active again";

  reactivate();
  const std::vector<std::string> told{"a.txt was deleted on disk. Save it to keep it.",
                                      "b.txt was deleted on disk. Save it to keep it.",
                                      "c.txt was deleted on disk. Save it to keep it."};
  EXPECT_EQ(notice_texts(), told);
  for (size_t i = 0; i < 3; ++i) EXPECT_TRUE(editor(i).document.dirty()) << i;
  EXPECT_TRUE(test_window().edited());
  reactivate();
  EXPECT_EQ(notice_texts(), told) << "each is told once";

  // Undoing the edit made before the file went does not make it clean.
  in_editor(1, [](Editor& e, Editor::Cx&) { ASSERT_TRUE(e.document.undo()); });
  EXPECT_TRUE(editor(1).document.dirty());

  in_workspace([](Workspace& s, ui::Window& w, Workspace::Cx& c) { s.activate(0, w, c); });
  dispatch<workspace::Save>();
  EXPECT_EQ(testing::read_file(inside), "only copy\n");
  EXPECT_FALSE(editor(0).document.dirty());
  reactivate();
  EXPECT_EQ(notice_texts(), told) << "a saved file is on disk again";

  // The folder of c.txt is gone as well: the save fails, the tab keeps its text.
  in_workspace([](Workspace& s, ui::Window& w, Workspace::Cx& c) { s.activate(2, w, c); });
  dispatch<workspace::Save>();
  EXPECT_THAT(notice_texts().back(), HasSubstr("Can't save " + outside.string()));
  EXPECT_TRUE(editor(2).document.dirty());
}

TEST_F(ActivationChecks, AFileThatComesBackLeavesTheTabAsItWasBeforeItWent) {
  fs::path same = write("same.txt", "s\n");
  fs::path other = write("other.txt", "o\n");
  fs::path edited = write("edited.txt", "e\n");
  launch({"same.txt", "other.txt", "edited.txt"});
  in_editor(2, [](Editor& e, Editor::Cx& c) { e.run_edit(c, [](Document& d) { return ops::type_char(d, 'x'); }); });
  fs::file_time_type time = fs::last_write_time(same);
  for (const fs::path& p : {same, other, edited}) fs::remove(p);
  reactivate();
  ASSERT_EQ(notice_texts().size(), 3u);
  in_workspace([](Workspace& s, ui::Window&, Workspace::Cx&) { s.notices.clear(); });

  write(same, "s\n");  // restored as it was
  fs::last_write_time(same, time);
  write(other, "their new text\n");
  write(edited, "theirs\n");
  reactivate();
  EXPECT_FALSE(editor(0).document.dirty());
  EXPECT_EQ(editor(0).document.rope.to_string(), "s\n");
  EXPECT_FALSE(editor(1).document.dirty()) << "a clean tab takes the file's new text";
  EXPECT_EQ(editor(1).document.rope.to_string(), "their new text\n");
  EXPECT_TRUE(editor(2).document.dirty());
  EXPECT_EQ(editor(2).document.rope.to_string(), "xe\n");
  EXPECT_THAT(notice_texts(), ElementsAre("edited.txt changed on disk. Your unsaved edits are kept; saving asks "
                                          "before replacing the file."));
  EXPECT_FALSE(cx_.platform().has_pending_prompt());
}

TEST_F(ActivationChecks, ActivationListsTheProjectAtMostOnceInTenSeconds) {
  write("proj/a.txt", "a");
  launch({"proj"});
  ASSERT_TRUE(ws().last_scan.has_value());
  ui::Instant first = ws().last_scan->started;
  EXPECT_TRUE(ws().last_scan->finished);
  EXPECT_EQ(*ws().project_files, std::vector<std::string>{"a.txt"});

  write("proj/b.txt", "b");
  cx_.advance_clock(std::chrono::seconds(9));
  reactivate();
  EXPECT_EQ(ws().last_scan->started, first);
  EXPECT_EQ(ws().project_files->size(), 1u);

  cx_.advance_clock(std::chrono::seconds(1));
  reactivate();
  EXPECT_GT(ws().last_scan->started, first);
  EXPECT_EQ(*ws().project_files, (std::vector<std::string>{"a.txt", "b.txt"}));

  // Deactivation looks at nothing.
  write(config_file("config.toml"), "font_size = 19\n");
  cx_.platform().set_active(nullptr);
  cx_.run_until_parked();
  EXPECT_NE(ws().font_size, 19);
}

}  // namespace
}  // namespace velto::workspace
