/*
 * Copies `user.*` extended attributes and the access-control list from one open file to another,
 * and flushes a folder's entries to the device. Attribute copying lists the source's names once,
 * then reads and writes each user attribute in turn. Reading asks for a size and then the data,
 * and repeats that pair whenever the data grew between the two calls. A file system that reports
 * no support for attributes or ACLs gives success with nothing copied. Other failures come back as
 * an `IoError` taken from errno right after the failing call.
 */
#include "core/sys.h"

#include <acl/libacl.h>
#include <fcntl.h>
#include <sys/acl.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <string_view>
#include <vector>

namespace velto::sys {
namespace {

// The errno values meaning the kernel or file system lacks the feature; callers treat them as
// nothing to copy, not as a failure.
bool unsupported(int code) { return code == ENOTSUP || code == EOPNOTSUPP || code == ENOSYS; }

// The attribute names of an open file, as one buffer of NUL-terminated names.
Result<std::vector<char>, IoError> xattr_names(int fd) {
  std::vector<char> names;
  for (;;) {
    // A zero-size call only reports the length the names need, writing nothing.
    ssize_t size = flistxattr(fd, nullptr, 0);
    if (size < 0) return unexpected(IoError::last());
    names.resize(static_cast<size_t>(size));
    // A file with no attributes returns an empty buffer without a second call.
    if (size == 0) return names;
    ssize_t got = flistxattr(fd, names.data(), names.size());
    if (got >= 0) {
      // The list may have shrunk between the two calls, so the buffer is cut to what was written.
      names.resize(static_cast<size_t>(got));
      return names;
    }
    if (errno != ERANGE) return unexpected(IoError::last());  // grew meanwhile: ask again
  }
}

Result<void, IoError> copy_one_xattr(int source_fd, int dest_fd, const char* name) {
  std::vector<char> value;
  for (;;) {
    ssize_t size = fgetxattr(source_fd, name, nullptr, 0);
    // ENODATA, here or after the read below, means the attribute vanished since it was listed; it
    // is skipped as success.
    if (size < 0) return errno == ENODATA ? Result<void, IoError>{} : unexpected(IoError::last());
    value.resize(static_cast<size_t>(size));
    ssize_t got = fgetxattr(source_fd, name, value.data(), value.size());
    if (got >= 0) {
      value.resize(static_cast<size_t>(got));
      break;
    }
    if (errno == ENODATA) return {};
    if (errno != ERANGE) return unexpected(IoError::last());
  }
  // Flags of 0 create the attribute on the destination or replace one already there.
  if (fsetxattr(dest_fd, name, value.data(), value.size(), 0) != 0) return unexpected(IoError::last());
  return {};
}

}  // namespace

Result<void, IoError> copy_xattrs(int source_fd, int dest_fd) {
  auto names = xattr_names(source_fd);
  // Only a listing failure is checked for missing support; a failure while writing to the
  // destination is returned as it is.
  if (!names) return unsupported(names.error().code) ? Result<void, IoError>{} : unexpected(names.error());
  const std::vector<char>& all = *names;
  for (size_t at = 0; at < all.size();) {
    // Each name ends in a NUL, so the view stops there, and adding size + 1 steps past the
    // terminator. For "user.a\0security.b\0", `at` goes 0, 7, 18, and 18 ends the loop.
    std::string_view name(all.data() + at);
    at += name.size() + 1;
    if (name.substr(0, 5) != "user.") continue;
    if (auto copied = copy_one_xattr(source_fd, dest_fd, name.data()); !copied) return copied;
  }
  return {};
}

Result<void, IoError> copy_acl(int source_fd, int dest_fd) {
  // libacl returns 1 when the list holds entries beyond those the mode bits express, 0 when it
  // does not, and -1 on error.
  int extended = acl_extended_fd(source_fd);
  if (extended < 0) return unsupported(errno) ? Result<void, IoError>{} : unexpected(IoError::last());
  if (extended == 0) return {};  // the mode bits, already copied, say it all
  acl_t acl = acl_get_fd(source_fd);
  if (acl == nullptr) return unexpected(IoError::last());
  int set = acl_set_fd(dest_fd, acl);
  // errno is captured before acl_free so that freeing cannot change the error reported.
  IoError error = IoError::last();
  acl_free(acl);
  if (set != 0) return unexpected(error);
  return {};
}

Result<void, IoError> sync_folder(const std::filesystem::path& folder) {
  // A folder opened read-only is enough for fsync to flush its entries.
  int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return unexpected(IoError::last());
  int rc;
  do rc = ::fsync(fd);
  while (rc != 0 && errno == EINTR);
  // Taken before close, which could otherwise overwrite errno.
  IoError error = IoError::last();
  ::close(fd);
  if (rc != 0) return unexpected(error);
  return {};
}

}  // namespace velto::sys
