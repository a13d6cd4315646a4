// Places where writing fails, for tests of what a failed save leaves
// behind: permission bits that bind also when the tests run as root (the
// check runs as the user nobody), and a tiny tmpfs that fills up.
#pragma once

#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <system_error>

namespace velto::testing {

// Runs `check` where permission bits bind: in a child process that has
// given up root (as the user nobody) when the tests run as root, else here.
// True when `check` returned true.
inline bool unprivileged(const std::function<bool()>& check) {
  if (::geteuid() != 0) return check();
  pid_t pid = ::fork();
  if (pid == 0) {
    if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(2);
    ::_exit(check() ? 0 : 1);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Hands `path` to the user that `unprivileged` runs as.
inline void give_away(const std::filesystem::path& path) {
  if (::geteuid() == 0) (void)!::chown(path.c_str(), 65534, 65534);
}

// A 64 KiB tmpfs mounted in a fresh temporary folder for the life of the
// value; `mounted` is false where mounting is not permitted.
struct TinyTmpfs {
  TinyTmpfs() {
    std::string pattern = (std::filesystem::temp_directory_path() / "velto-tmpfs-XXXXXX").string();
    dir = ::mkdtemp(pattern.data());
    mnt = dir / "mnt";
    mounted = std::filesystem::create_directory(mnt) && ::mount("tmpfs", mnt.c_str(), "tmpfs", 0, "size=64k") == 0;
  }
  ~TinyTmpfs() {
    if (mounted) ::umount2(mnt.c_str(), MNT_DETACH);
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }
  TinyTmpfs(const TinyTmpfs&) = delete;
  TinyTmpfs& operator=(const TinyTmpfs&) = delete;

  std::filesystem::path dir;
  std::filesystem::path mnt;
  bool mounted = false;
};

}  // namespace velto::testing
