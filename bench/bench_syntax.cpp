// Highlighting a generated 10,000-line Rust file: the initial parse, the
// highlight runs of one 60-line screen, and the reparse after one keystroke.
#include "core/syntax.h"
#include "figures.h"

#include <fmt/format.h>

#include <iostream>
#include <map>
#include <string>

namespace {

// Ordinary-looking Rust: items, generics, strings with escapes, comments,
// macros and matches, each block with its own names.
std::string generated_rust(std::size_t lines) {
  std::string text;
  std::size_t line_count = 0;
  for (std::size_t i = 0; line_count < lines; ++i) {
    std::string block = fmt::format(
        "/// Keeps the state of item {0}.\n"
        "#[derive(Debug, Clone)]\n"
        "pub struct Item{0} {{\n"
        "    name: String,\n"
        "    values: Vec<u64>,\n"
        "    limit: Option<usize>,\n"
        "}}\n"
        "\n"
        "impl Item{0} {{\n"
        "    pub fn new(name: &str) -> Self {{\n"
        "        // Start empty; values arrive later.\n"
        "        Self {{ name: name.to_string(), values: Vec::new(), limit: Some({0}) }}\n"
        "    }}\n"
        "\n"
        "    pub fn total(&self) -> u64 {{\n"
        "        let mut sum = 0u64;\n"
        "        for (index, value) in self.values.iter().enumerate() {{\n"
        "            if index % 2 == 0 && *value > {0} {{\n"
        "                sum += value * 3;\n"
        "            }} else {{\n"
        "                sum = sum.saturating_sub(1);\n"
        "            }}\n"
        "        }}\n"
        "        match self.limit {{\n"
        "            Some(limit) if limit > 10 => println!(\"{{}}: {{}}\\n\", self.name, sum),\n"
        "            _ => eprintln!(\"no limit for {{:?}}\", self.name),\n"
        "        }}\n"
        "        sum\n"
        "    }}\n"
        "}}\n"
        "\n",
        i);
    text += block;
    line_count += static_cast<std::size_t>(std::count(block.begin(), block.end(), '\n'));
  }
  return text;
}

const velto::Language& rust() { return *velto::language::for_path("bench.rs"); }

const std::string& source() {
  static const std::string text = generated_rust(10000);
  return text;
}

void BM_InitialParse(benchmark::State& state) {
  velto::Rope rope(source());
  rust().highlighter();  // the query is compiled once per program, not per parse
  for (auto _ : state) {
    std::optional<velto::Syntax> syntax = velto::Syntax::create(rust(), rope);
    benchmark::DoNotOptimize(syntax);
  }
}
BENCHMARK(BM_InitialParse)->Unit(benchmark::kMillisecond);

void BM_ScreenHighlights(benchmark::State& state) {
  velto::Rope rope(source());
  std::optional<velto::Syntax> syntax = velto::Syntax::create(rust(), rope);
  std::size_t start = rope.line_to_byte(5000);
  std::size_t end = rope.line_to_byte(5060);
  std::size_t runs = 0;
  for (auto _ : state) {
    std::vector<velto::HighlightRun> highlights = syntax->highlights(rope, start, end);
    runs = highlights.size();
    benchmark::DoNotOptimize(highlights);
  }
  state.counters["runs"] = static_cast<double>(runs);
}
BENCHMARK(BM_ScreenHighlights)->Unit(benchmark::kMicrosecond);

// One typed character in the middle of the file, then the reparse; every
// other iteration deletes it again so the text stays the same size.
void BM_KeystrokeReparse(benchmark::State& state) {
  velto::Rope rope(source());
  std::optional<velto::Syntax> syntax = velto::Syntax::create(rust(), rope);
  std::size_t at = rope.line_to_char(5003) + 8;  // inside "name: String,"
  bool inserted = false;
  for (auto _ : state) {
    if (!inserted) {
      syntax->edit(rope, at, at, "x");
      rope.insert(at, "x");
    } else {
      syntax->edit(rope, at, at + 1, "");
      rope.remove(at, at + 1);
    }
    syntax->reparse(rope);
    inserted = !inserted;
  }
}
BENCHMARK(BM_KeystrokeReparse)->Unit(benchmark::kMicrosecond);

// Keeps each benchmark's mean real time per iteration, in milliseconds.
class FigureReporter : public benchmark::ConsoleReporter {
 public:
  // Without colour: a colour reset would otherwise open the first figure line.
  FigureReporter() : ConsoleReporter(OO_Tabular) {}

  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
      if (run.run_type != Run::RT_Iteration || run.iterations == 0) continue;
      double seconds = run.real_accumulated_time / static_cast<double>(run.iterations);
      milliseconds[run.run_name.function_name] = seconds * 1e3;
    }
  }
  std::map<std::string, double> milliseconds;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  FigureReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  std::cout << std::flush;
  auto figure_of = [&](const char* benchmark, const char* name, double goal) {
    auto found = reporter.milliseconds.find(benchmark);
    if (found != reporter.milliseconds.end()) bench::figure(name, found->second, "ms", goal);
  };
  // The whole file is parsed once, when it opens: it should stay below the
  // tenth of a second within which opening still feels immediate.
  figure_of("BM_InitialParse", "syntax_initial_parse_10k_lines", 100.0);
  figure_of("BM_ScreenHighlights", "syntax_highlights_60_lines", 1.0);
  figure_of("BM_KeystrokeReparse", "syntax_reparse_after_keystroke", 1.0);
  return 0;
}
