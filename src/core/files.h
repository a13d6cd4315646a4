// Reading a file for editing and writing bytes back to disk without losing
// the old content or the file's identity (mode, group, extended attributes,
// ACL, hard links). Everything is synchronous and keeps no state.
#pragma once

#include <cerrno>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.h"

namespace velto {

// A failed system call (its errno) or one of our own refusals (a message and
// the errno that best names its kind; 0 for "other").
struct IoError {
  int code = 0;
  std::string message;

  static IoError from_errno(int code) { return IoError{code, {}}; }
  static IoError own(int code, std::string message) { return IoError{code, std::move(message)}; }
  static IoError last() { return from_errno(errno); }

  // The message alone for our own errors, else the system's text.
  std::string text() const;
  bool operator==(const IoError&) const = default;
};

struct FileTime {
  int64_t seconds = 0;
  uint32_t nanos = 0;
  bool operator==(const FileTime&) const = default;
};

// What the editor keeps to notice that a file changed on disk.
struct FileStamp {
  uint64_t size = 0;
  std::optional<FileTime> modified;  // absent when the system's value is not a valid time
  bool operator==(const FileStamp&) const = default;
};

// Why `files::load` refused a file. `text()` is a lower-case clause without
// a final stop that callers embed in their own sentence.
struct LoadError {
  enum class Kind { Io, Binary, NotUtf8, TooLarge };
  Kind kind = Kind::Io;
  IoError io;              // for Io
  uint64_t size_mib = 0;   // for TooLarge: the size shifted right by 20

  std::string text() const;
};

// A loaded file's bytes: a small file's in a string; a large file's in a
// block of their own, read by several threads at once into memory that is
// not cleared first (for a file of 100 MB that halves the load).
class FileText {
 public:
  FileText() = default;
  explicit FileText(std::string text) : small_(std::move(text)) {}
  FileText(std::unique_ptr<char[]> bytes, size_t size) : large_(std::move(bytes)), size_(size) {}

  std::string_view view() const { return large_ ? std::string_view(large_.get(), size_) : std::string_view(small_); }
  operator std::string_view() const { return view(); }
  friend bool operator==(const FileText& a, std::string_view b) { return a.view() == b; }

 private:
  std::string small_;
  std::unique_ptr<char[]> large_;
  size_t size_ = 0;
};

struct Loaded {
  FileText text;
  FileStamp stamp;
};

namespace files {

inline constexpr uint64_t kMaxLoadBytes = 268'435'456;  // 256 MiB
inline constexpr size_t kBinaryProbeBytes = 8'000;
inline constexpr int kMaxLinks = 32;
inline constexpr size_t kTempNameMaxBytes = 100;

// The whole file as UTF-8 text, exactly as stored, with its stamp. Never
// blocks on FIFOs or devices and never reads more than the limit plus one byte.
Result<Loaded, LoadError> load(const std::filesystem::path& path);

// The current stamp of a path (links followed).
Result<FileStamp, IoError> stamp(const std::filesystem::path& path);

// A file's new content, handed piece by piece, in order, to the sink it is
// called with; it may be called more than once and must give the same
// pieces each time. Writing takes the pieces as they come, so the first
// bytes reach the file before the last are produced and the whole never
// sits in memory twice.
using Sink = std::function<void(std::string_view)>;
using Content = std::function<void(const Sink&)>;

// Writes `content` as the whole new content of the file at `path` (or of
// the file its links lead to) through a synced temporary file renamed over
// it, or in place when that would change the file's identity; returns the
// stamp read afterwards.
Result<FileStamp, IoError> save(const std::filesystem::path& path, const Content& content);
Result<FileStamp, IoError> save(const std::filesystem::path& path, std::string_view bytes);

// Overwrites an open file from offset 0, cuts it to the length of the
// content and flushes it to the device.
Result<void, IoError> write_from_start(int fd, const Content& content);
Result<void, IoError> write_from_start(int fd, std::string_view bytes);

// `raw` with every invalid UTF-8 sequence replaced by U+FFFD.
std::string lossy_utf8(std::string_view raw);

// How a path is named to the user: its last component when that is a
// normal name ("a/./b/" names b), else the whole path; invalid UTF-8
// replaced.
std::string display_name(const std::filesystem::path& path);

// The temporary file name used next to a file named `name` (raw bytes).
std::string temp_name(std::string_view name, long pid, uint32_t nanos);

}  // namespace files
}  // namespace velto
