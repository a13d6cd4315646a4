/*
 * Small POSIX helpers for the update engine, all reporting failure as text rather than throwing.
 * They cover bounded whole-file reads, atomic replacement through a temporary file and a rename,
 * creation of 0700 folders, removal that ignores errors, and pipe writes that turn a departed
 * reader into an error. read_file and replace_file put the file's last path component in front of
 * their error text.
 */
#include "app/update/disk.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include <cerrno>
#include <system_error>

#include "core/fd.h"
#include "core/files.h"

namespace velto::update {

Result<std::string, std::string> read_file(const std::filesystem::path& path, std::size_t limit) {
  std::string name = files::lossy_utf8(path.filename().native());
  auto fail = [&](int code) {
    return unexpected(fmt::format("{}: {}", name, std::generic_category().message(code)));
  };
  // O_NOFOLLOW makes a final symlink fail with ELOOP, which is reported as not a regular file.
  // O_NONBLOCK stops open from waiting on a FIFO, and fstat then rejects the FIFO.
  Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
  if (!fd && errno == ELOOP) return unexpected(fmt::format("{}: not a regular file", name));
  if (!fd) return fail(errno);
  struct stat st;
  if (::fstat(fd.get(), &st) != 0) return fail(errno);
  if (!S_ISREG(st.st_mode)) return unexpected(fmt::format("{}: not a regular file", name));
  // This early rejection relies on the size fstat reports; the loop checks again because the file
  // can grow while it is read.
  if (static_cast<std::uint64_t>(st.st_size) > limit)
    return unexpected(fmt::format("{}: larger than {} bytes", name, limit));
  std::string bytes;
  char buffer[65536];
  for (;;) {
    ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail(errno);
    if (n == 0) break;
    bytes.append(buffer, static_cast<std::size_t>(n));
    // Stops as soon as more than limit bytes have arrived, so memory stays bounded by limit plus
    // one buffer.
    if (bytes.size() > limit) return unexpected(fmt::format("{}: larger than {} bytes", name, limit));
  }
  return bytes;
}

Result<void, std::string> replace_file(const std::filesystem::path& path, std::string_view bytes) {
  std::string name = files::lossy_utf8(path.filename().native());
  auto fail = [&](int code) {
    return unexpected(fmt::format("{}: {}", name, std::generic_category().message(code)));
  };
  // For example, /s/velto/update.seen is written through /s/velto/.update.seen-XXXXXX. Keeping the
  // temporary in the same folder keeps the rename on one file system.
  std::string temporary = (path.parent_path() / ("." + path.filename().native() + "-XXXXXX")).native();
  Fd fd(::mkostemp(temporary.data(), O_CLOEXEC));
  if (!fd) return fail(errno);
  const char* data = bytes.data();
  std::size_t left = bytes.size();
  int code = 0;
  // After a short write, the loop continues from where it stopped, and EINTR retries the call. Any
  // other error ends the loop with its errno.
  while (left > 0 && code == 0) {
    ssize_t n = ::write(fd.get(), data, left);
    if (n < 0 && errno != EINTR) code = errno;
    if (n > 0) data += n, left -= static_cast<std::size_t>(n);
  }
  // fsync runs before rename so the content is on disk before the name points at it.
  if (code == 0 && ::fsync(fd.get()) != 0) code = errno;
  if (code == 0 && ::rename(temporary.c_str(), path.c_str()) != 0) code = errno;
  // On any failure the temporary is removed and path keeps its old content.
  if (code != 0) {
    ::unlink(temporary.c_str());
    return fail(code);
  }
  return {};
}

Result<void, std::string> make_private_folder(const std::filesystem::path& path) {
  // Recurses upward only for parents that stat can't see, so existing ancestors keep their modes.
  // The test that parent_path() differs from path stops the recursion at the root.
  if (path.has_parent_path() && path.parent_path() != path) {
    struct stat st;
    if (::stat(path.parent_path().c_str(), &st) != 0) {
      auto parent = make_private_folder(path.parent_path());
      if (!parent) return parent;
    }
  }
  if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) return unexpected(std::generic_category().message(errno));
  // mkdir's mode passes through the umask, which may have taken bits away
  // but never adds any: set it exactly.
  if (::chmod(path.c_str(), 0700) != 0) return unexpected(std::generic_category().message(errno));
  return {};
}

void remove_tree(const std::filesystem::path& path) {
  std::error_code ignored;
  std::filesystem::remove_all(path, ignored);
}

Result<void, std::string> write_to_pipe(int fd, std::string_view bytes) {
  // SIGPIPE is blocked in this thread while it writes, and one the write
  // raised is taken back before it is unblocked: nothing of the process's
  // signal handling changes.
  sigset_t pipe_signal, previous, pending;
  ::sigemptyset(&pipe_signal);
  ::sigaddset(&pipe_signal, SIGPIPE);
  ::pthread_sigmask(SIG_BLOCK, &pipe_signal, &previous);
  ::sigpending(&pending);
  // A SIGPIPE that was already pending before this write is left for whoever raised it.
  bool was_pending = ::sigismember(&pending, SIGPIPE) == 1;
  int code = 0;
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      code = errno;
      break;
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  // Only a SIGPIPE this write raised is consumed, with a zero timeout, before the old mask comes
  // back; otherwise it would be delivered on unblocking.
  if (code == EPIPE && !was_pending) {
    timespec now{};
    while (::sigtimedwait(&pipe_signal, nullptr, &now) < 0 && errno == EINTR) {
    }
  }
  ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  if (code != 0) return unexpected(std::generic_category().message(code));
  return {};
}

}  // namespace velto::update
