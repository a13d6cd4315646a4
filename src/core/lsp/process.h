// Child processes and the pipes to them, for language servers and the login
// shell: spawning with argument vectors (never a shell string), descriptors
// that never leak into children, and pipe reads that can be told to stop
// waiting once the process at the other end has been reaped.
#pragma once

#include "core/fd.h"
#include "core/result.h"

#include <pthread.h>
#include <sys/types.h>

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velto::process {

using velto::Fd;

enum class Stdio { Null, Pipe };
enum class Group { NewGroup, NewSession };

struct SpawnOptions {
  std::string program;  // used as given: callers pass absolute paths
  std::vector<std::string> args;
  std::optional<std::string> cwd;
  std::optional<std::string> path_env;  // replaces PATH in the inherited environment
  Stdio in = Stdio::Pipe, out = Stdio::Pipe, err = Stdio::Pipe;
  // When set, standard error goes to this file (created or emptied, mode
  // 0600) in place of `err`: for tools whose error text is read after they end.
  std::optional<std::string> err_file;
  Group group = Group::NewGroup;
};

// A spawned child: it leads its own process group (pgid == pid).
struct Child {
  pid_t pid = -1;
  Fd in, out, err;
};

// The system's error text when the program cannot be started.
Result<Child, std::string> spawn(const SpawnOptions& options);

// The exit status of a normal exit; nothing after a signal or a failed wait.
// Retries interrupted waits; waits only for this one pid.
std::optional<int> reap(pid_t pid);

// Asks without reaping whether the process has ended (true also when the
// question fails, as then there is nothing left to wait for).
bool has_exited(pid_t pid);

// Ignores SIGPIPE in this process, once: a write to a server that has gone
// must fail with EPIPE, not end the editor.
void ignore_sigpipe();

// Names the calling thread; the name is cut to the system's 15 bytes at a
// character boundary.
void name_thread(std::string_view name);
void name_thread(pthread_t thread, std::string_view name);
std::string thread_name_of(std::string_view name);

// Writes what a non-blocking descriptor takes now of the two pieces, in
// order: the bytes written, or nothing when the write failed.
std::optional<std::size_t> write_now(int fd, std::string_view head, std::string_view body);
// Writes all of `bytes` to a non-blocking descriptor, waiting for it to
// take more as need be; false when a write fails.
bool write_waiting(int fd, std::string_view bytes);

// A one-way flag that readers blocked on a pipe also watch: once raised they
// drain what the pipe holds and report its end, even when some grandchild
// that escaped the process group still holds the writing end.
class Wake {
 public:
  Wake();
  void raise() const;
  int fd() const { return fd_.get(); }

 private:
  Fd fd_;
};

class PipeReader {
 public:
  PipeReader(Fd fd, std::shared_ptr<const Wake> wake) : fd_(std::move(fd)), wake_(std::move(wake)) {}
  // Bytes read (> 0), 0 at the end of the stream, -1 on a read failure.
  long read(char* buffer, std::size_t size);
  void close() { fd_.reset(); }

 private:
  Fd fd_;
  std::shared_ptr<const Wake> wake_;
  bool draining_ = false;
};

}  // namespace velto::process
