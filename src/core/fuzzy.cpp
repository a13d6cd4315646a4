#include "core/fuzzy.h"

#include <unicode/uchar.h>

#include <algorithm>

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

// A candidate seen as characters: ASCII text is read in place, anything else
// is decoded once.
struct Chars {
  std::string_view ascii;
  std::vector<char32_t> decoded;
  bool is_ascii = true;

  size_t size() const { return is_ascii ? ascii.size() : decoded.size(); }
  char32_t operator[](size_t i) const { return is_ascii ? static_cast<unsigned char>(ascii[i]) : decoded[i]; }
};

Chars chars_of(std::string_view text) {
  Chars chars;
  chars.ascii = text;
  bool ascii = std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
  if (!ascii) {
    chars.is_ascii = false;
    chars.decoded.reserve(text.size());
    for (size_t at = 0; at < text.size();) {
      size_t len = utf8::sequence_length(static_cast<unsigned char>(text[at]));
      chars.decoded.push_back(at + len <= text.size() ? utf8::decode(text, at) : U'\uFFFD');
      at += std::max<size_t>(len, 1);
    }
  }
  return chars;
}

template <typename Seq>
bool match_into(std::span<const char32_t> query, const Seq& candidate, size_t start, std::vector<size_t>& out) {
  out.clear();
  size_t at = start;
  size_t n = candidate.size();
  for (char32_t q : query) {
    while (at < n && fold(candidate[at]) != q) ++at;
    if (at == n) return false;
    out.push_back(at++);
  }
  return true;
}

int64_t score_positions(const Chars& c, const std::vector<size_t>& positions, size_t name_start, bool in_name) {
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

}  // namespace

char32_t fold(char32_t c) {
  if (c >= 'A' && c <= 'Z') return c + 32;
  if (c < 0xC0) return c;
  return static_cast<char32_t>(u_tolower(static_cast<UChar32>(c)));
}

std::optional<std::vector<size_t>> matched(std::span<const char32_t> query, std::span<const char32_t> candidate,
                                           size_t start) {
  std::vector<size_t> positions;
  if (!match_into(query, candidate, start, positions)) return std::nullopt;
  return positions;
}

std::optional<Match> score(std::string_view query, std::string_view candidate) {
  std::vector<char32_t> needle;
  needle.reserve(query.size());
  for (size_t at = 0; at < query.size();) {
    size_t len = utf8::sequence_length(static_cast<unsigned char>(query[at]));
    char32_t c = at + len <= query.size() ? utf8::decode(query, at) : U'\uFFFD';
    at += len;
    if (!u_isUWhiteSpace(static_cast<UChar32>(c))) needle.push_back(fold(c));
  }
  if (needle.empty()) return Match{};

  Chars chars = chars_of(candidate);
  if (needle.size() > chars.size()) return std::nullopt;
  size_t name_start = 0;
  for (size_t i = chars.size(); i > 0; --i) {
    if (chars[i - 1] == '/') {
      name_start = i;
      break;
    }
  }
  Match match;
  match.positions.reserve(needle.size());
  bool in_name = match_into(needle, chars, name_start, match.positions);
  if (!in_name && (name_start == 0 || !match_into(needle, chars, 0, match.positions))) return std::nullopt;
  match.score = score_positions(chars, match.positions, name_start, in_name);
  return match;
}

}  // namespace velto::fuzzy
