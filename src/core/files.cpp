#include "core/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstring>
#include <system_error>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "core/log.h"
#include "core/rope.h"
#include "core/sys.h"

namespace velto {

std::string IoError::text() const {
  if (!message.empty()) return message;
  return std::error_code(code, std::generic_category()).message();  // thread-safe, unlike strerror
}

std::string LoadError::text() const {
  switch (kind) {
    case Kind::Io: return io.text();
    case Kind::Binary: return "it looks like a binary file";
    case Kind::NotUtf8: return "it isn't UTF-8 text";
    case Kind::TooLarge:
      return fmt::format("it is {} MB, more than the {} MB Velto opens", size_mib,
                         files::kMaxLoadBytes >> 20);
  }
  return {};
}

namespace files {
namespace {

constexpr const char* kTarget = "velto_core::files";
constexpr size_t kMaxWrite = 2'147'483'647;
// A file of at least this many bytes is read by up to kMaxReaders threads.
constexpr uint64_t kParallelReadBytes = 8 * 1024 * 1024;
constexpr size_t kMaxReaders = 8;

using sys::Fd;

IoError not_a_file() { return IoError::own(EISDIR, "it isn't a file"); }

FileStamp stamp_of(const struct stat& st) {
  FileStamp stamp{static_cast<uint64_t>(st.st_size), std::nullopt};
  if (st.st_mtim.tv_nsec >= 0 && st.st_mtim.tv_nsec <= 999'999'999)
    stamp.modified = FileTime{static_cast<int64_t>(st.st_mtim.tv_sec), static_cast<uint32_t>(st.st_mtim.tv_nsec)};
  return stamp;
}

bool permission_denied(int code) { return code == EACCES || code == EPERM; }

template <typename Call>
int retry(Call call) {
  int rc;
  do rc = call();
  while (rc != 0 && errno == EINTR);
  return rc;
}

// Reads from the current offset to the end of the file, or until `limit`
// bytes are in; a file that keeps growing therefore cannot exhaust memory.
Result<std::string, IoError> read_up_to(int fd, uint64_t expected, uint64_t limit) {
  std::string bytes;
  bytes.resize(static_cast<size_t>(std::min(expected + 1, limit)));
  size_t have = 0;
  for (;;) {
    if (have == bytes.size()) {
      if (have >= limit) break;
      bytes.resize(static_cast<size_t>(std::min<uint64_t>(std::max<uint64_t>(have * 2, 4096), limit)));
    }
    ssize_t got = ::read(fd, bytes.data() + have, bytes.size() - have);
    if (got < 0) {
      if (errno == EINTR) continue;
      return unexpected(IoError::last());
    }
    if (got == 0) break;
    have += static_cast<size_t>(got);
  }
  bytes.resize(have);
  return bytes;
}

// Reads the first `size` bytes into `into`, one positioned read per stretch
// on threads of its own (the page faults of fresh memory and the copies run
// side by side); false when a stretch came back short because the file
// shrank meanwhile.
Result<bool, IoError> read_stretches(int fd, char* into, size_t size) {
  size_t threads = std::clamp<size_t>(std::thread::hardware_concurrency(), 1, kMaxReaders);
  size_t stretch = (size + threads - 1) / threads;
  std::vector<int> errors(threads, 0);
  std::vector<char> whole(threads, 0);
  auto read_stretch = [&](size_t k) {
    size_t from = std::min(size, k * stretch), to = std::min(size, from + stretch);
    while (from < to) {
      ssize_t got = ::pread(fd, into + from, to - from, static_cast<off_t>(from));
      if (got < 0 && errno == EINTR) continue;
      if (got < 0) errors[k] = errno;
      if (got <= 0) return;
      from += static_cast<size_t>(got);
    }
    whole[k] = 1;
  };
  std::vector<std::thread> readers;
  for (size_t k = 1; k < threads; ++k) readers.emplace_back(read_stretch, k);
  read_stretch(0);
  for (std::thread& t : readers) t.join();
  for (int e : errors)
    if (e != 0) return unexpected(IoError::from_errno(e));
  return std::all_of(whole.begin(), whole.end(), [](char w) { return w != 0; });
}

// The file's bytes; a file of its expected size that stays that size while
// it is read is read in stretches side by side.
Result<FileText, IoError> read_text(int fd, uint64_t expected, uint64_t limit) {
  if (expected >= kParallelReadBytes && expected < limit) {
    size_t size = static_cast<size_t>(expected);
    std::unique_ptr<char[]> bytes(new char[size]);
    auto whole = read_stretches(fd, bytes.get(), size);
    if (!whole) return unexpected(whole.error());
    char more = 0;
    if (*whole && ::pread(fd, &more, 1, static_cast<off_t>(size)) == 0) return FileText(std::move(bytes), size);
    // It changed while it was read: read it again, to its current end.
    if (::lseek(fd, 0, SEEK_SET) != 0) return unexpected(IoError::last());
  }
  auto bytes = read_up_to(fd, expected, limit);
  if (!bytes) return unexpected(bytes.error());
  return FileText(std::move(*bytes));
}

// Writes all of `bytes` at `offset` with positioned writes.
Result<void, IoError> write_at(int fd, std::string_view bytes, uint64_t offset) {
  size_t done = 0;
  while (done < bytes.size()) {
    size_t chunk = std::min(bytes.size() - done, kMaxWrite);
    ssize_t wrote = ::pwrite(fd, bytes.data() + done, chunk, static_cast<off_t>(offset + done));
    if (wrote < 0) {
      if (errno == EINTR) continue;
      return unexpected(IoError::last());
    }
    if (wrote == 0) return unexpected(IoError::own(EIO, "failed to write whole buffer"));
    done += static_cast<size_t>(wrote);
  }
  return {};
}

// Small pieces are gathered into writes of this size; larger ones go as they are.
constexpr size_t kWriteBytes = 1 << 20;

// Writes all of `content` from offset 0; the number of bytes written. The
// buffer that gathers small pieces is reused from write to write, so no
// fresh memory is touched for the content as a whole.
Result<uint64_t, IoError> write_all(int fd, const Content& content) {
  std::string gathered;
  gathered.reserve(kWriteBytes);
  uint64_t at = 0;
  std::optional<IoError> failed;
  auto put = [&](std::string_view bytes) {
    if (auto wrote = write_at(fd, bytes, at); !wrote) failed = wrote.error();
    at += bytes.size();
  };
  auto flush = [&] {
    if (!gathered.empty() && !failed) put(gathered);
    gathered.clear();
  };
  content([&](std::string_view piece) {
    if (failed) return;
    if (gathered.size() + piece.size() > kWriteBytes) flush();
    if (piece.size() >= kWriteBytes) {
      if (!failed) put(piece);
    } else {
      gathered.append(piece);
    }
  });
  flush();
  if (failed) return unexpected(*failed);
  return at;
}

Content whole(std::string_view bytes) {
  return [bytes](const Sink& sink) { sink(bytes); };
}

Result<void, IoError> sync(int fd) {
  if (retry([&] { return ::fsync(fd); }) != 0) return unexpected(IoError::last());
  return {};
}

// Follows at most kMaxLinks symbolic links; the result is the path to write.
Result<std::filesystem::path, IoError> resolve_links(std::filesystem::path path) {
  std::string target;
  for (int i = 0; i < kMaxLinks; ++i) {
    target.resize(256);
    ssize_t got;
    for (;;) {
      got = ::readlink(path.c_str(), target.data(), target.size());
      if (got < 0 || static_cast<size_t>(got) < target.size()) break;
      target.resize(target.size() * 2);
    }
    if (got < 0) {
      if (errno == ENOENT || errno == EINVAL) return path;
      return unexpected(IoError::last());
    }
    target.resize(static_cast<size_t>(got));
    std::filesystem::path next(target);
    path = next.is_absolute() ? next : path.parent_path() / next;
  }
  return unexpected(IoError::from_errno(ELOOP));
}

struct Existing {
  uid_t uid;
  gid_t gid;
  mode_t mode;
  off_t size;
};

// Replaced files at least this large are let go of on a thread of their own.
constexpr off_t kReleaseLaterBytes = 16 * 1024 * 1024;

// The blocks of a replaced file are freed when its last descriptor closes,
// which for a large file takes a good part of the time the save took to
// write it. By then the new content is durable and in place, so the old
// file is closed on a thread of its own and the save returns at once.
void release_later(Fd old) {
  try {
    std::thread([old = std::move(old)]() mutable { old.reset(); }).detach();
  } catch (const std::system_error&) {
    // No thread: the descriptor closes here, on the way out.
  }
}

// The temporary file until it has been renamed: removed on every other way out.
class TempFile {
 public:
  TempFile(std::filesystem::path path, Fd fd) : path_(std::move(path)), fd_(std::move(fd)) {}
  ~TempFile() {
    if (!renamed_) ::unlink(path_.c_str());
  }
  TempFile(const TempFile&) = delete;
  TempFile& operator=(const TempFile&) = delete;
  int fd() const { return fd_.get(); }
  const std::filesystem::path& path() const { return path_; }
  void mark_renamed() { renamed_ = true; }

