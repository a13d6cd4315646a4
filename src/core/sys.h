// The platform calls that carry a file's identity from one open file to
// another: `user.*` extended attributes and the POSIX access-control list.
// `security.*` and `system.*` attributes are not copied directly (the ACL is
// copied through libacl, which writes the right `system.*` attribute).
#pragma once

#include "core/fd.h"
#include "core/files.h"

namespace velto::sys {

using velto::Fd;

// Copies the access-control list of one open file to another. A file system
// without ACL support, or a list that only mirrors the mode bits, is nothing
// to copy.
Result<void, IoError> copy_acl(int source_fd, int dest_fd);

// Copies every `user.*` extended attribute. A file system without extended
// attribute support on the source counts as nothing to copy.
Result<void, IoError> copy_xattrs(int source_fd, int dest_fd);

// Flushes a folder's entries (after a rename into it) to the device.
Result<void, IoError> sync_folder(const std::filesystem::path& folder);

}  // namespace velto::sys
