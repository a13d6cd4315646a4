/*
 * Finds the update cache folder from the environment and takes the two advisory flock locks that
 * sit beside it, in its parent folder. lock_cache gives up at once when another process holds
 * update.lock, while lock_watch polls update.watch every 50 ms until a deadline passes. Both first
 * make the parent with make_private_folder, open their lock file with O_NOFOLLOW, and turn any
 * system failure into cache_error's message.
 */
#include "app/update/cache.h"

#include <fcntl.h>
#include <sys/file.h>

#include <fmt/format.h>

#include <cerrno>
#include <cstdlib>
#include <system_error>
#include <thread>

#include "app/update/disk.h"
#include "core/files.h"

namespace velto::update {

std::optional<std::filesystem::path> cache_folder() {
  const char* xdg = std::getenv("XDG_CACHE_HOME");
  // A relative value is ignored: XDG_CACHE_HOME="cache" with HOME="/home/u" gives
  // /home/u/.cache/velto/update.
  if (xdg && xdg[0] == '/') return std::filesystem::path(xdg) / "velto" / "update";
  const char* home = std::getenv("HOME");
  if (home) return std::filesystem::path(home) / ".cache" / "velto" / "update";
  return std::nullopt;
}

std::string cache_error(const std::filesystem::path& cache, std::string_view system_error) {
  return fmt::format(
      "Velto couldn't create its update cache at {}. Check free disk space and folder permissions, then try "
      "again. ({})",
      files::lossy_utf8(cache.native()), system_error);
}

Result<CacheLock, std::string> lock_cache(const std::filesystem::path& cache) {
  // The parent (…/velto) is made rather than the cache folder, because both lock files live there,
  // outside the folder that is emptied for each download.
  if (auto made = make_private_folder(cache.parent_path()); !made) return unexpected(cache_error(cache, made.error()));
  std::filesystem::path file = cache.parent_path() / "update.lock";
  Fd fd(::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (!fd) return unexpected(cache_error(cache, std::generic_category().message(errno)));
  // LOCK_NB keeps this from blocking; an interrupted call is simply retried, and only EWOULDBLOCK
  // means another holder.
  while (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
    if (errno == EINTR) continue;
    if (errno == EWOULDBLOCK)
      return unexpected(std::string(
          "Another copy of Velto is preparing an update right now. Try again when it has finished."));
    return unexpected(cache_error(cache, std::generic_category().message(errno)));
  }
  // The lock lasts as long as the descriptor moved into CacheLock.
  return CacheLock(std::move(fd));
}

Result<Fd, std::string> lock_watch(const std::filesystem::path& cache, std::chrono::milliseconds limit) {
  if (auto made = make_private_folder(cache.parent_path()); !made) return unexpected(cache_error(cache, made.error()));
  std::filesystem::path file = cache.parent_path() / "update.watch";
  Fd fd(::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (!fd) return unexpected(cache_error(cache, std::generic_category().message(errno)));
  // The steady clock keeps the deadline from moving when the wall clock is changed.
  auto deadline = std::chrono::steady_clock::now() + limit;
  while (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
    if (errno == EINTR) continue;
    if (errno != EWOULDBLOCK) return unexpected(cache_error(cache, std::generic_category().message(errno)));
    // The deadline is checked only after a failed attempt, so a limit of zero still tries once.
    if (std::chrono::steady_clock::now() >= deadline)
      return unexpected(
          std::string("the helper that restarted Velto after the last update is still watching its start"));
    // With a limit of 2000 ms this makes roughly 40 attempts before giving up.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return fd;
}

}  // namespace velto::update
