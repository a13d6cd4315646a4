// The picker: the one overlay for opening files by name (quick open),
// running commands by their labels (">"), jumping to a line (":") and
// opening a typed absolute or home-relative path ("~" or "/").
//
// The picker owns its query field, derives its mode from the query on every
// change, keeps the ranked rows and tells its owner the outcome only
// through `PickerEvent`; it never opens files, runs commands or moves
// carets itself. The model is picker.cpp, the panel picker_view.cpp.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "app/config/commands.h"
#include "app/config/keymap.h"
#include "app/config/shared_string.h"
#include "app/editor/text_field.h"
#include "ui/app.h"
#include "ui/element.h"
#include "ui/uniform_list.h"
#include "ui/window.h"

namespace velto::picker {

enum class PickerMode : uint8_t { Files = 0, Path = 1, Commands = 2, Line = 3 };

// The file candidates the owner hands over.
struct PickerFiles {
  // Recently used files in the owner's order: relative to the folder when
  // inside it, else absolute.
  std::vector<std::filesystem::path> recent;
  // The last project scan (`files::list_project`): relative, sorted. Shared
  // with the owner, never copied.
  std::shared_ptr<const std::vector<std::string>> project = std::make_shared<const std::vector<std::string>>();
  bool scanning = false;    // a project scan is running
  bool has_folder = false;  // the owner has a folder
};

// The picker's outcome.
struct PickerEvent {
  struct OpenPath {
    std::filesystem::path path;  // a candidate as stored (maybe relative), or a resolved absolute path
  };
  struct RunCommand {
    Command command;
  };
  struct JumpTo {
    uint64_t line = 0;                // 1-based as typed
    std::optional<uint64_t> column;   // 1-based as typed
  };
  struct Dismissed {};
  std::variant<OpenPath, RunCommand, JumpTo, Dismissed> kind;

  template <typename K>
  bool is() const {
    return std::holds_alternative<K>(kind);
  }
};

// A mode and the part of the query it works on.
struct ModeText {
  PickerMode mode = PickerMode::Files;
  std::string_view text;
  friend bool operator==(const ModeText&, const ModeText&) = default;
};

struct LineColumn {
  uint64_t line = 0;
  std::optional<uint64_t> column;
  friend bool operator==(const LineColumn&, const LineColumn&) = default;
};

// One scored candidate.
struct Scored {
  int64_t score = 0;
  size_t index = 0;  // a candidate index (see `Picker::path_of`) or a command index
  std::vector<size_t> positions;
};

// One listed row: the candidate and the matched char positions in its text.
struct Match {
  size_t index = 0;
  std::vector<size_t> positions;
  friend bool operator==(const Match&, const Match&) = default;
};

// The most rows kept.
inline constexpr size_t MAX_ROWS = 300;
// The points a recent file gets over a project file of the same score.
inline constexpr int64_t RECENT_BONUS = 16;

ModeText mode_of(std::string_view query);

// "42", " 42 , 7 ", "42:7", "+3". A number too large for 64 bits stands
// for the largest one, which the editor takes as the last line.
std::optional<LineColumn> parse_line(std::string_view text);

// The indices of the project entries equal to a recent entry, ascending.
std::vector<size_t> duplicates(const PickerFiles& files);

// Scores the recent files (with the bonus), then the project files that are
// not duplicates, in candidate order; calls `yield` for each match and
// stops when it returns false.
void rank(std::string_view text, const PickerFiles& files, std::span<const size_t> duplicates,
          const std::function<bool(Scored&&)>& yield);

// What `ordered` needs of `rank`'s output to give the same rows: every
// match that can be among the first MAX_ROWS (with an empty text, the first
// MAX_ROWS matches). Scores stretches of a long list on several threads.
std::vector<Scored> best(std::string_view text, const PickerFiles& files, std::span<const size_t> duplicates);

// Best first (ties in candidate order) unless the text is empty, at most
// MAX_ROWS.
std::vector<Match> ordered(std::string_view text, std::vector<Scored> scored);

// Each command with its shortcut for display (empty when unbound): the
// first binding of the command in resolution order.
std::vector<std::pair<Command, SharedString>> shortcuts(const Resolved& resolved);
// The same from the current keymap.toml; a file that cannot be read counts
// as no file.
std::vector<std::pair<Command, SharedString>> current_shortcuts();

// The canonical path of an existing regular file that a path-mode text
// names ("~" and "~/…" under HOME, or an absolute path); nothing otherwise.
std::optional<std::filesystem::path> resolve(std::string_view text);

class Picker {
 public:
  using Context = ui::Context<Picker>;

  // A picker with its query field (placeholder set, `prefix` typed into
  // it) and the first ranking done. The caller focuses `query`.
  static ui::Entity<Picker> new_(PickerFiles files, std::vector<std::pair<Command, SharedString>> commands,
                                 size_t line_count, std::string_view prefix, ui::Window& window, ui::App& app);

  // Recomputes the rows and the resolved path from the query, selects the
  // first row and scrolls to it.
  void update_matches(Context& cx);
  // Emits the event for the selected row, the resolved path or the typed
  // line; nothing when there is none.
  void confirm(Context& cx);
  void query_event(const FieldEvent& event, Context& cx);
  // Down and up, wrapping; nothing without rows.
  void select_next(Context& cx);
  void select_previous(Context& cx);
  // A click on a row: selects it and confirms.
  void click(size_t row, Context& cx);

  // The path of a files-mode candidate index: recent entries first, then
  // the project's; none past both.
  std::optional<std::filesystem::path> path_of(size_t index) const;

  ui::AnyElement render(ui::Window& window, Context& cx);

  PickerFiles files;
  std::vector<size_t> duplicates;
  std::vector<std::pair<Command, SharedString>> commands;
  std::vector<Match> matches;
  ui::Subscription subscriptions;
  std::optional<std::filesystem::path> resolved;
  ui::Entity<TextField> query;
  ui::UniformListScrollHandle scroll;
  size_t line_count = 0;
  size_t selected = 0;

 private:
  std::string_view query_text(ui::App& app) const;
};

}  // namespace velto::picker

namespace velto {
using picker::Picker;
using picker::PickerEvent;
using picker::PickerFiles;
using picker::PickerMode;
}  // namespace velto
