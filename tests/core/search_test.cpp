#include "core/search.h"

#include <gtest/gtest.h>

#include <chrono>
#include <random>

#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

namespace velto {
namespace {

using Ranges = std::vector<CharRange>;

Regex compiled(Query q) {
  auto r = q.compile();
  EXPECT_TRUE(r) << (r ? "" : r.error());
  EXPECT_TRUE(r && r->has_value());
  return **r;
}

// An ample budget: these searches are about what is found, and a stall of
// a busy machine must not cut them short (the budget has tests of its own).
constexpr std::chrono::minutes kAmple{1};

Ranges find(const Query& q, std::string_view text) { return search::find_all(Rope(text), compiled(q), kAmple).ranges; }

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
      {{"x\\Qa.b", true, false, true}, "xa.b xaxb", {{0, 4}}},  // \Q to the end of the pattern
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
  auto found = search::find_all(Rope(text), compiled({"ab", true, false, false}), kAmple).ranges;
  ASSERT_EQ(found.size(), search::kMaxMatches);
  EXPECT_EQ(found.back(), (CharRange{3 * 9'999, 3 * 9'999 + 2}));
}

// Patterns that backtrack without end at some positions: those attempts are
// cut by their limit, the search goes on after them, and the result says
// that it may lack matches. A long match that needs many steps, and a deep
// engine stack, is found rather than cut. The budget is ample here, so
// that a busy machine can't cut the search short; bench_search measures
// how long such searches take.
TEST(Search, AnAttemptCutByItsLimitIsSkippedAndMarksTheResultPartial) {
  std::string run(30, 'a');
  std::string words;
  for (int i = 0; i < 5; ++i) words += "ab cd ";
  const std::string literal = R"("(?:[^"\\\n]|\\.)*")";  // a string in double quotes
  auto json = [](size_t n) { return "{\"a\":\"" + std::string(n, 'A') + "\"}"; };
  struct Case {
    std::string pattern;
    std::string text;
    Ranges want;
    bool partial;
  };
  const Case cases[] = {
      {"ok|(a+)+$", "ok\n" + run + "!\nok", {{0, 2}, {35, 37}}, true},
      {"ok|(a+)+$", run + "!\nok", {{32, 34}}, true},
      {"(?x) ok | (a+)+$  # a comment at the end", "ok\n" + run + "!\nok", {{0, 2}, {35, 37}}, true},
      {"(\\w+\\s?)+;$", "x;\n" + words + "\ny;", {{0, 2}, {34, 36}}, false},
      {"(*LIMIT_MATCH=50000)(\\w+\\s?)+;$", "x;\n" + words + "\ny;", {{0, 2}, {34, 36}}, false},
      {literal, json(40'000), {{1, 4}, {5, 40'007}}, false},
      {literal, json(60'000), {{1, 4}, {5, 60'007}}, false},
  };
  for (const Case& c : cases) {
    auto found = search::find_all(Rope(c.text), compiled({c.pattern, true, false, true}), kAmple);
    EXPECT_EQ(found.ranges, c.want) << c.pattern << " over " << c.text.size() << " bytes";
    EXPECT_EQ(found.partial, c.partial) << c.pattern << " over " << c.text.size() << " bytes";
  }
}

