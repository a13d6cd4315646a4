// Ranking 100,000 project paths with fuzzy::score for a 4-character query,
// against `fzf --filter` over the same paths in the same run.
#include "core/fuzzy.h"
#include "figures.h"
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

struct Ranked {
  int64_t score;
  size_t index;
};

std::vector<Ranked> rank(const std::vector<std::string>& paths, std::string_view query) {
  std::vector<Ranked> ranked;
  for (size_t i = 0; i < paths.size(); ++i)
    if (auto m = velto::fuzzy::score(query, paths[i])) ranked.push_back({m->score, i});
  std::stable_sort(ranked.begin(), ranked.end(), [](const Ranked& a, const Ranked& b) { return a.score > b.score; });
  return ranked;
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
  std::string list = (scratch.path() / "paths.txt").string();
  {
    std::ofstream out(list);
    for (auto& p : paths) out << p << '\n';
  }
  const std::string query = "edrs";
  size_t matched = 0;
  double ours = bench::time_best([&] { matched = rank(paths, query).size(); }, 10);
  std::printf("fuzzy: %zu of %zu paths match \"%s\"\n", matched, paths.size(), query.c_str());
  double fzf = bench::time_peer("fzf", {"sh", "-c", "fzf --filter " + query + " < " + list});
  bench::figure("fuzzy_rank_100k_ms", ours * 1e3, "ms", 30);
  bench::ratio_figure("fuzzy_rank_100k", ours, "fzf", fzf, 1.0);
}
