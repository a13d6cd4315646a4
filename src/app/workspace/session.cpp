/*
 * Reads and writes the session document and schedules its saves. parse first runs the text through
 * read_mended, which rewrites each number the TOML reader cannot hold into an infinity of the same
 * length and records where it stood. The root walk then hands each known key to its reader, and
 * the recorded places turn later failures back into the reader's own complaint. write emits keys
 * in a fixed order and moves non-UTF-8 paths to left_out. FileWrites numbers each write on the
 * main thread and, under its mutex, skips any write older than one already done; the workspace
 * part snapshots the editors into a record and delays or runs that write.
 */
#include "app/workspace/session.h"

#include <fmt/format.h>

#include <array>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <sstream>
#include <system_error>

#include "app/config/strict_toml.h"
#include "app/config/toml_lines.h"
#include "app/workspace/workspace.h"
#include "core/files.h"
#include "core/log.h"
#include "core/rope.h"

namespace velto::session {
namespace {

namespace fs = std::filesystem;
using strict_toml::Failure;

// The index order must match WindowState's values: state_named casts the found index to
// WindowState, and write indexes this array by the state.
constexpr std::array<std::string_view, 3> STATES{"windowed", "maximized", "fullscreen"};

// The value being read, or the first problem met.
template <typename T>
using Read = Result<T, Failure>;

// An absent key has no place of its own, so the failure points at the whole table.
Failure missing(const toml::node& table, std::string_view field) {
  return strict_toml::at(table.source(), fmt::format("missing field `{}`", field));
}

// The message gives the length found and the field count expected, and is placed at the array.
Failure too_short(const toml::array& array, std::string_view record, size_t fields) {
  return strict_toml::at(array.source(), fmt::format("invalid length {}, expected struct {} with {} elements",
                                                      array.size(), record, fields));
}

// A NUL (escaped as \u0000 in the file) would end the path early in every
// system call, which would then see another file.
Read<fs::path> read_path(const toml::node& node) {
  auto s = node.as_string();
  if (!s) return unexpected(strict_toml::invalid_type(node, "path string"));
  if (s->get().find('\0') != std::string::npos)
    return unexpected(strict_toml::invalid_value(node, "a path without NUL characters"));
  return fs::path(s->get());
}

// ---- numbers too large for the TOML reader

// The TOML reader stops at the first number it cannot hold (an integer
// beyond 64-bit signed, a float beyond a double), and the whole session
// would be lost for one damaged value. Such a literal is read as an
// infinity of its sign instead, padded to its length so that every place in
// the text stays where it was: a count then reads as absent and a window
// number as the infinity the start-up refuses. Where nothing but an error
// can come of the value, the error is the reader's own complaint.
struct TooLarge {
  // Line and column are where the literal starts, not where the reader stopped. mend shifts them
  // this way so too_large_at can match a node's source begin.
  Failure complaint;  // the reader's message, marking the literal
  // True for a literal with no fraction or exponent, or with a 0x, 0o or 0b prefix. Only such
  // literals read as an absent count.
  bool integer = false;
};
using TooLargeNumbers = std::vector<TooLarge>;

// More of them than any session holds is damage not worth mending: each
// one costs a reading of the whole text.
constexpr size_t kMostMended = 100;

// A linear search by the literal's start place; the list never holds more than kMostMended
// entries.
const TooLarge* too_large_at(const TooLargeNumbers& numbers, std::uint32_t line, std::uint32_t column) {
  for (const TooLarge& number : numbers)
    if (number.complaint.line == line && number.complaint.column == column) return &number;
  return nullptr;
}

// The byte offset of a place the reader names: lines end at LF, columns
// count characters, and a byte-order mark that starts the text is none.
std::optional<size_t> offset_of(std::string_view text, std::uint32_t line, std::uint32_t column) {
  // The reader's places are 1-based, so a 0 has no offset.
  if (line == 0 || column == 0) return std::nullopt;
  size_t p = 0;
  // Steps past line - 1 newlines. A line beyond the last LF gives no offset.
  for (std::uint32_t n = 1; n < line; ++n) {
    p = text.find('\n', p);
    if (p == std::string_view::npos) return std::nullopt;
    ++p;
  }
  if (line == 1 && text.starts_with(toml_lines::BYTE_ORDER_MARK)) p = toml_lines::BYTE_ORDER_MARK.size();
  // Each column step moves over one whole UTF-8 sequence, so columns count characters. For "é1",
  // column 2 is byte 2.
  for (std::uint32_t n = 1; n < column; ++n) {
    if (p >= text.size()) return std::nullopt;
    p += utf8::sequence_length(static_cast<unsigned char>(text[p]));
  }
  // A truncated final sequence could step past the end, so the offset is clamped to the text's
  // size.
  return std::min(p, text.size());
}

// These are the characters a TOML number literal may contain, including letters for hex digits,
// exponents, inf and nan. The backward scan stops at anything else, such as a space or '='.
bool in_number(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c == '.' ||
         c == '+' || c == '-';
}

// When the reader stopped just after a number it cannot hold, that literal
// in `text` becomes an infinity of its sign; any other failure is the
// text's own problem.
std::optional<TooLarge> mend(std::string& text, const Failure& failure) {
  // Only these two message endings mark a number the reader could not hold. Any other failure is
  // left to be reported as it is.
  std::string_view message = failure.message;
  if (!message.ends_with("is not representable in 64 bits") &&
      !message.ends_with("could not be interpreted as a value"))
    return std::nullopt;
  // The failure's place is taken as the byte just after the literal.
  std::optional<size_t> end = offset_of(text, failure.line, failure.column);
  if (!end) return std::nullopt;
  size_t start = *end;
  while (start > 0 && in_number(text[start - 1])) --start;
  std::string_view literal = std::string_view(text).substr(start, *end - start);
  std::string_view infinity = literal.starts_with('-') ? "-inf" : "inf";
  // A literal shorter than its infinity cannot take it in place. Requiring the size below the
  // column keeps the computed start column at 1 or more.
  if (literal.size() < infinity.size() || literal.size() >= failure.column) return std::nullopt;
  std::string_view digits = literal;
  if (digits.starts_with('+') || digits.starts_with('-')) digits.remove_prefix(1);
  // Hex, octal and binary literals are integers even though they may contain 'e' or 'E' as digits.
  bool integer = digits.starts_with("0x") || digits.starts_with("0o") || digits.starts_with("0b") ||
                 digits.find_first_of(".eE") == std::string_view::npos;
  // Number characters are all one byte, so the start column is the end column minus the literal's
  // byte length.
  auto column = static_cast<std::uint32_t>(failure.column - literal.size());
  TooLarge number{Failure{failure.message, failure.line, column, failure.column}, integer};
  // The replacement has the same length, so every later place keeps its line and column. For
  // example, 123456789012345678901234 becomes "inf" followed by 21 spaces.
  text.replace(start, literal.size(), std::string(infinity) + std::string(literal.size() - infinity.size(), ' '));
  return number;
}

// The document, with every number too large for the reader mended.
Result<toml::table, Failure> read_mended(std::string_view text, TooLargeNumbers& numbers) {
  // Only a copy is mended. The caller's text is left as it was and is still used for error
  // reports, whose places match because lengths are kept.
  std::string mended(text);
  auto table = strict_toml::parse(mended);
  // Each round parses the whole text again. The loop stops on success, on a failure that mend does
  // not handle, or after kMostMended literals, and then returns the last result.
  while (!table && numbers.size() < kMostMended) {
    std::optional<TooLarge> number = mend(mended, table.error());
    if (!number) break;
    numbers.push_back(std::move(*number));
    table = strict_toml::parse(mended);
  }
  return table;
}

// A failure about a mended literal is the reader's complaint about it.
Failure explained(const TooLargeNumbers& numbers, Failure failure) {
  // The failure's place is matched against each mended literal's start. For example, a type error
  // on an "inf" that was once an integer is reported as the reader's overflow message.
  if (const TooLarge* number = too_large_at(numbers, failure.line, failure.column)) return number->complaint;
  return failure;
}

// ---- values

static_assert(sizeof(size_t) >= sizeof(std::int64_t), "every non-negative TOML integer is a count");

// A count: a negative integer, or one too large for the reader, reads as 0,
// as an absent count does, so that one damaged number costs only itself.
Read<size_t> read_usize(const toml::node& node, const TooLargeNumbers& too_large) {
  // The node's start is where mend recorded the literal.
  const toml::source_position& at = node.source().begin;
  const TooLarge* number = too_large_at(too_large, at.line, at.column);
  // A too-large integer in a count slot reads as 0. A too-large float falls through and fails the
  // integer check, and explained turns that failure into the reader's complaint.
  if (number && number->integer) return size_t{0};
  auto i = node.as_integer();
  if (!i) return unexpected(strict_toml::invalid_type(node, "usize"));
  // A negative count is treated like an absent one, not rejected.
  if (i->get() < 0) return size_t{0};
  return static_cast<size_t>(i->get());
}

Read<bool> read_bool(const toml::node& node) {
  if (auto b = node.as_boolean()) return b->get();
  return unexpected(strict_toml::invalid_type(node, "a boolean"));
}

// Floats and integers, to the nearest f32; beyond its range an infinity.
Read<float> read_f32(const toml::node& node) {
  // A mended literal is now "inf" or "-inf" and comes through here as an infinity.
  if (auto f = node.as_floating_point()) return static_cast<float>(f->get());
  // Integers are taken too; a large one is rounded to a float.
  if (auto i = node.as_integer()) return static_cast<float>(i->get());
  return unexpected(strict_toml::invalid_type(node, "f32"));
}

// A match yields its index as the state. An unknown name fails, with the allowed names listed.
Read<WindowState> state_named(const toml::node& node, std::string_view name) {
  for (size_t i = 0; i < STATES.size(); ++i)
    if (name == STATES[i]) return static_cast<WindowState>(i);
  return unexpected(strict_toml::unknown_variant(node, name, STATES));
}

// A string, or a table of one key naming the variant.
Read<WindowState> read_state(const toml::node& node) {
  // Both a plain name and a one-key table such as { maximized = ... } are accepted; the table's
  // value is never read.
  if (auto s = node.as_string()) return state_named(node, s->get());
  if (auto t = node.as_table()) {
    if (t->size() != 1)
      return unexpected(strict_toml::at(node.source(), fmt::format("wanted exactly 1 element, found {} elements",
                                                                  t->size())));
    return state_named(node, t->begin()->first.str());
  }
  return unexpected(strict_toml::at(node.source(), "wanted string or table"));
}

// Keys are read in document order, and unknown keys are ignored. The first bad value ends the
// read.
Read<SavedFile> read_file_table(const toml::table& table, const TooLargeNumbers& too_large) {
  SavedFile file;
  bool has_path = false;
  for (const auto& [key, node] : strict_toml::in_document_order(table)) {
    if (key->str() == "path") {
      auto path = read_path(*node);
      if (!path) return unexpected(std::move(path).error());
      file.path = std::move(*path);
      has_path = true;
    } else if (key->str() == "line" || key->str() == "column") {
      auto n = read_usize(*node, too_large);
      if (!n) return unexpected(std::move(n).error());
      (key->str() == "line" ? file.line : file.column) = *n;
    }
  }
  // line and column may be absent and stay 0, but path may not.
  if (!has_path) return unexpected(missing(table, "path"));
  return file;
}

// The positional form is [path, line, column]. Only the path is required, and elements past the
// third are ignored.
Read<SavedFile> read_file_array(const toml::array& array, const TooLargeNumbers& too_large) {
  if (array.empty()) return unexpected(too_short(array, "SavedFile", 3));
  SavedFile file;
  auto path = read_path(array[0]);
  if (!path) return unexpected(std::move(path).error());
  file.path = std::move(*path);
  // Index 1 fills line and index 2 fills column.
  for (size_t i = 1; i < 3 && i < array.size(); ++i) {
    auto n = read_usize(array[i], too_large);
    if (!n) return unexpected(std::move(n).error());
    (i == 1 ? file.line : file.column) = *n;
  }
  return file;
}

Read<SavedFile> read_file(const toml::node& node, const TooLargeNumbers& too_large) {
  if (auto t = node.as_table()) return read_file_table(*t, too_large);
  if (auto a = node.as_array()) return read_file_array(*a, too_large);
  return unexpected(strict_toml::invalid_type(node, "struct SavedFile"));
}

Read<std::vector<SavedFile>> read_files(const toml::node& node, const TooLargeNumbers& too_large) {
  auto array = node.as_array();
  if (!array) return unexpected(strict_toml::invalid_type(node, "a sequence"));
  std::vector<SavedFile> files;
  // One bad entry rejects the whole list, and with it the file.
  for (const toml::node& entry : *array) {
    auto file = read_file(entry, too_large);
    if (!file) return unexpected(std::move(file).error());
    files.push_back(std::move(*file));
  }
  return files;
}

// The names follow number_of's index order, which is also the order of the positional window form.
constexpr std::array<std::string_view, 4> WINDOW_NUMBERS{"x", "y", "width", "height"};

float& number_of(SavedWindow& window, size_t index) {
  switch (index) {
    case 0: return window.x;
    case 1: return window.y;
    case 2: return window.width;
    default: return window.height;
  }
}

Read<SavedWindow> read_window_table(const toml::table& table) {
  SavedWindow window;
  // Records which of the four numbers appeared, so an absent one can be reported by name.
  std::array<bool, 4> present{};
  for (const auto& [key, node] : strict_toml::in_document_order(table)) {
    if (key->str() == "state") {
      auto state = read_state(*node);
      if (!state) return unexpected(std::move(state).error());
      window.state = *state;
      // "state" matches none of the number names, so the number loop is skipped.
      continue;
    }
    for (size_t i = 0; i < WINDOW_NUMBERS.size(); ++i) {
      if (key->str() != WINDOW_NUMBERS[i]) continue;
      auto n = read_f32(*node);
      if (!n) return unexpected(std::move(n).error());
      number_of(window, i) = *n;
      present[i] = true;
    }
  }
  for (size_t i = 0; i < WINDOW_NUMBERS.size(); ++i)
    if (!present[i]) return unexpected(missing(table, WINDOW_NUMBERS[i]));
  return window;
}

Read<SavedWindow> read_window_array(const toml::array& array) {
  SavedWindow window;
  // The positional form is [x, y, width, height, state]: four numbers, then an optional state.
  // Elements past the fifth are ignored.
  for (size_t i = 0; i < array.size() && i < 5; ++i) {
    if (i == 4) {
      auto state = read_state(array[i]);
      if (!state) return unexpected(std::move(state).error());
      window.state = *state;
      break;
    }
    auto n = read_f32(array[i]);
    if (!n) return unexpected(std::move(n).error());
    number_of(window, i) = *n;
  }
  // With fewer than four elements the window is rejected. A missing state leaves the default,
  // Windowed.
  if (array.size() < 4) return unexpected(too_short(array, "SavedWindow", 5));
  return window;
}

Read<SavedWindow> read_window(const toml::node& node) {
  if (auto t = node.as_table()) return read_window_table(*t);
  if (auto a = node.as_array()) return read_window_array(*a);
  return unexpected(strict_toml::invalid_type(node, "struct SavedWindow"));
}

// Reads one root entry into the session; keys it does not know are skipped.
std::optional<Failure> read_root_entry(std::string_view key, const toml::node& node, Session& session,
                                       const TooLargeNumbers& too_large) {
  // Keys absent from the document leave Session's defaults in place.
  if (key == "folder") {
    auto path = read_path(node);
    if (!path) return std::move(path).error();
    session.folder = std::move(*path);
  } else if (key == "files") {
    auto files = read_files(node, too_large);
    if (!files) return std::move(files).error();
    session.files = std::move(*files);
  } else if (key == "active") {
    auto n = read_usize(node, too_large);
    if (!n) return std::move(n).error();
    session.active = *n;
  } else if (key == "sidebar") {
    auto b = read_bool(node);
    if (!b) return std::move(b).error();
    session.sidebar = *b;
  } else if (key == "window") {
    auto window = read_window(node);
    if (!window) return std::move(window).error();
    session.window = *window;
  }
  return std::nullopt;
}

// Produces one quoted, escaped TOML string value, with non-ASCII characters written as they are.
std::string toml_string(std::string_view text) {
  std::ostringstream out;
  out << toml::toml_formatter{toml::value<std::string>(std::string(text)), toml::format_flags::allow_unicode_strings};
  return out.str();
}

// The shortest text that reads back as the same f32, always a TOML float.
std::string toml_float(float value) {
  // NaN and infinities are written as TOML's own literals, so they read back.
  if (std::isnan(value)) return "nan";
  if (std::isinf(value)) return value > 0 ? "inf" : "-inf";
  // fmt's default format gives the shortest digits that round-trip. 1.0f prints as "1", so ".0" is
  // appended to keep the value a float; "1e+20" already has an 'e'.
  std::string text = fmt::format("{}", value);
  if (text.find_first_of(".e") == std::string::npos) text += ".0";
  return text;
}

// TOML strings must be UTF-8, so only paths whose native bytes are valid UTF-8 can be written.
bool writable(const fs::path& path) { return utf8::valid(path.native()); }

// A count beyond a TOML integer is left out: the reader would take it as
// absent anyway.
void write_count(std::string& text, std::string_view key, size_t count) {
  // Counts above 9223372036854775807 are dropped.
  if (count <= static_cast<size_t>(std::numeric_limits<std::int64_t>::max()))
    text += fmt::format("{} = {}\n", key, count);
}

}  // namespace

// Both failure kinds are reported against the caller's original text. Mending keeps lengths, so
// its places still match.
Result<Session, std::string> parse(std::string_view text) {
  TooLargeNumbers too_large;
  auto table = read_mended(text, too_large);
  if (!table) return unexpected(strict_toml::report(text, table.error()));
  Session session;
  for (const auto& [key, node] : strict_toml::in_document_order(*table)) {
    if (auto failure = read_root_entry(key->str(), *node, session, too_large))
      return unexpected(strict_toml::report(text, explained(too_large, *failure)));
  }
  return session;
}

Written write(const Session& session) {
  Written out;
  std::string& text = out.text;
  if (session.folder) {
    if (writable(*session.folder))
      text += "folder = " + toml_string(session.folder->native()) + "\n";
    else
      out.left_out.push_back(*session.folder);
  }
  std::vector<const SavedFile*> files;
  size_t active = 0;
  // active is remapped to the written list. With files a, b, c, where b is left out and active is
  // 2, c lands at index 1 and active becomes 1. If the active file itself is left out, active
  // stays 0.
  for (size_t i = 0; i < session.files.size(); ++i) {
    if (!writable(session.files[i].path)) {
      out.left_out.push_back(session.files[i].path);
      continue;
    }
    if (i == session.active) active = files.size();
    files.push_back(&session.files[i]);
  }
  // Without [[files]] tables the key would vanish, so an empty array is written instead. Root keys
  // must come before the first table header, or TOML would place them inside it.
  if (files.empty()) text += "files = []\n";
  text += fmt::format("active = {}\nsidebar = {}\n", active, session.sidebar);
  for (const SavedFile* file : files) {
    text += fmt::format("\n[[files]]\npath = {}\n", toml_string(file->path.native()));
    write_count(text, "line", file->line);
    write_count(text, "column", file->column);
  }
  if (session.window) {
    const SavedWindow& w = *session.window;
    text += fmt::format("\n[window]\nx = {}\ny = {}\nwidth = {}\nheight = {}\nstate = \"{}\"\n", toml_float(w.x),
                        toml_float(w.y), toml_float(w.width), toml_float(w.height),
                        STATES[static_cast<size_t>(w.state)]);
  }
  return out;
}

std::optional<fs::path> default_path() {
  const char* home = std::getenv("HOME");
  if (!home) return std::nullopt;
  const char* state = std::getenv("XDG_STATE_HOME");
  fs::path base = state && fs::path(state).is_absolute() ? fs::path(state) : fs::path(home) / ".local" / "state";
  return base / "velto" / "session.toml";
}

Loaded load(const fs::path& path) {
  // The path may not be UTF-8, so it is converted lossily for the messages.
  std::string shown = files::lossy_utf8(path.native());
  auto loaded = files::load(path);
  if (!loaded) {
    const LoadError& error = loaded.error();
    // A missing file gives a fresh session with no message.
    if (error.kind == LoadError::Kind::Io && error.io.code == ENOENT) return {};
    return {Session{}, fmt::format("Can't restore the last session from {}: {}. Check that the file is readable; "
                                   "Velto will start a new session.",
                                   shown, error.text())};
  }
  auto session = parse(loaded->text);
  if (!session)
    return {Session{}, fmt::format("Can't restore the last session from {}: {}. Velto will start a new session.",
                                   shown, session.error())};
  return {filter(std::move(*session)), std::nullopt};
}

Session filter(Session session) {
  // Errors are ignored: an entry whose check fails counts as neither a directory nor a file, and
  // is dropped.
  std::error_code ec;
  if (session.folder && !fs::is_directory(*session.folder, ec)) session.folder.reset();
  std::erase_if(session.files, [](const SavedFile& f) {
    std::error_code e;
    return !fs::is_regular_file(f.path, e);
  });
  return session;
}

std::function<void()> FileWrites::make(fs::path path, std::string text) {
  // Numbers rise in the order the records are made on the main thread. The closure holds a shared
  // pointer, keeping this object alive until the write runs.
  uint64_t number = ++made_;
  return [self = shared_from_this(), path = std::move(path), text = std::move(text), number] {
    self->write(path, text, number);
  };
}

void FileWrites::write(const fs::path& path, const std::string& text, uint64_t number) {
  std::lock_guard lock(mutex_);
  // A write whose number is not above the last one written is skipped. This keeps an older timed
  // save that runs late from overwriting a save made after it.
  if (number <= written_) return;
  // The number is claimed before any I/O, so even a write that fails counts as done.
  written_ = number;
  auto current = files::load(path);
  // When the file already holds this text, nothing is written.
  if (current && current->text == text) return;
  std::error_code ec;
  // Missing parent folders are created first; if that fails, the error is logged and nothing is
  // saved.
  if (path.has_parent_path()) fs::create_directories(path.parent_path(), ec);
  if (ec) {
    log::error("velto::workspace", "saving the session: {}", ec.message());
    return;
  }
  auto saved = files::save(path, text);
  if (!saved) log::error("velto::workspace", "saving the session: {}", saved.error().text());
}

}  // namespace velto::session

