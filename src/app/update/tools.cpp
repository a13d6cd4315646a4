/*
 * Runs an external program without a shell and collects what it writes. `capture` spawns the
 * program through `process::spawn` with standard input set to Null. `drain` then reads standard
 * output and standard error together with poll until both pipes close, the output limit is passed,
 * or the cancel flag is seen, after which `wait_child` reaps the child. When draining stops early,
 * the child and its group are killed and reaped before returning. `run` turns the captured bytes
 * into trimmed lossy UTF-8, while `failure` and `describe_status` build one line of error text
 * from a wait status and the tool's standard error.
 */
#include "app/update/tools.h"

#include <poll.h>
#include <signal.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fmt/format.h>

#include <cerrno>

#include "app/update/progress.h"
#include "core/lsp/lossy.h"
#include "core/lsp/process.h"

namespace velto::update {
namespace {

constexpr std::size_t kErrorLimit = 64 << 10;  // enough of a tool's standard error for a message

// Returns the text after the last '/', or the whole text when there is none: "/usr/bin/curl" gives
// "curl".
std::string_view last_component(std::string_view path) {
  std::size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

constexpr int kCancelPollMs = 100;

enum class Drained { Ended, TooLong, Cancelled };

// Reads both pipes until they end, the output passes `limit` or `cancel`
// is raised.
Drained drain(int out, int err, const Tool& tool, std::string& stdout_bytes, std::string& stderr_bytes) {
  // Both pipes are watched at once so that a tool filling one pipe cannot stall while the other is
  // being read.
  pollfd fds[2] = {{out, POLLIN, 0}, {err, POLLIN, 0}};
  char buffer[65536];
  while (fds[0].fd >= 0 || fds[1].fd >= 0) {
    if (tool.cancel && tool.cancel->load()) return Drained::Cancelled;
    // With a cancel flag, poll wakes at least every 100 ms to re-check it; without one it blocks
    // until a pipe has data or closes.
    int ready = ::poll(fds, 2, tool.cancel ? kCancelPollMs : -1);
    if (ready == 0) continue;
    if (ready < 0) {
      if (errno == EINTR) continue;
      return Drained::Ended;  // nothing more can be read; the wait status tells the rest
    }
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
      if (n < 0 && errno == EINTR) continue;
      // End of file or a read error retires that slot by setting its fd to -1, which poll ignores;
      // the outer loop ends once both slots are -1.
      if (n <= 0) {
        fds[i].fd = -1;
        continue;
      }
      std::string& into = i == 0 ? stdout_bytes : stderr_bytes;
      // Standard error stops growing once it holds kErrorLimit bytes but is still read, so the
      // child never blocks on a full pipe; one read can still push it up to 65,536 bytes past the
      // limit.
      if (i == 1 && into.size() >= kErrorLimit) continue;
      into.append(buffer, static_cast<std::size_t>(n));
      if (i == 0 && into.size() > tool.output_limit) return Drained::TooLong;
    }
  }
  return Drained::Ended;
}

}  // namespace

Result<std::optional<int>, std::string> wait_child(int pid, Wait wait) {
  int status = 0;
  for (;;) {
    // With WNOHANG, waitpid returns 0 while the child still runs, which becomes an empty optional;
    // an interrupted wait is retried.
    pid_t r = ::waitpid(pid, &status, wait == Wait::Poll ? WNOHANG : 0);
    if (r == pid) return std::optional<int>(status);
    if (r == 0) return std::optional<int>();
    if (errno == EINTR) continue;
    return unexpected(std::string(::strerrordesc_np(errno)));
  }
}

// killpg treats `pid` as a process-group id, so helpers in that group are signalled too; the
// blocking wait then reaps the child so it does not linger as a zombie.
void kill_and_reap(int pid) {
  ::killpg(pid, SIGKILL);
  ::kill(pid, SIGKILL);
  (void)wait_child(pid, Wait::Block);
}

Result<std::string, std::string> capture(const Tool& tool) {
  process::SpawnOptions options;
  options.program = tool.program;
  options.args = tool.args;
  options.path_env = tool.path_env;
  options.in = process::Stdio::Null;
  auto child = process::spawn(options);
  if (!child) return unexpected(fmt::format("{}: {}", tool.program, child.error()));
  std::string out, err;
  Drained drained = drain(child->out.get(), child->err.get(), tool, out, err);
  // Any early stop kills and reaps the child before returning; on Ended both pipes have closed and
  // the child is reaped normally below.
  if (drained != Drained::Ended) kill_and_reap(child->pid);
  if (drained == Drained::Cancelled) return unexpected(std::string(kCancelled));
  if (drained == Drained::TooLong)
    return unexpected(fmt::format("{}: its output is larger than {} bytes", last_component(tool.program),
                                  tool.output_limit));
  auto status = wait_child(child->pid, Wait::Block);
  if (!status) return unexpected(fmt::format("{}: {}", tool.program, status.error()));
  // `**status` is the raw wait status, so a tool ended by a signal is also non-zero and is
  // reported through `failure`.
  if (**status != 0) return unexpected(failure(tool.program, **status, err));
  return out;
}

Result<std::string, std::string> run(const Tool& tool) {
  auto out = capture(tool);
  if (!out) return out;
  std::string text = utf8::lossy(*out);
  return std::string(utf8::trim(text));
}

std::string describe_status(int wait_status) {
  if (WIFSIGNALED(wait_status)) {
    int signal = WTERMSIG(wait_status);
    const char* name = ::sigabbrev_np(signal);
    return name ? fmt::format("signal: {} (SIG{})", signal, name) : fmt::format("signal: {}", signal);
  }
  return fmt::format("exit status: {}", WEXITSTATUS(wait_status));
}

std::string failure(std::string_view program, int wait_status, std::string_view stderr_bytes) {
  std::string name(last_component(program));
  std::string lossy = utf8::lossy(stderr_bytes);
  std::string text(utf8::trim(lossy));
  if (text.empty()) return fmt::format("{}: {}", name, describe_status(wait_status));
  // Tools that already prefix their own name, as curl's "curl: (6) ..." does, are not prefixed a
  // second time.
  if (text.starts_with(name + ": ")) return text;
  return fmt::format("{}: {}", name, text);
}

}  // namespace velto::update
