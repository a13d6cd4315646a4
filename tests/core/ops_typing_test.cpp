/*
 * Tests the typing commands in ops against tables of marked documents. In each row,
 * marked_document reads a string where "|" is a caret and the guillemets bound a selection, their
 * order giving its direction. The row runs one command, and shown writes the result back in the
 * same notation for comparison. Other tests check undo merging, revision and pending_changes, the
 * line-break and UTF-8 handling of insert, the batch rules of apply_edits, the small helpers, and
 * that OffsetMap gives the same answers as edit::map.
 */
#include "core/ops.h"
#include "core/ops_typing.h"
#include "ops_fixture.h"

#include <gtest/gtest.h>

namespace velto {
namespace {

using testing::language_of;
using testing::marked_document;
using testing::shown;

// One row of the type_char table: the marked text before, the code point typed, and the marked
// text expected after.
struct TypeCase {
  const char* before;
  char32_t typed;
  const char* after;
  const char* file = nullptr;  // gives the language, and so its quote chars
};

TEST(Typing, TypeCharTable) {
  const TypeCase cases[] = {
      // Pairing depends on what follows the caret.
      {"x|", '(', "x(|)"},
      {"|a", '(', "(|a"},
      {"| a", '(', "(|) a"},
      {"|;", '[', "[|];"},
      {"f|\n", '{', "f{|}\n"},
      // Quotes pair only in the document's language, and not after a word.
      {"a|", '"', "a\"|", "a.rs"},
      {"x |\ny", '"', "x \"|\"\ny", "a.rs"},
      {"x |", '\'', "x '|", "a.rs"},
      {"x |", '\'', "x '|'", "a.ts"},
      {"\\|", '"', "\\\"|", "a.rs"},
      {"x |", '"', "x \"|", nullptr},
      // A selection is wrapped, and ends forward over its text.
      {"»foo«", '[', "[«foo»]"},
      {"«a»b", 'x', "x|b"},
      {"«a»b", '"', "\"«a»\"b", "a.rs"},
      // A closer typed into indentation outdents it.
      {"        |", '}', "    }|"},
      {"  \t|", ')', "  )|"},
      // Several carets on one line, touching selections, start and end.
      {"a|b|c", 'x', "ax|bx|c"},
      {"«ab»«cd»", 'x', "x|x|"},
      {"|ab|", 'x', "x|abx|"},
      {"|ab|", '(', "(|ab(|)"},
      // Tabs and wide characters.
      {"中|\t文|", '(', "中(|)\t文(|)"},
      {"\t|中", 'x', "\tx|中"},
      {"|", U'文', "文|"},
      // One caret steps over a closer while another inserts one.
      {"a|)b|", ')', "a)|b)|"},
      // A carriage return is typed as a line feed.
      {"a|b", '\r', "a\n|b"},
  };
  for (const TypeCase& c : cases) {
    // The language is looked up only when a file name is given, so a row without one runs with no
    // quote characters at all.
    Document doc = marked_document(c.before, c.file ? language_of(c.file) : nullptr);
    EXPECT_TRUE(ops::type_char(doc, c.typed)) << c.before;
    // The typed value is printed in hex so that a failing row with a wide or non-ASCII character
    // can be told apart.
    EXPECT_EQ(shown(doc), c.after) << c.before << " typing U+" << std::hex << static_cast<uint32_t>(c.typed);
  }
}

// Typing a closer just before an identical closer only moves the caret, so neither an undo step
// nor a new revision is recorded.
TEST(Typing, SteppingOverClosersChangesNoText) {
  Document doc = marked_document("f(|)\ng(|)");
  EXPECT_TRUE(ops::type_char(doc, ')'));
  EXPECT_EQ(shown(doc), "f()|\ng()|");
  EXPECT_TRUE(doc.undo_stack.empty());
  EXPECT_EQ(doc.revision, 0u);
}

TEST(Typing, OneUndoStepWhateverTheNumberOfCarets) {
  Document doc = marked_document("a|\nb|\nc|");
  ASSERT_TRUE(ops::type_char(doc, 'x'));
  ASSERT_TRUE(ops::type_char(doc, 'y'));
  ASSERT_EQ(doc.undo_stack.size(), 1u);  // consecutive typing merges
  EXPECT_EQ(shown(doc), "axy|\nbxy|\ncxy|");
  // One undo removes both typed letters at every caret, since the two keystrokes were merged into
  // a single step.
  ASSERT_TRUE(doc.undo());
  EXPECT_EQ(shown(doc), "a|\nb|\nc|");
  EXPECT_EQ(doc.pending_changes.size(), 12u);  // 3 carets x (2 typed + 2 undone)
}

TEST(Typing, RefusesValuesThatAreNoCharacters) {
  Document doc = marked_document("a|");
  // 0xD800 is a surrogate and 0x110000 lies past the last code point; both are refused with false
  // and leave the text as it was.
  EXPECT_FALSE(ops::type_char(doc, 0xD800));
  EXPECT_FALSE(ops::type_char(doc, 0x110000));
  EXPECT_EQ(shown(doc), "a|");
}

TEST(Typing, InsertNormalisesLineBreaksAndReplacesSelections) {
  Document doc = marked_document("«ab»c|");
  // The text goes in at every caret and replaces every selection, with CRLF and a lone CR both
  // written as LF.
  EXPECT_TRUE(ops::insert(doc, "x\r\ny\rz"));
  EXPECT_EQ(shown(doc), "x\ny\nz|cx\ny\nz|");
  Document invalid = marked_document("|");
  EXPECT_TRUE(ops::insert(invalid, "a\xFF"));
  EXPECT_EQ(shown(invalid), "a\uFFFD|");
  Document empty = marked_document("«ab»c|");
  // With a selection present, even an empty insert deletes it and so reports a change. With carets
  // only, an empty insert changes nothing and returns false.
  EXPECT_TRUE(ops::insert(empty, ""));
  EXPECT_EQ(shown(empty), "|c|");
  Document nothing = marked_document("a|");
  EXPECT_FALSE(ops::insert(nothing, ""));
}

// A row for the commands driven by run. Width and tabs are handed to marked_document as the
// indentation settings: four columns, spaces.
struct EditCase {
  const char* before;
  const char* after;
  size_t width = 4;
  bool tabs = false;
  const char* file = nullptr;
};

// Checks both the command's return value and the text. Passing false for changes asserts that the
// command refuses and leaves the document untouched.
void run(bool (*command)(Document&), const EditCase& c, bool changes = true) {
  Document doc = marked_document(c.before, c.file ? language_of(c.file) : nullptr, c.width, c.tabs);
  EXPECT_EQ(command(doc), changes) << c.before;
  EXPECT_EQ(shown(doc), c.after) << c.before;
}

TEST(Typing, NewlineTable) {
  const EditCase cases[] = {
      {"ab|cd", "ab\n|cd"},
      {"  x|", "  x\n  |"},
      {"  {|}", "  {\n      |\n  }"},
      {"    |", "\n    |"},
      {"  |x", "\n  |x"},
      {"fn f() {|}", "fn f() {\n    |\n}", 4, false, "a.rs"},
      {"\t(|)", "\t(\n\t\t|\n\t)", 4, true},
      {"key:|x", "key:\n  |x", 2, false, "a.yaml"},
      {"key: {|}", "key: {\n|}", 2, false, "a.yaml"},  // YAML indents after ":" only
      {"a«bc»d", "a\n|d"},
      {"{|}\n  [|]", "{\n    |\n}\n  [\n      |\n  ]"},
      {"|x|", "\n|x\n|"},
      {"中[|]", "中[\n    |\n]"},
  };
  for (const EditCase& c : cases) run(ops::newline, c);
}

// In space-only indentation, backspace steps back to the previous multiple of width: 6 columns go
// to 4, 5 go to 4, and 4 go to 0. With tabs set, or after text on the line, it removes one
// character.
TEST(Typing, BackspaceTable) {
  const EditCase cases[] = {
      {"(|)", "|"},
      {"\"|\"", "|", 4, false, "a.rs"},
      {"\"|\"", "|\""},  // no quote chars without a language
      {"      |", "    |"},
      {"      |", "     |", 4, true},
      {"    |", "|"},
      {"     |", "    |"},
      {"x   |", "x  |"},
      {" \t  |", " \t |"},
      {"ab\n|c", "ab|c"},
      {"a|b|c", "|c"},
      {"«ab»c|d", "|d"},
      {"中|文|", "|"},
  };
  for (const EditCase& c : cases) run(ops::backspace, c);
  run(ops::backspace, {"|abc", "|abc"}, false);
}

TEST(Typing, DeleteTable) {
  const EditCase cases[] = {
      {"|ab", "|b"},
      {"a|\nb", "a|b"},
      {"|a|b", "|"},  // both carets meet at 0 and become one
      {"»ab«c|", "|c|"},
  };
  for (const EditCase& c : cases) run(ops::delete_, c);
  run(ops::delete_, {"ab|", "ab|"}, false);
}

// Tab pads to the next multiple of width, counting each CJK character as two columns. For example,
// "中" ends at column 2, so two spaces reach 4, and "a\t" already reaches 4, so four spaces reach
// 8.
TEST(Typing, TabTable) {
  const EditCase cases[] = {
      {"abcde|", "abcde   |"},
      {"abcdefgh|", "abcdefgh    |"},
      {"中文|", "中文    |"},
      {"中|", "中  |"},
      {"a\t|x", "a\t    |x"},
      {"ab|", "ab\t|", 4, true},
      {"|a|b", "    |a   |b"},
      {"«ab»\ncd", "«    ab»\ncd"},  // with a selection, the lines are indented
  };
  for (const EditCase& c : cases) run(ops::tab, c);
}

TEST(Typing, ReplaceRangeLeavesOneCaretWithThePrimaryId) {
  Document doc = marked_document("|ab|cd|ef");
  Selections s = doc.selections;
  // The ids are swapped so that the caret with id 0 is the last one, not the first, and the test
  // shows that the surviving caret takes that id.
  std::swap(s.items[0].id, s.items[2].id);  // the primary is the last one
  doc.set_selections(s);
  EXPECT_TRUE(ops::replace_range(doc, 2, 4, "X\r\nY"));
  EXPECT_EQ(shown(doc), "abX\nY|ef");
  EXPECT_EQ(doc.selections.items[0].id, 0u);
  EXPECT_EQ(doc.selections.next_id, 3u);
  EXPECT_EQ(doc.undo_stack.back().kind, EditKind::Standalone);

  EXPECT_TRUE(ops::replace_range(doc, 5, 99, "!"));  // clamped to the end
  EXPECT_EQ(shown(doc), "abX\nY!|");
  EXPECT_TRUE(ops::replace_range(doc, 2, 0, "<"));  // a reversed range is put in order
  EXPECT_EQ(shown(doc), "<|X\nY!");
  // An empty range with empty text is no edit, so the call returns false.
  EXPECT_FALSE(ops::replace_range(doc, 2, 2, ""));
}

TEST(Typing, ApplyEditsChecksTheBatch) {
  Document doc = marked_document("0123456789|");
  // Overlapping edits, a reversed range, an end past the 10-character text, and an empty batch are
  // all refused before anything is applied.
  EXPECT_FALSE(ops::apply_edits(doc, {{"x", 0, 5}, {"y", 3, 8}}));
  EXPECT_FALSE(ops::apply_edits(doc, {{"x", 5, 3}}));
  EXPECT_FALSE(ops::apply_edits(doc, {{"x", 5, 11}}));
  EXPECT_FALSE(ops::apply_edits(doc, {}));
  EXPECT_EQ(doc.rope.to_string(), "0123456789");
  EXPECT_TRUE(doc.undo_stack.empty());

  // The batch is given out of order and still applies as one undo step. "0123456789" becomes "a\n"
  // + "b" + "89" + "!", with CRLF written as LF.
  EXPECT_TRUE(ops::apply_edits(doc, {{"b", 5, 8}, {"a\r\n", 0, 5}, {"!", 10, 10}}));
  EXPECT_EQ(shown(doc), "a\nb89!|");
  EXPECT_EQ(doc.undo_stack.size(), 1u);
  EXPECT_TRUE(ops::apply_edits(doc, {{"1", 0, 0}, {"2", 0, 0}}));  // joined in the given order
  EXPECT_EQ(doc.rope.to_string(), "12a\nb89!");
}

// outdented drops one level, including a partial level after a tab. closer_of pairs brackets
// whatever quote set is given, but pairs quotes only when they appear in the set.
// line_start_or_break maps a line's first position to the break before it.
TEST(Typing, Helpers) {
  EXPECT_EQ(ops::outdented("      ", 4), "    ");
  EXPECT_EQ(ops::outdented("        ", 4), "    ");
  EXPECT_EQ(ops::outdented("\t  ", 4), "\t");
  EXPECT_EQ(ops::outdented("\t\t", 4), "\t");
  EXPECT_EQ(ops::outdented("  ", 4), "");
  EXPECT_EQ(ops::outdented("", 4), "");
  EXPECT_EQ(ops::closer_of('(', ""), U')');
  EXPECT_EQ(ops::closer_of('\'', "\"'"), U'\'');
  EXPECT_EQ(ops::closer_of('\'', "\""), std::nullopt);
  EXPECT_TRUE(ops::is_closer('"', "\""));
  EXPECT_FALSE(ops::is_closer('(', "\""));
  EXPECT_EQ(ops::blank_before(Rope("x\n  y"), 2), std::nullopt);  // at the line start
  auto blank = ops::blank_before(Rope("x\n \ty"), 4);
  ASSERT_TRUE(blank);
  EXPECT_EQ(blank->line_start, 2u);
  EXPECT_EQ(blank->indentation, " \t");
  EXPECT_EQ(ops::line_start_or_break(Rope("ab\ncd"), 3), 2u);
  EXPECT_EQ(ops::line_start_or_break(Rope("ab\ncd"), 4), 3u);
  EXPECT_EQ(ops::line_start_or_break(Rope("ab\ncd"), 0), 0u);
}

TEST(Typing, OffsetMapAgreesWithEditMap) {
  const std::vector<Change> batch =
      edit::coalesce({{"abc", 2, 2}, {"", 4, 6}, {"xy", 6, 9}, {"中", 12, 12}, {"", 12, 14}, {"z", 20, 21}});
  ops::OffsetMap offsets(batch);
  // Every position from 0 to 25 is checked with both biases, covering an insertion, deletions,
  // replacements and a multibyte insert.
  for (size_t p = 0; p <= 25; ++p) {
    for (bool right : {false, true}) EXPECT_EQ(offsets.map(p, right), edit::map(batch, p, right)) << p << right;
  }
}

}  // namespace
}  // namespace velto
