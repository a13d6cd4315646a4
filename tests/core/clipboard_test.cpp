/*
 * Checks ops::copy, ops::cut and ops::paste on documents built by marked_document, whose marks
 * place carets and selected ranges, and reads the outcome back through shown. A CopyResult pairs
 * the text with whole_lines. That flag is set when only carets were present, and a paste given it
 * inserts the lines above the caret's line rather than at the caret.
 */
#include "core/clipboard.h"
#include "ops_fixture.h"

#include <gtest/gtest.h>

namespace velto {
namespace {

using testing::marked_document;
using testing::shown;

TEST(Clipboard, Copy) {
  struct Case {
    const char* text;
    ops::CopyResult copied;
  };
  // Carets copy their whole lines, each line once, adding a line feed to a last line. As soon as
  // any range exists, carets are ignored and ranges are joined with line feeds.
  const Case cases[] = {
      {"a|bc\nd", {"abc\n", true}},
      {"x\na|bc", {"abc\n", true}},             // the last line gets a line feed too
      {"a|b|c\nd", {"abc\n", true}},            // one line, copied once
      {"a|\nb\nc|\nd", {"a\nc\n", true}},
      {"«ab»c|", {"ab", false}},                // carets are skipped
      {"«a»b»c«", {"a\nc", false}},
      {"«a»«b»", {"a\nb", false}},              // touching selections
      {"|", {"\n", true}},
      {"«中\t»文", {"中\t", false}},
  };
  for (const Case& c : cases) EXPECT_EQ(ops::copy(marked_document(c.text)), c.copied) << c.text;
}

TEST(Clipboard, Cut) {
  Document lines = marked_document("abc\nde|f\nghijk");
  // The caret keeps its column on the line that moves up: de|f at column 2 becomes gh|ijk.
  EXPECT_EQ(ops::cut(lines), (ops::CopyResult{"def\n", true}));
  EXPECT_EQ(shown(lines), "abc\ngh|ijk");

  Document last = marked_document("abc\nd|ef");
  EXPECT_EQ(ops::cut(last), (ops::CopyResult{"def\n", true}));
  // Cutting the last line also removes the line feed before it, so the caret lands on the line
  // above.
  EXPECT_EQ(shown(last), "a|bc");

  Document ranges = marked_document("«ab»c|d»e«");
  EXPECT_EQ(ops::cut(ranges), (ops::CopyResult{"ab\ne", false}));
  EXPECT_EQ(shown(ranges), "|c|d|");
  EXPECT_EQ(ranges.undo_stack.size(), 1u);
  EXPECT_EQ(ranges.undo_stack.back().kind, EditKind::Standalone);

  Document empty = marked_document("|");
  EXPECT_EQ(ops::cut(empty), (ops::CopyResult{"\n", true}));
  // An empty document still yields a whole-line copy but changes nothing, so no undo entry is
  // made.
  EXPECT_TRUE(empty.undo_stack.empty());
}

TEST(Clipboard, Paste) {
  struct Case {
    const char* before;
    const char* text;
    bool whole_lines;
    const char* after;
  };
  // When the pasted line count equals the caret count, each caret gets one line with a trailing
  // line feed dropped, even for whole lines; otherwise every caret gets the full text. Carriage
  // returns, alone or before a line feed, become line feeds.
  const Case cases[] = {
      {"ab|c\nd", "x\n", true, "x\nab|c\nd"},           // whole lines go above the caret line
      {"a|\nb|", "x\n", true, "x\na|\nx\nb|"},
      {"a|b|", "x\n", true, "x\na|b|"},                   // once per line
      {"«ab»c", "x\n", true, "x\n|c"},                    // over a selection: the text itself
      {"|a\n|b\n|c", "1\n2\n3", false, "1|a\n2|b\n3|c"},  // one line per caret
      {"|a\n|b", "1\n2\n", true, "1|a\n2|b"},             // which wins over whole lines
      {"|a\n|b", "1\n2\n3", false, "1\n2\n3|a\n1\n2\n3|b"},
      {"a|", "x\r\ny\rz", false, "ax\ny\nz|"},
      {"«a»|", "", false, "|"},
      {"中|\t", "文", false, "中文|\t"},
  };
  for (const Case& c : cases) {
    Document doc = marked_document(c.before);
    EXPECT_TRUE(ops::paste(doc, c.text, c.whole_lines)) << c.before;
    EXPECT_EQ(shown(doc), c.after) << c.before << " pasting " << c.text;
    // Every paste is one undo entry, however many carets it touches.
    EXPECT_EQ(doc.undo_stack.size(), 1u);
  }
  Document nothing = marked_document("a|");
  // An empty paste with no selection to replace changes nothing and returns false.
  EXPECT_FALSE(ops::paste(nothing, "", false));
}

TEST(Clipboard, CopyThenPasteRoundTrips) {
  Document doc = marked_document("one|\ntwo");
  ops::CopyResult copied = ops::copy(doc);
  ops::paste(doc, copied.text, copied.whole_lines);
  // The copied line is whole, so pasting puts it above the caret's line, and the caret stays on
  // its own line, now the second.
  EXPECT_EQ(shown(doc), "one\none|\ntwo");
  EXPECT_EQ(ops::kWholeLinesMarker, "velto-whole-lines");
}

}  // namespace
}  // namespace velto
