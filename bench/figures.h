// Shared by the benchmark programs: the closing figure lines that bench/run
// collects, timing of peer commands run in the same process run, and
// generated inputs kept in a temporary folder.
#pragma once

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <sys/wait.h>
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

// Seconds a command takes, best of `runs`; its output goes to /dev/null.
// Returns a negative value when the peer is not installed or fails.
inline double time_command(const std::vector<std::string>& argv, int runs = 3) {
  double best = -1;
  for (int i = 0; i < runs; ++i) {
    auto start = std::chrono::steady_clock::now();
    pid_t pid = fork();
    if (pid == 0) {
      std::freopen("/dev/null", "w", stdout);
      std::vector<char*> args;
      for (auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
      args.push_back(nullptr);
      execvp(args[0], args.data());
      _exit(127);
    }
    int status = 0;
    if (pid < 0 || waitpid(pid, &status, 0) < 0) return -1;
    if (!WIFEXITED(status) || (WEXITSTATUS(status) != 0 && WEXITSTATUS(status) != 1)) return -1;
    double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (best < 0 || s < best) best = s;
  }
  return best;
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

// Runs `ours` and `floor` (each returning the time of one measurement, or a
// negative value on failure) `rounds` times, alternating which goes first.
template <typename Ours, typename Floor>
Paired interleaved(int rounds, Ours&& ours, Floor&& floor) {
  Paired best;
  auto keep = [](double& kept, double t) {
    if (t >= 0 && (kept < 0 || t < kept)) kept = t;
  };
  bool floor_failed = false;
  for (int r = 0; r < rounds; ++r) {
    if (r % 2 == 0) keep(best.ours, ours());
    if (!floor_failed) {
      double t = floor();
      floor_failed = t < 0;
      keep(best.floor, t);
    }
    if (r % 2 == 1) keep(best.ours, ours());
  }
  if (floor_failed) best.floor = -1;
  return best;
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
