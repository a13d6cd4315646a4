/*
 * Starts child processes with posix_spawn and handles their descriptors and their ends. spawn sets
 * up the child's standard streams, group, signal state and environment, and returns the parent's
 * pipe ends in a Child. reap and has_exited wait on the child, and write_now and write_waiting
 * feed non-blocking pipes. Wake and PipeReader let a reader blocked on a pipe be released once the
 * child is gone.
 */
#include "core/lsp/process.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <spawn.h>
#include <sys/eventfd.h>
#include <sys/uio.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>

extern char** environ;

namespace velto::process {

namespace {

std::string system_error(int code) { return std::system_category().message(code); }

struct Pipe {
  Fd read, write;
};

// Both ends are close-on-exec; only an end that is dup2'd onto 0, 1 or 2 reaches the child.
std::optional<Pipe> make_pipe() {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return std::nullopt;
  return Pipe{Fd(fds[0]), Fd(fds[1])};
}

// posix_spawn's two attribute records, released whatever happens.
struct SpawnRecords {
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attr;
  SpawnRecords() {
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attr);
  }
  ~SpawnRecords() {
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
  }
  SpawnRecords(const SpawnRecords&) = delete;
  SpawnRecords& operator=(const SpawnRecords&) = delete;
};

// Copies this process's environment. When a PATH is given, every inherited PATH entry is replaced
// by that one; without one, PATH passes through as inherited.
std::vector<std::string> environment_with_path(const std::optional<std::string>& path) {
  std::vector<std::string> env;
  for (char** e = environ; e && *e; ++e) {
    std::string_view entry(*e);
    if (path && entry.substr(0, 5) == "PATH=") continue;
    env.emplace_back(entry);
  }
  if (path) env.push_back("PATH=" + *path);
  return env;
}

// The pointers borrow from texts, which must outlive them and stay unchanged. The trailing null
// ends the array as exec expects.
std::vector<char*> pointers(std::vector<std::string>& texts) {
  std::vector<char*> out;
  out.reserve(texts.size() + 1);
  for (auto& t : texts) out.push_back(t.data());
  out.push_back(nullptr);
  return out;
}

}  // namespace

Result<Child, std::string> spawn(const SpawnOptions& options) {
  SpawnRecords records;
  Child child;
  // One /dev/null descriptor serves every stream set to Null. It closes when spawn returns, after
  // the child has made its own copies.
  Fd null;
  // The parent's ends move into the Child only after a successful spawn; on any early return they
  // close along with the records.
  std::optional<Pipe> pipes[3];
  Stdio modes[3] = {options.in, options.out, options.err};
  for (int target = 0; target < 3; ++target) {
    // File actions run in the order they were added, so this open happens before the chdir below,
    // and a relative name is taken against this process's folder.
    if (target == 2 && options.err_file) {
      posix_spawn_file_actions_addopen(&records.actions, 2, options.err_file->c_str(),
                                       O_WRONLY | O_CREAT | O_TRUNC, 0600);
      continue;
    }
    int child_end;
    if (modes[target] == Stdio::Null) {
      if (!null) null = Fd(::open("/dev/null", O_RDWR | O_CLOEXEC));
      if (!null) return unexpected(system_error(errno));
      child_end = null.get();
    } else {
      pipes[target] = make_pipe();
      if (!pipes[target]) return unexpected(system_error(errno));
      // The child gets the read end of its stdin pipe and the write end of its output pipes.
      child_end = target == 0 ? pipes[target]->read.get() : pipes[target]->write.get();
    }
    // dup2 clears close-on-exec on the standard descriptor only.
    posix_spawn_file_actions_adddup2(&records.actions, child_end, target);
  }
  // Nothing above 2 reaches the child, not even descriptors that another
  // thread opened without close-on-exec.
  posix_spawn_file_actions_addclosefrom_np(&records.actions, 3);
  if (options.cwd) posix_spawn_file_actions_addchdir_np(&records.actions, options.cwd->c_str());

  // Ignored signals stay ignored across exec, so SIGPIPE is reset to its default even after
  // ignore_sigpipe. The child also starts with no blocked signals.
  short flags = POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK;
  if (options.group == Group::NewSession) {
    flags |= POSIX_SPAWN_SETSID;
  } else {
    flags |= POSIX_SPAWN_SETPGROUP;
    // A group of 0 makes the child's own pid its group id, so killpg on that pid reaches the child
    // and the descendants that stay in its group.
    posix_spawnattr_setpgroup(&records.attr, 0);
  }
  posix_spawnattr_setflags(&records.attr, flags);
  sigset_t defaults, empty;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  sigemptyset(&empty);
  posix_spawnattr_setsigdefault(&records.attr, &defaults);
  posix_spawnattr_setsigmask(&records.attr, &empty);

  std::vector<std::string> argv_texts{options.program};
  argv_texts.insert(argv_texts.end(), options.args.begin(), options.args.end());
  std::vector<std::string> env_texts = environment_with_path(options.path_env);
  auto argv = pointers(argv_texts);
  auto envp = pointers(env_texts);

  pid_t pid = -1;
  // posix_spawn returns its error number instead of setting errno.
  int rc = posix_spawn(&pid, options.program.c_str(), &records.actions, &records.attr, argv.data(), envp.data());
  if (rc != 0) return unexpected(system_error(rc));
  child.pid = pid;
  if (pipes[0]) child.in = std::move(pipes[0]->write);
  if (pipes[1]) child.out = std::move(pipes[1]->read);
  if (pipes[2]) child.err = std::move(pipes[2]->read);
  return child;
}

