// The few file-system steps the update engine repeats: reading a small file
// of a release whole, removing what a failed step left behind, and writing a
// short message to the relaunch helper's pipes.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>

#include "core/result.h"

namespace velto::update {

// The bytes of a regular file (a link is not followed, a FIFO never blocks)
// of at most `limit` bytes. The error is "{path's last component}: {why}"
// with the system's text or "larger than {limit} bytes".
Result<std::string, std::string> read_file(const std::filesystem::path& path, std::size_t limit);

// Replaces `path` with a file holding `bytes` (mode 0600): written under an
// unpredictable name beside it, synced and renamed over it, so a reader
// sees the old or the new content, never a part. The error is "{path's last
// component}: {system error}".
Result<void, std::string> replace_file(const std::filesystem::path& path, std::string_view bytes);

// Creates the folder and its missing parents with mode 0700 whatever the
// umask; an existing folder gets 0700 too. The error is the system's text.
Result<void, std::string> make_private_folder(const std::filesystem::path& path);

// Removes a file or a folder with everything in it; errors are ignored, as
// there is nothing a user could do about a leftover in the cache.
void remove_tree(const std::filesystem::path& path);

// Writes all of `bytes` to a pipe. A reader that is gone makes this an
// error with the system's text ("Broken pipe"), never a SIGPIPE, whatever
// the process does with that signal otherwise.
Result<void, std::string> write_to_pipe(int fd, std::string_view bytes);

}  // namespace velto::update
