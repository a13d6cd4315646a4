// The picker's panel in a window: row texts and highlights, the list's
// height, the status line, keys in the "Picker" context and row clicks.
#include <gtest/gtest.h>

#include "app/config/config.h"
#include "app/config/theme.h"
#include "app/editor/editor_element.h"
#include "picker_fixture.h"

namespace velto::testing {
namespace {

// The fixture adds scene queries to PickerTest. painted finds the text whose whole line equals the
// given text, and accented lists the parts of that line drawn in the theme's accent colour.
class PickerViewTest : public PickerTest {
 protected:
  void SetUp() override {
    PickerTest::SetUp();
    // Without config::apply, keys in the "Picker" context would have no bindings and the accent
    // colour would not come from the theme.
    config::apply(app());  // the theme and the fixed context bindings
  }
  const ui::Scene& scene() { return cx.frame(window_id).scene(); }
  std::optional<ui::Bounds> bounds(std::string_view id) { return cx.frame(window_id).bounds_of(id); }
  const ui::TextPrimitive* painted(std::string_view text) {
    for (const ui::TextPrimitive* t : scene().texts())
      if (t->line.text() == text) return t;
    return nullptr;
  }
  bool shows(std::string_view text) { return painted(text) != nullptr; }
  // The parts of a painted text in the accent colour.
  std::vector<std::string> accented(std::string_view text) {
    std::vector<std::string> out;
    const ui::TextPrimitive* t = painted(text);
    // A marker is returned instead of an empty list, so a text that was never painted cannot pass
    // a "nothing highlighted" check.
    if (!t) return {"(not painted)"};
    ui::Color accent = editor_element::color_of(app().global<Theme>().accent);
    for (const ui::ShapedRun& run : t->line.runs())
      if (run.color == accent) out.emplace_back(text.substr(run.start, run.end - run.start));
    return out;
  }
  void keys(std::string_view strokes) {
    // The strokes pass through the window's key dispatch, so they exercise the context bindings
    // rather than calling the picker directly.
    cx.simulate_keystrokes(window_id, strokes);
    cx.run_until_parked();
  }
};

TEST_F(PickerViewTest, FileRowsShowTheNameAndItsFolderWithMatchesInTheName) {
  std::ofstream(root_ / "notes.txt") << "x";
  open(files(paths_of({(root_ / "notes.txt").c_str()}), paths_of({"top.rs", "src/ui/view.rs"})));
  // The recent file under root_, the fixture's home, shows as the name "notes.txt" and the folder
  // "~". Its absolute folder is never painted.
  EXPECT_TRUE(shows("notes.txt") && shows("~") && shows("top.rs") && shows("view.rs") && shows("src/ui"));
  EXPECT_FALSE(shows(root_.string()));
  // Rows are looked up by their index as an id. Row "1" is one row high, 26.
  std::optional<ui::Bounds> top = bounds("1");
  ASSERT_TRUE(top);
  EXPECT_EQ(top->size.height, 26);

  type("src/ui/vw");
  // For "src/ui/vw" only the matches that fall in the name are accented, here the "v" and the "w".
  EXPECT_EQ(accented("view.rs"), (Lines{"v", "w"}));
  // "srcui" matches characters of the folder only, so the name is shown without accents.
  type("srcui");  // matched only in the folder: nothing highlighted
  EXPECT_TRUE(shows("view.rs"));
  EXPECT_TRUE(accented("view.rs").empty());
}

TEST_F(PickerViewTest, TheListIsAtMostTwelveRowsHigh) {
  std::vector<fs::path> project;
  for (int i = 0; i < 13; ++i) project.push_back("file" + std::to_string(i + 10));
  open(files({}, project));
  ASSERT_TRUE(bounds("picker-rows"));
  // The 13 rows are capped at 12 visible rows of 26 each, which gives 12 × 26 = 312. One matching
  // row gives 26.
  EXPECT_EQ(bounds("picker-rows")->size.height, 312);
  type("file10");
  EXPECT_EQ(bounds("picker-rows")->size.height, 26);
  EXPECT_EQ(bounds("picker")->size.width, 580);
}

TEST_F(PickerViewTest, WithoutRowsAStatusLineSaysWhy) {
  std::ofstream(root_ / "f.txt") << "x";
  fs::create_directories(root_ / "dir");
  struct Case {
    std::string query;
    picker::PickerFiles files;
    size_t line_count;
    std::string status;
  };
  const Case cases[] = {
      {":", files({}, {}), 0, "Type a line number between 1 and 1"},
      {":x", files({}, {}), 250, "Type a line number between 1 and 250"},
      {":12,4", files({}, {}), 10, "Go to line 12, column 4"},
      {":12:x", files({}, {}), 10, "Go to line 12"},
      {":0", files({}, {}), 10, "Go to line 0"},
      {":99999999999999999999", files({}, {}), 10, "Type a line number between 1 and 10"},
      {"~/dir", files({}, {}), 10, "No file at this path"},
      {">zzzz", files({}, {}), 10, "No matching commands"},
      {"", files({}, {}, false, false), 10, "Open a folder to search its files, or type a path like ~/.zshrc"},
      {"", files({}, {}, true), 10, "Listing the folder's files…"},
      {"", files({}, {}), 10, "No files in this folder"},
      {"x", files({}, {}), 10, "No matching files"},
      {"x", files({}, paths_of({"a"}), true), 10, "No matching files"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.query + " → " + c.status);
    open(c.files, "", c.line_count);
    type(c.query);
    EXPECT_TRUE(shows(c.status));
    // In every case the status line replaces the list, so the rows element must not be laid out at
    // all.
    EXPECT_FALSE(bounds("picker-rows"));
  }
  open(files({}, {}));
  // A typed path that resolves becomes a file row with the name "f.txt" and the folder "~", so no
  // status is shown.
  type("~/f.txt");
  EXPECT_TRUE(shows("f.txt") && shows("~"));
  EXPECT_FALSE(shows("No file at this path"));
}

TEST_F(PickerViewTest, CommandRowsShowTheirShortcuts) {
  open(files({}, {}), ">");
  type("> revert file");
  // Command rows show a label in title case. revert_file has no default binding, so only the label
  // is checked.
  EXPECT_TRUE(shows("Revert File"));
  type("> command palette");
  EXPECT_TRUE(shows("Command Palette…") && shows("Ctrl+Shift+P"));
}

TEST_F(PickerViewTest, ALongFolderIsCutWhileTheNameStaysWhole) {
  // The folder is 20 + 5 × 21 = 125 characters long, too long for the row. Its text must end in
  // "…" while "name.txt" stays whole.
  std::string folder(20, 'd');
  for (int i = 0; i < 5; ++i) folder += "/" + std::string(20, 'e');
  open(files({}, {fs::path(folder + "/name.txt")}));
  EXPECT_TRUE(shows("name.txt"));
  bool cut = false;
  for (const std::string& line : scene().text_lines()) cut = cut || (line.ends_with("…") && line.starts_with("ddd"));
  EXPECT_TRUE(cut);
}

TEST_F(PickerViewTest, KeysMoveTheSelectionAndAClickOpensARowWithoutDismissing) {
  open(files({}, paths_of({"a.txt", "b.txt", "c.txt"})));
  // Two downs from row 0 reach row 2. Up from row 0 later wraps to row 2.
  keys("down down");
  EXPECT_EQ(pk().selected, 2u);
  keys("ctrl-down");
  EXPECT_EQ(pk().selected, 0u);
  keys("up");
  EXPECT_EQ(pk().selected, 2u);
  // Plain input goes to the focused query field, and that edit returns the selection to row 0.
  cx.simulate_input(window_id, "b");
  EXPECT_EQ(query_field().text, "b");
  EXPECT_EQ(pk().selected, 0u);

  // Clearing the query brings back all three rows, so row "1" is b.txt.
  type("");
  std::optional<ui::Bounds> row = bounds("1");
  ASSERT_TRUE(row);
  cx.test_window(window_id).simulate_click({row->origin.x + 10, row->origin.y + 10});
  cx.run_until_parked();
  EXPECT_EQ(events, (Lines{"open b.txt"}));
  // A click emits an open event for its row but does not dismiss, and focus stays in the query
  // field.
  EXPECT_TRUE(query_field().focus_handle.is_focused(window()));
}

TEST_F(PickerViewTest, EscapeInTheFieldDismisses) {
  open(files({}, {}));
  // Escape reaches the field's cancel through the key bindings, so the picker dismisses as it does
  // when cancel is called directly.
  keys("escape");
  EXPECT_EQ(events, (Lines{"dismissed"}));
}

}  // namespace
}  // namespace velto::testing