// Any wait failure other than EINTR, such as a pid that was already reaped, gives nothing.
std::optional<int> reap(pid_t pid) {
  int status = 0;
  for (;;) {
    pid_t r = ::waitpid(pid, &status, 0);
    if (r == pid) break;
    if (r < 0 && errno == EINTR) continue;
    return std::nullopt;
  }
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  return std::nullopt;
}

bool has_exited(pid_t pid) {
  siginfo_t info{};
  // WNOWAIT leaves the child waitable, so a later reap still gets its status. With WNOHANG, si_pid
  // stays 0 while the child runs.
  if (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) != 0) return true;
  return info.si_pid != 0;
}

// The static's initializer runs once, even when calls come from several threads at the same time.
void ignore_sigpipe() {
  static const bool done = [] {
    ::signal(SIGPIPE, SIG_IGN);
    return true;
  }();
  (void)done;
}

// Example: a 20-byte name is cut to 15 bytes, or to fewer when byte 15 continues a multi-byte
// character that started before it.
std::string thread_name_of(std::string_view name) {
  constexpr std::size_t limit = 15;
  if (name.size() <= limit) return std::string(name);
  std::size_t end = limit;
  // Never cut inside a character: back up over continuation bytes.
  while (end > 0 && (static_cast<unsigned char>(name[end]) & 0xC0) == 0x80) --end;
  return std::string(name.substr(0, end));
}

void name_thread(std::string_view name) { name_thread(::pthread_self(), name); }

void name_thread(pthread_t thread, std::string_view name) {
  std::string cut = thread_name_of(name);
  ::pthread_setname_np(thread, cut.c_str());
}

// After a partial write, the pieces are moved past what was taken and writev is tried again. A
// full pipe (EAGAIN) ends the loop with the count so far, which may be 0. Example: with a 3-byte
// head and a 5-byte body, writing 4 leaves the body with 4 bytes to go.
std::optional<std::size_t> write_now(int fd, std::string_view head, std::string_view body) {
  iovec pieces[2] = {{const_cast<char*>(head.data()), head.size()}, {const_cast<char*>(body.data()), body.size()}};
  std::size_t done = 0;
  int first = 0;
  while (first < 2) {
    // Empty pieces are skipped, so writev is never called with nothing to write, and the loop ends
    // once both pieces are spent.
    if (pieces[first].iov_len == 0) {
      ++first;
      continue;
    }
    ssize_t n = ::writev(fd, pieces + first, 2 - first);
    if (n < 0) {
      if (errno == EINTR) continue;
      if (errno == EAGAIN || errno == EWOULDBLOCK) break;
      return std::nullopt;
    }
    auto left = static_cast<std::size_t>(n);
    done += left;
    while (first < 2 && left >= pieces[first].iov_len) {
      left -= pieces[first].iov_len;
      pieces[first].iov_len = 0;
      ++first;
    }
    if (first < 2) {
      pieces[first].iov_base = static_cast<char*>(pieces[first].iov_base) + left;
      pieces[first].iov_len -= left;
    }
  }
  return done;
}

bool write_waiting(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    auto wrote = write_now(fd, bytes, {});
    if (!wrote) return false;
    bytes.remove_prefix(*wrote);
    if (bytes.empty()) break;
    // Blocks until the descriptor can take more. An interrupted poll just goes round the loop and
    // writes again.
    pollfd out{fd, POLLOUT, 0};
    if (::poll(&out, 1, -1) < 0 && errno != EINTR) return false;
  }
  return true;
}

// The eventfd is non-blocking and starts at 0. If it can't be made, fd_ stays empty and raise does
// nothing, so readers then wait only on their pipe.
Wake::Wake() : fd_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

void Wake::raise() const {
  if (!fd_) return;
  std::uint64_t one = 1;
  // The count only has to become non-zero. It is never read back, so the eventfd stays readable
  // for every reader that watches it.
  [[maybe_unused]] ssize_t n = ::write(fd_.get(), &one, sizeof one);
}

// Waits in poll on the pipe and on the wake descriptor together. Once the wake is seen with
// nothing pending on the pipe, the pipe becomes non-blocking and reading goes on until the first
// read that would wait, which is reported as the end of the stream (0).
long PipeReader::read(char* buffer, std::size_t size) {
  for (;;) {
    if (!draining_) {
      pollfd fds[2] = {{fd_.get(), POLLIN, 0}, {wake_ ? wake_->fd() : -1, POLLIN, 0}};
      int r = ::poll(fds, wake_ && wake_->fd() >= 0 ? 2 : 1, -1);
      if (r < 0) {
        if (errno == EINTR) continue;
        return -1;
      }
      // If the pipe has data or has closed, it is read first even after the wake was raised, so
      // nothing already written is lost.
      if (fds[0].revents == 0 && fds[1].revents != 0) {
        // The process is gone: take what is left and stop at the first wait.
        draining_ = true;
        ::fcntl(fd_.get(), F_SETFL, ::fcntl(fd_.get(), F_GETFL) | O_NONBLOCK);
        continue;
      }
    }
    ssize_t n = ::read(fd_.get(), buffer, size);
    if (n >= 0) return static_cast<long>(n);
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) return 0;
    return -1;
  }
}

}  // namespace velto::process
