/*
 * File-tree operations for the editor's sidebar on Linux. It lists folders with folders first in
 * case-insensitive order, and creates files and folders exclusively. It renames without replacing
 * an existing entry, and moves entries into the per-user trash with a files folder and an info
 * record each. Names are checked by validate_name before anything touches the disk. Failures come
 * back as IoError values inside Result.
 */
#include "core/entries.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <ctime>
#include <memory>

#include <fmt/format.h>

#include "core/rope.h"
#include "core/sys.h"

namespace velto::files {
namespace {

namespace fs = std::filesystem;

IoError invalid(std::string message) { return IoError::own(EINVAL, std::move(message)); }

// Set while a test wants the path that file systems without
// RENAME_NOREPLACE take.
std::atomic<int> forced_fallbacks{0};

// Renames `from` to `to` unless `to` exists; 0 or the errno. Where the file
// system refuses RENAME_NOREPLACE (EINVAL: NFS, some FUSE), a file gets a
// second name with linkat, which refuses an existing name, before its old
// name goes; a folder, which cannot be linked, is renamed after lstat found
// its new name free (rename(2) then replaces at most an empty folder made in
// the instant between).
int rename_noreplace(const fs::path& from, const fs::path& to) {
  if (forced_fallbacks.load() == 0) {
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
    // Only EINVAL, the unsupported-flag answer, falls through to the fallback; other errors are
    // final.
    if (errno != EINVAL) return errno;
  }
  struct stat st;
  if (::lstat(from.c_str(), &st) != 0) return errno;
  if (S_ISDIR(st.st_mode)) {
    struct stat taken;
    if (::lstat(to.c_str(), &taken) == 0) return EEXIST;
    if (errno != ENOENT) return errno;
    return ::rename(from.c_str(), to.c_str()) == 0 ? 0 : errno;
  }
  // linkat fails with EEXIST on a taken name; the old name is then unlinked.
  if (::linkat(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), 0) != 0) return errno;
  if (::unlink(from.c_str()) != 0) {
    int code = errno;
    ::unlink(to.c_str());  // back to the one old name
    return code;
  }
  return 0;
}

bool is_white(char32_t c) { return u_isUWhiteSpace(static_cast<UChar32>(c)); }

// Every UTF-8 sequence must decode to whitespace, so an empty name counts as blank. A sequence cut
// off at the end makes the name not blank.
bool blank(std::string_view name) {
  for (size_t at = 0; at < name.size();) {
    size_t len = utf8::sequence_length(static_cast<unsigned char>(name[at]));
    if (at + len > name.size() || !is_white(utf8::decode(name, at))) return false;
    at += len;
  }
  return true;
}

// The root-locale lowercase form is the sort key for listings.
std::string lower(std::string_view name) {
  std::string out;
  icu::UnicodeString::fromUTF8(icu::StringPiece(name.data(), static_cast<int32_t>(name.size())))
      .toLower(icu::Locale::getRoot())
      .toUTF8String(out);
  return out;
}

// Case folding decides whether a rename differs from the old name only in case.
std::string case_folded(std::string_view name) {
  std::string out;
  icu::UnicodeString::fromUTF8(icu::StringPiece(name.data(), static_cast<int32_t>(name.size())))
      .foldCase()
      .toUTF8String(out);
  return out;
}

using Create = int (*)(const char* path);

// errno is read right after `create`, before anything else can change it; EEXIST gets the friendly
// message.
Result<fs::path, IoError> create_entry(const fs::path& parent, std::string_view name, Create create) {
  if (auto problem = validate_name(name)) return unexpected(invalid(*problem));
  fs::path path = parent / fs::path(std::string(name));
  if (create(path.c_str()) != 0) {
    if (errno == EEXIST) return unexpected(already_exists(name));
    return unexpected(IoError::last());
  }
  return path;
}

int make_file(const char* path) {
  // O_EXCL makes an existing file fail with EEXIST. The new file is left empty, and its mode is
  // reduced by the umask.
  int fd = ::open(path, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (fd < 0) return -1;
  ::close(fd);
  return 0;
}

int make_dir(const char* path) { return ::mkdir(path, 0777); }

// Creates `dir` and its missing parents; trash folders are private.
Result<void, IoError> make_dirs(const fs::path& dir) {
  // An existing folder is accepted, and any other existing entry gives ENOTDIR.
  struct stat st;
  if (::stat(dir.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return {};
    return unexpected(IoError::from_errno(ENOTDIR));
  }
  if (errno != ENOENT) return unexpected(IoError::last());
  // Missing parents are made first, recursion stopping at the root. A folder created at the same
  // moment (EEXIST) counts as success.
  if (dir.has_relative_path() && dir.parent_path() != dir) {
    if (auto made = make_dirs(dir.parent_path()); !made) return made;
  }
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return unexpected(IoError::last());
  return {};
}

// A path without trailing slashes, so that "dir/" names "dir".
fs::path without_trailing_slash(const fs::path& path) {
  // A lone "/" is kept.
  std::string text = path.string();
  while (text.size() > 1 && text.back() == '/') text.pop_back();
  return text;
}

// Unreserved characters and '/' pass through; every other byte becomes %XX in upper-case hex, so a
// space becomes %20.
std::string uri_escaped(std::string_view path) {
  std::string out;
  for (unsigned char c : path) {
    bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                 std::string_view("-._~/").find(static_cast<char>(c)) != std::string_view::npos;
    if (plain) out += static_cast<char>(c);
    else out += fmt::format("%{:02X}", c);
  }
  return out;
}

std::string trash_info(const fs::path& original) {
  std::time_t now = std::time(nullptr);
  std::tm local{};
  ::localtime_r(&now, &local);
  char date[32];
  // Local time without a zone, as YYYY-MM-DDThh:mm:ss.
  std::strftime(date, sizeof date, "%Y-%m-%dT%H:%M:%S", &local);
  return fmt::format("[Trash Info]\nPath={}\nDeletionDate={}\n", uri_escaped(original.string()), date);
}

Result<fs::path, IoError> trash_folder() {
  // $HOME is required even when XDG_DATA_HOME is set. XDG_DATA_HOME is used only when it is
  // absolute.
  const char* home = std::getenv("HOME");
  if (home == nullptr) return unexpected(IoError::own(0, "$HOME isn't set"));
  const char* data = std::getenv("XDG_DATA_HOME");
  if (data != nullptr && data[0] == '/') return fs::path(data) / "Trash";
  return fs::path(home) / ".local" / "share" / "Trash";
}

enum class Claim { Taken, Claimed };

// Claims the trash name `name` by creating its record exclusively, then
// moves the entry under it. Taken means: try the next name.
Result<Claim, IoError> trash_as(const fs::path& entry, const fs::path& original, const fs::path& trash,
                                const std::string& name, fs::path& destination) {
  destination = trash / "files" / name;
  struct stat st;
  // lstat, so even a dangling link already in files/ makes the name taken.
  if (::lstat(destination.c_str(), &st) == 0) return Claim::Taken;
  fs::path info = trash / "info" / (name + ".trashinfo");
  // Creating the .trashinfo record with O_EXCL is the claim on the name; a second process gets
  // EEXIST and tries the next.
  sys::Fd fd(::open(info.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
  if (!fd) {
    if (errno == EEXIST) return Claim::Taken;
    return unexpected(IoError::last());
  }
  std::string record = trash_info(original);
  auto wrote = write_from_start(fd.get(), record);
  // The record is removed again on any failure after its creation, freeing the name.
  if (!wrote) {
    ::unlink(info.c_str());
    return unexpected(wrote.error());
  }
  if (int code = rename_noreplace(entry, destination); code != 0) {
    ::unlink(info.c_str());
    if (code == EEXIST) return Claim::Taken;  // lost a race for this name
    return unexpected(IoError::from_errno(code));
  }
  return Claim::Claimed;
}

}  // namespace

ForceRenameFallback::ForceRenameFallback() { ++forced_fallbacks; }
ForceRenameFallback::~ForceRenameFallback() { --forced_fallbacks; }

// Only these two exact names are hidden; other dot-names are listed.
bool is_hidden_name(std::string_view name) { return name == ".git" || name == ".DS_Store"; }

IoError already_exists(std::string_view name) {
  return IoError::own(EEXIST, fmt::format("{} already exists; choose another name", name));
}

std::optional<std::string> validate_name(std::string_view name) {
  // Checked in order, so an empty name reports "Enter a name". The 255 limit counts bytes, not
  // characters.
  if (blank(name)) return "Enter a name";
  if (name.find('/') != std::string_view::npos) return "Names can't contain /";
  if (name.find('\0') != std::string_view::npos) return "Names can't contain NUL bytes";
  if (name == "." || name == "..") return "Choose a name other than . or ..";
  if (name.size() > 255) return "Names must be 255 bytes or fewer";
  return std::nullopt;
}

Result<std::vector<Entry>, IoError> list_dir(const fs::path& folder) {
  std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(folder.c_str()), ::closedir);
  if (!dir) return unexpected(IoError::last());
  struct Keyed {
    Entry entry;
    std::string key;
  };
  std::vector<Keyed> keyed;
  while (dirent* d = ::readdir(dir.get())) {
    std::string_view raw = d->d_name;
    if (raw == "." || raw == ".." || is_hidden_name(raw)) continue;
    // stat follows links, so a link to a folder lists as a folder; an entry stat cannot reach
    // lists as a file.
    Entry entry{lossy_utf8(raw), folder / fs::path(std::string(raw)), false};
    struct stat st;
    entry.is_dir = ::stat(entry.path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
    std::string key = lower(entry.name);
    keyed.push_back({std::move(entry), std::move(key)});
  }
  // Folders come first, then by lowercase key; the stable sort keeps readdir order for equal keys.
  std::stable_sort(keyed.begin(), keyed.end(), [](const Keyed& a, const Keyed& b) {
    if (a.entry.is_dir != b.entry.is_dir) return a.entry.is_dir;
    return a.key < b.key;
  });
  std::vector<Entry> entries;
  entries.reserve(keyed.size());
  for (auto& k : keyed) entries.push_back(std::move(k.entry));
  return entries;
}

Result<fs::path, IoError> create_file(const fs::path& parent, std::string_view name) {
  return create_entry(parent, name, make_file);
}

Result<fs::path, IoError> create_dir(const fs::path& parent, std::string_view name) {
  return create_entry(parent, name, make_dir);
}

Result<fs::path, IoError> rename_entry(const fs::path& given, std::string_view new_name) {
  if (auto problem = validate_name(new_name)) return unexpected(invalid(*problem));
  fs::path path = without_trailing_slash(given);
  if (!path.has_relative_path()) return unexpected(invalid("it doesn't have a folder"));
  fs::path target = path.parent_path() / fs::path(std::string(new_name));
  // Renaming to the same name returns at once without touching the disk.
  if (target == path) return path;

  // lstat on both sides: the entry is the name itself, and a link at the
  // target (even a broken one, or one leading back to the entry) is taken.
  struct stat current, existing;
  if (::lstat(path.c_str(), &current) != 0) return unexpected(IoError::last());
  bool case_only = false;
  if (::lstat(target.c_str(), &existing) == 0) {
    // The same inode only counts as this entry for a folder or a file with one link; another hard
    // link of the file is a distinct taken name.
    bool same_entry = existing.st_dev == current.st_dev && existing.st_ino == current.st_ino &&
                      (S_ISDIR(current.st_mode) || current.st_nlink == 1);
    std::string old_name = path.filename().string();
    // Renaming "Readme" to "README" on a case-insensitive volume finds the entry itself at the
    // target, making it case_only.
    case_only = same_entry && case_folded(old_name) == case_folded(new_name);
    if (!case_only) return unexpected(already_exists(new_name));
  } else if (errno != ENOENT) {
    return unexpected(IoError::last());
  }
  // A case-only rename on a volume that ignores case finds the entry itself
  // at the target, which RENAME_NOREPLACE would refuse.
  int code = case_only ? (::rename(path.c_str(), target.c_str()) == 0 ? 0 : errno) : rename_noreplace(path, target);
  if (code != 0) {
    if (code == EEXIST) return unexpected(already_exists(new_name));
    return unexpected(IoError::from_errno(code));
  }
  return target;
}

std::string numbered_name(std::string_view name, unsigned n) {
  size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return fmt::format("{} {}", lossy_utf8(name), n);
  return fmt::format("{} {}.{}", lossy_utf8(name.substr(0, dot)), n, lossy_utf8(name.substr(dot + 1)));
}

Result<fs::path, IoError> move_to_trash(const fs::path& given) {
  auto trash = trash_folder();
  if (!trash) return unexpected(trash.error());
  fs::path path = without_trailing_slash(given);
  std::string name = path.filename().string();
  if (name.empty() || name == "." || name == ".." || name == "/")
    return unexpected(invalid("it doesn't have a name"));
  for (const char* sub : {"files", "info"}) {
    if (auto made = make_dirs(*trash / sub); !made) return unexpected(made.error());
  }
  // The record stores an absolute, lexically normalised path, resolved against the current folder.
  fs::path original = path.is_absolute() ? path : fs::current_path() / path;
  original = original.lexically_normal();
  fs::path destination;
  // Tries the name, then "name 2", "name 3" and so on. Taken moves on, and only Claimed or an
  // error ends the loop.
  for (unsigned n = 1;; ++n) {
    std::string candidate = n == 1 ? name : numbered_name(name, n);
    auto claim = trash_as(path, original, *trash, candidate, destination);
    if (!claim) return unexpected(claim.error());
    if (*claim == Claim::Claimed) return destination;
  }
}

}  // namespace velto::files
