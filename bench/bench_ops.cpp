// The editing commands at scale: one keystroke typed at 1,000 carets of a
// 1 MB document (as a ratio to the same 1,000 inserts into the rope alone,
// timed in turn with it), selecting all 10,000 occurrences of a word in a
// 10 MB document, and moving a selection of 10,000 lines by one line.
//
// The keystroke is also measured in a Rust file, for information: there the
// syntax tree's reparse after 1,000 edits spread over the whole file costs
// far more than the edit itself, and is the parsing library's work.
//
// Each timed command is undone or reverted outside the timed part, and the
// history and the language-server queue are emptied there (the editor
// drains the queue after every edit), so every iteration sees the same
// document.
#include "core/document.h"
#include "core/language.h"
#include "core/ops_lines.h"
#include "core/ops_select.h"
#include "core/ops_typing.h"
#include "figures.h"

#include <chrono>
#include <iostream>
#include <map>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// Ordinary-looking code lines of about 40 bytes.
std::string generated_lines(size_t bytes) {
  std::string text;
  text.reserve(bytes + 64);
  for (size_t i = 0; text.size() < bytes; ++i) {
    text += "    let value_" + std::to_string(i) + " = compute(" + std::to_string(i % 97) + ", size);\n";
  }
  return text;
}

const std::string& megabyte() {
  static const std::string text = generated_lines(1 << 20);
  return text;
}

// One caret at column 4 of every n-th line, `count` carets in all.
velto::Selections carets(const velto::Rope& rope, size_t count) {
  size_t step = rope.len_lines() / count;
  velto::Selections s;
  s.items.clear();
  for (size_t i = 0; i < count; ++i) {
    size_t at = rope.line_to_char(i * step) + 4;
    s.items.push_back(velto::Selection::cursor(at, i));
  }
  s.next_id = count;
  return s;
}

// Mean seconds per iteration of each benchmark's latest run: Google
// Benchmark runs a function several times to settle the iteration count and
// reports the last run.
struct Mean {
  double seconds = 0;
  size_t iterations = 0;
};
std::map<std::string, Mean>& means() {
  static std::map<std::string, Mean> all;
  return all;
}

// Times one iteration's `command` alone, for the report and the figure.
template <class Command>
auto timed(benchmark::State& state, Mean& mean, Command&& command) {
  auto start = Clock::now();
  auto result = command();
  double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  state.SetIterationTime(seconds);
  mean.seconds += seconds;
  ++mean.iterations;
  return result;
}

// The mean of a benchmark's run, restarted.
Mean& start_run(const std::string& benchmark) { return means()[benchmark] = {}; }

void forget_history(velto::Document& doc) {
  doc.undo_stack.clear();
  doc.redo_stack.clear();
  doc.pending_changes.clear();
}

void type_at_carets(benchmark::State& state, const char* benchmark, const velto::Language* language) {
  velto::Document doc(megabyte(), language, 4, false);
  doc.set_selections(carets(doc.rope, 1000));
  Mean& mean = start_run(benchmark);
  for (auto _ : state) {
    bool typed = timed(state, mean, [&] { return velto::ops::type_char(doc, 'x'); });
    if (!typed) state.SkipWithError("nothing typed");
    velto::ops::backspace(doc);
    forget_history(doc);
  }
  state.counters["bytes"] = static_cast<double>(doc.rope.len_bytes());
}

void BM_TypeChar1000Carets(benchmark::State& state) { type_at_carets(state, "BM_TypeChar1000Carets", nullptr); }
BENCHMARK(BM_TypeChar1000Carets)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_TypeChar1000CaretsRust(benchmark::State& state) {
  type_at_carets(state, "BM_TypeChar1000CaretsRust", velto::language::for_path("bench.rs"));
}
BENCHMARK(BM_TypeChar1000CaretsRust)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_MoveLines10k(benchmark::State& state) {
  velto::Document doc(generated_lines(1 << 20), nullptr, 4, false);
  const velto::Rope& rope = doc.rope;
  size_t first = 5000;
  doc.set_selections(velto::Selections::single(velto::Selection::range(rope.line_to_char(first) + 2,
                                                                  rope.line_to_char(first + 10000) - 1, false)));
  bool up = true;
  Mean& mean = start_run("BM_MoveLines10k");
  for (auto _ : state) {
    bool moved = timed(state, mean, [&] { return velto::ops::move_lines(doc, up); });
    if (!moved) state.SkipWithError("nothing moved");
    up = !up;
    forget_history(doc);
  }
}
BENCHMARK(BM_MoveLines10k)->UseManualTime()->Unit(benchmark::kMillisecond);

