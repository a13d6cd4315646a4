// One keystroke in an open completion list of 5,000 entries: the list is
// filtered by the typed word and sorted (fuzzy score, then sort text), as
// the editor does after every edit while the list is open.
#include "app/editor/completion.h"
#include "figures.h"

#include <fmt/format.h>

#include <random>
#include <string>
#include <vector>

namespace {

std::vector<velto::CompletionItem> generated_items(size_t count) {
  const char* parts[] = {"get", "set", "value", "buffer", "render", "layout", "text", "line", "count", "index",
                         "to", "from", "string", "map", "node", "child", "parent", "event", "handle", "item"};
  std::mt19937 rng(7);
  std::vector<velto::CompletionItem> items;
  items.reserve(count);
  for (size_t i = 0; i < count; ++i) {
    std::string label = parts[rng() % std::size(parts)];
    int more = 1 + static_cast<int>(rng() % 3);
    for (int k = 0; k < more; ++k) {
      std::string part = parts[rng() % std::size(parts)];
      part[0] = static_cast<char>(part[0] - 'a' + 'A');
      label += part;
    }
    label += std::to_string(i % 97);
    velto::CompletionItem item;
    item.label = label;
    item.filter_text = label;
    item.sort_text = fmt::format("{:04}", rng() % 10000);
    item.insert_text = label;
    item.kind = 2 + rng() % 20;
    items.push_back(std::move(item));
  }
  return items;
}

const std::vector<velto::CompletionItem>& items() {
  static const std::vector<velto::CompletionItem> all = generated_items(5000);
  return all;
}

void BM_RankKeystroke(benchmark::State& state) {
  const std::string words[] = {"g", "ge", "gtv", "rend", ""};
  for (auto _ : state)
    benchmark::DoNotOptimize(velto::completion::rank(items(), words[state.range(0)]));
}
BENCHMARK(BM_RankKeystroke)->DenseRange(0, 4);

}  // namespace

int main(int argc, char** argv) {
  bench::run_registered(argc, argv);
  // The list opened after a "." (no word yet), then the word grows one char
  // at a time; the slowest keystroke counts.
  double worst = 0;
  size_t shown = 0;
  for (std::string word : {"", "g", "ge", "get", "getV", "getVa"}) {
    double t = bench::time_best([&] { shown = velto::completion::rank(items(), word).size(); }, 20);
    std::printf("completion: \"%s\" keeps %zu of %zu entries in %.3f ms\n", word.c_str(), shown, items().size(), t * 1e3);
    worst = std::max(worst, t);
  }
  bench::figure("completion_filter_5k_ms", worst * 1e3, "ms", 2);
}
