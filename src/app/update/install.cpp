#include "app/update/install.h"

#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include <cerrno>
#include <system_error>
#include <vector>

#include "app/update/cache.h"
#include "app/update/disk.h"
#include "app/update/handover.h"
#include "app/update/stage.h"
#include "app/update/version.h"
#include "core/fd.h"
#include "core/files.h"
#include "core/log.h"

namespace velto::update {
namespace fs = std::filesystem;
namespace {

constexpr std::string_view LOG_TARGET = "velto::update";

std::string shown(const fs::path& path) { return files::lossy_utf8(path.native()); }

std::string path_error(const fs::path& path, int code) {
  return fmt::format("{}: {}", shown(path), std::generic_category().message(code));
}

int system_exchange(const char* a, const char* b) {
  return ::renameat2(AT_FDCWD, a, AT_FDCWD, b, RENAME_EXCHANGE) == 0 ? 0 : errno;
}
int system_rename(const char* from, const char* to) { return ::rename(from, to) == 0 ? 0 : errno; }

// The names of a folder's entries, without "." and "..".
Result<std::vector<std::string>, int> entries(const fs::path& folder) {
  DIR* dir = ::opendir(folder.c_str());
  if (!dir) return unexpected(errno);
  std::vector<std::string> names;
  errno = 0;
  while (dirent* entry = ::readdir(dir)) {
    std::string_view name = entry->d_name;
    if (name != "." && name != "..") names.emplace_back(name);
  }
  int code = errno;
  ::closedir(dir);
  if (code != 0) return unexpected(code);
  return names;
}

// Copies one regular file's bytes and permission bits, synced, so a crash
// right after the swap cannot leave an installed program of empty files.
Result<void, std::string> copy_file(const fs::path& from, const fs::path& to, mode_t mode) {
  Fd in(::open(from.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
  if (!in) return unexpected(path_error(from, errno));
  Fd out(::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (!out) return unexpected(path_error(to, errno));
  char buffer[1 << 16];
  for (;;) {
    ssize_t n = ::read(in.get(), buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return unexpected(path_error(from, errno));
    if (n == 0) break;
    for (ssize_t done = 0; done < n;) {
      ssize_t w = ::write(out.get(), buffer + done, static_cast<std::size_t>(n - done));
      if (w < 0 && errno == EINTR) continue;
      if (w < 0) return unexpected(path_error(to, errno));
      done += w;
    }
  }
  if (::fchmod(out.get(), mode) != 0 || ::fsync(out.get()) != 0) return unexpected(path_error(to, errno));
  return {};
}

// Copies a release folder: folders, files and links with their permission
// bits (umask aside), as the signed MANIFEST records them. A folder gets its
// own bits only once it is filled, so a read-only folder can be copied too.
Result<void, std::string> copy_tree(const fs::path& from, const fs::path& to) {
  struct stat st;
  if (::lstat(from.c_str(), &st) != 0) return unexpected(path_error(from, errno));
  if (!S_ISDIR(st.st_mode)) return unexpected(fmt::format("{}: not a folder", shown(from)));
  if (::mkdir(to.c_str(), 0700) != 0) return unexpected(path_error(to, errno));
  auto names = entries(from);
  if (!names) return unexpected(path_error(from, names.error()));
  for (const std::string& name : *names) {
    fs::path source = from / name;
    fs::path target = to / name;
    struct stat entry;
    if (::lstat(source.c_str(), &entry) != 0) return unexpected(path_error(source, errno));
    Result<void, std::string> copied;
    if (S_ISDIR(entry.st_mode)) {
      copied = copy_tree(source, target);
    } else if (S_ISREG(entry.st_mode)) {
      copied = copy_file(source, target, entry.st_mode & 0777);
    } else if (S_ISLNK(entry.st_mode)) {
      std::error_code error;
      fs::path link = fs::read_symlink(source, error);
      if (!error) fs::create_symlink(link, target, error);
      if (error) copied = unexpected(fmt::format("{}: {}", shown(target), error.message()));
    } else {
      copied = unexpected(fmt::format("{}: a special file", shown(source)));
    }
    if (!copied) return copied;
  }
  if (::chmod(to.c_str(), st.st_mode & 0777) != 0) return unexpected(path_error(to, errno));
  return {};
}

// The renames are only durable once the folder holding them is synced.
void sync_folder(const fs::path& folder) {
  Fd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (fd) ::fsync(fd.get());
}

// An ordinary last component and a parent to put the copy in.
bool installable(const fs::path& installed) {
  fs::path name = installed.filename();
  return installed.has_parent_path() && !name.empty() && name != "." && name != "..";
}

std::string failure_notice(std::string_view version, std::string_view why) {
  return fmt::format(
      "Velto couldn't install the update to Velto {} when it quit, so this version is still in use; the next "
      "update check offers it again. ({})",
      version, why);
}

}  // namespace

SwapOps system_swap_ops() { return {system_exchange, system_rename}; }

Result<void, std::string> swap_in(const fs::path& fresh, const fs::path& installed, const SwapOps& ops) {
  fs::path old = sibling(installed, "old");
  // After an exchange, `fresh` names the previous release, which is kept
  // as ".old" until the new program has started.
  if (ops.exchange(fresh.c_str(), installed.c_str()) == 0) {
    if (int code = ops.rename(fresh.c_str(), old.c_str()); code != 0) {
      // Without its ".old" copy nothing could put the previous release back
      // if the new one fails to start, so the exchange is undone. Should
      // that fail too, both stay: ".new" is where a restart's helper looks
      // for the previous release after an exchange.
      if (ops.exchange(fresh.c_str(), installed.c_str()) == 0) remove_tree(fresh);
      sync_folder(installed.parent_path());
      return unexpected(path_error(installed, code));
    }
    sync_folder(installed.parent_path());
    return {};
  }
  if (int code = ops.rename(installed.c_str(), old.c_str()); code != 0) {
    remove_tree(fresh);
    return unexpected(path_error(installed, code));
  }
  if (int code = ops.rename(fresh.c_str(), installed.c_str()); code != 0) {
    ops.rename(old.c_str(), installed.c_str());
    remove_tree(fresh);
    return unexpected(path_error(installed, code));
  }
  sync_folder(installed.parent_path());
  return {};
}

Result<void, std::string> install_release(const StagedUpdate& update, std::string_view public_key,
                                          const SwapOps& ops, const Swapping& swapping) {
  const fs::path& installed = update.installed;
  if (!installable(installed)) return unexpected(fmt::format("{}: not an app", shown(installed)));
  fs::path fresh = sibling(installed, "new");
  restore_interrupted_swap(installed);
  remove_tree(fresh);
  remove_tree(sibling(installed, "old"));
  auto copied = copy_tree(update.app, fresh);
  if (copied) copied = verify(fresh, update.version, public_key);
  if (!copied) {
    remove_tree(fresh);
    return copied;
  }
  if (swapping) swapping(fresh, installed);
  return swap_in(fresh, installed, ops);
}

AtQuit install_at_quit(const StagedUpdate& update, std::string_view public_key, const SwapOps& ops,
                       const InstallSteps& steps) {
  fs::path cache = update.app.parent_path();
  auto lock = lock_cache(cache);
  if (!lock) {
    log::error(LOG_TARGET, "installing Velto {}: {}", update.version, lock.error());
    return AtQuit::Failed;
  }
  auto watch = lock_watch(cache, kWatchWait);
  if (!watch) {
    log::error(LOG_TARGET, "installing Velto {}: {}", update.version, watch.error());
    leave_notice(failure_notice(update.version, watch.error()));
    return AtQuit::Failed;
  }
  if (steps.locked) steps.locked(watch->get());
  AtQuit outcome = AtQuit::Installed;
  restore_interrupted_swap(update.installed);
  auto installed_version = read_release_version(update.installed);
  if (installed_version && !is_newer(update.version, *installed_version)) {
    log::info(LOG_TARGET, "Velto {} is installed already; not replacing it with {}", *installed_version,
              update.version);
    outcome = AtQuit::AlreadyInstalled;
  } else if (auto done = install_release(update, public_key, ops, steps.swapping); !done) {
    log::error(LOG_TARGET, "installing Velto {}: {}", update.version, done.error());
    leave_notice(failure_notice(update.version, done.error()));
    return AtQuit::Failed;
  } else {
    Installation installation{update.installed, update.version, installed_version ? *installed_version : ""};
    if (auto recorded = record_installation(installation); !recorded)
      log::warn(LOG_TARGET, "recording the installation of Velto {}: {}", update.version, recorded.error());
  }
  remove_tree(cache);
  return outcome;
}

}  // namespace velto::update
