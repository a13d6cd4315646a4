/*
 * Table-driven checks of the text helpers: the display width of single characters, the word and
 * white-space classes, and conversions between character offsets and display columns on a Rope.
 * They also cover line lengths, leading white space, line-ending normalization with CRLF
 * detection, indentation detection, and the mapping in document between offsets and
 * language-server positions. Each check streams its input on failure, so the failing row is named.
 */
#include "core/document.h"
#include "core/text.h"

#include <gtest/gtest.h>

namespace velto {
namespace {

TEST(Text, CharWidths) {
  struct Case {
    char32_t c;
    size_t column, tab_size, width;
  };
  // A tab is as wide as the distance to the next tab stop. At column 5 with size 4 it reaches 8,
  // so it is 3 wide; at column 4 it is a full 4; with tab size 0 it is 1. Combining marks, control
  // characters and zero-width characters are 0 wide.
  const Case cases[] = {
      {'\t', 5, 4, 3}, {'\t', 4, 4, 4}, {'\t', 7, 0, 1}, {'a', 0, 4, 1},      {U'中', 0, 4, 2},
      {U'가', 0, 4, 2}, {0xFF21, 0, 4, 2}, {0x1F600, 0, 4, 2}, {0x0301, 0, 4, 0}, {0x0007, 0, 4, 0},
      {0x0085, 0, 4, 0}, {0x007F, 0, 4, 0}, {0x200B, 0, 4, 0}, {0x1160, 0, 4, 0}, {0x00E9, 0, 4, 1},
      {0x2630, 0, 4, 2},  // East Asian Wide since Unicode 16.0
  };
  // The code point is streamed in hex, so a failure names the row.
  for (const Case& c : cases) EXPECT_EQ(text::char_width(c.c, c.column, c.tab_size), c.width) << std::hex << static_cast<uint32_t>(c.c);
}

TEST(Text, WordCharsAndWhiteSpace) {
  for (char32_t c : {U'a', U'Z', U'0', U'_', U'é', U'ж', U'中', U'٣', U'Ⅻ', U'½'}) {
    EXPECT_TRUE(text::is_word_char(c)) << static_cast<uint32_t>(c);
  }
  // Emoji and the no-break space are not word characters, while letters, digits and number forms
  // of many scripts are.
  for (char32_t c : {U'-', U' ', U'.', U'😀', U'\u00A0'}) EXPECT_FALSE(text::is_word_char(c)) << static_cast<uint32_t>(c);
  // The no-break space is white space even though it is not a word character.
  EXPECT_TRUE(text::is_white_space(0x00A0));
  EXPECT_TRUE(text::is_white_space(0x3000));
  EXPECT_FALSE(text::is_white_space('x'));
}

TEST(Text, ColumnsAndOffsetsAtColumns) {
  Rope tabbed("a\tb\nxy");
  // 'a' takes column 0 and the tab runs from column 1 to the stop at 4, so 'b' at offset 2 starts
  // at column 4.
  EXPECT_EQ(text::column(tabbed, 2, 4), 4u);
  EXPECT_EQ(text::column(tabbed, 6, 4), 2u);
  EXPECT_EQ(text::column(tabbed, 100, 4), 2u);  // past the end: end of the last line
  // The tab spans columns 1 to 4. Column 2 maps before it (offset 1) and column 3 after it (offset
  // 2); column 5 onward clamps to the line's end, offset 3.
  const size_t expected[] = {0, 1, 1, 2, 2, 3, 3, 3, 3, 3};
  for (size_t col = 0; col < std::size(expected); ++col) {
    EXPECT_EQ(text::offset_at_column(tabbed, 0, col, 4), expected[col]) << col;
  }
  EXPECT_EQ(text::offset_at_column(tabbed, 9, 1, 4), 5u);  // past the last line: the last line

  Rope wide("中文");
  // Column 1 falls in the middle of the first two-column character and maps past it.
  EXPECT_EQ(text::offset_at_column(wide, 0, 1, 4), 1u);
  EXPECT_EQ(text::offset_at_column(wide, 0, 3, 4), 2u);
  EXPECT_EQ(text::column(wide, 1, 4), 2u);

  Rope combining("e\u0301x");
  // The accent sits at column 1 with width 0, like 'x', so column 1 skips it and yields 'x' at
  // offset 2.
  EXPECT_EQ(text::offset_at_column(combining, 0, 1, 4), 2u);  // a zero-width char is never the target
}

TEST(Text, LineLengthsAndLeadingWhiteSpace) {
  Rope rope("abc\nabc");
  EXPECT_EQ(text::line_len(rope, 0), 3u);
  EXPECT_EQ(text::line_len(rope, 1), 3u);
  EXPECT_EQ(text::line_len(Rope("abc\n"), 1), 0u);
  EXPECT_EQ(text::leading_whitespace(Rope("x\n \t x"), 1), " \t ");
  // The result is empty here even though is_white_space accepts U+00A0.
  EXPECT_EQ(text::leading_whitespace(Rope("\u00A0 x"), 0), "");
}

TEST(Text, NormalizesLineEndings) {
  struct Case {
    std::string in, out;
    bool crlf;
  };
  // A lone CR becomes LF too; crlf is false for a CRLF mixed with an LF, but true for "a\r\r\nb".
  const Case cases[] = {
      {"a\r\nb\nc", "a\nb\nc", false},
      {"a\r\nb\r\nc\n", "a\nb\nc\n", true},
      {"a\rb", "a\nb", false},
      {"a\r\r\nb", "a\n\nb", true},
      {"plain\n", "plain\n", false},
  };
  for (const Case& c : cases) {
    auto n = text::normalize(c.in);
    EXPECT_EQ(n.text, c.out) << c.in;
    EXPECT_EQ(n.crlf, c.crlf) << c.in;
  }
}

TEST(Text, DetectsIndentation) {
  struct Case {
    const char* text;
    Indent expected;
  };
  const Case cases[] = {
      {"a\n    b\n        c\n", {4, false}},
      {"a\n  b\na\n   c\n", {2, false}},              // steps 2 and 3 equally often: 2
      {"a\n   b\nc\n      d\n", {6, false}},  // steps 3 and 6 equally often: 6
      {"\ta\n\tb\n\tc\n  x\n  y\n  z\n", {2, false}},  // a tie between tabs and spaces: spaces
      {"\ta\n\tb\n  c\n", {8, true}},                   // more tab lines: the default width
      {"a\nb\n", {8, true}},                            // nothing indented: the defaults
      {"a\n    \n  \n", {8, true}},                     // only blank space-led lines
      {"a\n    b\n\n    c\n        d\n", {4, false}},   // blank lines keep the previous indent
  };
  // The defaults passed are width 8 with tabs; they come back when nothing indented decides.
  for (const Case& c : cases) EXPECT_EQ(text::detect_indent(Rope(c.text), 8, true), c.expected) << c.text;
  EXPECT_EQ((Indent{2, false}).label(), "Spaces: 2");
  EXPECT_EQ((Indent{4, true}).label(), "Tab Size: 4");
}

TEST(Text, DetectIndentReadsOnlyTheFirstTenThousandLines) {
  // Ten thousand empty lines push the indented lines out of reach, so the passed defaults (3,
  // spaces) are returned.
  std::string text(10000, '\n');
  text += "    a\n        b\n";
  EXPECT_EQ(text::detect_indent(Rope(text), 3, false), (Indent{3, false}));
}

TEST(Text, LanguageServerPositions) {
  Rope rope("ab\nx😀y\n");
  // Offsets are a0 b1 \n2 x3 😀4 y5 \n6; the emoji is two UTF-16 units, so 'y' is at column 3.
  EXPECT_EQ(document::position_of(rope, 5), (Position{1, 3}));  // the emoji counts 2
  EXPECT_EQ(document::position_of(rope, 99), (Position{2, 0}));
  EXPECT_EQ(document::offset_of(rope, 1, 3), 5u);
  EXPECT_EQ(document::offset_of(rope, 1, 2), 4u);  // between the halves: the emoji
  EXPECT_EQ(document::offset_of(rope, 1, 1000), 6u);
  EXPECT_EQ(document::offset_of(rope, 3, 0), rope.len_chars());
  EXPECT_EQ(document::offset_of(rope, 2, 5), 7u);
}

}  // namespace
}  // namespace velto
