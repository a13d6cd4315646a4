#include "core/ops_select.h"
#include "ops_fixture.h"

#include <gtest/gtest.h>

#include <chrono>

namespace velto {
namespace {

using testing::marked_document;
using testing::shown;

TEST(Select, SelectAllAndKeepPrimary) {
  Document empty = marked_document("|");
  EXPECT_FALSE(ops::select_all(empty));
  EXPECT_EQ(shown(empty), "|");
  Document doc = marked_document("a|b|c");
  EXPECT_TRUE(ops::select_all(doc));
  EXPECT_EQ(shown(doc), "«abc»");
  EXPECT_EQ(doc.selections.next_id, 1u);

  Document several = marked_document("a|b|c|");
  Selections s = several.selections;
  s.items[1].id = 0;
  s.items[0].id = 1;
  several.set_selections(s);
  EXPECT_TRUE(ops::keep_primary(several));
  EXPECT_EQ(shown(several), "ab|c");
  EXPECT_EQ(several.selections.items[0].id, 0u);
  EXPECT_EQ(several.selections.next_id, 3u);
  EXPECT_FALSE(ops::keep_primary(several));
}

TEST(Select, MoveVertically) {
  struct Case {
    const char* before;
    int64_t delta;
    bool extend;
    const char* after;
  };
  const Case cases[] = {
      {"ab|c\nd", 1, false, "abc\nd|"},
      {"ab|c\nd", -1, false, "|abc\nd"},           // up from the first line: the start
      {"abc\nd|", 1, false, "abc\nd|"},            // down from the last line: the end
      {"a»bc\nde«f", 1, false, "abc\ndef|"},       // a backward selection collapses below its end
      {"a«bc\nd»ef", -1, false, "|abc\ndef"},      // and above its start moving up
      {"abc\nde|f", -1, true, "ab»c\nde«f"},       // extending up selects back to the target
      {"a|bc\na|bc", 1, false, "abc\na|bc|"},
      {"中|文\nabcd", 1, false, "中文\nab|cd"},     // display columns, not chars
      {"\t|x\nabcdef", 1, false, "\tx\nabcd|ef"},
      {"a|\nb|\nc", 1, false, "a\nb|\nc|"},        // carets that meet become one
  };
  for (const Case& c : cases) {
    Document doc = marked_document(c.before);
    ops::move_vertically(doc, c.delta, c.extend);
    EXPECT_EQ(shown(doc), c.after) << c.before;
  }
  Document goal = marked_document("abcdefghij|\nabc\nabcdefghijkl");
  ops::move_vertically(goal, 1, false);
  EXPECT_EQ(goal.selections.items[0].goal, 10u);
  ops::move_vertically(goal, 1, false);
  EXPECT_EQ(shown(goal), "abcdefghij\nabc\nabcdefghij|kl");
  ops::move_vertically(goal, 5, false);
  EXPECT_EQ(goal.selections.items[0].goal, 10u);  // kept at the end of the text
}

TEST(Select, AddCursorVertically) {
  Document doc = marked_document("abcdefghij\nabc\nabcdefgh|ij");
  EXPECT_TRUE(ops::add_cursor_vertically(doc, true));
  EXPECT_EQ(shown(doc), "abcdefghij\nabc|\nabcdefgh|ij");
  EXPECT_EQ(doc.selections.items[0].goal, 8u);
  EXPECT_EQ(doc.selections.items[0].id, 1u);
  EXPECT_TRUE(ops::add_cursor_vertically(doc, true));
  EXPECT_EQ(shown(doc), "abcdefgh|ij\nabc|\nabcdefgh|ij");
  EXPECT_FALSE(ops::add_cursor_vertically(doc, true));
  EXPECT_FALSE(ops::add_cursor_vertically(doc, false));
  EXPECT_EQ(doc.selections.items.size(), 3u);
}

TEST(Select, ExpandLineSelection) {
  struct Case {
    const char* before;
    const char* after;
  };
  const Case cases[] = {
      {"a\nb|c", "a\n«bc»"},                          // the last line: up to the end of the text
      {"a|\nb", "«a\n»b"},
      {"0\n1\n2«2\n33\n4»4\n5", "0\n1\n«22\n33\n44\n»5"},
      {"«a\n»b\nc", "«a\nb\n»c"},                     // one more line when already whole
      {"a|\nb|\nc", "«a\n»«b\n»c"},                   // touching selections stay apart
  };
  for (const Case& c : cases) {
    Document doc = marked_document(c.before);
    EXPECT_TRUE(ops::expand_line_selection(doc)) << c.before;
    EXPECT_EQ(shown(doc), c.after) << c.before;
  }
}

TEST(Select, AddNextOccurrence) {
  struct Step {
    bool whole_word;
    bool changes;
    const char* after;
  };
  struct Case {
    const char* before;
    std::vector<Step> steps;
  };
  const Case cases[] = {
      // A caret inside a word selects the word; then whole-word occurrences
      // follow, wrapping to the start, until every one is selected.
      {"foo x fo|o foobar foo",
       {{true, true, "foo x «foo» foobar foo"},
        {true, true, "foo x «foo» foobar «foo»"},
        {true, true, "«foo» x «foo» foobar «foo»"},
        {true, false, "«foo» x «foo» foobar «foo»"}}},
      // Without whole words the occurrence inside a longer word counts.
      {"a «foo» foobar", {{false, true, "a «foo» «foo»bar"}}},
      // Matched with case.
      {"«foo» Foo FOO", {{false, false, "«foo» Foo FOO"}}},
      // A caret between blanks, or after punctuation, selects nothing.
      {"a  |  b", {{true, false, "a  |  b"}}},
      {"a.|;", {{true, false, "a.|;"}}},
      // Several carets each select their word.
      {"ab| cd |ef", {{true, true, "«ab» cd «ef»"}}},
      // Wide characters and tabs are chars like any other.
      {"中文\t«中文»\t中文", {{false, true, "中文\t«中文»\t«中文»"}, {false, true, "«中文»\t«中文»\t«中文»"}}},
  };
  for (const Case& c : cases) {
    Document doc = marked_document(c.before);
    for (const Step& step : c.steps) {
      EXPECT_EQ(ops::add_next_occurrence(doc, step.whole_word), step.changes) << c.before;
      EXPECT_EQ(shown(doc), step.after) << c.before;
    }
  }
  Document doc = marked_document("x «ab» ab");
  ops::add_next_occurrence(doc, false);
  EXPECT_EQ(doc.selections.newest().start(), 5u);
  EXPECT_EQ(doc.selections.primary().start(), 2u);
}

TEST(Select, SelectAllOccurrences) {
  Document doc = marked_document("foo bar fo|o baz foo foobar");
  EXPECT_TRUE(ops::select_all_occurrences(doc));
  EXPECT_EQ(shown(doc), "«foo» bar «foo» baz «foo» foobar");  // whole words from a caret
  EXPECT_EQ(doc.selections.primary().start(), 8u);               // the second stays primary
  EXPECT_EQ(doc.selections.next_id, 3u);

  Document range = marked_document("ab «ab» aab");
  EXPECT_TRUE(ops::select_all_occurrences(range));
  EXPECT_EQ(shown(range), "«ab» «ab» a«ab»");  // a selection's text matches anywhere
  EXPECT_EQ(range.selections.primary().start(), 3u);

  Document blank = marked_document("a |  b");
  EXPECT_TRUE(ops::select_all_occurrences(blank));  // the blank run under the caret
  EXPECT_EQ(shown(blank), "a«   »b");
  Document empty_line = marked_document("a\n|\nb");
  EXPECT_FALSE(ops::select_all_occurrences(empty_line));
  Document regex_chars = marked_document("«a.b» axb a.b");
  EXPECT_TRUE(ops::select_all_occurrences(regex_chars));  // matched literally
  EXPECT_EQ(shown(regex_chars), "«a.b» axb «a.b»");
}

TEST(Select, OccurrencesStopAtTenThousand) {
  std::string text;
  for (int i = 0; i < 12000; ++i) text += "ab ";
  Document doc(text, nullptr, 4, false);
  // An ample budget: a stall of a busy machine must not cut the search short.
  EXPECT_EQ(ops::occurrences(doc, "ab", true, std::chrono::minutes(1)).size(), 10000u);
  EXPECT_TRUE(ops::occurrences(doc, "", false).empty());
  EXPECT_EQ(ops::occurrences(doc, "(", false).size(), 0u);
}

}  // namespace
}  // namespace velto
