// Ranking 100,000 project paths with fuzzy::Query for a 4-character query
// (every path scored, the best 300 kept with their matched positions, as
// quick open keeps its rows),
// against a plain reference ranking doing the same job in the same run,
// which must rank the same rows first. `fzf --filter` over the same paths
// (its start-up on an empty list subtracted) sorts every match, a different
// job: its figure is printed for information.
#include "core/fuzzy.h"
#include "figures.h"
#include "fuzzy_reference.h"
#include "peers.h"

#include <algorithm>
#include <fmt/format.h>

#include <fstream>
#include <random>
#include <string>
#include <vector>

namespace {

std::vector<std::string> generated_paths(size_t count) {
  const char* words[] = {"src", "core", "ui", "editor", "buffer", "render", "test", "lib", "util", "config",
                         "widget", "layout", "theme", "file_tree", "language", "server", "client", "parser"};
  const char* exts[] = {".rs", ".cpp", ".h", ".ts", ".json", ".toml", ".md"};
  std::mt19937 rng(42);
  std::vector<std::string> paths;
  paths.reserve(count);
  for (size_t i = 0; i < count; ++i) {
    std::string p;
    int depth = 1 + static_cast<int>(rng() % 5);
    for (int d = 0; d < depth; ++d) p += std::string(words[rng() % std::size(words)]) + "/";
    p += words[rng() % std::size(words)];
    p += fmt::format("_{}{}", i, exts[rng() % std::size(exts)]);
    paths.push_back(std::move(p));
  }
  return paths;
}

constexpr size_t kKeep = 300;

// Every path scored with fuzzy::Query, the best kKeep kept (best first, ties
// in list order, kept as the reference keeps them) with the positions of
// their matched characters, as quick open ranks: the figure compares the
// scoring.
std::vector<bench::reference::Row> rank(const std::vector<std::string>& paths, std::string_view query,
                                        size_t& matched) {
  velto::fuzzy::Query q(query);
  std::vector<bench::reference::Row> rows = bench::reference::best_by(
      paths.size(), [&](size_t i) -> std::string_view { return paths[i]; },
      [&](std::string_view path) { return q.rank(path); }, [](size_t) { return 0; }, kKeep, 1, &matched);
  for (const auto& row : rows) {
    auto m = q.match(paths[row.index]);
    if (!m || m->score != row.score) rows.clear();  // fails the comparison with the reference
  }
  return rows;
}

bool same_rows(const std::vector<bench::reference::Row>& a, const std::vector<bench::reference::Row>& b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(),
                    [](const auto& x, const auto& y) { return x.score == y.score && x.index == y.index; });
}

void BM_ScoreOne(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(velto::fuzzy::score("edrs", "src/editor/buffer/render_42.rs"));
}
BENCHMARK(BM_ScoreOne);

}  // namespace

int main(int argc, char** argv) {
  bench::run_registered(argc, argv);
  bench::ScratchDir scratch;
  auto paths = generated_paths(100'000);
  std::string list = (scratch.path() / "paths.txt").string(), empty = (scratch.path() / "empty.txt").string();
  {
    std::ofstream out(list);
    for (auto& p : paths) out << p << '\n';
  }
  std::ofstream(empty).flush();
  const std::string query = "edrs";
  std::vector<bench::reference::Row> ours, reference;
  size_t matched = 0, reference_matched = 0;
  bench::PeerTimes fzf;
  std::vector<double> best = bench::best_of_rounds(
      10, {[&] { return bench::time_best([&] { ours = rank(paths, query, matched); }, 1); },
           [&] {
             return bench::time_best([&] {
               reference = bench::reference::best(
                   query, paths.size(), [&](size_t i) -> std::string_view { return paths[i]; },
                   [](size_t) { return 0; }, kKeep, 1, &reference_matched);
             }, 1);
           },
           [&] {
             return fzf.keep_full(bench::run_peer({"fzf", "--filter", query}, list), 0, [&](const std::string& out) {
               size_t lines = bench::lines_of(out).size();
               return lines == matched ? std::string()
                                       : "it listed " + std::to_string(lines) + " paths where " + std::to_string(matched) + " match";
             });
           },
           [&] { return fzf.keep_empty(bench::run_peer({"fzf", "--filter", query}, empty), 1); }});
  std::printf("fuzzy: %zu of %zu paths match \"%s\"; the best %zu kept\n", matched, paths.size(), query.c_str(),
              ours.size());
  bench::figure("fuzzy_rank_100k_ms", best[0] * 1e3, "ms", 30);
  if (same_rows(ours, reference) && matched == reference_matched && !ours.empty()) {
    bench::floor_figure("fuzzy_rank_100k", {best[0], best[1]}, "reference", 1e3, "ms", 1.0);
  } else {
    std::printf("fuzzy: the reference ranks other rows first (or matches %zu paths)\n", reference_matched);
    bench::failed_figure("fuzzy_rank_100k_vs_reference", "x", 1.0);
  }
  bench::peer_figure("fuzzy_rank_100k", best[0], "fzf", fzf, 1.0, false);
}
