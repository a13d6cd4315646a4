// Fuzzy matching of a short typed query against a candidate (a path, a
// command name, a completion label) as a subsequence: whether it matches,
// where, and how well. Pure computation; every fuzzy filter uses `score`.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <cstddef>
#include <vector>

namespace velto::fuzzy {

struct Match {
  int64_t score = 0;               // higher is better
  std::vector<size_t> positions;   // ascending char indices, one per query char
  bool operator==(const Match&) const = default;
};

// The one lower-case mapping used for both query and candidate characters:
// ASCII letters folded, other characters below U+00C0 kept, and above that
// the character's simple Unicode lower-case mapping.
char32_t fold(char32_t c);

// The query without white space, folded, against the candidate. An empty
// or all-blank query matches everything with score 0 and no positions.
std::optional<Match> score(std::string_view query, std::string_view candidate);

// Whether every byte of the text is ASCII (eight at a time).
bool is_ascii(std::string_view text);

// A query read once for many candidates. `match` is `score` with this
// query; `rank` gives the same score without the positions, and takes no
// memory for an ASCII candidate: a ranking of many candidates asks the
// positions of the rows it shows only.
class Query {
 public:
  explicit Query(std::string_view query);
  std::optional<Match> match(std::string_view candidate) const;
  std::optional<int64_t> rank(std::string_view candidate) const;
  // `rank` of a candidate the caller has found ASCII (`is_ascii`).
  std::optional<int64_t> rank_ascii(std::string_view candidate) const;

 private:
  std::vector<char32_t> needle_;
};

// Greedy leftmost positions of the (folded) query characters in the
// candidate, searching from `start`.
std::optional<std::vector<size_t>> matched(std::span<const char32_t> query, std::span<const char32_t> candidate,
                                           size_t start);

}  // namespace velto::fuzzy
