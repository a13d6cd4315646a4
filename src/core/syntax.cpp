/*
 * Compiles a language's highlight query into a shared, read-only Highlighter that holds a class
 * and a priority per capture and the text predicates per pattern, and keeps an incremental
 * tree-sitter parse of one rope. Reparses run under a time budget on the document's thread, or as
 * a ParseJob that carries the parser away and is handed back, with the edits made meanwhile
 * replayed onto its tree. Highlighting runs a query cursor over a byte range, drops matches whose
 * predicates fail, sorts the clipped spans and paints them into runs. Line highlighting caches
 * each line's runs, and edits and changed tree ranges invalidate them.
 */
#include "core/syntax.h"

#include "core/log.h"

#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <algorithm>
#include <cstdlib>
#include <limits>

namespace velto {

// The text predicates tree-sitter leaves to its callers. Property predicates
// (#is?, #is-not?, #set!) are no filters and are not kept.
struct TextPredicate {
  // Eq tests against one string or a second capture, Match against a compiled regex, and AnyOf
  // against a list of strings.
  enum class Kind { Eq, Match, AnyOf };

  struct RegexDeleter {
    void operator()(pcre2_code* code) const { pcre2_code_free(code); }
  };

  Kind kind;
  bool positive;         // false for the not- forms
  bool all_nodes;        // false for the any- forms: one node suffices
  std::uint32_t capture;  // the capture whose nodes are tested
  std::optional<std::uint32_t> other_capture;  // #eq? against a second capture
  std::vector<std::string> values;             // #eq? text or #any-of? texts
  // Set only for Match; null for the other kinds.
  std::unique_ptr<pcre2_code, RegexDeleter> regex;
};

// Defaulted here, where TextPredicate is complete, because destroying or moving the vector of
// TextPredicate vectors needs the full type.
Highlighter::Highlighter() = default;
Highlighter::Highlighter(Highlighter&&) noexcept = default;
Highlighter::~Highlighter() = default;

namespace {

// The default branch covers TSQueryErrorNone and any code added later.
constexpr const char* query_error_kind(TSQueryError error) {
  switch (error) {
    case TSQueryErrorSyntax: return "Invalid syntax";
    case TSQueryErrorNodeType: return "Invalid node type";
    case TSQueryErrorField: return "Invalid field name";
    case TSQueryErrorCapture: return "Invalid capture name";
    case TSQueryErrorStructure: return "Impossible pattern";
    case TSQueryErrorLanguage: return "Incompatible language version";
    default: return "Query error";
  }
}

// "Invalid node type at row 3, column 10: foo" with the source line's rest.
std::string describe_query_error(std::string_view source, std::uint32_t offset, TSQueryError error) {
  // Clamped so that the substr calls below cannot throw on an offset past the end.
  offset = std::min<std::uint32_t>(offset, static_cast<std::uint32_t>(source.size()));
  std::string_view before = source.substr(0, offset);
  std::size_t row = static_cast<std::size_t>(std::count(before.begin(), before.end(), '\n'));
  std::size_t line_start = before.rfind('\n') == std::string_view::npos ? 0 : before.rfind('\n') + 1;
  std::string_view rest = source.substr(offset);
  // If there is no newline, find gives npos and the min keeps 60 bytes at most.
  rest = rest.substr(0, std::min(rest.find('\n'), std::size_t{60}));
  // Example: source "(a)\n(foo)" with offset 5 gives before "(a)\n(", so row 1 prints as 2,
  // line_start is 4 and the column is 5-4+1=2, followed by "foo)".
  return fmt::format("{} at row {}, column {}: {}", query_error_kind(error), row + 1, offset - line_start + 1,
                     rest);
}

// "keyword.control.return" gives 3. As a span priority, it lets a more specific capture name paint
// over a less specific one on the same bytes.
std::uint32_t dotted_parts(std::string_view name) {
  return 1 + static_cast<std::uint32_t>(std::count(name.begin(), name.end(), '.'));
}

// The view points into the query's own storage and lives as long as the query; predicate values
// copy it into std::string.
std::string_view string_value(const TSQuery* query, std::uint32_t id) {
  std::uint32_t length = 0;
  const char* text = ts_query_string_value_for_id(query, id, &length);
  return {text, length};
}

struct PredicateName {
  std::string_view name;
  TextPredicate::Kind kind;
  bool positive;
  bool all_nodes;
};

// The any-of forms have no any- variants, so both entries test every node.
constexpr PredicateName text_predicates[] = {
    {"eq?", TextPredicate::Kind::Eq, true, true},
    {"not-eq?", TextPredicate::Kind::Eq, false, true},
    {"any-eq?", TextPredicate::Kind::Eq, true, false},
    {"any-not-eq?", TextPredicate::Kind::Eq, false, false},
    {"match?", TextPredicate::Kind::Match, true, true},
    {"not-match?", TextPredicate::Kind::Match, false, true},
    {"any-match?", TextPredicate::Kind::Match, true, false},
    {"any-not-match?", TextPredicate::Kind::Match, false, false},
    {"any-of?", TextPredicate::Kind::AnyOf, true, true},
    {"not-any-of?", TextPredicate::Kind::AnyOf, false, true},
};

Result<std::unique_ptr<pcre2_code, TextPredicate::RegexDeleter>, std::string> compile_regex(std::string_view pattern) {
  int code = 0;
  PCRE2_SIZE offset = 0;
  // Query authors write \d and \w meaning Unicode classes; PCRE2_UCP gives
  // them that meaning over UTF-8 text.
  pcre2_code* regex = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern.data()), pattern.size(),
                                    PCRE2_UTF | PCRE2_UCP | PCRE2_MATCH_INVALID_UTF, &code, &offset, nullptr);
  if (regex == nullptr) {
    PCRE2_UCHAR message[256];
    pcre2_get_error_message(code, message, sizeof message);
    return unexpected(fmt::format("Invalid regular expression \"{}\" at offset {}: {}", pattern, offset,
                                  reinterpret_cast<const char*>(message)));
  }
  pcre2_jit_compile(regex, PCRE2_JIT_COMPLETE);  // an interpreter fallback remains when JIT is unavailable
  return std::unique_ptr<pcre2_code, TextPredicate::RegexDeleter>(regex);
}

