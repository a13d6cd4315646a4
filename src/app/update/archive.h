// Reading a release archive (velto-VERSION-linux-x86_64.tar.xz) with tar.
// The archive's checksum is signed, yet the listing is still checked before
// anything is written, so that no member can land outside the staging
// folder: every member must be a file, folder or link inside the one release
// folder `Velto/`, named plainly, with no ".." and no member below a link.
// Unpacking never applies the archive's owners.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "core/result.h"

namespace velto::update {

inline constexpr std::string_view kTar = "/usr/bin/tar";
// The one folder at the top of a release archive.
inline constexpr std::string_view kReleaseFolder = "Velto";

// tar's verbose listing of the archive (`tar -tv`), as tar wrote it.
Result<std::string, std::string> list_archive(const std::filesystem::path& archive);

// Refuses a listing with any member that is not a plain file, folder or link
// inside `Velto/`. The error names the member and the reason, for example
// "Velto/../evil: a path that leaves the release folder".
Result<void, std::string> check_listing(std::string_view listing);

// Unpacks the archive into an existing empty folder, without owners and with
// the archive's permission bits. The error is tar's own text.
Result<void, std::string> extract_archive(const std::filesystem::path& archive, const std::filesystem::path& into);

}  // namespace velto::update
