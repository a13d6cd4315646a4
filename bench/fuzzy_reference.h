// A plain reference for ranking paths against a typed query, written apart
// from core/fuzzy for the ranking benchmarks: it checks our results and is
// the figure's other side. It does the same job (every candidate scored,
// the best rows kept) the obvious way, for ASCII queries and candidates
// (the generated inputs are ASCII; like our scorer it checks that each
// candidate is, and gives up on one that is not): the query folded and
// stripped of white space, then for each candidate the greedy leftmost
// match of the query in its file name, else in the whole path, scored by
// the same rules.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "floors.h"

namespace bench::reference {

inline char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; }

// The query as the ranking reads it.
inline std::string folded(std::string_view query) {
  std::string out;
  for (char c : query)
    if (c != ' ' && (c < '\t' || c > '\r')) out += lower(c);
  return out;
}

// The score of `path` for a folded query; nothing when it does
// not match.
inline std::optional<int64_t> score(std::string_view query, std::string_view path) {
  if (!std::all_of(path.begin(), path.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; })) std::abort();
  if (query.empty()) return 0;
  size_t name = path.rfind('/') == std::string_view::npos ? 0 : path.rfind('/') + 1;
  size_t at[64];
  if (query.size() > std::size(at)) return std::nullopt;
  auto greedy = [&](size_t from) {
    for (size_t i = 0; i < query.size(); ++i, ++from) {
      while (from < path.size() && lower(path[from]) != query[i]) ++from;
      if (from == path.size()) return false;
      at[i] = from;
    }
    return true;
  };
  bool in_name = greedy(name);
  if (!in_name && (name == 0 || !greedy(0))) return std::nullopt;
  auto separator = [](char c) { return c == ' ' || c == '-' || c == '.' || c == '/' || c == '_'; };
  auto is_lower = [](char c) { return c >= 'a' && c <= 'z'; };
  auto is_upper = [](char c) { return c >= 'A' && c <= 'Z'; };
  int64_t score = in_name ? 40 : 0;
  for (size_t i = 0; i < query.size(); ++i) {
    size_t p = at[i];
    if (p == 0 || separator(path[p - 1]) || (is_lower(path[p - 1]) && is_upper(path[p]))) score += 16;
    if (i > 0) {
      size_t gap = p - at[i - 1] - 1;
      score += gap == 0 ? 12 : -static_cast<int64_t>(std::min<size_t>(gap, 10));
    }
  }
  score -= static_cast<int64_t>(std::min<size_t>(at[0] > name ? at[0] - name : 0, 10));
  return score - static_cast<int64_t>(path.size() / 8);
}

struct Row {
  int64_t score = 0;
  size_t index = 0;
};

// The best `keep` of `count` candidates (path_of(i) gives the i-th,
// score_of(path) its score or nothing, bonus(i) the points it gets over its
// score), best first and ties in candidate order; the stretches of the list
// are scored on `threads` threads, each keeping its own best before they are
// merged. `matched` is the number of candidates that match.
template <typename PathOf, typename ScoreOf, typename Bonus>
std::vector<Row> best_by(size_t count, PathOf&& path_of, ScoreOf&& score_of, Bonus&& bonus, size_t keep,
                         size_t threads, size_t* matched = nullptr) {
  auto ahead = [](const Row& a, const Row& b) { return a.score != b.score ? a.score > b.score : a.index < b.index; };
  std::vector<std::vector<Row>> kept(threads);
  std::vector<size_t> matches(threads, 0);
  on_threads(threads, [&](size_t k) {
    std::vector<Row>& rows = kept[k];
    for (size_t i = count * k / threads; i < count * (k + 1) / threads; ++i) {
      std::optional<int64_t> s = score_of(path_of(i));
      if (!s) continue;
      ++matches[k];
      rows.push_back({*s + bonus(i), i});
      if (rows.size() >= 4 * keep) {
        std::nth_element(rows.begin(), rows.begin() + static_cast<std::ptrdiff_t>(keep), rows.end(), ahead);
        rows.resize(keep);
      }
    }
  });
  std::vector<Row> all;
  for (std::vector<Row>& rows : kept) all.insert(all.end(), rows.begin(), rows.end());
  size_t n = std::min(keep, all.size());
  std::partial_sort(all.begin(), all.begin() + static_cast<std::ptrdiff_t>(n), all.end(), ahead);
  all.resize(n);
  if (matched) {
    *matched = 0;
    for (size_t m : matches) *matched += m;
  }
  return all;
}

// The same with the reference's own scoring of `query`.
template <typename PathOf, typename Bonus>
std::vector<Row> best(std::string_view query, size_t count, PathOf&& path_of, Bonus&& bonus, size_t keep,
                      size_t threads, size_t* matched = nullptr) {
  std::string q = folded(query);
  return best_by(count, path_of, [&](std::string_view path) { return score(q, path); }, bonus, keep, threads, matched);
}

}  // namespace bench::reference