// One predicate's steps (without the closing Done step) into a TextPredicate;
// none for predicates that do not filter.
Result<std::optional<TextPredicate>, std::string> read_predicate(const TSQuery* query,
                                                                  const TSQueryPredicateStep* steps,
                                                                  std::size_t count) {
  // The first step of a predicate is its name string, such as "eq?".
  std::string_view name = string_value(query, steps[0].value_id);
  auto known = std::find_if(std::begin(text_predicates), std::end(text_predicates),
                            [&](const PredicateName& p) { return p.name == name; });
  // Unknown names, including the property predicates, yield no predicate rather than an error, so
  // they never filter.
  if (known == std::end(text_predicates)) return std::optional<TextPredicate>{};
  auto invalid = [&] { return unexpected(fmt::format("Invalid arguments of the predicate #{}", name)); };
  // Each text predicate needs at least the name, a capture to test and one argument.
  if (count < 3 || steps[1].type != TSQueryPredicateStepTypeCapture) return invalid();

  TextPredicate predicate{known->kind, known->positive, known->all_nodes, steps[1].value_id, {}, {}, {}};
  switch (known->kind) {
    case TextPredicate::Kind::Eq:
      // Exactly name, capture and one value, where the value is either a string or a second
      // capture.
      if (count != 3) return invalid();
      if (steps[2].type == TSQueryPredicateStepTypeCapture) {
        predicate.other_capture = steps[2].value_id;
      } else {
        predicate.values.emplace_back(string_value(query, steps[2].value_id));
      }
      break;
    case TextPredicate::Kind::Match: {
      // A regex that fails to compile fails the whole query compile with PCRE2's message.
      if (count != 3 || steps[2].type != TSQueryPredicateStepTypeString) return invalid();
      auto regex = compile_regex(string_value(query, steps[2].value_id));
      if (!regex) return unexpected(std::move(regex).error());
      predicate.regex = std::move(*regex);
      break;
    }
    case TextPredicate::Kind::AnyOf:
      // Every argument after the tested capture must be a string; a capture among them is
      // rejected.
      for (std::size_t i = 2; i < count; ++i) {
        if (steps[i].type != TSQueryPredicateStepTypeString) return invalid();
        predicate.values.emplace_back(string_value(query, steps[i].value_id));
      }
      break;
  }
  return std::optional<TextPredicate>(std::move(predicate));
}

