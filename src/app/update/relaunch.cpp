#include "app/update/relaunch.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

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

// The helper, after the second fork. Only async-signal-safe calls: the
// process it was forked from may have had other threads holding locks.
[[noreturn]] void wait_then_exec(int lifeline, int null, const char* program, char* const argv[],
                                 char* const envp[]) {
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
  ::execve(program, argv, envp);
  ::_exit(127);
}

}  // namespace

Result<Fd, std::string> start_after_exit(const std::filesystem::path& program) {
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
  char** envp = environ;

  // No signal handler of ours may run in the children before they reset
  // the dispositions.
  sigset_t all, previous;
  ::sigfillset(&all);
  ::pthread_sigmask(SIG_SETMASK, &all, &previous);
  pid_t child = ::fork();
  if (child == 0) {
    pid_t helper = ::_Fork();
    if (helper == 0) wait_then_exec(read_end->get(), null->get(), path.c_str(), argv, envp);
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
