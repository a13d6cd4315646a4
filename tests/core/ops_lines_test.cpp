#include "core/ops_lines.h"
#include "core/ops_typing.h"
#include "ops_fixture.h"

#include <gtest/gtest.h>

namespace velto {
namespace {

using testing::language_of;
using testing::marked_document;
using testing::shown;

struct LineCase {
  const char* before;
  const char* after;
  const char* file = nullptr;
};

template <class Command>
void check(Command command, const LineCase& c, bool changes = true) {
  Document doc = marked_document(c.before, c.file ? language_of(c.file) : nullptr);
  EXPECT_EQ(command(doc), changes) << c.before;
  EXPECT_EQ(shown(doc), c.after) << c.before;
  if (changes) {
    ASSERT_EQ(doc.undo_stack.size(), 1u) << c.before;
    EXPECT_EQ(doc.undo_stack.back().kind, EditKind::Standalone);
    doc.undo();
    EXPECT_EQ(shown(doc), shown(marked_document(c.before))) << "undo of " << c.before;
  } else {
    EXPECT_TRUE(doc.undo_stack.empty());
  }
}

TEST(Lines, BlocksOfSelections) {
  struct Case {
    const char* text;
    std::vector<ops::LineBlock> blocks;
  };
  const Case cases[] = {
      {"0\n1\n2|\n3|\n4", {{2, 4}}},           // carets on adjacent lines merge
      {"0\n1\n2|\n3\n4|", {{2, 3}, {4, 5}}},
      {"0\n1\n2|x|y|\n3", {{2, 3}}},           // several carets on one line
      {"0\n1\n2\n3«3\n4\n»5", {{3, 5}}},       // ending at a line start leaves that line out
      {"«»", {{0, 1}}},
      {"«0\n»", {{0, 1}}},
  };
  for (const Case& c : cases) EXPECT_EQ(ops::line_blocks(marked_document(c.text)), c.blocks) << c.text;
  EXPECT_EQ(ops::lines_of(marked_document("a|\nb\n|c|")), (std::vector<size_t>{0, 2}));
  EXPECT_TRUE(ops::is_blank(Rope("a\n \t\n"), 1));
  EXPECT_TRUE(ops::is_blank(Rope("a\n"), 1));
  EXPECT_FALSE(ops::is_blank(Rope(" x\n"), 0));
  EXPECT_EQ(ops::block_text(Rope("a\nbc\nd"), 0, 2), "a\nbc");
}

TEST(Lines, CopyLines) {
  check([](Document& d) { return ops::copy_lines(d, true); }, {"abc|def\nx", "abcdef\nabc|def\nx"});
  check([](Document& d) { return ops::copy_lines(d, false); }, {"abc|def\nx", "abc|def\nabcdef\nx"});
  check([](Document& d) { return ops::copy_lines(d, true); }, {"a|\nb\nc|", "a\na|\nb\nc\nc|"});
  check([](Document& d) { return ops::copy_lines(d, true); }, {"«a\nb»\nc", "a\nb\n«a\nb»\nc"});
  check([](Document& d) { return ops::copy_lines(d, true); }, {"|", "\n|"});
  check([](Document& d) { return ops::copy_lines(d, false); }, {"x\n中|文", "x\n中|文\n中文"});
}

TEST(Lines, MoveLines) {
  auto up = [](Document& d) { return ops::move_lines(d, true); };
  auto down = [](Document& d) { return ops::move_lines(d, false); };
  // A selection from column 2 of line 3 to column 0 of line 5 covers lines 3
  // and 4; moved down, line 5 goes above them.
  check(down, {"0\n1\n2\n33«33\n44\n»55\n6", "0\n1\n2\n55\n33«33\n44\n»6"});
  check(up, {"0\n1|\n2\n3|\n4", "1|\n0\n3|\n2\n4"});
  check(up, {"0\n1|\n2|\n3", "1|\n2|\n0\n3"});
  check(down, {"a|\nb\n", "b\na|\n"});
  check(down, {"a\nb|\n", "a\n\nb|"});  // the empty last line goes first
  check(up, {"a\nb|x", "b|x\na"});
  check(up, {"|a\nb", "|a\nb"}, false);
  check(down, {"a\nb|", "a\nb|"}, false);
  check(down, {"a\n«b\n»", "a\n\n«b»"});  // the selection's end is clamped to the text
}

TEST(Lines, InsertLine) {
  auto below = [](Document& d) { return ops::insert_line(d, true); };
  auto above = [](Document& d) { return ops::insert_line(d, false); };
  check(below, {"  a|b\nc", "  ab\n  |\nc"});
  check(below, {"if {|  \nc", "if {  \n    |\nc"});
  check(below, {"key:|", "key:\n    |", "a.yaml"});
  check(above, {"  a|b", "  |\n  ab"});
  check(above, {"if {|", "|\nif {"});  // no extra unit above
  check(below, {"a|b|c", "abc\n|\n"});  // two carets on one line meet on the first new line
  check(below, {"\t|x\n|y", "\tx\n\t|\ny\n|"});
}

TEST(Lines, DeleteLinesKeepsTheDisplayColumn) {
  check(ops::delete_lines, {"|abc", "|"});
  check(ops::delete_lines, {"abc\nde|f\nghijk", "abc\ngh|ijk"});
  check(ops::delete_lines, {"abcdef\nxy\nabcd|ef", "abcdef\nxy|"});  // clamped to the shorter line
  check(ops::delete_lines, {"a|\nb\nc|", "b|"});
  check(ops::delete_lines, {"\t|x\nabcdefgh", "abcd|efgh"});  // a tab counts as its width
  check(ops::delete_lines, {"中文|x\nabcdef", "abcd|ef"});
  check(ops::delete_lines, {"", "|"}, false);

  Document doc = marked_document("ab|c\ndef");
  ops::delete_lines(doc);
  // The undo step holds the caret as mapped, before the column move.
  EXPECT_EQ(doc.undo_stack.back().after.items[0].head, 0u);
  EXPECT_EQ(shown(doc), "de|f");
}

TEST(Lines, IndentAndOutdent) {
  check(ops::indent_lines, {"«a\n\nb»", "«    a\n\n    b»"});
  check(ops::indent_lines, {"|", "    |"});  // a single blank line is indented
  check(ops::indent_lines, {"«a\nb\n»c", "«    a\n    b\n»c"});
  check(ops::indent_lines, {"a|", "    a|"});
  check(ops::indent_lines, {"«»", "    |"});
  check(ops::outdent_lines, {"«    a\n    b\n»c", "«a\nb\n»c"});
  check(ops::outdent_lines, {"\t    |a", "\t|a"});
  check(ops::outdent_lines, {"\t\t|a", "\t|a"});
  check(ops::outdent_lines, {"      |a", "    |a"});
  check(ops::outdent_lines, {"a|\n", "a|\n"}, false);
  check(ops::indent_lines, {"«\n \n»", "«\n \n»"}, false);
}

TEST(Lines, ToggleLineComment) {
  check(ops::toggle_line_comment, {"«  a\n    b»", "«  // a\n  //   b»", "a.rs"});
  check(ops::toggle_line_comment, {"«  // a\n  //   b»", "«  a\n    b»", "a.rs"});
  check(ops::toggle_line_comment, {"//a|", "a|", "a.rs"});  // no space to remove
  check(ops::toggle_line_comment, {"«// a\nb»", "«// // a\n// b»", "a.rs"});
  check(ops::toggle_line_comment, {"|", "// |", "a.rs"});
  check(ops::toggle_line_comment, {"«a\n\nb»", "«# a\n\n# b»", "a.yaml"});
  check(ops::toggle_line_comment, {"a|", "a|", "a.json"}, false);  // no token
  check(ops::toggle_line_comment, {"a|", "a|"}, false);             // no language
}

}  // namespace
}  // namespace velto