// Splits a pattern's flat step list at each Done marker. Example: [eq?, @a, "x", Done] reaches
// Done at i=3 and reads steps 0..2 as one predicate with count 3, then begin becomes 4.
Result<std::vector<TextPredicate>, std::string> read_predicates(const TSQuery* query, std::uint32_t pattern) {
  std::uint32_t step_count = 0;
  const TSQueryPredicateStep* steps = ts_query_predicates_for_pattern(query, pattern, &step_count);
  std::vector<TextPredicate> predicates;
  std::size_t begin = 0;
  for (std::size_t i = 0; i < step_count; ++i) {
    if (steps[i].type != TSQueryPredicateStepTypeDone) continue;
    // Skips the empty groups between consecutive Done steps.
    if (i > begin) {
      auto predicate = read_predicate(query, steps + begin, i - begin);
      // One malformed predicate fails the whole pattern, and with it Highlighter::compile.
      if (!predicate) return unexpected(std::move(predicate).error());
      if (*predicate) predicates.push_back(std::move(**predicate));
    }
    begin = i + 1;
  }
  return predicates;
}

// Evaluates text predicates of matches over the rope, with buffers reused
// across the matches of one highlight request.
class PredicateEvaluator {
 public:
  explicit PredicateEvaluator(const Rope& rope) : text_(rope) {}
  PredicateEvaluator(const PredicateEvaluator&) = delete;
  PredicateEvaluator& operator=(const PredicateEvaluator&) = delete;
  // The match data is created lazily by regex_finds, so it may never have been allocated. Copying
  // is deleted because this raw pointer is owned.
  ~PredicateEvaluator() {
    if (match_data_ != nullptr) pcre2_match_data_free(match_data_);
  }

  // An empty list is satisfied.
  bool satisfied(const std::vector<TextPredicate>& predicates, const TSQueryMatch& match) {
    return std::all_of(predicates.begin(), predicates.end(),
                       [&](const TextPredicate& p) { return satisfied(p, match); });
  }

 private:
  bool satisfied(const TextPredicate& predicate, const TSQueryMatch& match) {
    if (predicate.other_capture) return captures_equal(predicate, match);
    // Plain forms need every node of the capture to pass, any- forms one.
    for (std::uint16_t i = 0; i < match.capture_count; ++i) {
      if (match.captures[i].index != predicate.capture) continue;
      bool passes = node_passes(predicate, match.captures[i].node);
      if (predicate.all_nodes && !passes) return false;
      if (!predicate.all_nodes && passes) return true;
    }
    // Reached when no node decided early. The plain forms hold here, even with no node of the
    // capture in the match. The any- forms hold only when the capture is absent from the match.
    return predicate.all_nodes || !has_capture(match, predicate.capture);
  }

  bool node_passes(const TextPredicate& predicate, TSNode node) {
    std::string_view text = text_.text(node, scratch_);
    bool hit = false;
    switch (predicate.kind) {
      case TextPredicate::Kind::Eq:
      case TextPredicate::Kind::AnyOf:
        hit = std::find(predicate.values.begin(), predicate.values.end(), text) != predicate.values.end();
        break;
      case TextPredicate::Kind::Match:
        hit = regex_finds(predicate.regex.get(), text);
        break;
    }
    // Comparing with `positive` inverts the outcome for the not- forms.
    return hit == predicate.positive;
  }

  // #eq? @a @b: compares the nodes of both captures pairwise.
  bool captures_equal(const TextPredicate& predicate, const TSQueryMatch& match) {
    std::vector<TSNode> first = nodes_of(match, predicate.capture);
    std::vector<TSNode> second = nodes_of(match, *predicate.other_capture);
    std::size_t pairs = std::min(first.size(), second.size());
    for (std::size_t i = 0; i < pairs; ++i) {
      // Two scratch buffers are needed because both views must stay valid at once; with one, the
      // second text could overwrite the first.
      bool equal = text_.text(first[i], scratch_) == text_.text(second[i], other_scratch_);
      if (predicate.all_nodes && equal != predicate.positive) return false;
      if (!predicate.all_nodes && equal == predicate.positive) return true;
    }
    // Unequal node counts fail. Otherwise a plain form holds after all pairs passed, and an any-
    // form holds only when there were no pairs to test.
    return first.size() == second.size() && (predicate.all_nodes || pairs == 0);
  }

  bool regex_finds(const pcre2_code* regex, std::string_view text) {
    // One ovector pair is enough because only whether a match exists is read; the data is reused
    // across calls.
    if (match_data_ == nullptr) match_data_ = pcre2_match_data_create(1, nullptr);
    int found = pcre2_match(regex, reinterpret_cast<PCRE2_SPTR>(text.data()), text.size(), 0, 0, match_data_,
                            nullptr);
    // pcre2_match returns a negative code both for no match and for errors, so an error counts as
    // no match. The search is unanchored, so a hit anywhere in the text passes.
    return found >= 0;
  }

