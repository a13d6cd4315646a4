// An incremental tree-sitter parse of one document and the highlight runs
// that drawing asks for. The parser reads the document's rope chunk by chunk
// and query text predicates read node texts from the rope's chunks, so the
// text is never copied into one string. The compiled highlight query of a
// language (`Highlighter`) is built once per language row and shared
// read-only by every document of that language, across threads. A reparse
// too long for the document's thread runs as a job on another one, against
// copies of the tree and the rope, while the document goes on editing.
#pragma once

#include "core/edit.h"
#include "core/language.h"
#include "core/result.h"
#include "core/rope.h"

#include <tree_sitter/api.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velto {

// One text predicate of a query pattern (#eq?, #match?, #any-of? and their
// negated and any- forms); defined where it is evaluated.
struct TextPredicate;

// A language's highlight query compiled for its grammar. Immutable once
// built; `Language::highlighter` builds it.
struct Highlighter {
  struct QueryDeleter {
    void operator()(TSQuery* query) const { ts_query_delete(query); }
  };

  std::unique_ptr<TSQuery, QueryDeleter> query;
  // Per capture index: the class of the capture's name, none when no entry
  // of the capture table matches it.
  std::vector<std::optional<Highlight>> classes;
  // Per capture index: the number of dot-separated parts of its name.
  std::vector<std::uint32_t> priorities;
  // Per pattern index: the text predicates a match must satisfy, with the
  // regular expressions of #match? compiled once here.
  std::vector<std::vector<TextPredicate>> predicates;

  Highlighter();
  Highlighter(Highlighter&&) noexcept;
  ~Highlighter();

  // Compiles `source` for `grammar`; the error is the query error as text
  // ("Invalid node type at row 3, column 10: foo").
  static Result<std::shared_ptr<const Highlighter>, std::string> compile(const TSLanguage* grammar,
                                                                         std::string_view source);
};

// One highlight run, in byte offsets of the whole text.
struct HighlightRun {
  std::size_t start;
  std::size_t end;
  Highlight highlight;

  bool operator==(const HighlightRun&) const = default;
};

// A text provider over a rope for query predicates: a node's text is the
// rope's chunks covering its byte range, both ends cut to the text's length.
class RopeText {
 public:
  explicit RopeText(const Rope& rope) : rope_(rope) {}

  // Calls f(std::string_view) for each piece of the node's text, in order.
  template <class F>
  void for_each_chunk(TSNode node, F&& f) const {
    std::size_t length = rope_.len_bytes();
    std::size_t start = std::min<std::size_t>(ts_node_start_byte(node), length);
    std::size_t end = std::min<std::size_t>(ts_node_end_byte(node), length);
    if (start < end) rope_.for_each_chunk(start, end, std::forward<F>(f));
  }

  // The node's text as one view: straight into the rope when it lies in one
  // chunk, else gathered into `scratch`.
  std::string_view text(TSNode node, std::string& scratch) const;

 private:
  const Rope& rope_;
};

struct ParserDeleter {
  void operator()(TSParser* parser) const { ts_parser_delete(parser); }
};
struct TreeDeleter {
  void operator()(TSTree* tree) const { ts_tree_delete(tree); }
};

// A reparse run away from the document's thread: the parser, the tree it
// starts from (a copy, so that edits to the document's tree meanwhile leave
// it alone) and the text it reads (a shared copy of the rope). Taken from a
// Syntax, run once on any thread, handed back to that Syntax.
class ParseJob {
 public:
  ParseJob(ParseJob&&) noexcept = default;
  ParseJob& operator=(ParseJob&&) noexcept = default;
  ~ParseJob() = default;

  // Parses to the end; the new tree waits in the job.
  void run();
  // How long `run` took.
  std::chrono::nanoseconds took() const { return took_; }

 private:
  friend class Syntax;
  ParseJob() = default;

  std::unique_ptr<TSParser, ParserDeleter> parser_;
  std::unique_ptr<TSTree, TreeDeleter> tree_;  // the start, then the result (none on failure)
  Rope text_;
  std::weak_ptr<const char> owner_;  // the identity of the Syntax it came from
  std::chrono::nanoseconds took_{0};
};

class Syntax {
 public:
  // Parses the whole text with the language's grammar, for at most
  // `budget`: a parse that does not finish in it leaves a Syntax without a
  // tree (no highlights) whose parse is pending. None when the library
  // refuses the grammar (logged) or the parse yields no tree.
  // (The constructor of a syntax tree; C++ reserves the word `new`.)
  static std::optional<Syntax> create(const Language& language, const Rope& rope,
                                      std::chrono::nanoseconds budget = Syntax::unbounded);

  // Tells the tree about one replacement of the chars [start, end) of
  // `before` (the rope before this change) by its text. Called once per change
  // of a batch, before the rope changes, in the order the document applies
  // them. The parse is pending from here until a reparse or a job finishes.
  void edit(const Rope& before, const Change& change) { edit(before, change.start, change.end, change.text); }
  void edit(const Rope& before, std::size_t start, std::size_t end, std::string_view text);

