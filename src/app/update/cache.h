// The update cache: where a release is downloaded, unpacked and kept staged
// until it is installed, and the lock that lets only one running copy of
// Velto change it at a time.
//
//   $XDG_CACHE_HOME/velto/                     mode 0700, as every folder the updater makes here
//   $XDG_CACHE_HOME/velto/update.lock          flock-ed while staging or installing
//   $XDG_CACHE_HOME/velto/update.watch         flock-ed while installing, and by a relaunch helper until
//                                              the release it watches has started or was put back
//   $XDG_CACHE_HOME/velto/update/              the cache folder, emptied for each download
//     Velto/                                   the staged release, kept while it verifies
//     velto-VERSION-linux-x86_64.tar.xz        the archive, removed once unpacked
//     download.headers, download.errors        curl's header dump and standard error
//     .unpack-XXXXXX/                          the fresh folder the archive is unpacked into
#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/fd.h"
#include "core/result.h"

namespace velto::update {

inline constexpr std::string_view kStagedName = "Velto";

// $XDG_CACHE_HOME/velto/update when that variable is an absolute path, else
// $HOME/.cache/velto/update; nothing when neither is set.
std::optional<std::filesystem::path> cache_folder();

// "Velto couldn't create its update cache at {}. ..." with the folder and
// the system's text.
std::string cache_error(const std::filesystem::path& cache, std::string_view system_error);

// An exclusive flock on `update.lock` beside the cache folder, released when
// the value goes.
class CacheLock {
 public:
  explicit CacheLock(Fd fd) : fd_(std::move(fd)) {}

 private:
  Fd fd_;
};

// Takes the lock without waiting. Another copy of Velto holding it: "Another
// copy of Velto is preparing an update right now. ..."; the lock file can't
// be made: `cache_error`.
Result<CacheLock, std::string> lock_cache(const std::filesystem::path& cache);

// Takes the watch lock (`update.watch` beside the cache folder), waiting up
// to `limit` while a relaunch helper still watches a release it may put
// back. The descriptor is close-on-exec; a helper given a copy keeps the
// lock after this process has ended. Past the limit: "the helper that
// restarted Velto after the last update is still watching its start"; a
// lock file that can't be made: `cache_error`.
Result<Fd, std::string> lock_watch(const std::filesystem::path& cache, std::chrono::milliseconds limit);

}  // namespace velto::update