  static bool has_capture(const TSQueryMatch& match, std::uint32_t capture) {
    for (std::uint16_t i = 0; i < match.capture_count; ++i) {
      if (match.captures[i].index == capture) return true;
    }
    return false;
  }

  static std::vector<TSNode> nodes_of(const TSQueryMatch& match, std::uint32_t capture) {
    std::vector<TSNode> nodes;
    for (std::uint16_t i = 0; i < match.capture_count; ++i) {
      if (match.captures[i].index == capture) nodes.push_back(match.captures[i].node);
    }
    return nodes;
  }

  // Holds a reference to the rope, so the evaluator must not outlive it.
  RopeText text_;
  std::string scratch_;
  std::string other_scratch_;
  pcre2_match_data* match_data_ = nullptr;
};

const char* read_callback(void* payload, std::uint32_t byte_index, TSPoint, std::uint32_t* bytes_read) {
  // The payload is the rope given to input_over; the parser reads one chunk at a time from
  // byte_index.
  std::string_view chunk = syntax::read_chunk(*static_cast<const Rope*>(payload), byte_index);
  *bytes_read = static_cast<std::uint32_t>(chunk.size());
  // At the end it returns a non-null empty string with 0 bytes read, which tells the parser the
  // input is over.
  return chunk.empty() ? "" : chunk.data();
}

TSInput input_over(const Rope& rope) {
  // TSInput takes a non-const payload; read_callback only reads through it as const Rope.
  return TSInput{const_cast<Rope*>(&rope), read_callback, TSInputEncodingUTF8, nullptr};
}

struct Span {
  std::size_t start;
  std::size_t end;
  std::uint32_t priority;
  Highlight highlight;
};

constexpr std::uint8_t no_class = std::numeric_limits<std::uint8_t>::max();

// Paints the spans in order over one entry per byte, later spans winning,
// and reads the runs off the painted bytes.
std::vector<HighlightRun> paint(const std::vector<Span>& spans, std::size_t start, std::size_t end) {
  // One entry per byte of the window, so memory grows with end - start. Bytes no span covers stay
  // no_class and produce no run.
  std::vector<std::uint8_t> map(end - start, no_class);
  for (const Span& span : spans) {
    // Spans were clipped to [start, end) in highlights, so these offsets stay inside the map.
    std::fill(map.begin() + static_cast<std::ptrdiff_t>(span.start - start),
              map.begin() + static_cast<std::ptrdiff_t>(span.end - start), span.highlight.value());
  }
  std::vector<HighlightRun> runs;
  for (std::size_t i = 0; i < map.size(); ++i) {
    if (map[i] == no_class) continue;
    std::size_t byte = start + i;
    auto value = static_cast<Highlight::Value>(map[i]);
    // A byte joins the last run only when its class is the same and it follows with no gap.
    // Example: at start 10, the map [k,k,-,k] gives {10,12,k} and {13,14,k}.
    if (!runs.empty() && runs.back().highlight == value && runs.back().end == byte) {
      runs.back().end = byte + 1;
    } else {
      runs.push_back({byte, byte + 1, value});
    }
  }
  return runs;
}

}  // namespace

Result<std::shared_ptr<const Highlighter>, std::string> Highlighter::compile(const TSLanguage* grammar,
                                                                             std::string_view source) {
  std::uint32_t error_offset = 0;
  TSQueryError error = TSQueryErrorNone;
  TSQuery* query =
      ts_query_new(grammar, source.data(), static_cast<std::uint32_t>(source.size()), &error_offset, &error);
  // On failure the query is null and nothing has to be freed.
  if (query == nullptr) return unexpected(describe_query_error(source, error_offset, error));

  auto highlighter = std::make_shared<Highlighter>();
  // Owned from here on, so the early error return below frees it.
  highlighter->query.reset(query);
  std::uint32_t captures = ts_query_capture_count(query);
  // classes and priorities are indexed by capture id, as capture.index is when highlighting.
  for (std::uint32_t id = 0; id < captures; ++id) {
    std::uint32_t length = 0;
    const char* text = ts_query_capture_name_for_id(query, id, &length);
    std::string_view name(text, length);
    highlighter->classes.push_back(Highlight::of_capture(name));
    highlighter->priorities.push_back(dotted_parts(name));
  }
  std::uint32_t patterns = ts_query_pattern_count(query);
  // predicates is indexed by pattern index, matching match.pattern_index in highlights.
  for (std::uint32_t pattern = 0; pattern < patterns; ++pattern) {
    auto predicates = read_predicates(query, pattern);
    if (!predicates) return unexpected(std::move(predicates).error());
    highlighter->predicates.push_back(std::move(*predicates));
  }
  return std::shared_ptr<const Highlighter>(std::move(highlighter));
}

