#include "core/fuzzy.h"

#include <gtest/gtest.h>

namespace velto {
namespace {

using Positions = std::vector<size_t>;

struct Case {
  const char* query;
  const char* candidate;
  int64_t score;
  Positions positions;
};

TEST(Fuzzy, ScoresAndPositions) {
  const Case cases[] = {
      {"ft", "src/file_tree.rs", 66, {4, 9}},  // file-name search, word starts, one gap
      {"ft", "ft/readme", 27, {0, 1}},         // falls back to the whole path
      {"FT", "src/file_tree.rs", 66, {4, 9}},
      {"f t", "src/file_tree.rs", 66, {4, 9}},
      {"aa", "a_a_aa", 40 + 16 + 16 - 1 + 0, {0, 2}},  // greedy, not the adjacent pair
      {"x", "\xC3\xA9t\xC3\xA9/x", 40 + 16, {4}},      // positions count characters
      {"\xC3\xA9", "\xC3\x89t\xC3\xA9", 40 + 16, {0}},  // é finds É
  };
  for (const Case& c : cases) {
    auto m = fuzzy::score(c.query, c.candidate);
    ASSERT_TRUE(m) << c.query << " in " << c.candidate;
    EXPECT_EQ(m->score, c.score) << c.query << " in " << c.candidate;
    EXPECT_EQ(m->positions, c.positions) << c.query << " in " << c.candidate;
  }
}

TEST(Fuzzy, BlankQueriesMatchEverythingEqually) {
  for (const char* q : {"", "   ", "\t\xE3\x80\x80"}) {
    auto m = fuzzy::score(q, "anything/at/all");
    ASSERT_TRUE(m);
    EXPECT_EQ(*m, fuzzy::Match{});
  }
}

TEST(Fuzzy, NoMatchWhenCharactersAreMissingOrOutOfOrder) {
  EXPECT_FALSE(fuzzy::score("abcd", "abc"));
  EXPECT_FALSE(fuzzy::score("ba", "ab"));
  EXPECT_FALSE(fuzzy::score("z", "src/file.rs"));
}

TEST(Fuzzy, CamelHumpsUseTheCandidatesOwnCase) {
  // The T of FileTree starts a hump; in FILETREE only the first letter counts.
  auto camel = fuzzy::score("ft", "FileTree");
  auto upper = fuzzy::score("ft", "FILETREE");
  ASSERT_TRUE(camel && upper);
  EXPECT_EQ(camel->score - upper->score, 16);
}

TEST(Fuzzy, QueryAndCandidateFoldTheSameWay) {
  // U+0130 (capital I with dot) folds to one character on both sides, so a
  // query typed with it finds it.
  auto m = fuzzy::score("\xC4\xB0", "\xC4\xB0stanbul");
  ASSERT_TRUE(m);
  EXPECT_EQ(m->positions, Positions{0});
  EXPECT_EQ(fuzzy::fold(U'\u00C9'), U'\u00E9');
  EXPECT_EQ(fuzzy::fold(U'\u00B5'), U'\u00B5');  // below U+00C0: kept
}

TEST(Fuzzy, MatchedIsGreedyFromTheStart) {
  std::u32string q = U"ab", c = U"xaxbab";
  EXPECT_EQ(fuzzy::matched(q, c, 0), (Positions{1, 3}));
  EXPECT_EQ(fuzzy::matched(q, c, 2), (Positions{4, 5}));
  EXPECT_FALSE(fuzzy::matched(q, c, 5));
}

}  // namespace
}  // namespace velto