// A pattern that costs a little at every one of many positions runs out of
// the search's total budget: the result keeps what was found and says so.
TEST(Search, ASearchThatRunsOutOfTimeIsPartial) {
  Rope text("ab;" + std::string(200'000, 'a'));
  auto found = search::find_all(text, compiled({"\\w{0,100}\\w{0,100}[^a]", true, false, true}));
  EXPECT_EQ(found.ranges, (Ranges{{0, 3}}));
  EXPECT_TRUE(found.partial);

  auto ordinary = search::find_all(text, compiled({"b;", true, false, false}), kAmple);
  EXPECT_EQ(ordinary.ranges, (Ranges{{1, 3}}));
  EXPECT_FALSE(ordinary.partial);
}

// Back-references on one long line, where a single attempt would take
// seconds: the clock stops it inside the attempt, and what was found before
// it is kept. bench_search times these against the budget.
TEST(Search, AnAttemptThatOutlastsTheBudgetIsStoppedInside) {
  std::string json = "[";
  while (json.size() < 585 * 1024) json += "{\"id\":12345,\"name\":\"abc\"},";
  json += "0]";
  struct Case {
    const char* pattern;
    std::string text;
    Ranges want;
  };
  const Case cases[] = {
      {"(.*)\\1z", "xxz\n" + std::string(512 * 1024, 'a') + "\nyyz", {{0, 3}}},
      {"(.+)\\1{2}", "aaa\n" + json, {{0, 3}}},
      {"(.{1,1000})\\1z", "xxz\n" + std::string(10 * 1024 * 1024, 'a'), {{0, 3}}},
  };
  for (const Case& c : cases) {
    auto found = search::find_all(Rope(c.text), compiled({c.pattern, true, false, true}));
    EXPECT_EQ(found.ranges, c.want) << c.pattern;
    EXPECT_TRUE(found.partial) << c.pattern;
  }
}

TEST(Query, BackslashCIsRefusedWithAClearError) {
  auto r = Query{"a\\Cb", true, false, true}.compile();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(),
            "regex parse error:\n    a\\Cb\n       ^\nerror: \\C matches single bytes inside characters and isn't "
            "supported; use . to match one character.");
  EXPECT_TRUE((Query{"a\\Cb", true, false, false}.compile()));  // literal: the two characters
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

namespace velto {
namespace {

// The whole text searched at once, as the reference for the windowed search.
Ranges whole_text_search(const std::string& pattern, const std::string& text) {
  int error = 0;
  PCRE2_SIZE offset = 0;
  pcre2_compile_context* cc = pcre2_compile_context_create(nullptr);
  pcre2_set_newline(cc, PCRE2_NEWLINE_LF);
  pcre2_code* code = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern.data()), pattern.size(),
                                   PCRE2_UTF | PCRE2_UCP | PCRE2_MULTILINE, &error, &offset, cc);
  pcre2_compile_context_free(cc);
  EXPECT_NE(code, nullptr) << pattern;
  Ranges out;
  if (code == nullptr) return out;
  pcre2_match_data* md = pcre2_match_data_create_from_pattern(code, nullptr);
  size_t counted = 0, n = 0;
  auto chars = [&](size_t byte) {
    for (; counted < byte; ++counted) n += (static_cast<unsigned char>(text[counted]) & 0xC0) != 0x80;
    return n;
  };
  size_t at = 0;
  while (at <= text.size() && out.size() < search::kMaxMatches) {
    uint32_t checked = at == 0 ? 0 : PCRE2_NO_UTF_CHECK;  // validated by the first call
    if (pcre2_match(code, reinterpret_cast<PCRE2_SPTR>(text.data()), text.size(), at, checked, md, nullptr) < 0) break;
    PCRE2_SIZE* ov = pcre2_get_ovector_pointer(md);
    if (ov[1] > ov[0]) {
      out.push_back({chars(ov[0]), chars(ov[1])});
      at = ov[1];
    } else {
      if (ov[0] >= text.size()) break;
      at = ov[0] + 1;
      while (at < text.size() && (static_cast<unsigned char>(text[at]) & 0xC0) == 0x80) ++at;
    }
  }
  pcre2_match_data_free(md);
  pcre2_code_free(code);
  return out;
}

// Also over a text large enough that several threads look for the byte that
// starts every match; "(?i)" makes that byte stand for both its cases, and
// a common byte is found as the search goes rather than listed.
TEST(Search, WindowedSearchFindsWhatAWholeTextSearchFinds) {
  for (size_t size : {1'500'000, 20'000'000}) {
    std::mt19937 rng(3);
    const char* pieces[] = {"cat ", "concatenate ", "na\xC3\xAFve ", "\xE4\xB8\xAD\xE6\x96\x87 ", "\n", "foo\n", "abc",
                            "x", "begin ", " end\n", "\xC3\xA9"};
    std::string text;
    while (text.size() < size) text += pieces[rng() % std::size(pieces)];
    // One match that spans several windows.
    auto boundary = [&](size_t at) {
      while ((static_cast<unsigned char>(text[at]) & 0xC0) == 0x80) ++at;
      return at;
    };
    text.insert(boundary(size / 5), "START");
    text.insert(boundary(size * 3 / 5), "FINISH");
    const char* patterns[] = {"cat",         "\\bcat\\b",        "^foo$",          "(?<=ab)c",
                              "begin[^\\n]*end", "START[\\s\\S]*FINISH", "na\xC3\xAFve\\b", "\xE6\x96\x87 \\n",
                              "x*$",         "(?m)^$",           "abcx{3,}",      "(?i)start",
                              "(?i:f)inish", "quixotic",
                              // Verbs and \G act across start positions: the whole text at once.
                              "c(*COMMIT)at ", "(*SKIP)cat|x", "\\Gcat |\\G\\w", "(*UTF)(*LF)foo$", "c(*PRUNE)on|ab"};
    Rope rope(text);
    for (const char* p : patterns) {
      Regex re = compiled({p, true, false, true});
      auto found = search::find_all(rope, re, kAmple);
      EXPECT_EQ(found.ranges, whole_text_search(re.pattern(), text)) << p << " in " << size << " bytes";
      EXPECT_FALSE(found.partial) << p;
    }
  }
}

}  // namespace
}  // namespace velto
