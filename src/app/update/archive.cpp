#include "app/update/archive.h"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <set>
#include <system_error>
#include <vector>

#include "core/fd.h"
#include "core/lsp/lossy.h"

namespace velto::update {
namespace fs = std::filesystem;
namespace {

// A release holds a few hundred entries; this many is no release.
constexpr std::size_t kEntryLimit = 100000;

struct Entry {
  mode_t type = 0;  // AE_IFREG, AE_IFDIR, AE_IFLNK or another
  mode_t mode = 0;  // permission and special bits
  bool hard_link = false;
  bool sparse = false;    // libarchive found a map of holes for it
  std::uint64_t size = 0;  // a file's announced size
  std::string name;  // as stored, without the trailing "/" of a folder
};

std::vector<std::string_view> components(std::string_view path) {
  std::vector<std::string_view> parts;
  for (;;) {
    std::size_t slash = path.find('/');
    parts.push_back(path.substr(0, slash));
    if (slash == std::string_view::npos) return parts;
    path.remove_prefix(slash + 1);
  }
}

bool has_control_character(std::string_view name) {
  return std::any_of(name.begin(), name.end(),
                     [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7f; });
}

// Why an entry may not be unpacked, or nothing when it may.
std::optional<std::string_view> refusal(const Entry& entry) {
  if (entry.hard_link) return "a hard link";
  // A release holds no sparse files, and the holes of one are written at
  // their offsets: a few bytes of archive could fill the disk.
  if (entry.sparse) return "a sparse file";
  if (entry.type != AE_IFREG && entry.type != AE_IFDIR && entry.type != AE_IFLNK) return "a special file";
  if ((entry.mode & (S_ISUID | S_ISGID | S_ISVTX)) != 0) return "setuid, setgid or sticky permissions";
  if (entry.name.empty()) return "a path that isn't plain";
  if (has_control_character(entry.name)) return "a name with control characters";
  if (entry.name.front() == '/') return "an absolute path";
  std::vector<std::string_view> parts = components(entry.name);
  if (std::find(parts.begin(), parts.end(), "..") != parts.end()) return "a path that leaves the release folder";
  if (parts[0] != kReleaseFolder) return "a path outside the release folder";
  for (std::string_view part : parts)
    if (part.empty() || part == ".") return "a path that isn't plain";
  return std::nullopt;
}

std::string system_text(int code) { return std::generic_category().message(code); }

// What the checks already read, to refuse a second entry of one name and
// anything written through a link the archive makes, whatever the order.
class Seen {
 public:
  std::optional<std::string_view> add(const Entry& entry) {
    for (std::size_t slash = entry.name.find('/'); slash != std::string::npos; slash = entry.name.find('/', slash + 1))
      if (links_.contains(entry.name.substr(0, slash))) return "a path through a link";
    if (entry.type == AE_IFLNK) {
      std::string below = entry.name + "/";
      auto next = names_.lower_bound(below);
      if (next != names_.end() && next->starts_with(below)) return "a link above an entry";
    }
    if (!names_.insert(entry.name).second) return "in the archive twice";
    if (entry.type == AE_IFLNK) links_.insert(entry.name);
    return std::nullopt;
  }

