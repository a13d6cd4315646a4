// search::find_all over a 100 MB document already in memory: a rare literal
// and a regular expression, against `rg -c` over the same file (read from
// the page cache), the two taking turns in the same run. And the
// worst patterns known, against the search budget: one that costs a little
// at every position of a long run, and one that exhausts the per-attempt
// backtracking limit on every line of source text.
#include "core/rope.h"
#include "core/search.h"
#include "figures.h"
#include "peers.h"

#include <fmt/format.h>

#include <fstream>
#include <random>
#include <string>

namespace {

// Source-like lines with a rare marker every ~2 MB.
std::string generated_text(size_t bytes) {
  const char* words[] = {"let", "value", "compute", "return", "self", "buffer", "offset", "render", "layout",
                         "theme", "größe", "données", "中文", "if", "else", "match", "struct", "impl"};
  std::mt19937 rng(7);
  std::string text;
  text.reserve(bytes + 256);
  for (size_t line = 0; text.size() < bytes; ++line) {
    text += "    ";
    int n = 4 + static_cast<int>(rng() % 8);
    for (int i = 0; i < n; ++i) {
      text += words[rng() % std::size(words)];
      text += i % 3 == 2 ? fmt::format("({}); ", rng() % 1000) : " ";
    }
    if (line % 40'000 == 39'999) text += fmt::format("quixotic_{}_marker", line);
    text += '\n';
  }
  return text;
}

velto::Regex compiled(const std::string& text, bool regex) {
  return **velto::Query{text, true, false, regex}.compile();
}

void BM_FindAllSmall(benchmark::State& state) {
  velto::Rope rope(generated_text(1'000'000));
  auto re = compiled("render", false);
  for (auto _ : state) benchmark::DoNotOptimize(velto::search::find_all(rope, re).ranges);
}
BENCHMARK(BM_FindAllSmall);

}  // namespace

// Milliseconds the worst patterns hold the caller, against their budget
// (plus 10% for the clock's coarse steps and the last attempt).
void worst_pattern_figures() {
  struct Case {
    const char* name;
    const char* pattern;
    std::string text;
  };
  const Case cases[] = {
      {"search_worst_pattern", "\\w{0,100}\\w{0,100}[^a]", std::string(200'000, 'a')},
      {"search_limit_pattern", "(\\w+\\s?)+;$", generated_text(1'000'000)},
  };
  for (const Case& c : cases) {
    velto::Rope rope(c.text);
    auto re = compiled(c.pattern, true);
    velto::search::Found found;
    double seconds = bench::time_best([&] { found = velto::search::find_all(rope, re); }, 3);
    double budget = static_cast<double>(velto::search::budget_for(rope.len_bytes()).count());
    std::printf("%s: %s over %zu bytes: %zu matches, partial=%d\n", c.name, c.pattern, c.text.size(),
                found.ranges.size(), found.partial);
    bench::figure(c.name + std::string("_ms"), seconds * 1e3, "ms", budget * 1.1);
  }
}

int main(int argc, char** argv) {
  bench::run_registered(argc, argv);
  worst_pattern_figures();
  bench::ScratchDir scratch;
  std::string text = generated_text(100'000'000);
  std::string file = (scratch.path() / "big.txt").string();
  std::ofstream(file, std::ios::binary) << text;
  velto::Rope rope(text);
  text.clear();
  text.shrink_to_fit();

  struct Case {
    const char* name;
    std::string pattern;
    bool regex;
  };
  const Case cases[] = {
      {"search_literal_100mb", "quixotic_", false},
      {"search_regex_100mb", "quixotic_\\d+_[a-z]+", true},
  };
  for (const Case& c : cases) {
    auto re = compiled(c.pattern, c.regex);
    size_t found = 0;
    std::vector<std::string> argv = {"rg", "-c"};
    if (!c.regex) argv.push_back("-F");
    argv.push_back(c.pattern);
    argv.push_back(file);
    bench::Paired seconds = bench::interleaved(
        9, [&] { return bench::time_best([&] { found = velto::search::find_all(rope, re).ranges.size(); }, 1); },
        [&] { return bench::time_peer("rg", argv, 1); });
    std::printf("%s: %zu matches\n", c.name, found);
    bench::floor_figure(c.name, seconds, "rg", 1e3, "ms", 1.0);
  }
}