std::shared_ptr<const Highlighter> Language::highlighter() const {
  // States: 0 for idle, 1 for building, 2 for done. State 1 is set first so that
  // highlighter_unless_building returns null instead of waiting on this call_once.
  std::call_once(highlighter_once, [this] {
    highlighter_state.store(1, std::memory_order_relaxed);
    std::string source;
    for (std::string_view part : highlight_queries) source += part;
    auto built = Highlighter::compile(grammar(), source);
    if (built) {
      highlighter_value = std::move(*built);
    } else {
      // The value stays null and the error is logged. call_once has still completed, so no rebuild
      // is tried.
      log::error("velto_core::language", "{} highlight query: {}", name, built.error());
    }
    // The release store pairs with the acquire load in highlighter_unless_building, which makes
    // highlighter_value visible once state 2 is seen.
    highlighter_state.store(2, std::memory_order_release);
  });
  return highlighter_value;
}

void Language::expect_highlighter_build() const {
  int idle = 0;
  // Moves only from idle to building, so a finished build is never marked as building again.
  highlighter_state.compare_exchange_strong(idle, 1, std::memory_order_acq_rel);
}

std::shared_ptr<const Highlighter> Language::highlighter_unless_building() const {
  int state = highlighter_state.load(std::memory_order_acquire);
  if (state == 2) return highlighter_value;
  if (state == 1) return nullptr;
  // In state 0 nothing is building, so the highlighter is built here on the calling thread.
  return highlighter();
}

std::string_view RopeText::text(TSNode node, std::string& scratch) const {
  std::string_view single;
  std::size_t pieces = 0;
  for_each_chunk(node, [&](std::string_view piece) {
    // The first piece is kept as a view into the rope. The second piece copies it into scratch,
    // and later pieces are appended.
    if (pieces++ == 0) {
      single = piece;
    } else {
      if (pieces == 2) scratch.assign(single);
      scratch.append(piece);
    }
  });
  // With zero pieces, such as an empty node, the result is an empty view. The result stays valid
  // only until scratch or the rope changes.
  return pieces <= 1 ? single : std::string_view(scratch);
}

std::optional<Syntax> Syntax::create(const Language& language, const Rope& rope, std::chrono::nanoseconds budget) {
  Syntax syntax;
  syntax.language_ = &language;
  syntax.parser_.reset(ts_parser_new());
  const TSLanguage* grammar = language.grammar();
  if (!ts_parser_set_language(syntax.parser_.get(), grammar)) {
    log::error("velto_core::syntax", "{}: {}", language.name,
               fmt::format("the grammar's version {} is outside the versions {} to {} that the parsing "
                           "library accepts",
                           ts_language_abi_version(grammar), TREE_SITTER_MIN_COMPATIBLE_LANGUAGE_VERSION,
                           TREE_SITTER_LANGUAGE_VERSION));
    return std::nullopt;
  }
  // Marked pending so that a halted first parse leaves the syntax stale.
  syntax.stale_ = true;
  // A halted first parse still returns a Syntax with no tree; only a refused or failed parse
  // returns none.
  if (!syntax.reparse(rope, budget) && !syntax.halted_) return std::nullopt;
  syntax.cursor_.reset(ts_query_cursor_new());
  // May be null while another thread is building; highlights asks again.
  syntax.highlighter_ = language.highlighter_unless_building();
  return syntax;
}

void Syntax::edit(const Rope& before, std::size_t start, std::size_t end, std::string_view text) {
  // start and end are char offsets of the text before the edit; tree-sitter needs bytes and rows
  // with byte columns.
  syntax::BytePoint from = syntax::point(before, start);
  syntax::BytePoint to = syntax::point(before, end);
  TSPoint new_end = from.point;
  std::size_t line_feeds = static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
  // Example: "xy" inserted at column 7 ends at column 9. "ab\ncd" inserted at row 4 ends at row 5,
  // column 5-2-1=2.
  if (line_feeds == 0) {
    new_end.column += static_cast<std::uint32_t>(text.size());
  } else {
    new_end.row += static_cast<std::uint32_t>(line_feeds);
    new_end.column = static_cast<std::uint32_t>(text.size() - text.rfind('\n') - 1);
  }
  TSInputEdit edit{static_cast<std::uint32_t>(from.byte),
                   static_cast<std::uint32_t>(to.byte),
                   static_cast<std::uint32_t>(from.byte + text.size()),
                   from.point,
                   to.point,
                   new_end};
  // A halted parse read the text before this edit; it starts over from the
  // old tree with every edit since applied.
  if (halted_) {
    ts_parser_reset(parser_.get());
    halted_ = false;
  }
  // Recorded so that finish_job can replay them onto the job's tree, which was copied before them.
  if (job_out_) edits_since_job_.push_back(edit);
  // Before the first parse finishes there is no tree to edit.
  if (tree_) ts_tree_edit(tree_.get(), &edit);
  stale_ = true;
  // Shifts the cached line runs by the row delta and widens the unparsed rows.
  move_lines(from.point.row, to.point.row, new_end.row);
}

