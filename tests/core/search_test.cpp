#include "core/search.h"

#include <gtest/gtest.h>

#include <chrono>

namespace velto {
namespace {

using Ranges = std::vector<CharRange>;

Regex compiled(Query q) {
  auto r = q.compile();
  EXPECT_TRUE(r) << (r ? "" : r.error());
  EXPECT_TRUE(r && r->has_value());
  return **r;
}

Ranges find(const Query& q, std::string_view text) { return search::find_all(Rope(text), compiled(q)); }

TEST(Query, EmptyTextCompilesToNothing) {
  auto r = Query{}.compile();
  ASSERT_TRUE(r);
  EXPECT_FALSE(r->has_value());
}

TEST(Query, InvalidPatternGivesTheEnginesMessagePointingIntoIt) {
  auto r = Query{"a(b", true, false, true}.compile();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "regex parse error:\n    a(b\n       ^\nerror: missing closing parenthesis");
  auto word = Query{"(", true, true, true}.compile();
  ASSERT_FALSE(word);
  EXPECT_EQ(word.error(), "regex parse error:\n    (\n     ^\nerror: missing closing parenthesis");
}

TEST(Search, FindsWithTheQueryOptions) {
  struct Case {
    Query query;
    std::string text;
    Ranges want;
  };
  const Case cases[] = {
      {{"a.b", true, false, false}, "a.b axb", {{0, 3}}},
      {{"a.b", true, false, true}, "a.b axb", {{0, 3}, {4, 7}}},
      {{"cat", true, true, false}, "the cat sat concatenate", {{4, 7}}},
      {{"a.b", true, true, false}, "x a.b y xa.by", {{2, 5}}},
      {{"^foo", true, false, true}, "foo\nfoo bar\n foo", {{0, 3}, {4, 7}}},
      {{"bar$", true, false, true}, "bar\nbar\r\nbar", {{0, 3}, {9, 12}}},  // LF is the only newline
      {{"FOO", false, false, false}, "foo Foo FOO", {{0, 3}, {4, 7}, {8, 11}}},
      {{"FOO", true, false, false}, "foo Foo FOO", {{8, 11}}},
      {{"x*", true, false, true}, "axxbx", {{1, 3}, {4, 5}}},
      {{"b", true, false, false}, "\xC3\xA9" "b", {{1, 2}}},
      {{"na\xC3\xAFve", true, true, false}, "a na\xC3\xAFve word", {{2, 7}}},  // Unicode word boundaries
      {{"\xE6\x97\xA5\xE6\x9C\xAC", true, true, false}, "\xE6\x97\xA5\xE6\x9C\xAC \xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E", {{0, 2}}},
      {{"\\w+", true, false, true}, "caf\xC3\xA9 x", {{0, 4}, {5, 6}}},
      {{"(x)?", true, false, true}, "\xC3\xA9\xC3\xA9x", {{2, 3}}},  // empty matches step a whole character
      {{"$(", true, false, false}, "a$(b", {{1, 3}}},
  };
  for (const Case& c : cases) EXPECT_EQ(find(c.query, c.text), c.want) << c.query.text << " in " << c.text;
}

TEST(Search, CharOffsetsHoldAcrossLongStretches) {
  std::string text;
  for (int i = 0; i < 5000; ++i) text += "\xC3\xA9";
  text += "b\xC3\xA9" "b";
  for (int i = 0; i < 5000; ++i) text += "\xE4\xB8\xAD";
  text += "b";
  EXPECT_EQ(find({"b", true, false, false}, text), (Ranges{{5000, 5001}, {5002, 5003}, {10003, 10004}}));
}

TEST(Search, KeepsTheFirst10000Matches) {
  std::string text;
  for (int i = 0; i < 12'000; ++i) text += "ab ";
  auto found = find({"ab", true, false, false}, text);
  ASSERT_EQ(found.size(), search::kMaxMatches);
  EXPECT_EQ(found.back(), (CharRange{3 * 9'999, 3 * 9'999 + 2}));
}

TEST(Search, CatastrophicPatternEndsWithTheMatchesSoFar) {
  std::string text = "ok\n" + std::string(40, 'a') + "!";
  auto started = std::chrono::steady_clock::now();
  auto found = find({"ok|(a+)+$", true, false, true}, text);
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10));
  EXPECT_EQ(found, (Ranges{{0, 2}}));
}

TEST(Replacement, ExpandsCaptureReferences) {
  Regex kv = compiled({"(\\w+)=(\\w+)", true, false, true});
  EXPECT_EQ(search::replacement(kv, true, "width=80", "$2 is $1"), "80 is width");
  EXPECT_EQ(search::replacement(kv, false, "width=80", "$2 is $1"), "$2 is $1");
  EXPECT_EQ(search::replacement(kv, true, "width=80", "${2}px $$1 $ $9 $"), "80px $1 $  $");
  EXPECT_EQ(search::replacement(kv, true, "width=80", "$1a"), "");  // the longest name: "1a"

  Regex named = compiled({"(?<key>\\w+)=(?<value>\\d+)?", true, false, true});
  EXPECT_EQ(search::replacement(named, true, "w=", "[$key:${value}]"), "[w:]");
  EXPECT_EQ(search::replacement(named, true, "w=7", "$value$key ${missing}"), "7w ");
  EXPECT_EQ(search::replacement(named, true, "w=7", "${key"), "${key");

  // An expression that needs its surroundings keeps the template.
  Regex behind = compiled({"(?<=x)(a)", true, false, true});
  EXPECT_EQ(search::replacement(behind, true, "a", "<$1>"), "<$1>");
}

TEST(Escape, BackslashesEveryAsciiPunctuation) {
  EXPECT_EQ(search::escape("a.b*c d\xC3\xA9"), "a\\.b\\*c\\ d\xC3\xA9");
  std::string all;
  for (char c = 0x21; c < 0x7F; ++c) all += c;
  EXPECT_EQ(find({all, true, false, false}, "x" + all), (Ranges{{1, 1 + all.size()}}));
}

}  // namespace
}  // namespace velto