  // Reparses incrementally once after a batch, for at most `budget`; true
  // when the new tree is in place. When the budget runs out the edited old
  // tree stays (its positions already follow the text, so only the edited
  // region's highlights are stale) and the parse is pending: a further call
  // resumes it where it halted, a further `edit` restarts it from the old
  // tree, and `take_job` hands a fresh one to another thread. (On a text with
  // syntax errors, a halted parse may recover from them differently than one
  // that ran through.) While a job is out nothing is parsed here. On failure
  // the edited old tree stays (logged) and the parse is not pending.
  bool reparse(const Rope& after, std::chrono::nanoseconds budget = unbounded);
  bool pending() const { return stale_; }
  // The last reparse here ran out of its budget before the tree was done.
  bool halted() const { return halted_; }

  // The pending parse as a job for another thread: an incremental parse of
  // `after` (the current text) from the current tree, from the start of
  // anything a halted reparse did. None when nothing is pending or a job is
  // out already. While it is out, edits still move the tree and are kept
  // for `finish_job`.
  std::optional<ParseJob> take_job(const Rope& after);
  // Puts a run job's tree in place, moved by every edit made since the job
  // was taken; the parse stays pending only when there were such edits. A
  // job taken from another Syntax changes nothing. A job that failed leaves
  // the edited old tree (logged). Returns the job holding the tree it
  // replaced, for the caller to drop away from this thread: freeing the
  // tree of a large file takes a while.
  ParseJob finish_job(ParseJob job);

  static constexpr std::chrono::nanoseconds unbounded = std::chrono::nanoseconds::max();

  // The highlight runs of the bytes [start, end) (cut to the text), ascending
  // and non-overlapping. Empty without a highlighter, also while the
  // language's highlighter is being built on another thread, and before the
  // first parse has finished.
  std::vector<HighlightRun> highlights(const Rope& rope, std::size_t start, std::size_t end) const;
  // The same runs for the lines [first_line, end_line) (cut to the text),
  // each line's runs remembered across calls: drawing asks for the visible
  // lines every frame, and a keystroke changes few of them. A line's runs
  // are forgotten when an edit touches it, and when a new tree changes the
  // syntax around it (all of them when the tree comes from a job); lines
  // edited since the last tree are never kept.
  std::vector<HighlightRun> line_highlights(const Rope& rope, std::size_t first_line, std::size_t end_line) const;

  const Language& language() const { return *language_; }
  const std::shared_ptr<const Highlighter>& highlighter() const { return highlighter_; }
  // Needs a tree: the first parse must have finished.
  TSNode root() const { return ts_tree_root_node(tree_.get()); }

 private:
  struct CursorDeleter {
    void operator()(TSQueryCursor* cursor) const { ts_query_cursor_delete(cursor); }
  };

  // One line's runs, their offsets from the line's first byte.
  struct LineRuns {
    std::size_t line;
    std::vector<HighlightRun> runs;
  };
  // Rows [first, last], in the text's current rows.
  struct Rows {
    std::size_t first, last;
  };

  Syntax() = default;
  // Before `next`, parsed here within the budget, takes the place of the
  // tree: forgets the lines where the two trees differ (finding them costs
  // about what the parse did). `caught_up`: `next` follows the text as it
  // is now, so the lines edited since the last tree may be kept again.
  void forget_changed_lines(const TSTree* next, bool caught_up);
  void forget_lines(Rows rows) const;
  // An edit replaced rows [first, old_last] by [first, new_last].
  void move_lines(std::size_t first, std::size_t old_last, std::size_t new_last);

  static constexpr std::size_t kKeptLines = 2048;

  const Language* language_ = nullptr;
  std::unique_ptr<TSParser, ParserDeleter> parser_;  // with the job while one is out
  std::unique_ptr<TSTree, TreeDeleter> tree_;        // none before the first parse finished
  // Reused by every highlight request; not shared between threads.
  std::unique_ptr<TSQueryCursor, CursorDeleter> cursor_;
  // Taken when the syntax is made, or at the first highlights asked for
  // after a build on another thread has finished.
  mutable std::shared_ptr<const Highlighter> highlighter_;
  // Jobs carry a weak reference to it, so a job finds its way back only here.
  std::shared_ptr<const char> identity_ = std::make_shared<const char>(0);
  // The edits made since the job went out, in order.
  std::vector<TSInputEdit> edits_since_job_;
  // The tree does not yet follow the text.
  bool stale_ = false;
  // The parser halted on its budget and holds a parse of the text against `tree_`.
  bool halted_ = false;
  bool job_out_ = false;
  // Sorted by line; see `line_highlights`.
  mutable std::vector<LineRuns> line_runs_;
  // The rows edited since the tree last followed the text, none when it does.
  std::optional<Rows> unparsed_;
};

namespace syntax {

// A char offset as tree-sitter sees it: its byte offset and its point (row =
// line index, column = bytes from the line's start).
struct BytePoint {
  std::size_t byte;
  TSPoint point;
};

// The offset must lie within the text (at most its length).
BytePoint point(const Rope& rope, std::size_t char_offset);

// The parser's read callback: the text from `byte` to the end of the chunk
// holding it; empty at or after the end of the text.
std::string_view read_chunk(const Rope& rope, std::size_t byte);

}  // namespace syntax
}  // namespace velto
