// The project listing feeding quick open, and the three picker actions.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "app/workspace/workspace_fixture.h"

namespace velto::workspace {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;

class Scan : public testing::WorkspaceTest {
 protected:
  const Picker& picker() { return ws().picker->read(app()); }
  std::string query() { return picker().query.read(app()).text; }
  void set_query(std::string_view text) {
    ui::Entity<TextField> field = picker().query;
    field.update(app(), [&](TextField& f, TextField::Context& c) { f.type_text(text, c); });
    cx_.run_until_parked();
  }
};

TEST_F(Scan, QuickOpenSaysListingUntilTheListingArrivesThenShowsIt) {
  write("one/x.txt", "x");
  write("two/b.txt", "b");
  write("two/sub/a.txt", "a");
  fs::path recent = write("elsewhere.txt", "e");
  launch({"one", "elsewhere.txt", "one/x.txt"});
  ASSERT_EQ(*ws().project_files, std::vector<std::string>{"x.txt"});

  // Another folder while quick open shows the first one's files: it lets
  // go of them at once (never the old folder's paths under the new folder).
  keys("ctrl-p");
  ASSERT_EQ(picker().files.project->size(), 1u);
  app().update_window(*main_window(), [&](ui::Window&, ui::App& a) {
    workspace().update(a, [&](Workspace& s, Workspace::Cx& c) { s.set_folder(work() / "two", c); });
  });
  EXPECT_TRUE(ws().project_files->empty());
  ASSERT_TRUE(ws().picker.has_value());
  EXPECT_TRUE(picker().files.scanning);
  EXPECT_TRUE(picker().files.project->empty());
  EXPECT_TRUE(picker().files.has_folder);
  // The active file is left out; a file outside the folder keeps its whole path.
  std::vector<fs::path> expected;
  for (const fs::path& p : {recent, work() / "one/x.txt"})
    if (p != *editor(*ws().active).path) expected.push_back(p);
  EXPECT_EQ(picker().files.recent, expected);
  EXPECT_TRUE(picker().query.read(app()).focus_handle.is_focused(*app().window(*main_window())));

  cx_.run_until_parked();
  EXPECT_FALSE(picker().files.scanning);
  EXPECT_EQ(picker().files.project, ws().project_files);
  EXPECT_THAT(*picker().files.project, ElementsAre("b.txt", "sub/a.txt"));
  EXPECT_EQ(picker().matches.size(), 3u);
}

TEST_F(Scan, AnUnchangedListingKeepsTheSharedListAndTheScanFlagStillReranks) {
  write("proj/a.txt", "a");
  launch({"proj"});
  std::shared_ptr<const std::vector<std::string>> first = ws().project_files;
  cx_.advance_clock(std::chrono::seconds(10));
  app().update_window(*main_window(), [&](ui::Window& w, ui::App& a) {
    workspace().update(a, [&](Workspace& s, Workspace::Cx& c) {
      s.scan_project(c);
      s.open_picker("", w, c);
      s.picker->update(c, [](Picker& p, Picker::Context&) { p.selected = 5; });  // a re-rank resets it
    });
  });
  EXPECT_TRUE(picker().files.scanning);
  cx_.run_until_parked();
  EXPECT_EQ(ws().project_files, first);
  EXPECT_FALSE(picker().files.scanning);
  EXPECT_EQ(picker().selected, 0u);

  // Fed again with nothing new: the picker keeps its rows and selection.
  in_workspace([](Workspace& s, ui::Window&, Workspace::Cx& c) {
    s.picker->update(c, [](Picker& p, Picker::Context&) { p.selected = 5; });
    s.feed_picker(c);
  });
  EXPECT_EQ(picker().selected, 5u);
}

TEST_F(Scan, ATypedQueryIsRankedAgainstTheNewListBeforeThePickerTakesIt) {
  write("proj/a.txt", "a");
  launch({"proj"});
  keys("ctrl-p");
  set_query("bb");
  EXPECT_TRUE(picker().matches.empty());
  auto rows = [&] {
    std::vector<fs::path> out;
    for (const picker::Match& m : picker().matches) out.push_back(*picker().path_of(m.index));
    return out;
  };

  // A new listing arrives; until its ranking is in, the picker keeps the
  // old files with their rows.
  auto listed = std::make_shared<const std::vector<std::string>>(std::vector<std::string>{"a.txt", "bb.txt", "sub/bbb.txt"});
  app().update_window(*main_window(), [&](ui::Window&, ui::App& a) {
    workspace().update(a, [&](Workspace& s, Workspace::Cx& c) {
      s.project_files = listed;
      s.feed_picker(c);
      EXPECT_NE(s.picker->read(c).files.project, listed);
    });
  });
  cx_.run_until_parked();
  EXPECT_EQ(picker().files.project, listed);
  EXPECT_THAT(rows(), ElementsAre("bb.txt", "sub/bbb.txt"));

  // The query changing while the ranking runs: ranked again for the new query.
  auto relisted = std::make_shared<const std::vector<std::string>>(std::vector<std::string>{"bb.txt", "c.txt"});
  app().update_window(*main_window(), [&](ui::Window&, ui::App& a) {
    workspace().update(a, [&](Workspace& s, Workspace::Cx& c) {
      s.project_files = relisted;
      s.feed_picker(c);
    });
  });
  set_query("c");
  EXPECT_EQ(picker().files.project, relisted);
  EXPECT_THAT(rows(), ElementsAre("c.txt"));
}

TEST_F(Scan, ThePickerActionsWalkTheirModeOrSwitchToIt) {
  write("proj/a.txt", "a");
  write("proj/b.txt", "b");
  write("proj/c.txt", "c");
  launch({"proj", "proj/a.txt"});
  keys("ctrl-p");
  ASSERT_TRUE(ws().picker.has_value());
  EXPECT_EQ(query(), "");
  EXPECT_EQ(picker().line_count, 1u);
  const size_t rows = picker().matches.size();
  ASSERT_EQ(rows, 3u);
  for (size_t press = 1; press <= rows; ++press) {
    keys("ctrl-p");
    EXPECT_EQ(picker().selected, press % rows);
  }

  keys("ctrl-shift-p");
  EXPECT_EQ(query(), ">");
  EXPECT_GT(picker().matches.size(), 50u);
  EXPECT_EQ(picker().selected, 0u);
  keys("f1");
  EXPECT_EQ(picker().selected, 1u);

  set_query("~/some/where");  // a typed path is the files mode
  keys("ctrl-g");
  EXPECT_EQ(query(), ":");
  EXPECT_TRUE(picker().matches.empty());
  keys("ctrl-g");  // no rows: nothing moves
  EXPECT_EQ(picker().selected, 0u);
  EXPECT_EQ(query(), ":");
  keys("ctrl-p");
  EXPECT_EQ(query(), "");
  EXPECT_TRUE(picker().query.read(app()).focus_handle.is_focused(*app().window(*main_window())));
}

}  // namespace
}  // namespace velto::workspace
