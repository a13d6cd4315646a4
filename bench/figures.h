// Shared by the benchmark programs: the closing figure lines that bench/run
// collects, timing of our code against its floor in rounds, and a temporary
// folder for generated inputs.
#pragma once

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <unistd.h>
#include <vector>

namespace bench {

enum class Better { Lower, Higher };

// One line per figure, the form bench/run gathers at the end of a run.
inline void figure(const std::string& name, double value, const std::string& unit, double goal,
                   Better better = Better::Lower) {
  bool met = better == Better::Lower ? value <= goal : value >= goal;
  std::printf("figure %s %.4g %s goal %.4g %s\n", name.c_str(), value, unit.c_str(), goal,
              met ? "met" : "missed");
  std::fflush(stdout);
}

// A figure whose two sides could not be compared (a peer failed, or a
// result differed from what it must be): always missed.
inline void failed_figure(const std::string& name, const std::string& unit, double goal) {
  std::printf("figure %s nan %s goal %.4g missed\n", name.c_str(), unit.c_str(), goal);
  std::fflush(stdout);
}

// Best wall time of `fn` over `runs` calls, in seconds.
template <typename Fn>
double time_best(Fn&& fn, int runs = 3) {
  double best = -1;
  for (int i = 0; i < runs; ++i) {
    auto start = std::chrono::steady_clock::now();
    fn();
    double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (best < 0 || s < best) best = s;
  }
  return best;
}

// Our time and its floor's (or peer's), each the best over rounds that
// alternate the two, so that a burst of load on the shared machine slows
// both rather than one. Negative `floor` when it could not be measured.
struct Paired {
  double ours = -1;
  double floor = -1;
};

// Runs each of `sides` (each returning the seconds of one measurement, or a
// negative value on failure) once per round for `rounds` rounds, the order
// rotating from one round to the next; the best time of each, or -1 for a
// side that failed (it is not run again).
inline std::vector<double> best_of_rounds(int rounds, const std::vector<std::function<double()>>& sides) {
  std::vector<double> best(sides.size(), -1);
  std::vector<bool> failed(sides.size(), false);
  for (int r = 0; r < rounds; ++r) {
    for (size_t i = 0; i < sides.size(); ++i) {
      size_t side = (static_cast<size_t>(r) + i) % sides.size();
      if (failed[side]) continue;
      double t = sides[side]();
      if (t < 0) {
        failed[side] = true;
        best[side] = -1;
      } else if (best[side] < 0 || t < best[side]) {
        best[side] = t;
      }
    }
  }
  return best;
}

// Runs `ours` and `floor` `rounds` times, alternating which goes first.
template <typename Ours, typename Floor>
Paired interleaved(int rounds, Ours&& ours, Floor&& floor) {
  std::vector<double> best = best_of_rounds(rounds, {std::forward<Ours>(ours), std::forward<Floor>(floor)});
  return {best[0], best[1]};
}

// Prints both times (`scale` and `unit` for reading them, e.g. 1e9 and "ns")
// and, when the floor was measured, the figure NAME_vs_FLOOR as the ratio of
// ours to it.
inline void floor_figure(const std::string& name, const Paired& times, const std::string& floor, double scale,
                         const std::string& unit, double goal) {
  std::printf("%s: ours %.4g %s, %s %.4g %s\n", name.c_str(), times.ours * scale, unit.c_str(), floor.c_str(),
              times.floor * scale, unit.c_str());
  if (times.floor > 0 && times.ours >= 0) figure(name + "_vs_" + floor, times.ours / times.floor, "x", goal);
}

// Runs the registered Google Benchmark cases (bench/run passes their flags).
inline void run_registered(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
}

// A folder for generated inputs, removed at exit.
class ScratchDir {
 public:
  ScratchDir() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "velto-bench-XXXXXX").string();
    path_ = mkdtemp(tmpl.data());
  }
  ~ScratchDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

}  // namespace bench
