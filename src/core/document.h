// The text model of one open file: its rope, selections, undo history,
// changes queued for the language server, diagnostics, language and syntax
// tree, indentation and the line-ending and byte-order-mark flags of the file
// it came from. Every edit goes through one path: a coalesced batch is
// applied, its inverse kept for undo, each change queued for the server, the
// syntax tree and diagnostics moved along, and the step recorded in a history
// where runs of typing or deleting merge into one undo entry.
//
// Input-method marked text lives in the rope like any other text but stays
// out of the history and the server queue until it is committed.
#pragma once

#include "core/edit.h"
#include "core/language.h"
#include "core/rope.h"
#include "core/selection.h"
#include "core/syntax.h"
#include "core/text.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace velto {

// One change queued for the language server, its range measured on the text
// just before this change, so the queue replays change by change.
struct ContentChange {
  std::string text;
  Position start;
  Position end;
  bool operator==(const ContentChange&) const = default;
};

// The kind of an undo step: Typing and Deleting merge with a preceding step
// of the same kind; Standalone never merges.
enum class EditKind : uint8_t { Typing = 0, Deleting = 1, Standalone = 2 };

// In sort order: errors first.
enum class Severity : uint8_t { Error = 0, Warning = 1, Information = 2, Hint = 3 };

struct Diagnostic {
  std::string message;
  std::optional<std::string> source;
  size_t start = 0;  // char offsets, start <= end <= char count
  size_t end = 0;
  Severity severity = Severity::Error;
  bool operator==(const Diagnostic&) const = default;
};

namespace document {

using Clock = std::chrono::steady_clock;

// One applied batch and the batch that undoes it (in the coordinates of the
// text after it).
struct Step {
  std::vector<Change> forward;
  std::vector<Change> inverse;
};

// One undo or redo unit.
struct Entry {
  std::vector<Step> steps;
  Selections before;
  Selections after;
  Clock::time_point time;  // of the last step merged in
  uint64_t revision_before = 0;
  uint64_t revision_after = 0;
  EditKind kind = EditKind::Standalone;
};

// Maps one selection through a coalesced batch: decides each end's
// association and whether the goal survives; keeps the id.
using SelectionRule = std::function<Selection(const std::vector<Change>& batch, const Selection& s)>;

// Texts above this many UTF-8 bytes get no syntax tree.
inline constexpr size_t kMaxSyntaxBytes = 8 * 1024 * 1024;

// How long an edit, or the first parse, may take on the spot before the
// parse is left to a job on another thread (`Document::take_parse_job`): the
// tree-sitter reparse of a large file re-reads every top-level item, far
// longer than a frame, while a file of a few hundred lines is done in it.
inline constexpr std::chrono::nanoseconds kReparseBudget = std::chrono::microseconds(250);

// The language-server position of a char offset (clamped to the text); each
// value saturates at 2^32 - 1.
Position position_of(const Rope& text, size_t offset);
// The same from a line and column the rope has found.
Position position_at(const Rope::LineColumn& at);
// The char offset of a language-server position: a line past the last gives
// the end of the text, a character past the line's end gives the line's end
// (before its line feed).
size_t offset_of(const Rope& text, uint32_t line, uint32_t character);

}  // namespace document

// Whether a text handed to a document has had its UTF-8 checked already (as
// files::load checks a file's): a check of 100 MB takes milliseconds.
enum class Utf8 : uint8_t { Unchecked, Checked };

class Document {
 public:
  // `file_text` is the file's content (valid UTF-8; anything else is
  // replaced by U+FFFD so that the rope's counts stay sound, unless the
  // caller vouches for it with Utf8::Checked): a leading byte-order mark is
  // dropped and line endings become LF.
  Document(std::string_view file_text, const Language* language, size_t default_width, bool default_tabs,
           Utf8 check = Utf8::Unchecked);

  // Stores the language and drops the syntax tree; a new one is due unless
  // there is no language or the text is above kMaxSyntaxBytes.
  void set_language(const Language* language);
  // Builds the syntax tree when one is due, parsing for at most `budget`
  // here (see `take_parse_job` for the rest); true when it built one. The
  // editor calls it when it first draws the text, so files opened into
  // background tabs are parsed once they are shown.
  bool build_syntax(std::chrono::nanoseconds budget);