void Syntax::move_lines(std::size_t first, std::size_t old_last, std::size_t new_last) {
  // Rows after the replaced block shift by new_last - old_last. Example: rows 3..5 replaced by
  // 3..4 move row 8 to 7.
  auto moved = [&](std::size_t row) { return row > old_last ? row - old_last + new_last : row; };
  std::erase_if(line_runs_, [&](const LineRuns& l) { return l.line >= first && l.line <= old_last; });
  for (LineRuns& l : line_runs_) l.line = moved(l.line);
  Rows edited{first, new_last};
  // Merges with rows already edited since the last tree, shifting them into current rows first.
  if (unparsed_) edited = {std::min(first, moved(unparsed_->first)), std::max(new_last, moved(unparsed_->last))};
  unparsed_ = edited;
}

void Syntax::forget_lines(Rows rows) const {
  // Const because line_runs_ is a mutable cache.
  std::erase_if(line_runs_, [&](const LineRuns& l) { return l.line >= rows.first && l.line <= rows.last; });
}

void Syntax::forget_changed_lines(const TSTree* next, bool caught_up) {
  // The new tree follows the current text, so no row stays edited since the last tree.
  if (caught_up) unparsed_.reset();
  // Lines are kept only from a tree, so with none kept there may be no old tree.
  if (line_runs_.empty()) return;
  std::uint32_t count = 0;
  // Both trees must describe the same text, so tree_ must already carry every edit. The changed
  // ranges give the rows whose highlights may differ.
  TSRange* ranges = ts_tree_get_changed_ranges(tree_.get(), next, &count);
  for (std::uint32_t i = 0; i < count; ++i) forget_lines({ranges[i].start_point.row, ranges[i].end_point.row});
  // tree-sitter allocates the array with malloc, and the caller frees it.
  std::free(ranges);
}

namespace {

// The payload of the parser's progress callback: it stops the parse once
// the deadline has passed and remembers that it did.
struct Deadline {
  std::chrono::steady_clock::time_point at;
  bool halted = false;
};

bool past_deadline(TSParseState* state) {
  auto* deadline = static_cast<Deadline*>(state->payload);
  // Returning true makes the parser stop and return no tree.
  if (std::chrono::steady_clock::now() < deadline->at) return false;
  deadline->halted = true;
  return true;
}

}  // namespace

bool Syntax::reparse(const Rope& after, std::chrono::nanoseconds budget) {
  // The parser is with the job, so nothing can be parsed here.
  if (job_out_) return false;
  auto now = std::chrono::steady_clock::now();
  // Saturates so that now + budget cannot overflow for `unbounded`.
  Deadline deadline{budget >= std::chrono::steady_clock::time_point::max() - now
                        ? std::chrono::steady_clock::time_point::max()
                        : now + std::chrono::duration_cast<std::chrono::steady_clock::duration>(budget)};
  TSParseOptions options{&deadline, past_deadline};
  // After a halt, calling the unreset parser again resumes where it stopped.
  TSTree* tree = ts_parser_parse_with_options(parser_.get(), tree_.get(), input_over(after), options);
  // No tree without a deadline halt means the parse failed.
  halted_ = tree == nullptr && deadline.halted;
  if (tree != nullptr) {
    // Called before the tree is replaced because it compares the old tree with the new one.
    forget_changed_lines(tree, true);
    tree_.reset(tree);
  } else if (!halted_) {
    log::error("velto_core::syntax", "reparse failed; keeping the old tree");
  }
  // A failed parse clears pending; a halted one keeps it.
  stale_ = halted_;
  return tree != nullptr;
}

