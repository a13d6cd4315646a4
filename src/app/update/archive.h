// Reading a release archive (velto-VERSION-linux-x86_64.tar.xz) with
// libarchive, entry by entry. The archive's checksum is signed, yet every
// entry is still checked before anything of it is written, so that nothing
// can land outside the unpacking folder: every entry must be a file (not a
// sparse one), folder or link inside the one release folder `Velto/`,
// named plainly, with no ".." and no entry below a link. Unpacking writes
// only what this code creates itself (never the archive's owners, times or
// special bits) and stops as soon as the unpacked bytes pass a limit, so an
// archive that unpacks without end fills nothing.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.h"

namespace velto::update {

// The one folder at the top of a release archive.
inline constexpr std::string_view kReleaseFolder = "Velto";

struct ArchiveError {
  enum Kind : std::uint8_t {
    Unreadable,  // not an xz-compressed tar, or cut short: libarchive's text
    Refused,     // an entry the checks refuse, or more bytes than the limit
    Unwritable,  // the unpacking folder refused a write: the system's text
  };
  Kind kind = Unreadable;
  std::string text;  // "Velto/../evil: a path that leaves the release folder"
  int code = 0;      // Unwritable: the errno value
};

// Reads the whole archive and checks every entry; with `into` (an existing
// empty folder) writes each one below it as it goes. Folders get their
// permission bits once everything is written. More than `limit` bytes of
// file content, announced or read, fails with "the archive unpacks to more
// than {} bytes". On failure, what was written stays for the caller to
// remove with the folder.
Result<void, ArchiveError> read_archive(const std::filesystem::path& archive,
                                        const std::optional<std::filesystem::path>& into, std::uint64_t limit);

}  // namespace velto::update
