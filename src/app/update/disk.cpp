#include "app/update/disk.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include <cerrno>
#include <system_error>

#include "core/fd.h"
#include "core/files.h"

namespace velto::update {

Result<std::string, std::string> read_file(const std::filesystem::path& path, std::size_t limit) {
  std::string name = files::lossy_utf8(path.filename().native());
  auto fail = [&](int code) {
    return unexpected(fmt::format("{}: {}", name, std::generic_category().message(code)));
  };
  Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
  if (!fd && errno == ELOOP) return unexpected(fmt::format("{}: not a regular file", name));
  if (!fd) return fail(errno);
  struct stat st;
  if (::fstat(fd.get(), &st) != 0) return fail(errno);
  if (!S_ISREG(st.st_mode)) return unexpected(fmt::format("{}: not a regular file", name));
  if (static_cast<std::uint64_t>(st.st_size) > limit)
    return unexpected(fmt::format("{}: larger than {} bytes", name, limit));
  std::string bytes;
  char buffer[65536];
  for (;;) {
    ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail(errno);
    if (n == 0) break;
    bytes.append(buffer, static_cast<std::size_t>(n));
    if (bytes.size() > limit) return unexpected(fmt::format("{}: larger than {} bytes", name, limit));
  }
  return bytes;
}

void remove_tree(const std::filesystem::path& path) {
  std::error_code ignored;
  std::filesystem::remove_all(path, ignored);
}

}  // namespace velto::update
