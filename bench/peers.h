// Peer programs timed in the same run as our code. A peer pays for starting
// its process, which our code, already running, does not: each peer is also
// timed on empty input (an empty file, folder or list) and that start-up is
// subtracted from its time before the ratio is taken; both are printed.
//
// A peer's output goes to a file in memory, never to /dev/null (some
// programs notice /dev/null and stop at the first match), and is read back
// after the timing, so that each benchmark can check that the peer did the
// same job with the same result. A peer that cannot be started, exits with
// a status the caller did not allow or disagrees with us fails its figure.
#pragma once

#include <fcntl.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "figures.h"

extern char** environ;

namespace bench {

// One run of a peer program.
struct PeerRun {
  double seconds = -1;  // negative when it could not be started
  int status = -1;      // its exit status; -1 when a signal ended it or it never started
  std::string output;   // what it wrote to standard output
};

// Runs `argv` (found on PATH) with standard input from the file `input`,
// timed from before its start to after it is reaped.
inline PeerRun run_peer(const std::vector<std::string>& argv, const std::string& input = "/dev/null") {
  PeerRun run;
  int out = ::memfd_create("peer-output", MFD_CLOEXEC);
  if (out < 0) return run;
  std::vector<std::string> copy = argv;
  std::vector<char*> args;
  for (std::string& a : copy) args.push_back(a.data());
  args.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, input.c_str(), O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, out, 1);
  std::fflush(stdout);
  auto start = std::chrono::steady_clock::now();
  pid_t pid = -1;
  int rc = ::posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
  int status = 0;
  bool reaped = rc == 0 && ::waitpid(pid, &status, 0) == pid;
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  posix_spawn_file_actions_destroy(&actions);
  if (reaped) {
    run.seconds = seconds;
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    char buffer[65536];
    off_t at = 0;
    for (ssize_t n; (n = ::pread(out, buffer, sizeof buffer, at)) > 0; at += n) run.output.append(buffer, static_cast<size_t>(n));
  }
  ::close(out);
  return run;
}

// The lines of a peer's output, without their line feeds.
inline std::vector<std::string> lines_of(const std::string& output) {
  std::vector<std::string> lines;
  for (size_t at = 0; at < output.size();) {
    size_t end = output.find('\n', at);
    if (end == std::string::npos) end = output.size();
    lines.push_back(output.substr(at, end - at));
    at = end + 1;
  }
  return lines;
}

// A peer's best times over the rounds of a run: on the real input, and on
// empty input (what starting it costs). `failure` says why its figure
// fails, empty when it ran and agreed with us.
struct PeerTimes {
  double full = -1;
  double empty = -1;
  std::string failure;

  double work() const { return full - empty; }

  // Keeps the best of `run` on the real input; `check` (the run's output,
  // returning what is wrong with it, or nothing) is asked once, on the
  // first run. Returns the run's seconds, or -1 once the peer has failed.
  template <typename Check>
  double keep_full(const PeerRun& run, int allowed_status, Check&& check) {
    if (!failure.empty()) return -1;
    if (run.seconds < 0) return fail("it is missing (`scripts/deps --bench` installs it) or could not start");
    if (run.status != allowed_status) return fail("it exited with status " + std::to_string(run.status));
    if (full < 0) {
      std::string wrong = check(run.output);
      if (!wrong.empty()) return fail(wrong);
    }
    if (full < 0 || run.seconds < full) full = run.seconds;
    return run.seconds;
  }
  // The same on empty input, where `allowed_status` is what the peer
  // answers when it finds nothing.
  double keep_empty(const PeerRun& run, int allowed_status) {
    if (!failure.empty()) return -1;
    if (run.seconds < 0 || run.status != allowed_status)
      return fail("on empty input it exited with status " + std::to_string(run.status));
    if (empty < 0 || run.seconds < empty) empty = run.seconds;
    return run.seconds;
  }

 private:
  double fail(std::string why) {
    failure = std::move(why);
    return -1;
  }
};

// Prints our time and the peer's (on the input, on empty input, and the
// difference: its work), then the figure NAME_vs_PEER, ours over the
// peer's work: gated against `goal`, or (`gated` false) printed as an
// `info` line that bench/run does not collect. A failed peer fails a gated
// figure.
inline void peer_figure(const std::string& name, double ours, const std::string& peer, const PeerTimes& times,
                        double goal, bool gated = true) {
  std::string figure_name = name + "_vs_" + peer;
  if (!times.failure.empty()) {
    std::printf("%s: peer %s failed: %s\n", name.c_str(), peer.c_str(), times.failure.c_str());
    if (gated) failed_figure(figure_name, "x", goal);
    return;
  }
  std::printf("%s: ours %.2f ms; %s %.2f ms, of which %.2f ms starting on empty input: %.2f ms of work\n",
              name.c_str(), ours * 1e3, peer.c_str(), times.full * 1e3, times.empty * 1e3, times.work() * 1e3);
  double ratio = times.work() > 0 ? ours / times.work() : INFINITY;
  if (gated)
    figure(figure_name, ratio, "x", goal);
  else
    std::printf("info %s %.4g x (for information, not gated)\n", figure_name.c_str(), ratio);
  std::fflush(stdout);
}

}  // namespace bench
