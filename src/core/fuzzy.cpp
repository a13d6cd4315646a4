#include "core/fuzzy.h"

#include <unicode/uchar.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>

#include "core/rope.h"

namespace velto::fuzzy {
namespace {

bool is_separator(char32_t c) { return c == ' ' || c == '-' || c == '.' || c == '/' || c == '_'; }

bool is_lower(char32_t c) {
  if (c < 0x80) return c >= 'a' && c <= 'z';
  return u_isULowercase(static_cast<UChar32>(c));
}

bool is_upper(char32_t c) {
  if (c < 0x80) return c >= 'A' && c <= 'Z';
  return u_isUUppercase(static_cast<UChar32>(c));
}

// A candidate of ASCII text, read in place.
struct Ascii {
  std::string_view text;
  size_t size() const { return text.size(); }
  char32_t operator[](size_t i) const { return static_cast<unsigned char>(text[i]); }
  // The first place from `from` whose character folds to `q` (a folded
  // character): q itself, or its capital; the end when none does.
  size_t find(char32_t q, size_t from) const {
    if (q >= 0x80) return text.size();
    const char lower = static_cast<char>(q);
    const char upper = lower >= 'a' && lower <= 'z' ? static_cast<char>(lower - 32) : lower;
    const char* t = text.data();
    const size_t n = text.size();
    while (from < n && t[from] != lower && t[from] != upper) ++from;
    return from;
  }
};

// The first place from `from` whose character folds to `q`, or the end.
size_t find(const Ascii& c, char32_t q, size_t from) { return c.find(q, from); }
size_t find(std::span<const char32_t> c, char32_t q, size_t from) {
  while (from < c.size() && fold(c[from]) != q) ++from;
  return from;
}

// Where the file name starts (after the last '/').
size_t name_start_of(const Ascii& c) {
  size_t slash = c.text.rfind('/');
  return slash == std::string_view::npos ? 0 : slash + 1;
}
size_t name_start_of(std::span<const char32_t> c) {
  for (size_t i = c.size(); i > 0; --i)
    if (c[i - 1] == '/') return i;
  return 0;
}

// Any other candidate, decoded once into characters.
std::vector<char32_t> decoded(std::string_view text) {
  std::vector<char32_t> chars;
  chars.reserve(text.size());
  for (size_t at = 0; at < text.size();) {
    size_t len = utf8::sequence_length(static_cast<unsigned char>(text[at]));
    chars.push_back(at + len <= text.size() ? utf8::decode(text, at) : U'\uFFFD');
    at += std::max<size_t>(len, 1);
  }
  return chars;
}

// Greedy leftmost positions of the query's characters from `start`, into
// `out` (one per query character).
template <typename Seq>
bool match_into(std::span<const char32_t> query, const Seq& candidate, size_t start, size_t* out) {
  size_t at = start;
  for (size_t i = 0; i < query.size(); ++i) {
    at = find(candidate, query[i], at);
    if (at == candidate.size()) return false;
    out[i] = at++;
  }
  return true;
}

template <typename Seq>
int64_t score_positions(const Seq& c, std::span<const size_t> positions, size_t name_start, bool in_name) {
  int64_t score = in_name ? 40 : 0;
  for (size_t p : positions) {
    bool word_start = p == 0 || is_separator(c[p - 1]) || (is_lower(c[p - 1]) && is_upper(c[p]));
    if (word_start) score += 16;
  }
  size_t first = positions.front();
  score -= static_cast<int64_t>(std::min<size_t>(first > name_start ? first - name_start : 0, 10));
  for (size_t i = 1; i < positions.size(); ++i) {
    size_t gap = positions[i] - positions[i - 1] - 1;
    score += gap == 0 ? 12 : -static_cast<int64_t>(std::min<size_t>(gap, 10));
  }
  return score - static_cast<int64_t>(c.size() / 8);
}

// The score of a non-empty needle against the candidate, its positions
// left in `positions` (one per needle character): matched in the file name
// (after the last '/') when it can be, else in the whole candidate.
template <typename Seq>
std::optional<int64_t> score_into(std::span<const char32_t> needle, const Seq& chars, std::span<size_t> positions) {
  if (needle.size() > chars.size()) return std::nullopt;
  size_t name_start = name_start_of(chars);
  bool in_name = match_into(needle, chars, name_start, positions.data());
  if (!in_name && (name_start == 0 || !match_into(needle, chars, 0, positions.data()))) return std::nullopt;
  return score_positions(chars, positions, name_start, in_name);
}

// Scores the candidate as ASCII or decoded, with positions on the stack for
// a short needle.
template <typename Done>
auto with_candidate(std::span<const char32_t> needle, std::string_view candidate, Done&& done) {
  std::array<size_t, 32> small;
  std::vector<size_t> large;
  std::span<size_t> positions(small.data(), needle.size());
  if (needle.size() > small.size()) {
    large.resize(needle.size());
    positions = large;
  }
  if (is_ascii(candidate)) return done(score_into(needle, Ascii{candidate}, positions), positions);
  std::vector<char32_t> chars = decoded(candidate);
  return done(score_into(needle, std::span<const char32_t>(chars), positions), positions);
}

}  // namespace

bool is_ascii(std::string_view text) {
  const char* p = text.data();
  const size_t n = text.size();
  uint64_t high = 0;
  if (n < 8) {
    for (size_t i = 0; i < n; ++i) high |= static_cast<unsigned char>(p[i]);
    return high < 0x80;
  }
  uint64_t word;
  for (size_t i = 0; i + 8 <= n; i += 8) {
    std::memcpy(&word, p + i, 8);
    high |= word;
  }
  std::memcpy(&word, p + n - 8, 8);  // the last eight, overlapping what was read
  return ((high | word) & 0x8080808080808080ull) == 0;
}

char32_t fold(char32_t c) {
  if (c >= 'A' && c <= 'Z') return c + 32;
  if (c < 0xC0) return c;
  return static_cast<char32_t>(u_tolower(static_cast<UChar32>(c)));
}

std::optional<std::vector<size_t>> matched(std::span<const char32_t> query, std::span<const char32_t> candidate,
                                           size_t start) {
  std::vector<size_t> positions(query.size());
  if (!match_into(query, candidate, start, positions.data())) return std::nullopt;
  return positions;
}

Query::Query(std::string_view query) {
  needle_.reserve(query.size());
  for (size_t at = 0; at < query.size();) {
    size_t len = utf8::sequence_length(static_cast<unsigned char>(query[at]));
    char32_t c = at + len <= query.size() ? utf8::decode(query, at) : U'\uFFFD';
    at += len;
    if (!u_isUWhiteSpace(static_cast<UChar32>(c))) needle_.push_back(fold(c));
  }
}

std::optional<Match> Query::match(std::string_view candidate) const {
  if (needle_.empty()) return Match{};
  return with_candidate(needle_, candidate, [](std::optional<int64_t> score, std::span<const size_t> positions) {
    if (!score) return std::optional<Match>();
    return std::optional<Match>(Match{*score, std::vector<size_t>(positions.begin(), positions.end())});
  });
}

std::optional<int64_t> Query::rank_ascii(std::string_view candidate) const {
  if (needle_.empty()) return 0;
  constexpr size_t kShort = 16;
  if (needle_.size() <= kShort) {  // the common case, without the general set-up
    size_t positions[kShort];
    return score_into(needle_, Ascii{candidate}, std::span<size_t>(positions, needle_.size()));
  }
  return with_candidate(needle_, candidate, [](std::optional<int64_t> score, std::span<const size_t>) { return score; });
}

std::optional<int64_t> Query::rank(std::string_view candidate) const {
  if (is_ascii(candidate)) return rank_ascii(candidate);
  if (needle_.empty()) return 0;
  return with_candidate(needle_, candidate, [](std::optional<int64_t> score, std::span<const size_t>) { return score; });
}

std::optional<Match> score(std::string_view query, std::string_view candidate) { return Query(query).match(candidate); }

}  // namespace velto::fuzzy