 private:
  std::set<std::string> names_, links_;
};

using Failure = Unexpected<ArchiveError>;

Failure refused(const Entry& entry, std::string_view why) {
  return Failure(ArchiveError{ArchiveError::Refused, fmt::format("{}: {}", utf8::lossy(entry.name), why)});
}
Failure unreadable(archive* a) {
  const char* text = archive_error_string(a);
  return Failure(ArchiveError{ArchiveError::Unreadable, text ? text : "the archive can't be read"});
}
Failure unwritable(const fs::path& path, int code) {
  return Failure(ArchiveError{ArchiveError::Unwritable,
                              fmt::format("{}: {}", utf8::lossy(path.native()), system_text(code)), code});
}
Failure too_large(std::uint64_t limit) {
  return Failure(ArchiveError{ArchiveError::Refused, fmt::format("the archive unpacks to more than {} bytes", limit)});
}

// Missing parents are made as private folders; the archive's own folder
// entries give them their bits later.
Result<void, ArchiveError> make_parents(const fs::path& into, std::string_view name) {
  for (std::size_t slash = name.find('/'); slash != std::string_view::npos; slash = name.find('/', slash + 1)) {
    fs::path folder = into / name.substr(0, slash);
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return unwritable(folder, errno);
  }
  return {};
}

// Copies the entry's content into a new file, counting it against the
// limit. The content must come as one run from the start to the size the
// entry announced: a block anywhere else would make a file with holes, as
// large as its last offset, whatever the limit counts.
Result<void, ArchiveError> write_file(archive* a, const Entry& entry, const fs::path& path, std::uint64_t& total,
                                      std::uint64_t limit) {
  Fd out(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!out) return unwritable(path, errno);
  const void* block = nullptr;
  size_t size = 0;
  la_int64_t offset = 0;
  std::uint64_t next = 0;
  int status;
  while ((status = archive_read_data_block(a, &block, &size, &offset)) == ARCHIVE_OK) {
    if (offset < 0 || static_cast<std::uint64_t>(offset) != next || size > entry.size - next)
      return refused(entry, "a sparse file");
    next += size;
    total += size;
    if (total > limit) return too_large(limit);
    const char* data = static_cast<const char*>(block);
    while (size > 0) {
      ssize_t n = ::pwrite(out.get(), data, size, offset);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return unwritable(path, errno);
      data += n;
      size -= static_cast<size_t>(n);
      offset += n;
    }
  }
  if (status != ARCHIVE_EOF) return unreadable(a);
  if (::fchmod(out.get(), entry.mode & 0777) != 0) return unwritable(path, errno);
  return {};
}

struct Folder {
  fs::path path;
  mode_t mode;
};

Result<void, ArchiveError> write_entry(archive* a, archive_entry* raw, const Entry& entry, const fs::path& into,
                                       std::vector<Folder>& folders, std::uint64_t& total, std::uint64_t limit) {
  if (auto parents = make_parents(into, entry.name); !parents) return parents;
  fs::path path = into / entry.name;
  if (entry.type == AE_IFDIR) {
    if (::mkdir(path.c_str(), 0700) != 0) {
      int code = errno;
      // A folder made earlier as a missing parent is taken as it is.
      struct stat st;
      if (code != EEXIST || ::lstat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return unwritable(path, code);
    }
    folders.push_back({path, entry.mode & 0777});
    return {};
  }
  if (entry.type == AE_IFLNK) {
    const char* target = archive_entry_symlink(raw);
    if (::symlink(target ? target : "", path.c_str()) != 0) return unwritable(path, errno);
    return {};
  }
  return write_file(a, entry, path, total, limit);
}

}  // namespace

Result<void, ArchiveError> read_archive(const fs::path& path, const std::optional<fs::path>& into,
                                        std::uint64_t limit) {
  std::unique_ptr<archive, int (*)(archive*)> reader(archive_read_new(), archive_read_free);
  archive* a = reader.get();
  archive_read_support_filter_xz(a);
  archive_read_support_format_tar(a);
  if (archive_read_open_filename(a, path.c_str(), 1 << 16) != ARCHIVE_OK) return unreadable(a);
  Seen seen;
  std::vector<Folder> folders;
  std::uint64_t announced = 0, written = 0;
  std::size_t count = 0;
  archive_entry* raw = nullptr;
  int status;
  while ((status = archive_read_next_header(a, &raw)) == ARCHIVE_OK || status == ARCHIVE_WARN) {
    Entry entry;
    entry.type = archive_entry_filetype(raw);
    entry.mode = archive_entry_perm(raw);
    entry.hard_link = archive_entry_hardlink(raw) != nullptr;
    entry.sparse = archive_entry_sparse_count(raw) > 0;
    entry.size = static_cast<std::uint64_t>(std::max<la_int64_t>(archive_entry_size(raw), 0));
    const char* name = archive_entry_pathname(raw);
    entry.name = name ? name : "";
    if (entry.type == AE_IFDIR && entry.name.size() > 1 && entry.name.back() == '/') entry.name.pop_back();
    if (auto why = refusal(entry)) return refused(entry, *why);
    if (auto why = seen.add(entry)) return refused(entry, *why);
    if (++count > kEntryLimit)
      return Failure(ArchiveError{ArchiveError::Refused, fmt::format("more than {} entries", kEntryLimit)});
    if (entry.type == AE_IFREG) {
      announced += entry.size;
      if (announced > limit) return too_large(limit);
    }
    if (into) {
      auto done = write_entry(a, raw, entry, *into, folders, written, limit);
      if (!done) return done;
    }
  }
  if (status != ARCHIVE_EOF) return unreadable(a);
  // Deepest first, so a read-only folder is closed only once it is filled.
  for (auto folder = folders.rbegin(); folder != folders.rend(); ++folder)
    if (::chmod(folder->path.c_str(), folder->mode) != 0) return unwritable(folder->path, errno);
  return {};
}

}  // namespace velto::update
