// The few file-system steps the update engine repeats: reading a small file
// of a release whole, and removing what a failed step left behind.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>

#include "core/result.h"

namespace velto::update {

// The bytes of a regular file (a link is not followed, a FIFO never blocks)
// of at most `limit` bytes. The error is "{path's last component}: {why}"
// with the system's text or "larger than {limit} bytes".
Result<std::string, std::string> read_file(const std::filesystem::path& path, std::size_t limit);

// Removes a file or a folder with everything in it; errors are ignored, as
// there is nothing a user could do about a leftover in the cache.
void remove_tree(const std::filesystem::path& path);

}  // namespace velto::update
