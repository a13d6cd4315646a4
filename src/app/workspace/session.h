// The session file, session.toml: the main window's folder, its open files
// with their caret positions, the active tab, the sidebar flag and the
// window's frame and state, kept between runs.
//
// The reader is lenient where the file is not configuration: unknown keys
// are ignored and missing keys take defaults; only a file entry's `path`
// and the window's four numbers are required. A number out of range costs
// only itself: a count (`line`, `column`, `active`) that is negative or
// beyond a TOML integer reads as 0, as a missing one does, and a window
// number beyond f32 (or beyond what the TOML reader holds) as an infinity,
// which the start-up refuses. Any other problem rejects the whole file.
// The writer puts the keys in a fixed order (see `write`) and writes no
// number its reader would not take back.
// The workspace's delayed and immediate saves live in session.cpp too.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"
#include "ui/platform.h"

namespace velto::session {

using WindowState = ui::WindowState;

struct SavedFile {
  std::filesystem::path path;
  size_t line = 0;    // 1-based line of the primary caret; 0 when absent
  size_t column = 0;  // 1-based char column; 0 when absent
  friend bool operator==(const SavedFile&, const SavedFile&) = default;
};

struct SavedWindow {
  float x = 0, y = 0, width = 0, height = 0;  // screen points
  WindowState state = WindowState::Windowed;
  friend bool operator==(const SavedWindow&, const SavedWindow&) = default;
};

struct Session {
  std::optional<std::filesystem::path> folder;
  std::vector<SavedFile> files;  // the tabs that have a file, in tab order
  size_t active = 0;             // index into `files`
  bool sidebar = true;
  std::optional<SavedWindow> window;
  friend bool operator==(const Session&, const Session&) = default;
};

// Reads a session document. The error is the reader's message with its
// place in the text.
Result<Session, std::string> parse(std::string_view text);

struct Written {
  std::string text;
  // Paths that are not valid UTF-8 cannot be TOML strings: they are left
  // out (the folder, or a file entry, with `active` following its file).
  std::vector<std::filesystem::path> left_out;
};

// The document: `folder`, `files` (only when empty, as an empty inline
// array), `active`, `sidebar`; then one [[files]] table per file (`path`,
// `line`, `column`, a count beyond a TOML integer left out); then [window]
// (`x`, `y`, `width`, `height`, `state`).
Written write(const Session& session);

// $XDG_STATE_HOME/velto/session.toml when that is set and absolute, else
// ~/.local/state/velto/session.toml; nothing without HOME.
std::optional<std::filesystem::path> default_path();

// What start-up makes of the file at `path`: a missing file is a new
// session; one that cannot be read or does not parse is a new session and
// a message for the user. A read session is filtered (`filter`).
struct Loaded {
  Session session;
  std::optional<std::string> message;
};
Loaded load(const std::filesystem::path& path);

// Keeps the folder only when it is a directory and the files only when
// they are regular files (links followed), in order.
Session filter(Session session);

// The writes of one session file, kept in the order their records were
// made: a timed save writes off the main thread (syncing a file may wait
// on a busy disk for many milliseconds, in the middle of typing), and a
// save at quit must neither interleave with it nor be overwritten by an
// older record.
class FileWrites : public std::enable_shared_from_this<FileWrites> {
 public:
  // A write of `text`, newer than every write made before it; it may run
  // on any thread.
  std::function<void()> make(std::filesystem::path path, std::string text);

 private:
  // Writes `text` unless a newer record was written first.
  void write(const std::filesystem::path& path, const std::string& text, uint64_t number);

  uint64_t made_ = 0;  // on the main thread
  std::mutex mutex_;
  uint64_t written_ = 0;  // under mutex_
};

}  // namespace velto::session