namespace velto::workspace {
namespace {

constexpr ui::Duration kSaveDelay = std::chrono::seconds(2);

ui::Task<void> save_later(ui::WeakEntity<Workspace> self, ui::App& app) {
  // The workspace is held only weakly across the delay, so a pending save does not keep it alive.
  ui::Task<void> delay = app.timer(kSaveDelay);
  co_await delay;
  self.update(app, [](Workspace& ws, Workspace::Cx& cx) { ws.save_in_background(cx); });
}

}  // namespace

void Workspace::schedule_save(Cx& cx) {
  // At most one timed save is pending. Changes made within the delay are covered by the save
  // already scheduled.
  if (!session_path || save_task) return;
  save_task = cx.spawn([](ui::WeakEntity<Workspace> self, ui::App& app) { return save_later(std::move(self), app); });
}

void Workspace::save_now(Cx& cx) {
  // Clearing save_task lets the next schedule_save start a new timer.
  save_task.reset();
  if (std::function<void()> write = session_write(cx)) write();
}

void Workspace::save_in_background(Cx& cx) {
  save_task.reset();
  // The write runs detached on a background thread. FileWrites keeps it ordered against any later
  // save_now.
  if (std::function<void()> write = session_write(cx)) cx.app().background_spawn(std::move(write)).detach();
}

// Returns no write when there is no session path. Otherwise it snapshots the live workspace into a
// record and encodes it on the calling thread; only the file write is deferred.
std::function<void()> Workspace::session_write(Cx& cx) {
  if (!session_path) return {};
  session::Session record;
  record.folder = folder;
  for (size_t i = 0; i < editors.size(); ++i) {
    const Editor& editor = editors[i].read(cx);
    if (!editor.path) continue;
    // Editors without a path are skipped, so active is mapped to its index among the files that
    // are saved.
    if (active == i) record.active = record.files.size();
    auto [line, column] = editor.cursor_position();
    record.files.push_back({*editor.path, line, column});
  }
  record.sidebar = sidebar;
  record.window = session::SavedWindow{bounds.origin.x, bounds.origin.y, bounds.size.width, bounds.size.height,
                                       window_state};
  session::Written written = session::write(record);
  for (const std::filesystem::path& path : written.left_out)
    log::error("velto::workspace", "saving the session: {} is not valid UTF-8 and was left out",
               files::lossy_utf8(path.native()));
  return session_writes->make(*session_path, std::move(written.text));
}

}  // namespace velto::workspace
