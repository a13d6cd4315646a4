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
  write(config_file("keymap.toml"), "[bindings]\n\"cmd-y\" = \"no_such_command\"\n");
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
  fs::path gone = write("gone.txt", "g\n");
  launch({"clean.txt", "dirty.txt", "gone.txt"});
  in_editor(1, [](Editor& e, Editor::Cx& c) { e.run_edit(c, [](Document& d) { return ops::type_char(d, 'x'); }); });
  write(clean, "new text\n");
  write(dirty, "theirs, longer\n");
  fs::remove(gone);  // no metadata: not a change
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
