// The rope under load: 1,000,000 random single-character inserts and
// deletes in a 100 MB rope, and the char <-> line <-> UTF-16 conversions at
// random offsets of it. Google Benchmark reports the per-call timings; the
// figures are measured here in the same run over fixed random sequences, the
// conversions as ratios to the machine's floor (a pointer chase) timed in
// turn with them.
#include "core/rope.h"
#include "figures.h"

#include <sys/mman.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <new>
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

// A zero the compiler cannot see through, to chain each call to the last.
size_t opaque_zero() {
  static volatile size_t zero = 0;
  return zero;
}

// Nanoseconds per call of f over the given inputs, each call waiting for the
// result of the one before (as the pointer chase below waits for each load),
// so that the figure is the latency of one conversion, not the throughput of
// many overlapping ones.
template <class F>
double chained_ns(const std::vector<size_t>& inputs, F f) {
  const size_t zero = opaque_zero();
  size_t last = 0;
  auto start = std::chrono::steady_clock::now();
  for (size_t v : inputs) last = f(v + (last & zero));
  benchmark::DoNotOptimize(last);
  double ns = std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start).count();
  return ns / static_cast<double>(inputs.size());
}

// The floor under a lookup at a random place of the rope: one dependent load
// at a random place of a buffer as large as the rope's memory, backed as
// its leaves are (2 MiB pages where the kernel grants them). Each 64-byte
// line holds the index of the next line of one random cycle through all of
// them, so no load can start before the one before it ends and no line is
// visited twice in a row of fewer steps than there are lines.
class PointerChase {
 public:
  explicit PointerChase(size_t bytes) : lines_(bytes / kLine) {
    bytes_ = lines_ * kLine;
    void* at = ::mmap(nullptr, bytes_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (at == MAP_FAILED) throw std::bad_alloc();
    ::madvise(at, bytes_, MADV_HUGEPAGE);
    next_ = static_cast<size_t*>(at);
    // Sattolo's shuffle: one cycle through every line.
    std::vector<size_t> order(lines_);
    for (size_t i = 0; i < lines_; ++i) order[i] = i;
    std::mt19937_64 rng(1);
    for (size_t i = lines_ - 1; i > 0; --i) std::swap(order[i], order[rng() % i]);
    for (size_t i = 0; i < lines_; ++i) next_[order[i] * kStride] = order[(i + 1) % lines_] * kStride;
  }
  ~PointerChase() { ::munmap(next_, bytes_); }
  PointerChase(const PointerChase&) = delete;
  PointerChase& operator=(const PointerChase&) = delete;

  size_t bytes() const { return bytes_; }

  // Nanoseconds per step over `steps` steps, going on from the last one.
  double ns_per_step(size_t steps) {
    size_t at = at_;
    auto start = std::chrono::steady_clock::now();
    for (size_t i = 0; i < steps; ++i) at = next_[at];
    benchmark::DoNotOptimize(at);  // the loads stay between the clock reads
    double ns = std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start).count();
    at_ = at;
    return ns / static_cast<double>(steps);
  }

 private:
  static constexpr size_t kLine = 64;
  static constexpr size_t kStride = kLine / sizeof(size_t);
  size_t lines_;
  size_t bytes_ = 0;
  size_t* next_ = nullptr;
  size_t at_ = 0;
};

void report_figures() {
  const velto::Rope& base = shared_rope();
  constexpr size_t kEdits = 1'000'000;
  {
    velto::Rope rope = base;  // the first edits copy the shared path, as after an undo snapshot
    auto positions = random_indices(kEdits, base.len_chars() - 1, 3);
    size_t i = 0;
    double ns = chained_ns(positions, [&](size_t at) {
      if (++i & 1) rope.insert(at, "é");
      else rope.remove(at, at + 1);
      return rope.len_bytes();
    });
    bench::figure("rope_edit_single_char_100mb", ns / 1000.0, "us", 2.0);
  }
  constexpr size_t kLookups = 200'000;
  auto chars = random_indices(kLookups, base.len_chars() + 1, 5);
  auto lines = random_indices(kLookups, base.len_lines(), 6);
  auto units = random_indices(kLookups, base.len_utf16() + 1, 8);
  // The same conversions with the offsets inside one 1 MB stretch, as when
  // an editor works around its visible lines: what a lookup costs when
  // its memory is in the cache.
  auto near = [&](const std::vector<size_t>& v, size_t limit) {
    std::vector<size_t> out(v.size());
    size_t span = std::max<size_t>(1, limit / (base.len_bytes() / 1'000'000));
    for (size_t i = 0; i < v.size(); ++i) out[i] = limit / 2 - span / 2 + v[i] % span;
    return out;
  };
  auto near_chars = near(chars, base.len_chars());
  auto near_lines = near(lines, base.len_lines());
  std::printf("within 1 MB: char_to_line %.0f ns, line_to_char %.0f ns, char_to_utf16 %.0f ns, utf16_to_char %.0f ns\n",
              chained_ns(near_chars, [&](size_t c) { return base.char_to_line(c); }),
              chained_ns(near_lines, [&](size_t l) { return base.line_to_char(l); }),
              chained_ns(near_chars, [&](size_t c) { return base.char_to_utf16(c); }),
              chained_ns(near_chars, [&](size_t u) { return base.utf16_to_char(u); }));

  PointerChase chase(base.allocated_bytes());
  chase.ns_per_step(chase.bytes() / 64);  // every page touched once
  std::printf("floor: a pointer chase over %zu MB\n", chase.bytes() >> 20);
  // Many short rounds, each over the next stretch of the random offsets:
  // on a busy machine a short round more often runs undisturbed, and the
  // best of each side is what the figure compares.
  auto ratio = [&](const char* name, const std::vector<size_t>& inputs, auto convert) {
    constexpr int kRounds = 41;
    constexpr size_t kPerRound = 20'000;
    std::vector<size_t> round(kPerRound);
    size_t next = 0;
    bench::Paired ns = bench::interleaved(
        kRounds,
        [&] {
          for (size_t& v : round) v = inputs[next++ % inputs.size()];
          return chained_ns(round, convert);
        },
        [&] { return chase.ns_per_step(kPerRound); });
    bench::floor_figure(name, ns, "floor", 1, "ns", 2.0);
  };
  ratio("rope_char_to_line", chars, [&](size_t c) { return base.char_to_line(c); });
  ratio("rope_line_to_char", lines, [&](size_t l) { return base.line_to_char(l); });
  ratio("rope_char_to_utf16", chars, [&](size_t c) { return base.char_to_utf16(c); });
  ratio("rope_utf16_to_char", units, [&](size_t u) { return base.utf16_to_char(u); });
}

}  // namespace

int main(int argc, char** argv) {
  bench::run_registered(argc, argv);
  report_figures();
  return 0;
}