std::optional<ParseJob> Syntax::take_job(const Rope& after) {
  if (job_out_ || !stale_) return std::nullopt;
  if (halted_) {
    // Drops a halted parse's progress so that the job starts an incremental parse from the current
    // tree.
    ts_parser_reset(parser_.get());
    halted_ = false;
  }
  ParseJob job;
  job.parser_ = std::move(parser_);
  // A copy, so that edits applied to tree_ while the job runs do not touch the job's starting
  // tree.
  if (tree_) job.tree_.reset(ts_tree_copy(tree_.get()));
  job.text_ = after;
  job.owner_ = identity_;
  job_out_ = true;
  // Only edits made after this point must be replayed onto the job's result.
  edits_since_job_.clear();
  return job;
}

void ParseJob::run() {
  auto start = std::chrono::steady_clock::now();
  // No deadline: the parse runs to completion. A failure leaves tree_ null, which also frees the
  // starting copy.
  TSTree* tree = ts_parser_parse(parser_.get(), tree_.get(), input_over(text_));
  tree_.reset(tree);
  took_ = std::chrono::steady_clock::now() - start;
}

ParseJob Syntax::finish_job(ParseJob job) {
  // A job from another Syntax, or one arriving when none is out, is returned untouched.
  if (!job_out_ || job.owner_.lock() != identity_) return job;
  parser_ = std::move(job.parser_);
  job_out_ = false;
  if (job.tree_) {
    // Replays the edits made while the job ran, so the new tree matches the current text.
    for (const TSInputEdit& edit : edits_since_job_) ts_tree_edit(job.tree_.get(), &edit);
    // A parse too long for the spot may have changed the shape of much of a
    // large text (a brace opened above it), and finding where the trees
    // differ would walk all of that here: the kept lines go instead, and the
    // next frame asks again for the few it shows.
    if (edits_since_job_.empty()) unparsed_.reset();
    line_runs_.clear();
    // The old tree moves into the returned job, so the caller frees it.
    std::swap(tree_, job.tree_);
  } else {
    log::error("velto_core::syntax", "reparse failed; keeping the old tree");
  }
  stale_ = !edits_since_job_.empty();
  edits_since_job_.clear();
  return job;
}

std::vector<HighlightRun> Syntax::highlights(const Rope& rope, std::size_t start, std::size_t end) const {
  if (!tree_) return {};
  // Picks up a highlighter whose build on another thread has finished since the syntax was made.
  if (!highlighter_) highlighter_ = language_->highlighter_unless_building();
  if (!highlighter_) return {};
  std::size_t length = rope.len_bytes();
  start = std::min(start, length);
  end = std::min(end, length);
  if (start >= end) return {};

  TSQueryCursor* cursor = cursor_.get();
  // Limits the matches to nodes that intersect the window.
  ts_query_cursor_set_byte_range(cursor, static_cast<std::uint32_t>(start), static_cast<std::uint32_t>(end));
  ts_query_cursor_exec(cursor, highlighter_->query.get(), ts_tree_root_node(tree_.get()));

  PredicateEvaluator evaluator(rope);
  std::vector<Span> spans;
  TSQueryMatch match;
  std::uint32_t capture_index = 0;
  // Captures arrive in document order, and each call yields one capture of a match.
  while (ts_query_cursor_next_capture(cursor, &match, &capture_index)) {
    const std::vector<TextPredicate>& predicates = highlighter_->predicates[match.pattern_index];
    if (!predicates.empty() && !evaluator.satisfied(predicates, match)) {
      // Removing the match also drops its remaining captures, so a failed match is tested only
      // once.
      ts_query_cursor_remove_match(cursor, match.id);
      continue;
    }
    const TSQueryCapture& capture = match.captures[capture_index];
    const std::optional<Highlight>& highlight = highlighter_->classes[capture.index];
    // Captures whose names match no class, such as helper captures, paint nothing.
    if (!highlight) continue;
    std::size_t span_start = std::max<std::size_t>(ts_node_start_byte(capture.node), start);
    std::size_t span_end = std::min<std::size_t>(ts_node_end_byte(capture.node), end);
    if (span_start >= span_end) continue;
    spans.push_back({span_start, span_end, highlighter_->priorities[capture.index], *highlight});
  }
  // Start ascending, then longer spans first, then lower priority; the stable sort keeps query
  // order for ties. Spans painted later win, so nested and more specific captures overwrite.
  // Example: @type on [0,10) and @function.call on [0,4) leave bytes 0..3 as the function class.
  std::stable_sort(spans.begin(), spans.end(), [](const Span& a, const Span& b) {
    if (a.start != b.start) return a.start < b.start;
    if (a.end != b.end) return a.end > b.end;
    return a.priority < b.priority;
  });
  return paint(spans, start, end);
}

