// Fuzzy matching of a short typed query against a candidate (a path, a
// command name, a completion label) as a subsequence: whether it matches,
// where, and how well. Pure computation; every fuzzy filter uses `score`.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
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

// Greedy leftmost positions of the (folded) query characters in the
// candidate, searching from `start`.
std::optional<std::vector<size_t>> matched(std::span<const char32_t> query, std::span<const char32_t> candidate,
                                           size_t start);

}  // namespace velto::fuzzy
