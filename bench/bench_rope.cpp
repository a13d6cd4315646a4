// The rope under load: 1,000,000 random single-character inserts and
// deletes in a 100 MB rope, and the char <-> line <-> UTF-16 conversions at
// random offsets of it. Google Benchmark reports the per-call timings; the
// figures are measured here in the same run over fixed random sequences.
#include "core/rope.h"
#include "figures.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

namespace {

// Source-like lines, one in eight with non-ASCII text so that every measure
// differs from the byte count.
std::string generated_text(size_t bytes) {
  std::string text;
  text.reserve(bytes + 128);
  for (size_t i = 0; text.size() < bytes; ++i) {
    text += "    let value_" + std::to_string(i) + " = compute(" + std::to_string(i * 7) + ", \"label\");";
    if (i % 8 == 0) text += " // größe 中文 😀";
    text += '\n';
  }
  return text;
}

const velto::Rope& shared_rope() {
  static const velto::Rope rope(generated_text(100'000'000));
  return rope;
}

std::vector<size_t> random_indices(size_t count, size_t limit, unsigned seed) {
  std::mt19937_64 rng(seed);
  std::vector<size_t> out(count);
  for (auto& v : out) v = rng() % limit;
  return out;
}

template <class F>
void conversion_benchmark(benchmark::State& state, size_t limit, F f) {
  auto indices = random_indices(1 << 16, limit, 7);
  size_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(f(indices[i++ & 0xFFFF]));
  }
}

void BM_CharToLine(benchmark::State& s) {
  const auto& r = shared_rope();
  conversion_benchmark(s, r.len_chars(), [&](size_t c) { return r.char_to_line(c); });
}
void BM_LineToChar(benchmark::State& s) {
  const auto& r = shared_rope();
  conversion_benchmark(s, r.len_lines(), [&](size_t l) { return r.line_to_char(l); });
}
void BM_CharToUtf16(benchmark::State& s) {
  const auto& r = shared_rope();
  conversion_benchmark(s, r.len_chars(), [&](size_t c) { return r.char_to_utf16(c); });
}
void BM_Utf16ToChar(benchmark::State& s) {
  const auto& r = shared_rope();
  conversion_benchmark(s, r.len_utf16(), [&](size_t u) { return r.utf16_to_char(u); });
}
void BM_InsertDelete(benchmark::State& state) {
  velto::Rope rope = shared_rope();
  auto indices = random_indices(1 << 16, rope.len_chars() - 1, 11);
  size_t i = 0;
  for (auto _ : state) {
    size_t at = indices[i++ & 0xFFFF];
    if (i & 1) rope.insert(at, "x");
    else rope.remove(at, at + 1);
  }
}
BENCHMARK(BM_CharToLine);
BENCHMARK(BM_LineToChar);
BENCHMARK(BM_CharToUtf16);
BENCHMARK(BM_Utf16ToChar);
BENCHMARK(BM_InsertDelete);

// Mean nanoseconds per call of f over the given inputs.
template <class F>
double mean_ns(const std::vector<size_t>& inputs, F f) {
  size_t sink = 0;
  auto start = std::chrono::steady_clock::now();
  for (size_t v : inputs) sink += f(v);
  double ns = std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start).count();
  benchmark::DoNotOptimize(sink);
  return ns / static_cast<double>(inputs.size());
}

// Nanoseconds of one dependent load at a random place in `megabytes` of
// memory: the floor under any lookup whose leaf is not in the cache.
double memory_latency_ns(size_t megabytes) {
  size_t slots = megabytes * 1024 * 1024 / 64;
  std::vector<size_t> order(slots);
  for (size_t i = 0; i < slots; ++i) order[i] = i;
  std::shuffle(order.begin(), order.end(), std::mt19937_64(1));
  std::vector<size_t> next(slots * 8);
  for (size_t i = 0; i < slots; ++i) next[order[i] * 8] = order[(i + 1) % slots] * 8;
  std::vector<size_t> steps(2'000'000);
  size_t at = 0;
  return mean_ns(steps, [&](size_t) { return at = next[at]; });
}

void report_figures() {
  const velto::Rope& base = shared_rope();
  constexpr size_t kEdits = 1'000'000;
  {
    velto::Rope rope = base;  // the first edits copy the shared path, as after an undo snapshot
    auto positions = random_indices(kEdits, base.len_chars() - 1, 3);
    size_t i = 0;
    double ns = mean_ns(positions, [&](size_t at) {
      if (++i & 1) rope.insert(at, "é");
      else rope.remove(at, at + 1);
      return rope.len_bytes();
    });
    bench::figure("rope_edit_single_char_100mb", ns / 1000.0, "us", 2.0);
  }
  constexpr size_t kLookups = 1'000'000;
  auto chars = random_indices(kLookups, base.len_chars() + 1, 5);
  auto lines = random_indices(kLookups, base.len_lines(), 6);
  auto units = random_indices(kLookups, base.len_utf16() + 1, 8);
  // The same conversions with the offsets inside one 1 MB stretch, as when
  // an editor works around its visible lines; and the machine's floor.
  auto near = [&](const std::vector<size_t>& v, size_t limit) {
    std::vector<size_t> out(v.size());
    size_t span = std::max<size_t>(1, limit / (base.len_bytes() / 1'000'000));
    for (size_t i = 0; i < v.size(); ++i) out[i] = limit / 2 - span / 2 + v[i] % span;
    return out;
  };
  auto near_chars = near(chars, base.len_chars());
  auto near_lines = near(lines, base.len_lines());
  std::printf("within 1 MB: char_to_line %.0f ns, line_to_char %.0f ns, char_to_utf16 %.0f ns, utf16_to_char %.0f ns\n",
              mean_ns(near_chars, [&](size_t c) { return base.char_to_line(c); }),
              mean_ns(near_lines, [&](size_t l) { return base.line_to_char(l); }),
              mean_ns(near_chars, [&](size_t c) { return base.char_to_utf16(c); }),
              mean_ns(near_chars, [&](size_t u) { return base.utf16_to_char(u); }));
  std::printf("one random memory access in 200 MB: %.0f ns\n", memory_latency_ns(200));
  bench::figure("rope_char_to_line", mean_ns(chars, [&](size_t c) { return base.char_to_line(c); }), "ns", 300);
  bench::figure("rope_line_to_char", mean_ns(lines, [&](size_t l) { return base.line_to_char(l); }), "ns", 300);
  bench::figure("rope_char_to_utf16", mean_ns(chars, [&](size_t c) { return base.char_to_utf16(c); }), "ns", 300);
  bench::figure("rope_utf16_to_char", mean_ns(units, [&](size_t u) { return base.utf16_to_char(u); }), "ns", 300);
}

}  // namespace

int main(int argc, char** argv) {
  bench::run_registered(argc, argv);
  report_figures();
  return 0;
}