// A 10 MB text holding "needle" as a whole word exactly `matches` times,
// evenly spread, and as part of longer words elsewhere.
std::string needles(size_t bytes, size_t matches) {
  std::string line = "    let needlework = haystack.find(needles, size);\n";
  std::string text;
  text.reserve(bytes + 256);
  size_t lines = bytes / line.size();
  size_t every = lines / matches;
  for (size_t i = 0; i < lines; ++i) {
    text += i % every == 0 && i / every < matches ? "    let needle = haystack.find(needles, size_of);\n" : line;
  }
  return text;
}

void BM_SelectAllOccurrences10MB(benchmark::State& state) {
  velto::Document doc(needles(10 << 20, 10000), nullptr, 4, false);
  const velto::Selections caret = velto::Selections::single(velto::Selection::cursor(10));  // inside "needle"
  size_t selected = 0;
  Mean& mean = start_run("BM_SelectAllOccurrences10MB");
  for (auto _ : state) {
    doc.set_selections(caret);
    timed(state, mean, [&] { return velto::ops::select_all_occurrences(doc); });
    selected = doc.selections.items.size();
  }
  state.counters["selections"] = static_cast<double>(selected);
  if (selected != 10000) state.SkipWithError("not 10,000 occurrences");
}
BENCHMARK(BM_SelectAllOccurrences10MB)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

// Milliseconds per keystroke typed at 1,000 carets of the 1 MB document,
// the mean of `count` keystrokes, each undone (untimed) before the next.
double keystroke_ms(velto::Document& doc, int count) {
  double seconds = 0;
  for (int i = 0; i < count; ++i) {
    auto start = Clock::now();
    bool typed = velto::ops::type_char(doc, 'x');
    seconds += std::chrono::duration<double>(Clock::now() - start).count();
    if (!typed) return -1;
    velto::ops::backspace(doc);
    forget_history(doc);
  }
  return seconds / count * 1e3;
}

// The floor under that keystroke: the same 1,000 one-character inserts made
// into a rope of the same text alone, last caret first so that each index
// holds, and taken out again untimed.
double rope_inserts_ms(velto::Rope& rope, const std::vector<size_t>& at, int count) {
  double seconds = 0;
  for (int i = 0; i < count; ++i) {
    auto start = Clock::now();
    for (size_t k = at.size(); k-- > 0;) rope.insert(at[k], "x");
    seconds += std::chrono::duration<double>(Clock::now() - start).count();
    for (size_t k = at.size(); k-- > 0;) rope.remove(at[k], at[k] + 1);
  }
  return seconds / count * 1e3;
}

void keystroke_figure() {
  velto::Document doc(megabyte(), nullptr, 4, false);
  doc.set_selections(carets(doc.rope, 1000));
  velto::Rope rope(megabyte());
  std::vector<size_t> at;
  for (const velto::Selection& s : doc.selections.items) at.push_back(s.head);
  // Many short rounds: on a busy machine a short one more often runs
  // undisturbed, and the best of each side is what the figure compares.
  constexpr int kRounds = 41, kKeystrokes = 8;
  bench::Paired ms = bench::interleaved(
      kRounds, [&] { return keystroke_ms(doc, kKeystrokes); }, [&] { return rope_inserts_ms(rope, at, kKeystrokes); });
  std::printf("floor: 1,000 one-character inserts into a rope of the same 1 MB alone\n");
  bench::floor_figure("ops_type_char_1000_carets_1mb", ms, "floor", 1, "ms", 1.5);
}

int main(int argc, char** argv) {
  bench::run_registered(argc, argv);
  std::cout << std::flush;
  keystroke_figure();
  auto figure_of = [](const char* benchmark, const char* name, double goal) {
    auto found = means().find(benchmark);
    if (found == means().end() || found->second.iterations == 0) return;
    double ms = found->second.seconds / static_cast<double>(found->second.iterations) * 1e3;
    bench::figure(name, ms, "ms", goal);
  };
  figure_of("BM_SelectAllOccurrences10MB", "ops_select_all_occurrences_10mb_10k", 50.0);
  figure_of("BM_MoveLines10k", "ops_move_lines_10k_lines", 5.0);
  return 0;
}
