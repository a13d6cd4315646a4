/*
 * Tests text layout and the text system on TestTextSystem, whose monospace metrics make widths
 * exact: at size 16 each narrow character is 8 px and each wide one 16 px. wrap_text is checked
 * for wrapping, explicit breaks, no-wrap, ellipsis truncation, line clamping and breaking inside
 * words between clusters. ShapedLine is checked for mapping byte indices to x positions and back,
 * reuse of recently shaped lines, font fallback, and the primitives painting adds to a Scene.
 */
#include "ui/text.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ui/scene.h"
#include "ui/test/test_text_system.h"

namespace velto::ui {
namespace {

// Collects each wrapped line's text so a whole layout can be compared with one vector.
std::vector<std::string> texts(const WrappedText& w) {
  std::vector<std::string> out;
  for (const ShapedLine& l : w.lines) out.emplace_back(l.text());
  return out;
}

// A TextStyle with everything at its defaults except the font size; 16 gives the 8 px cells the
// tables rely on.
TextStyle style(float size = 16) {
  TextStyle s;
  s.size = size;
  return s;
}

// One table row: the input, the available width, an optional style change and the expected lines.
struct WrapCase {
  std::string name;
  std::string text;
  float width;
  std::function<void(TextStyle&)> configure;
  std::vector<std::string> lines;
};

TEST(TextLayout, WrappingTruncationAndClamping) {
  // Size 16: every character 8 px wide; the ellipsis too.
  const float inf = std::numeric_limits<float>::infinity();
  // At 8 px a cell: "hello world" is 88 px and fits in 100, adding " foo" makes 120; "abcde" plus
  // the ellipsis is 48 px, one more letter 56, over 50; with a clamp of two, "cc d" plus the
  // ellipsis fills 40 exactly; the trailing break in "ab\ncd\n" yields an empty last line.
  std::vector<WrapCase> cases = {
      {"wraps at the last space that fits", "hello world foo", 100, {}, {"hello world", "foo"}},
      {"keeps explicit line breaks", "ab\ncd\n", inf, {}, {"ab", "cd", ""}},
      {"explicit breaks and wrapping together", "aa bb\ncc", 24, {}, {"aa", "bb", "cc"}},
      {"no-wrap keeps one line", "hello world foo", 40,
       [](TextStyle& s) { s.white_space = WhiteSpace::NoWrap; }, {"hello world foo"}},
      {"ellipsis cuts a no-wrap line to fit", "abcdefghij", 50,
       [](TextStyle& s) { s.white_space = WhiteSpace::NoWrap; s.ellipsis = true; }, {"abcde\xE2\x80\xA6"}},
      {"ellipsis leaves a fitting line alone", "abc", 50,
       [](TextStyle& s) { s.white_space = WhiteSpace::NoWrap; s.ellipsis = true; }, {"abc"}},
      {"line clamp with ellipsis ends the last kept line", "aa bb cc dd ee", 40,
       [](TextStyle& s) { s.line_clamp = 2; s.ellipsis = true; }, {"aa bb", "cc d\xE2\x80\xA6"}},
      {"line clamp without ellipsis drops lines", "aa bb cc dd ee", 40, [](TextStyle& s) { s.line_clamp = 2; },
       {"aa bb", "cc dd"}},
      {"wide characters take two cells", "\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E", 39,
       [](TextStyle& s) { s.white_space = WhiteSpace::NoWrap; s.ellipsis = true; }, {"\xE6\x97\xA5\xE2\x80\xA6"}},
  };
  TestTextSystem ts;
  for (const WrapCase& c : cases) {
    TextStyle s = style();
    // A row without configure keeps the default style.
    if (c.configure) c.configure(s);
    WrappedText w = wrap_text(ts, c.text, s, c.width);
    EXPECT_EQ(texts(w), c.lines) << c.name;
    // Only truncating styles promise that every line fits; the width check is skipped for the
    // infinite width and for non-ellipsis rows.
    if (c.width != inf && s.ellipsis) {
      for (const ShapedLine& l : w.lines) EXPECT_LE(l.width(), c.width) << c.name;
    }
  }
}

// Wrapping at a space drops that space, so texts are compared with spaces removed to show that
// nothing else is lost or doubled.
std::string without_spaces(std::string_view text) {
  std::string out;
  for (char c : text)
    if (c != ' ') out += c;
  return out;
}

// Size 16 at 40 px: five narrow cells a line, or two wide ones and a narrow.
TEST(TextLayout, AWordWiderThanTheLineBreaksBetweenItsClusters) {
  // Each fixture string is built from its UTF-8 bytes.
  const std::string e_acute = "e\xCC\x81";                          // e and a combining acute: one cluster
  const std::string thumb = "\xF0\x9F\x91\x8D\xF0\x9F\x8F\xBD";  // 👍🏽, two wide characters
  // At 64 px this cluster alone exceeds the 40 px line, so it must sit on a line of its own.
  const std::string family = "\xF0\x9F\x91\xA8\xE2\x80\x8D\xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x91\xA7";  // 64 px
  const std::string cjk = "\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E";  // 日本語
  struct Case {
    const char* name;
    std::string text;
    std::vector<std::string> lines;
  } cases[] = {
      {"a long word alone", "abcdefghijkl", {"abcde", "fghij", "kl"}},
      {"a long word between short ones", "ab abcdefghijkl cd", {"ab", "abcde", "fghij", "kl cd"}},
      {"a run of carets", std::string(12, '^'), {"^^^^^", "^^^^^", "^^"}},
      {"a long path", "/usr/share/doc/x", {"/usr/", "share", "/doc/", "x"}},
      {"a word exactly as wide as the line", "abcde fg abcde", {"abcde", "fg", "abcde"}},
      {"wide characters break between them", "ab" + cjk, {"ab\xE6\x97\xA5", "\xE6\x9C\xAC\xE8\xAA\x9E"}},
      {"a combining mark stays with its letter", "abcd" + e_acute + "fg", {"abcd", e_acute + "fg"}},
      {"an emoji with its modifier stays whole", "abc" + thumb + "d", {"abc", thumb + "d"}},
      {"a cluster wider than the line stands alone", "a" + family + "b", {"a", family, "b"}},
  };
  TestTextSystem ts;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WrappedText w = wrap_text(ts, c.text, style(), 40);
    EXPECT_EQ(texts(w), c.lines);
    std::string joined;
    for (const ShapedLine& l : w.lines) {
      joined += l.text();
      // The oversized cluster is the only line allowed past 40 px.
      if (l.text() != family) EXPECT_LE(l.width(), 40) << l.text();
    }
    EXPECT_EQ(without_spaces(joined), without_spaces(c.text)) << "no character lost or repeated";
    // The layout's overall width stays within the line width unless the oversized cluster is
    // present.
    if (c.text.find(family) == std::string::npos) EXPECT_LE(w.width, 40);
  }
}

TEST(TextSystem, ShapedLineMapsIndicesAndPositions) {
  TestTextSystem ts;
  // "aéb": é is two bytes; every char 8 px at size 16.
  ShapedLine line = ts.shape_line("a\xC3\xA9" "b", 16, {});
  // Three characters of 8 px each: 24 px.
  EXPECT_EQ(line.width(), 24);
  EXPECT_EQ(line.x_for_index(0), 0);
  EXPECT_EQ(line.x_for_index(1), 8);
  // Indices are byte offsets: the two-byte character occupies bytes 1 and 2, so byte 3 starts the
  // third character at 16 px.
  EXPECT_EQ(line.x_for_index(3), 16);
  EXPECT_EQ(line.x_for_index(4), 24);
  // An x inside a character gives that character's start index: 9 falls in [8, 16) and gives 1, 17
  // falls in [16, 24) and gives 3.
  EXPECT_EQ(line.index_for_x(9), 1u);
  EXPECT_EQ(line.index_for_x(17), 3u);
  EXPECT_EQ(line.index_for_x(-1), 0u);  // left of the line: its start
  // At or past the line's end there is no character, so no index; an empty line likewise has none
  // at 0.
  EXPECT_EQ(line.index_for_x(24), std::nullopt);
  EXPECT_EQ(ShapedLine().index_for_x(-1), 0u);
  EXPECT_EQ(ShapedLine().index_for_x(0), std::nullopt);
  // Rounds to the nearer edge: 3 is nearer 0 than 8, 5 nearer 8 (index 1), 13 nearer 16 (index 3);
  // past the end gives the end index 4, before the start gives 0.
  EXPECT_EQ(line.closest_index_for_x(3), 0u);
  EXPECT_EQ(line.closest_index_for_x(5), 1u);
  EXPECT_EQ(line.closest_index_for_x(13), 3u);
  EXPECT_EQ(line.closest_index_for_x(100), 4u);
  EXPECT_EQ(line.closest_index_for_x(-5), 0u);
}

// Shaping keeps recent lines; only a call asking for exactly the same line
// may get one back.
TEST(TextSystem, ReshapingReusesOnlyTheSameLine) {
  TestTextSystem ts;
  Color red{1, 0, 0, 1}, blue{0, 0, 1, 1};
  auto run = [](size_t len, std::string family, Color c) {
    TextRun r;
    r.len = len;
    r.font = Font{std::move(family)};
    r.color = c;
    return r;
  };
  std::vector<TextRun> runs{run(2, "monospace", red), run(2, "monospace", blue)};
  ShapedLine first = ts.shape_line("abcd", 16, runs);
  // Identical text, size and runs return the cached line, shown by its glyph storage being the
  // same address.
  EXPECT_EQ(ts.shape_line("abcd", 16, runs).glyphs().data(), first.glyphs().data());

  std::vector<TextRun> recolored{run(2, "monospace", red), run(2, "monospace", red)};
  // Each call below differs from the cached line in one property (colour, run split, underline,
  // size, text) and must come back reflecting that difference; at size 20 the four characters are
  // 10 px each, so 40 px.
  EXPECT_EQ(ts.shape_line("abcd", 16, recolored).runs()[1].color, red);
  std::vector<TextRun> split{run(3, "monospace", red), run(1, "monospace", blue)};
  EXPECT_EQ(ts.shape_line("abcd", 16, split).runs()[0].end, 3u);
  std::vector<TextRun> underlined = runs;
  underlined[0].underline = UnderlineStyle{1, blue, true};
  EXPECT_TRUE(ts.shape_line("abcd", 16, underlined).runs()[0].underline);
  EXPECT_EQ(ts.shape_line("abcd", 20, runs).width(), 40);
  EXPECT_EQ(ts.shape_line("abce", 16, runs).text(), "abce");

  // A family the backend learns later is used from then on, not the
  // fallback the same name resolved to before.
  std::vector<TextRun> later{run(4, "later", red)};
  // Before the family is added, the name resolves to the fallback font.
  FontId before = ts.shape_line("abcd", 16, later).runs()[0].font;
  ts.add_family("later");
  FontId after = ts.shape_line("abcd", 16, later).runs()[0].font;
  EXPECT_NE(after, before);
  EXPECT_EQ(ts.font(after).family, "later");
}

// An unknown family, at any weight, resolves to the monospace font, while a known family such as
// sans-serif gets a font of its own.
TEST(TextSystem, UnknownFamilyFallsBackToMonospace) {
  TestTextSystem ts;
  FontId mono = ts.resolve_font(Font{"monospace"});
  EXPECT_EQ(ts.resolve_font(Font{"No Such Family"}), mono);
  EXPECT_NE(ts.resolve_font(Font{"sans-serif"}), mono);
  EXPECT_EQ(ts.font(ts.resolve_font(Font{"No Such Family", kBoldWeight})).family, "monospace");
  EXPECT_EQ(ts.advance(mono, 16, U'm'), 8.0f);
  EXPECT_EQ(ts.advance(mono, 16, U'\u65E5'), 16.0f);  // wide: two cells
  // A fullwidth character is two cells wide: two half-size cells at size 13 make 13 px.
  EXPECT_EQ(ts.advance(mono, 13, U'\uFF21'), 13.0f);  // fullwidth A
}

TEST(TextSystem, RunsPaintBackgroundsTextAndUnderlines) {
  TestTextSystem ts;
  Color red = rgb(0xff0000), blue = rgb(0x0000ff);
  // Run fields in order: length, font, colour, optional background, underline and strikethrough.
  std::vector<TextRun> runs = {
      {2, Font{"monospace"}, red, blue, std::nullopt, std::nullopt},
      {3, Font{"monospace"}, red, std::nullopt, UnderlineStyle{2, blue, true}, std::nullopt},
      {1, Font{"monospace"}, red, std::nullopt, UnderlineStyle{1, std::nullopt, false}, StrikethroughStyle{}},
  };
  // Runs cover bytes [0,2), [2,5) and [5,6); at 10 px a character they start at x 0, 20 and 50
  // relative to the origin.
  ShapedLine line = ts.shape_line("abcdef", 20, runs);  // 10 px per char
  Scene scene;
  Bounds mask{{0, 0}, {1000, 1000}};
  // Painted at origin (100, 50) with line height 30, so the first run's background spans x 100 to
  // 120, 30 px tall.
  line.paint({100, 50}, 30, scene, mask);
  ASSERT_EQ(scene.quads().size(), 1u);
  EXPECT_EQ(scene.quads()[0]->bounds, (Bounds{{100, 50}, {20, 30}}));
  EXPECT_EQ(scene.quads()[0]->background, blue);
  ASSERT_EQ(scene.texts().size(), 1u);
  auto underlines = scene.underlines();
  // Only the first run has a background, so there is one quad; the two underlines and the
  // strikethrough give three line primitives.
  ASSERT_EQ(underlines.size(), 3u);  // wavy underline, straight underline, strikethrough
  EXPECT_TRUE(underlines[0]->wavy);
  // The second run starts 20 px into the line and spans three 10 px characters: origin 120, width
  // 30.
  EXPECT_EQ(underlines[0]->origin.x, 120);
  EXPECT_EQ(underlines[0]->width, 30);
  EXPECT_EQ(underlines[0]->thickness, 2);
  EXPECT_EQ(underlines[0]->color, blue);
  EXPECT_FALSE(underlines[1]->wavy);
  EXPECT_EQ(underlines[1]->color, red);  // no colour given: the run's
  EXPECT_EQ(underlines[1]->origin.x, 150);
  // Primitives are in paint order: background, text, then lines.
  EXPECT_TRUE(std::holds_alternative<QuadPrimitive>(scene.primitives()[0]));
  EXPECT_TRUE(std::holds_alternative<TextPrimitive>(scene.primitives()[1]));
}

}  // namespace
}  // namespace velto::ui
