// Running the system tools the update engine relies on (curl; tar in the
// release tool) as child processes: absolute program paths, argument
// vectors and never a shell, a null standard input, and the error text of
// a tool that failed.
#pragma once

#include <atomic>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"

namespace velto::update {

struct Tool {
  static constexpr std::size_t kOutputLimit = 8 << 20;

  std::string program;  // an absolute path, used as given
  std::vector<std::string> args;
  std::size_t output_limit = kOutputLimit;  // more standard output than this fails the run
  std::optional<std::string> path_env;      // PATH for the helpers a tool starts itself
  const std::atomic<bool>* cancel = nullptr;  // once true, the tool is killed and the run fails

  Tool(std::string program, std::vector<std::string> args, std::size_t output_limit = kOutputLimit,
       std::optional<std::string> path_env = std::nullopt)
      : program(std::move(program)), args(std::move(args)), output_limit(output_limit), path_env(std::move(path_env)) {}
};

// Runs the tool to completion and returns its standard output exactly as
// written. The error is "{program}: {system error}" when it cannot be
// started, "{name}: its output is larger than {} bytes" past the limit (the
// tool is then killed), `kCancelled` when the cancel flag was raised (the
// tool is then killed too, within 100 ms), else `failure` of a non-zero
// wait status.
Result<std::string, std::string> capture(const Tool& tool);

// `capture` with the output as text (invalid UTF-8 replaced) trimmed of
// white space at both ends.
Result<std::string, std::string> run(const Tool& tool);

// The error text of a tool that ended with a non-zero wait status: its own
// trimmed standard error, prefixed with "{name}: " unless it starts so, or
// "{name}: exit status: {}" ("{name}: signal: {} ({})") when it said nothing.
// `name` is the last component of the program path.
std::string failure(std::string_view program, int wait_status, std::string_view stderr_bytes);

// "exit status: 1", "signal: 9 (SIGKILL)".
std::string describe_status(int wait_status);

// Kills a child of ours and its process group and reaps it.
void kill_and_reap(int pid);

enum class Wait { Block, Poll };
// The wait status of a child of ours once it has ended (reaping it); with
// Poll, nothing while it still runs. The error is the system's text.
Result<std::optional<int>, std::string> wait_child(int pid, Wait wait);

}  // namespace velto::update
