#include "core/movement.h"

#include <gtest/gtest.h>

namespace velto {
namespace {

struct WordCase {
  const char* text;
  size_t from;
  size_t expected;
};

TEST(Movement, WordRight) {
  const WordCase cases[] = {
      {"foo.bar baz", 0, 3},  {"foo.bar baz", 3, 4},   {"foo.bar baz", 7, 11}, {"a  \nb", 1, 3},
      {"a  \nb", 3, 4},       {"ab", 2, 2},            {"", 0, 0},             {"  ", 0, 2},
      {"x \n", 1, 2},          {"中文 x", 0, 2},          {"a\t\tb", 1, 4},         {"=>  x", 0, 2},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(movement::word_right(Rope(c.text), c.from), c.expected) << c.text << " from " << c.from;
  }
}

TEST(Movement, WordLeft) {
  const WordCase cases[] = {
      {"foo.bar baz", 11, 8}, {"foo.bar baz", 8, 4},  {"foo.bar baz", 4, 3}, {"ab\ncd", 3, 2},
      {"ab  \ncd", 5, 4},     {"ab  \ncd", 4, 0},     {"x\n   y", 5, 2},     {"   y", 3, 0},
      {"", 0, 0},             {"中文", 2, 0},           {"a \t", 3, 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(movement::word_left(Rope(c.text), c.from), c.expected) << c.text << " from " << c.from;
  }
}

TEST(Movement, WordAt) {
  struct Case {
    const char* text;
    size_t at;
    CharRange expected;
  };
  const Case cases[] = {
      {"foo bar", 3, {0, 3}},     // just after a word that a space follows
      {"a   b", 2, {1, 4}},       // inside a run of blanks
      {"a\n\nb", 2, {2, 2}},      // an empty line
      {"a++b", 2, {1, 3}},        // between two plus signs: the plus signs
      {"", 0, {0, 0}},            // empty text
      {"x  \n", 3, {1, 3}},       // blanks before the line feed
      {"word", 2, {0, 4}},        // inside a word
      {"a.b", 1, {0, 1}},         // word before the caret wins over the dot
  };
  for (const auto& c : cases) {
    EXPECT_EQ(movement::word_at(Rope(c.text), c.at), c.expected) << c.text << " at " << c.at;
  }
}

TEST(Movement, HomeTogglesAndEndStopsBeforeTheLineFeed) {
  Rope text("    ab\n   \nxy");
  EXPECT_EQ(movement::home(text, 6), 4u);
  EXPECT_EQ(movement::home(text, 4), 0u);
  EXPECT_EQ(movement::home(text, 0), 4u);
  EXPECT_EQ(movement::home(text, 8), 10u);  // a blank line: its end first
  EXPECT_EQ(movement::home(text, 10), 7u);  // then its start
  EXPECT_EQ(movement::end(text, 1), 6u);
  EXPECT_EQ(movement::end(text, 12), 13u);
}

TEST(Movement, VerticalKeepsTheGoalColumn) {
  Rope text("0123456789012\nabc\n0123456789012\n\tx\n中文字");
  auto down = movement::vertical(text, Selection::cursor(10), 1, 4);
  EXPECT_EQ(down.offset, 17u);  // end of "abc"
  EXPECT_EQ(down.goal, 10u);
  Selection moved{down.goal, down.offset, down.offset, 0};
  auto again = movement::vertical(text, moved, 1, 4);
  EXPECT_EQ(again.offset, 28u);  // column 10 of the long line
  EXPECT_EQ(movement::vertical(text, Selection::cursor(5), -3, 4).offset, 0u);
  EXPECT_EQ(movement::vertical(text, Selection::cursor(5), 99, 4).offset, text.len_chars());
  EXPECT_EQ(movement::vertical(text, Selection::cursor(5), INT64_MAX, 4).offset, text.len_chars());
  EXPECT_EQ(movement::vertical(text, Selection::cursor(5), INT64_MIN, 4).goal, 5u);
  // In a tab of width 4, column 1 rounds to before it and column 2 to after it.
  Selection at1{1, 0, 0, 0};
  EXPECT_EQ(movement::vertical(text, at1, 3, 4).offset, 32u);
  Selection at2{2, 0, 0, 0};
  EXPECT_EQ(movement::vertical(text, at2, 3, 4).offset, 33u);
  // Column 3 lands in the right half of the second wide char.
  EXPECT_EQ(movement::vertical(text, Selection::cursor(3), 4, 4).offset, 37u);
}

}  // namespace
}  // namespace velto
