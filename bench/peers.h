// Ratios against peer programs timed in the same run. A peer that is not
// installed is reported by name and gives no ratio figure.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "figures.h"

namespace bench {

// Seconds the peer command takes (best of `runs`), or a negative value after
// saying that it is missing.
inline double time_peer(const std::string& name, const std::vector<std::string>& argv, int runs = 5) {
  std::fflush(stdout);  // a forked child must not repeat our buffered output
  double seconds = time_command(argv, runs);
  if (seconds < 0)
    std::printf("peer %s is missing or failed; `scripts/deps --bench` installs it\n", name.c_str());
  return seconds;
}

// Prints our time and, when the peer ran, the ratio of ours to the peer's.
inline void ratio_figure(const std::string& name, double ours, const std::string& peer, double theirs,
                         double goal) {
  std::printf("%s: ours %.2f ms, %s %.2f ms\n", name.c_str(), ours * 1e3, peer.c_str(), theirs * 1e3);
  if (theirs > 0) figure(name + "_vs_" + peer, ours / theirs, "x", goal);
}

}  // namespace bench