  // Applies a coalesced batch whose every change has start <= end <= char
  // count; queues the changes for the server when `record`; moves the syntax
  // tree and the diagnostics. Returns the inverse batch. Selections are the
  // caller's to set. The reparse runs for at most `reparse_budget`; what is
  // left of it is pending until a parse job finishes it. After a reparse
  // that outran the budget, the next ones go to a job straight away, until a
  // job is done within the budget.
  std::vector<Change> apply(const std::vector<Change>& batch, bool record);

  // The pending parse as a job to run on another thread; none when nothing
  // is pending or a job is out already. `finish_parse_job` takes it back and
  // returns what is left to free (see `Syntax::finish_job`).
  std::optional<ParseJob> take_parse_job() { return syntax ? syntax->take_job(rope) : std::nullopt; }
  ParseJob finish_parse_job(ParseJob job);
  bool syntax_pending() const { return syntax && syntax->pending(); }

  // Adds a step to the history, merging it into the top entry when it
  // continues a run of the same kind, and gives the text a new revision.
  void record(document::Step step, Selections before, Selections after, EditKind kind);

  // The one recorded-edit path: coalesces `changes` (false and nothing
  // recorded when that leaves none), maps the selections with `rule`,
  // applies, stores the selections and records one step of `kind`.
  bool transact(std::vector<Change> changes, const document::SelectionRule& rule, EditKind kind);
  bool transact_now(std::vector<Change> changes, const document::SelectionRule& rule) {
    return transact(std::move(changes), rule, EditKind::Standalone);
  }

  bool undo();
  bool redo();

  // Stored clamped to the text and normalised.
  void set_selections(Selections selections);
  // Stored clamped to the text and sorted by (start, severity); false when
  // that is what was stored already.
  bool set_diagnostics(std::vector<Diagnostic> diagnostics);

  // Replaces the text by the file's new content as one undoable step and
  // makes the document clean; records nothing when the text is the same.
  void reload(std::string_view file_text);
  // The bytes to write, piece by piece into `sink`: the byte-order mark and
  // CRLF line breaks restored when the file had them.
  void write_for_save(const std::function<void(std::string_view)>& sink) const;
  // The same bytes in one string.
  std::string text_for_save() const;
  // Highlight runs of lines [first_line, end_line), in byte offsets.
  std::vector<HighlightRun> highlights(size_t first_line, size_t end_line) const;

  // Input-method composition: replaces `replacement` (else the marked
  // text, else the primary selection) by `text`, which becomes the marked
  // text, with the caret or `selected` (relative to `text`) inside it.
  void set_marked(std::optional<CharRange> replacement, std::string_view text, std::optional<CharRange> selected);
  // Turns the marked text into an ordinary recorded Typing insertion; false
  // when there was none.
  bool commit_marked();
  // Removes the marked text, leaving one cursor where it began.
  void cancel_marked();

  bool dirty() const { return revision != saved_revision; }
  // The saved file is gone: no state of the text, reached by any edit,
  // undo or redo, matches the disk any more, so the document stays dirty
  // until it is saved or reloaded. Returns the saved revision it had.
  uint64_t forget_saved() { return std::exchange(saved_revision, next_revision++); }

  Rope rope;
  Selections selections;
  std::vector<document::Entry> undo_stack;
  std::vector<document::Entry> redo_stack;
  std::optional<CharRange> marked;
  std::vector<ContentChange> pending_changes;
  std::vector<Diagnostic> diagnostics;
  const Language* language = nullptr;
  std::optional<Syntax> syntax;
  std::chrono::nanoseconds reparse_budget = document::kReparseBudget;
  Indent indent;
  uint64_t revision = 0;
  uint64_t saved_revision = 0;
  uint64_t next_revision = 1;
  bool crlf = false;
  bool bom = false;
  // The monotonic clock the history reads; tests replace it.
  std::function<document::Clock::time_point()> clock = [] { return document::Clock::now(); };

 private:
  void sort_diagnostics();

  // A syntax tree is wanted and not built yet (see `build_syntax`).
  bool syntax_due_ = false;
  // The last reparse, here or in a job, took longer than `reparse_budget`:
  // the next edits leave it to a job at once rather than spending the
  // budget first on a parse that would most likely be cut off (typing into
  // a long stretch of broken text, say). A job within the budget ends it.
  bool reparse_slow_ = false;
};

}  // namespace velto
