// Paths reaching the workspace from the open panel and from drops: files
// open as tabs, the first folder becomes the project after the
// unsaved-changes question.
#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "app/workspace/workspace_fixture.h"

namespace velto::workspace {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using testing::read_file;

class Opening : public testing::WorkspaceTest {
 protected:
  void drop(std::vector<fs::path> paths) {
    test_window().simulate_drop(ui::Point{600, 400}, std::move(paths));
    cx_.run_until_parked();
  }
};

TEST_F(Opening, AnotherFolderIsSwitchedToOnlyPastTheUnsavedChangesQuestion) {
  fs::path a = write("one/a.txt", "a\n");
  fs::path b = write("one/b.txt", "b\n");
  fs::path c = write("two/c.txt", "c\n");
  launch({"one", "one/a.txt", "one/b.txt"});
  in_workspace([](Workspace& s, ui::Window&, Workspace::Cx&) {
    s.back.push_back(Location{"x", 1});
    s.forward.push_back(Location{"y", 2});
  });
  type("edit ");
  fs::path dirty = *editor(*ws().active).path;

  keys("ctrl-o");
  ASSERT_TRUE(cx_.platform().answer_open_panel(std::vector<fs::path>{work() / "two", c}));
  cx_.run_until_parked();
  const ui::PromptRequest* prompt = cx_.platform().pending_prompt();
  ASSERT_NE(prompt, nullptr);
  EXPECT_EQ(prompt->message,
            fmt::format("Do you want to save the changes you made to {}?", dirty.filename().string()));
  cx_.platform().answer_prompt(2);  // Cancel: the whole request goes, files included
  cx_.run_until_parked();
  EXPECT_EQ(ws().folder, work() / "one");
  EXPECT_EQ(tab_paths(), (std::vector<fs::path>{a, b}));

  keys("ctrl-o");
  ASSERT_TRUE(cx_.platform().answer_open_panel(std::vector<fs::path>{work() / "two", c}));
  cx_.run_until_parked();
  cx_.platform().answer_prompt(1);  // Don't Save
  cx_.run_until_parked();
  EXPECT_EQ(ws().folder, work() / "two");
  EXPECT_EQ(tab_paths(), std::vector<fs::path>{c});
  EXPECT_EQ(read_file(dirty), dirty == a ? "a\n" : "b\n");
  EXPECT_THAT(ws().closed, ElementsAre(b, a));  // removed from the last tab
  EXPECT_THAT(ws().recent, ElementsAre(c));
  EXPECT_TRUE(ws().back.empty());
  EXPECT_TRUE(ws().forward.empty());
  EXPECT_EQ(ws().tree.read(app()).root, work() / "two");
  EXPECT_EQ(*ws().project_files, std::vector<std::string>{"c.txt"});
}

TEST_F(Opening, ADropOpensItsFilesAndMakesItsFirstFolderTheProject) {
  write("one/a.txt", "a\n");
  write("two/c.txt", "c\n");
  write("three/d.txt", "d\n");
  fs::path loose = write("loose.txt", "l\n");
  launch({"one", "one/a.txt"});
  in_workspace([](Workspace& s, ui::Window&, Workspace::Cx&) { s.sidebar = false; });

  drop({work() / "two", work() / "three", loose});
  EXPECT_EQ(ws().folder, work() / "two");
  EXPECT_EQ(tab_paths(), std::vector<fs::path>{loose});
  EXPECT_TRUE(ws().sidebar);

  // The current folder again, with a dirty tab: no question, the file opens.
  type("edit ");
  fs::path c = work() / "two/c.txt";
  drop({work() / "two/", c});
  EXPECT_FALSE(cx_.platform().has_pending_prompt());
  EXPECT_EQ(tab_paths(), (std::vector<fs::path>{loose, c}));
  EXPECT_EQ(ws().active, 1u);

  // Files alone open in turn; the last one ends up active; a missing one is a notice.
  drop({work() / "one/a.txt", work() / "missing.txt", loose});
  EXPECT_EQ(tab_paths(), (std::vector<fs::path>{loose, c, work() / "one/a.txt"}));
  EXPECT_EQ(ws().active, 0u);
  EXPECT_EQ(notice_texts().back().rfind("Can't open missing.txt: ", 0), 0u);
}

}  // namespace
}  // namespace velto::workspace
