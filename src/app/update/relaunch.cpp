#include "app/update/relaunch.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <string_view>
#include <system_error>
#include <vector>

#include "app/update/handover.h"

namespace velto::update {
namespace {

std::string system_text(int code) { return std::generic_category().message(code); }

// Moves a descriptor above the standard streams, so the helper can put
// /dev/null on 0 to 2 without overwriting it.
Result<Fd, int> above_stdio(Fd fd) {
  if (fd.get() > 2) return fd;
  Fd moved(::fcntl(fd.get(), F_DUPFD_CLOEXEC, 3));
  if (!moved) return unexpected(errno);
  return moved;
}

void close_from(int first) {
  if (::close_range(static_cast<unsigned>(first), ~0U, 0) == 0) return;
  for (int fd = first; fd < 65536; ++fd) ::close(fd);
}

// Everything the helper needs, made before the fork.
struct Plan {
  const char* program;
  char* const* argv;
  char* const* envp;          // this process's environment
  char* const* watched_envp;  // the same with the started descriptor named; null: no watch
  const char* installed;
  const char* previous;  // ".old": the release the installation kept
  const char* aside;     // ".new": where a failed release goes without an exchange
  int patience_ms;
};

[[noreturn]] void exec_program(const Plan& plan) {
  ::execve(plan.program, plan.argv, plan.envp);
  ::_exit(127);
}

bool exists(const char* path) {
  struct stat st;
  return ::lstat(path, &st) == 0;
}

// Whether the word of a good start is waiting on `fd` within `timeout_ms`.
bool said_started(int fd, int timeout_ms) {
  pollfd p{fd, POLLIN, 0};
  int ready;
  do ready = ::poll(&p, 1, timeout_ms);
  while (ready < 0 && errno == EINTR);
  char word = 0;
  return ready > 0 && ::read(fd, &word, 1) == 1 && word == '1';
}

// Starts the new program with the write end of a pipe as descriptor 3 and
// waits for its word; without it in time, puts the previous release back
// and starts that.
[[noreturn]] void watch_start(const Plan& plan) {
  if (!exists(plan.installed) && exists(plan.previous)) {
    ::rename(plan.previous, plan.installed);
    exec_program(plan);
  }
  int started[2];
  if (::pipe2(started, O_CLOEXEC) != 0) exec_program(plan);
  pid_t child = ::_Fork();
  if (child == 0) {
    if (started[1] == 3)
      ::fcntl(3, F_SETFD, 0);
    else
      ::dup2(started[1], 3);
    ::execve(plan.program, plan.argv, plan.watched_envp);
    ::_exit(127);
  }
  ::close(started[1]);
  if (child < 0) exec_program(plan);
  if (said_started(started[0], plan.patience_ms)) ::_exit(0);
  ::kill(child, SIGKILL);
  while (::waitpid(child, nullptr, 0) < 0 && errno == EINTR) {
  }
  // A word that came right at the end of the patience still counts.
  if (said_started(started[0], 0)) exec_program(plan);
  if (::renameat2(AT_FDCWD, plan.previous, AT_FDCWD, plan.installed, RENAME_EXCHANGE) != 0 &&
      ::rename(plan.installed, plan.aside) == 0)
    ::rename(plan.previous, plan.installed);
  exec_program(plan);
}

// The helper, after the second fork. Only async-signal-safe calls: the
// process it was forked from may have had other threads holding locks.
[[noreturn]] void wait_then_exec(int lifeline, int null, const Plan& plan) {
  struct sigaction dfl {};
  dfl.sa_handler = SIG_DFL;
  for (int signal = 1; signal < NSIG; ++signal) ::sigaction(signal, &dfl, nullptr);
  sigset_t none;
  ::sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
  ::setsid();
  ::dup2(null, 0);
  ::dup2(null, 1);
  ::dup2(null, 2);
  if (lifeline != 3) ::dup2(lifeline, 3);
  close_from(4);
  char byte;
  for (;;) {
    ssize_t n = ::read(3, &byte, 1);
    if (n == 0) break;  // the last write end is closed: the quitting program has ended
    if (n < 0 && errno != EINTR) ::_exit(1);
  }
  ::close(3);
  if (plan.watched_envp) watch_start(plan);
  exec_program(plan);
}

}  // namespace

Result<Fd, std::string> start_after_exit(const std::filesystem::path& program, const std::optional<Watch>& watch) {
  int ends[2];
  if (::pipe2(ends, O_CLOEXEC) != 0) return unexpected(system_text(errno));
  Fd write_end(ends[1]);
  auto read_end = above_stdio(Fd(ends[0]));
  if (!read_end) return unexpected(system_text(read_end.error()));
  Fd opened(::open("/dev/null", O_RDWR | O_CLOEXEC));
  if (!opened) return unexpected(system_text(errno));
  auto null = above_stdio(std::move(opened));
  if (!null) return unexpected(system_text(null.error()));

  std::string path = program.native();
  char* argv[] = {path.data(), nullptr};
  std::string installed, kept, aside;
  std::string started_variable = std::string(kStartedFdVariable) + "=3";
  std::vector<char*> watched_envp;
  Plan plan{path.c_str(), argv, environ, nullptr, nullptr, nullptr, nullptr, 0};
  if (watch) {
    installed = watch->installed.native();
    kept = sibling(watch->installed, "old").native();
    aside = sibling(watch->installed, "new").native();
    for (char** entry = environ; *entry; ++entry)
      if (!std::string_view(*entry).starts_with(std::string(kStartedFdVariable) + "=")) watched_envp.push_back(*entry);
    watched_envp.push_back(started_variable.data());
    watched_envp.push_back(nullptr);
    plan.watched_envp = watched_envp.data();
    plan.installed = installed.c_str();
    plan.previous = kept.c_str();
    plan.aside = aside.c_str();
    plan.patience_ms = static_cast<int>(watch->patience.count());
  }

  // No signal handler of ours may run in the children before they reset
  // the dispositions.
  sigset_t all, previous;
  ::sigfillset(&all);
  ::pthread_sigmask(SIG_SETMASK, &all, &previous);
  pid_t child = ::fork();
  if (child == 0) {
    pid_t helper = ::_Fork();
    if (helper == 0) wait_then_exec(read_end->get(), null->get(), plan);
    ::_exit(helper < 0 ? errno : 0);
  }
  int fork_error = errno;
  ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  if (child < 0) return unexpected(system_text(fork_error));

  int status = 0;
  while (::waitpid(child, &status, 0) < 0)
    if (errno != EINTR) return unexpected(system_text(errno));
  if (WIFEXITED(status) && WEXITSTATUS(status) != 0) return unexpected(system_text(WEXITSTATUS(status)));
  return write_end;
}

}  // namespace velto::update