 private:
  std::filesystem::path path_;
  Fd fd_;
  bool renamed_ = false;
};

enum class Outcome { Written, InPlace };

std::filesystem::path temp_path_for(const std::filesystem::path& target) {
  std::filesystem::path folder = target.has_parent_path() ? target.parent_path() : ".";
  std::string name = target.has_filename() ? target.filename().string() : "file";
  auto since = std::chrono::system_clock::now().time_since_epoch();
  auto nanos = since.count() < 0 ? 0 : std::chrono::duration_cast<std::chrono::nanoseconds>(since).count() % 1'000'000'000;
  return folder / temp_name(name, static_cast<long>(::getpid()), static_cast<uint32_t>(nanos));
}

// Gives the temporary file the target's owner, group, attributes and mode.
// Returns InPlace when the identity cannot be carried over.
Result<Outcome, IoError> carry_identity(const TempFile& temp, int old_fd, const Existing& existing) {
  struct stat st;
  if (::fstat(temp.fd(), &st) != 0) return unexpected(IoError::last());
  if (st.st_uid != existing.uid) return Outcome::InPlace;
  if (st.st_gid != existing.gid && ::fchown(temp.fd(), static_cast<uid_t>(-1), existing.gid) != 0)
    return Outcome::InPlace;
  if (!sys::copy_xattrs(old_fd, temp.fd())) return Outcome::InPlace;
  if (::fchmod(temp.fd(), existing.mode & 07777) != 0) return unexpected(IoError::last());
  return Outcome::Written;
}

Result<Outcome, IoError> write_through_temp(const std::filesystem::path& target, const Content& content,
                                            const std::optional<Existing>& existing) {
  std::filesystem::path temp_path = temp_path_for(target);
  int raw = ::open(temp_path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (raw < 0) {
    if (permission_denied(errno) || errno == EROFS) return Outcome::InPlace;
    return unexpected(IoError::last());
  }
  TempFile temp(temp_path, Fd(raw));
  Fd old;
  if (existing) {
    old = Fd(::open(target.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    if (!old) return unexpected(IoError::last());
    auto carried = carry_identity(temp, old.get(), *existing);
    if (!carried || *carried == Outcome::InPlace) return carried;
  }
  if (auto wrote = write_all(temp.fd(), content); !wrote) return unexpected(wrote.error());
  if (auto synced = sync(temp.fd()); !synced) return unexpected(synced.error());
  if (::rename(temp.path().c_str(), target.c_str()) != 0) {
    if (permission_denied(errno)) return Outcome::InPlace;
    return unexpected(IoError::last());
  }
  temp.mark_renamed();
  if (auto synced = sys::sync_folder(temp.path().parent_path()); !synced)
    log::warn(kTarget, "{}: its folder wasn't flushed: {}", target.string(), synced.error().text());
  if (old) {
    if (auto acl = sys::copy_acl(old.get(), temp.fd()); !acl)
      log::warn(kTarget, "{}: its ACL wasn't kept: {}", target.string(), acl.error().text());
    if (existing->size >= kReleaseLaterBytes) release_later(std::move(old));
  }
  return Outcome::Written;
}

// Rewrites the file itself, so that every hard link and the owner stay; the
// old content is put back when the write fails.
Result<void, IoError> write_in_place(const std::filesystem::path& target, const Content& content) {
  Fd fd(::open(target.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NONBLOCK, 0666));
  if (!fd) return unexpected(IoError::last());
  struct stat st;
  if (::fstat(fd.get(), &st) != 0) return unexpected(IoError::last());
  auto old = read_up_to(fd.get(), static_cast<uint64_t>(st.st_size), UINT64_MAX);
  if (!old) return unexpected(old.error());
  auto wrote = write_from_start(fd.get(), content);
  if (!wrote) {
    (void)write_from_start(fd.get(), *old);
    return wrote;
  }
  return {};
}

}  // namespace

std::string display_name(const std::filesystem::path& path) {
  std::filesystem::path last;
  for (const std::filesystem::path& part : path)
    if (!part.empty() && part != ".") last = part;
  bool normal = !last.empty() && last != ".." && last != path.root_directory() && last != path.root_name();
  return lossy_utf8(normal ? last.native() : path.native());
}

std::string lossy_utf8(std::string_view raw) {
  if (utf8::valid(raw)) return std::string(raw);
  std::string out;
  for (size_t at = 0; at < raw.size();) {
    size_t len = utf8::sequence_length(static_cast<unsigned char>(raw[at]));
    std::string_view piece = raw.substr(at, len);
    if (piece.size() == len && utf8::valid(piece)) {
      out += piece;
      at += len;
    } else {
      out += "\xEF\xBF\xBD";
      at += 1;
    }
  }
  return out;
}

std::string temp_name(std::string_view name, long pid, uint32_t nanos) {
  std::string part = lossy_utf8(name);
  if (part.size() > kTempNameMaxBytes) {
    size_t cut = kTempNameMaxBytes;
    while (cut > 0 && utf8::is_continuation(static_cast<unsigned char>(part[cut]))) --cut;
    part.resize(cut);
  }
  return fmt::format(".{}.velto-{}-{}", part, pid, nanos);
}

Result<Loaded, LoadError> load(const std::filesystem::path& path) {
  auto io = [](IoError e) { return unexpected(LoadError{LoadError::Kind::Io, std::move(e), 0}); };
  // Non-blocking so that opening a FIFO cannot wait for a writer.
  Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
  if (!fd) return io(IoError::last());
  struct stat st;
  if (::fstat(fd.get(), &st) != 0) return io(IoError::last());
  if (!S_ISREG(st.st_mode)) return io(not_a_file());
  FileStamp stamp = stamp_of(st);
  auto too_large = [](uint64_t size) { return unexpected(LoadError{LoadError::Kind::TooLarge, {}, size >> 20}); };
  if (stamp.size > kMaxLoadBytes) return too_large(stamp.size);
  auto text = read_text(fd.get(), stamp.size, kMaxLoadBytes + 1);
  if (!text) return io(text.error());
  std::string_view bytes = text->view();
  if (bytes.size() > kMaxLoadBytes) return too_large(bytes.size());
  size_t probe = std::min(bytes.size(), kBinaryProbeBytes);
  if (std::memchr(bytes.data(), 0, probe) != nullptr) return unexpected(LoadError{LoadError::Kind::Binary, {}, 0});
  if (!utf8::valid(bytes)) return unexpected(LoadError{LoadError::Kind::NotUtf8, {}, 0});
  return Loaded{std::move(*text), stamp};
}

Result<FileStamp, IoError> stamp(const std::filesystem::path& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return unexpected(IoError::last());
  return stamp_of(st);
}

Result<void, IoError> write_from_start(int fd, const Content& content) {
  auto wrote = write_all(fd, content);
  if (!wrote) return unexpected(wrote.error());
  if (retry([&] { return ::ftruncate(fd, static_cast<off_t>(*wrote)); }) != 0) return unexpected(IoError::last());
  return sync(fd);
}

Result<void, IoError> write_from_start(int fd, std::string_view bytes) { return write_from_start(fd, whole(bytes)); }

Result<FileStamp, IoError> save(const std::filesystem::path& path, std::string_view bytes) {
  return save(path, whole(bytes));
}

Result<FileStamp, IoError> save(const std::filesystem::path& path, const Content& content) {
  auto resolved = resolve_links(path);
  if (!resolved) return unexpected(resolved.error());
  const std::filesystem::path& target = *resolved;

  std::optional<Existing> existing;
  bool in_place = false;
  struct stat st;
  if (::stat(target.c_str(), &st) != 0) {
    if (errno != ENOENT) return unexpected(IoError::last());
  } else {
    if (!S_ISREG(st.st_mode)) return unexpected(not_a_file());
    existing = Existing{st.st_uid, st.st_gid, st.st_mode, st.st_size};
    Fd probe(::open(target.c_str(), O_WRONLY | O_CLOEXEC | O_NONBLOCK));
    if (!probe) {
      if (permission_denied(errno))
        return unexpected(IoError::own(EACCES, "it is read-only; make it writable and try again"));
      return unexpected(IoError::last());
    }
    in_place = st.st_nlink > 1;
  }

  if (!in_place) {
    auto outcome = write_through_temp(target, content, existing);
    if (!outcome) return unexpected(outcome.error());
    in_place = *outcome == Outcome::InPlace;
  }
  if (in_place) {
    if (auto wrote = write_in_place(target, content); !wrote) return unexpected(wrote.error());
  }
  return stamp(target);
}

}  // namespace files
}  // namespace velto
