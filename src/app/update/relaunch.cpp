#include "app/update/relaunch.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string_view>
#include <system_error>
#include <vector>

#include "app/update/disk.h"
#include "app/update/handover.h"

namespace velto::update {
namespace {

std::string system_text(int code) { return std::generic_category().message(code); }

// The helper moves its descriptors to 3 and 4; they are first put at least
// this high, so that moving one never overwrites another.
constexpr int kHighFd = 10;

Result<Fd, int> high_copy(int fd) {
  Fd moved(::fcntl(fd, F_DUPFD_CLOEXEC, kHighFd));
  if (!moved) return unexpected(errno);
  return moved;
}

Result<Fd, int> high(Fd fd) {
  if (fd.get() >= kHighFd) return fd;
  return high_copy(fd.get());
}

void close_from(int first) {
  if (::close_range(static_cast<unsigned>(first), ~0U, 0) == 0) return;
  for (int fd = first; fd < 65536; ++fd) ::close(fd);
}

// What the quitting program tells a watching helper before it ends: which
// folder is which just before the swap, then that the installation failed.
constexpr char kSwapping = 's';
constexpr char kFailed = 'f';

struct Identity {
  std::uint64_t device = 0, inode = 0;
};
struct Pair {
  Identity fresh;     // the verified copy of the new release
  Identity previous;  // the release folder before the swap
};

struct Told {
  bool swapping = false;
  Pair pair;
  bool failed = false;
};

// What has arrived so far: the swap's folders, then the failure.
Told told_so_far(const char* bytes, std::size_t got) {
  Told told;
  std::size_t at = 0;
  if (got > 0 && bytes[0] == kSwapping) {
    if (got < 1 + sizeof(Pair)) return told;
    std::memcpy(&told.pair, bytes + 1, sizeof(Pair));
    told.swapping = true;
    at = 1 + sizeof(Pair);
  }
  told.failed = at < got && bytes[at] == kFailed;
  return told;
}

bool identify(const char* path, Identity& out) {
  struct stat st;
  if (::lstat(path, &st) != 0) return false;
  out = {static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
  return true;
}

bool still(const char* path, const Identity& expected) {
  Identity now;
  return identify(path, now) && now.device == expected.device && now.inode == expected.inode;
}

// Everything the helper needs, made before the fork.
struct Plan {
  const char* program;
  char* const* argv;
  char* const* envp;          // this process's environment
  char* const* watched_envp;  // the same with the started descriptor named; null: no watch
  const char* installed;
  const char* previous;  // ".old": the release the installation kept
  const char* aside;     // ".new": the copy before the swap, the previous release after its exchange
  int patience_ms;       // to the first frame
  int watch_ms;          // after it, for the end of the watch
};

[[noreturn]] void exec_program(const Plan& plan) {
  ::execve(plan.program, plan.argv, plan.envp);
  ::_exit(127);
}

bool exists(const char* path) {
  struct stat st;
  return ::lstat(path, &st) == 0;
}

// A release folder missing beside its ".old" copy: a swap without an
// exchange cut between its two renames. The previous release goes back.
void restore_cut_swap(const Plan& plan) {
  if (plan.installed && !exists(plan.installed) && exists(plan.previous)) ::rename(plan.previous, plan.installed);
}

// No word came in time: the program is alive, and silent.
constexpr int kSilent = -1;
// The pipe's end (the program ended) or an error.
constexpr int kEnded = -2;

// The next word on `fd` within `timeout_ms`.
int next_word(int fd, int timeout_ms) {
  pollfd p{fd, POLLIN, 0};
  int ready;
  do ready = ::poll(&p, 1, timeout_ms);
  while (ready < 0 && errno == EINTR);
  if (ready == 0) return kSilent;
  if (ready < 0) return kEnded;
  unsigned char word = 0;
  ssize_t n;
  do n = ::read(fd, &word, 1);
  while (n < 0 && errno == EINTR);
  return n == 1 ? word : kEnded;
}

// Starts the new program, as the leader of a process group of its own, with
// the write end of a pipe as descriptor 3, and waits for its words: its
// first frame within the patience, then the end of its watch. A program
// that ends before that word, or shows no frame in time, is ended with its
// group; the previous release goes back (only the one this installation
// set aside) and is started instead.
[[noreturn]] void watch_start(const Plan& plan, const Pair& swapped) {
  int started[2];
  if (::pipe2(started, O_CLOEXEC) != 0) exec_program(plan);
  pid_t child = ::_Fork();
  if (child == 0) {
    ::setpgid(0, 0);
    if (started[1] == 3)
      ::fcntl(3, F_SETFD, 0);
    else
      ::dup2(started[1], 3);
    ::execve(plan.program, plan.argv, plan.watched_envp);
    ::_exit(127);
  }
  ::close(started[1]);
  if (child < 0) exec_program(plan);
  // Set on both sides, so the group is in place whichever runs first.
  ::setpgid(child, child);
  int word = next_word(started[0], plan.patience_ms);
  bool painted = word == kWordPainted;
  if (painted) word = next_word(started[0], plan.watch_ms);
  // Kept: the watch is over or the program quit normally; or, long after
  // its first frame, it is alive and silent.
  if (word == kWordKept || (painted && word == kSilent)) ::_exit(0);
  // The child is not reaped yet, so its id still names its group.
  ::kill(-child, SIGKILL);
  ::kill(child, SIGKILL);
  while (::waitpid(child, nullptr, 0) < 0 && errno == EINTR) {
  }
  // A first frame that came right at the end of the patience still counts.
  if (!painted && next_word(started[0], 0) == kWordPainted) exec_program(plan);
  if (still(plan.installed, swapped.fresh) && still(plan.previous, swapped.previous) &&
      ::renameat2(AT_FDCWD, plan.previous, AT_FDCWD, plan.installed, RENAME_EXCHANGE) != 0 &&
      ::rename(plan.installed, plan.aside) == 0)
    ::rename(plan.previous, plan.installed);
  exec_program(plan);
}

// Once the quitting program has ended, after a swap it announced: the new
// release in the release folder is watched when the swap was finished; a
// swap cut right after its exchange (the previous release at ".new") is
// traded back. Otherwise the previous release is in place: it starts.
[[noreturn]] void after_swap(const Plan& plan, const Pair& swapped) {
  if (still(plan.installed, swapped.fresh)) {
    if (still(plan.previous, swapped.previous)) watch_start(plan, swapped);
    if (still(plan.aside, swapped.previous))
      ::renameat2(AT_FDCWD, plan.aside, AT_FDCWD, plan.installed, RENAME_EXCHANGE);
  }
  exec_program(plan);
}

// The helper, after the second fork. Only async-signal-safe calls: the
// process it was forked from may have had other threads holding locks.
[[noreturn]] void wait_then_exec(int lifeline, int null, int hold, const Plan& plan) {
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
  ::dup2(lifeline, 3);
  if (hold >= 0) {
    // Kept until the helper ends or starts a program, which closes it.
    ::dup2(hold, 4);
    ::fcntl(4, F_SETFD, FD_CLOEXEC);
  }
  close_from(hold >= 0 ? 5 : 4);
  char message[2 + sizeof(Pair)];
  std::size_t got = 0;
  for (;;) {
    char buffer[64];
    ssize_t n = ::read(3, buffer, sizeof buffer);
    if (n == 0) break;  // the last write end is closed: the quitting program has ended
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) ::_exit(1);
    for (ssize_t i = 0; i < n && got < sizeof message; ++i) message[got++] = buffer[i];
    // Nothing to start or to watch: the watch lock goes now.
    if (told_so_far(message, got).failed) {
      restore_cut_swap(plan);
      ::_exit(0);
    }
  }
  ::close(3);
  restore_cut_swap(plan);
  Told told = told_so_far(message, got);
  if (plan.watched_envp && told.swapping) after_swap(plan, told.pair);
  exec_program(plan);
}

}  // namespace

Result<Fd, std::string> start_after_exit(const std::filesystem::path& program, const std::optional<Watch>& watch,
                                         int hold) {
  int ends[2];
  if (::pipe2(ends, O_CLOEXEC) != 0) return unexpected(system_text(errno));
  Fd write_end(ends[1]);
  auto read_end = high(Fd(ends[0]));
  if (!read_end) return unexpected(system_text(read_end.error()));
  Fd opened(::open("/dev/null", O_RDWR | O_CLOEXEC));
  if (!opened) return unexpected(system_text(errno));
  auto null = high(std::move(opened));
  if (!null) return unexpected(system_text(null.error()));
  Fd held;
  if (hold >= 0) {
    auto copy = high_copy(hold);
    if (!copy) return unexpected(system_text(copy.error()));
    held = std::move(*copy);
  }

  std::string path = program.native();
  char* argv[] = {path.data(), nullptr};
  std::string installed, kept, aside;
  std::string started_variable = std::string(kStartedFdVariable) + "=3";
  std::vector<char*> watched_envp;
  Plan plan{path.c_str(), argv, environ, nullptr, nullptr, nullptr, nullptr, 0, 0};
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
    plan.watch_ms = static_cast<int>(watch->after_first_frame.count());
  }

  // No signal handler of ours may run in the children before they reset
  // the dispositions.
  sigset_t all, previous;
  ::sigfillset(&all);
  ::pthread_sigmask(SIG_SETMASK, &all, &previous);
  pid_t child = ::fork();
  if (child == 0) {
    pid_t helper = ::_Fork();
    if (helper == 0) wait_then_exec(read_end->get(), null->get(), held ? held.get() : -1, plan);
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

Result<void, std::string> tell_swapping(const Fd& lifeline, const std::filesystem::path& fresh,
                                        const std::filesystem::path& installed) {
  Pair pair;
  if (!identify(fresh.c_str(), pair.fresh) || !identify(installed.c_str(), pair.previous))
    return unexpected(system_text(errno));
  char message[1 + sizeof pair];
  message[0] = kSwapping;
  std::memcpy(message + 1, &pair, sizeof pair);
  return write_to_pipe(lifeline.get(), std::string_view(message, sizeof message));
}

Result<void, std::string> tell_failed(const Fd& lifeline) {
  return write_to_pipe(lifeline.get(), std::string_view(&kFailed, 1));
}

}  // namespace velto::update