std::vector<HighlightRun> Syntax::line_highlights(const Rope& rope, std::size_t first_line,
                                                  std::size_t end_line) const {
  std::size_t lines = rope.len_lines();
  end_line = std::min(end_line, lines);
  if (!tree_ || first_line >= end_line) return {};
  // A line at or past the line count maps to the text's end, which closes the last range.
  auto byte_of = [&](std::size_t line) { return line >= lines ? rope.len_bytes() : rope.line_to_byte(line); };
  // Runs that meet across a line's end are one run, as a single query gives them.
  std::vector<HighlightRun> out;
  auto add = [&](HighlightRun run) {
    if (!out.empty() && out.back().end == run.start && out.back().highlight == run.highlight)
      out.back().end = run.end;
    else
      out.push_back(run);
  };
  auto kept = [&](std::size_t line) {
    // The binary search relies on line_runs_ being sorted by line.
    auto it = std::lower_bound(line_runs_.begin(), line_runs_.end(), line,
                               [](const LineRuns& l, std::size_t n) { return l.line < n; });
    return it != line_runs_.end() && it->line == line ? &*it : nullptr;
  };
  std::size_t line = first_line;
  std::size_t start = byte_of(line);
  while (line < end_line) {
    if (const LineRuns* known = kept(line)) {
      // Kept runs are stored relative to the line's first byte.
      for (HighlightRun run : known->runs) add({start + run.start, start + run.end, run.highlight});
      start = byte_of(++line);
      continue;
    }
    // The lines up to the next kept one are asked of the tree at once.
    std::size_t until = line + 1;
    while (until < end_line && !kept(until)) ++until;
    std::vector<std::size_t> starts;
    // Holds until - line + 1 byte offsets, where entry k starts line line+k and the last entry
    // closes the range.
    for (std::size_t n = line; n <= until; ++n) starts.push_back(n == line ? start : byte_of(n));
    std::vector<HighlightRun> runs = highlights(rope, starts.front(), starts.back());
    // Without a highlighter the runs are empty, and caching them would keep those lines blank
    // after the build finishes.
    bool keep = highlighter_ != nullptr;
    std::vector<LineRuns> fresh(until - line);
    std::size_t i = 0;
    for (HighlightRun run : runs) {
      add(run);
      // A run is cut at each line start it crosses.
      while (run.start < run.end) {
        while (run.start >= starts[i + 1]) ++i;
        std::size_t cut = std::min(run.end, starts[i + 1]);
        fresh[i].runs.push_back({run.start - starts[i], cut - starts[i], run.highlight});
        run.start = cut;
      }
    }
    for (std::size_t n = 0; keep && n < fresh.size(); ++n) {
      std::size_t row = line + n;
      // Rows edited since the last tree have stale highlights, so they are returned but not
      // cached.
      if (unparsed_ && row >= unparsed_->first && row <= unparsed_->last) continue;
      fresh[n].line = row;
      // Inserts in sorted position so that `kept` can keep using binary search.
      auto at = std::lower_bound(line_runs_.begin(), line_runs_.end(), row,
                                 [](const LineRuns& l, std::size_t r) { return l.line < r; });
      line_runs_.insert(at, std::move(fresh[n]));
    }
    line = until;
    start = starts.back();
  }
  // Far more lines than a window shows: those of earlier scrolling go.
  if (line_runs_.size() > kKeptLines) std::erase_if(line_runs_, [&](const LineRuns& l) {
    return l.line < first_line || l.line >= end_line;
  });
  return out;
}

namespace syntax {

BytePoint point(const Rope& rope, std::size_t char_offset) {
  std::size_t byte = rope.char_to_byte(char_offset);
  std::size_t row = rope.char_to_line(char_offset);
  // The column counts bytes from the line's first byte, as tree-sitter points do.
  std::size_t column = byte - rope.line_to_byte(row);
  return {byte, TSPoint{static_cast<std::uint32_t>(row), static_cast<std::uint32_t>(column)}};
}

std::string_view read_chunk(const Rope& rope, std::size_t byte) {
  // At or past the end, an empty view tells the parser the input is over.
  if (byte >= rope.len_bytes()) return {};
  Rope::Chunk chunk = rope.chunk_at_byte(byte);
  // The rest of the chunk from `byte` onward, read in place in the rope.
  return chunk.text.substr(byte - chunk.byte_start);
}

}  // namespace syntax
}  // namespace velto
