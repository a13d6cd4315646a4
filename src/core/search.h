// Find queries: what the user typed into the find bar, with its three
// options, compiled into one PCRE2 expression (UTF, Unicode properties for
// \w \b \d \s, multi-line, LF newlines, JIT when available); all its matches
// in a document; and the replacement text for one match.
//
// A query is untrusted input that runs on the UI thread after every edit,
// so a search is bounded twice: the whole search by a time budget, which
// can stop a match attempt halfway, and each attempt by a backtracking
// limit, so that one start position that backtracks without end does not
// take the whole budget (the search goes on from the next character).
// Either way the result is marked partial: a count without that mark is
// exact. "\C" is refused: it matches single bytes inside characters.
//
// Backtracking verbs such as (*COMMIT) and (*SKIP), and "\G", act across
// start positions, so a pattern that holds them is searched over the whole
// text at once, never piece by piece: a (*COMMIT) that fails ends the
// search, as it would in one pass over the document.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"
#include "core/rope.h"
#include "core/text.h"

namespace velto {

// A compiled expression; copies share it. Used on one thread at a time.
class Regex {
 public:
  struct Compiled;
  explicit Regex(std::shared_ptr<const Compiled> compiled) : compiled_(std::move(compiled)) {}
  const Compiled& compiled() const { return *compiled_; }
  // The pattern as handed to the engine.
  const std::string& pattern() const;

 private:
  std::shared_ptr<const Compiled> compiled_;
};

struct Query {
  std::string text;
  bool case_sensitive = false;
  bool whole_word = false;
  bool regex = false;

  // No expression for an empty text; the engine's own error text, pointing
  // into the pattern, for a pattern it refuses.
  Result<std::optional<Regex>, std::string> compile() const;
};

namespace search {

inline constexpr size_t kMaxMatches = 10'000;
// Least backtracking budget of one match attempt (some milliseconds; more
// for an attempt over a long stretch of text): an attempt that exhausts it
// is given up, and the search goes on after its start position.
inline constexpr uint32_t kMatchLimit = 1'000'000;
// Time one search may take: a base plus a share per MiB of text, so that a
// large document is still searched to its end at ordinary speed while a
// pathological pattern holds the UI thread for a bounded time.
inline constexpr std::chrono::milliseconds kBudget{100};
inline constexpr std::chrono::milliseconds kBudgetPerMiB{5};
std::chrono::milliseconds budget_for(size_t bytes);

// The result of one search: the non-empty matches, in order, as char
// ranges (at most kMaxMatches), and whether some may be missing: the time
// budget ran out before the end of the text, or an attempt was given up.
struct Found {
  std::vector<CharRange> ranges;
  bool partial = false;
};

// `literal` with every ASCII character other than a letter or digit
// backslashed, so that it matches itself.
std::string escape(std::string_view literal);

// Every match of `regex` in `text`, within the budget. The rope is read
// through a moving window rather than copied whole, so a search of a large
// document costs no second copy of it (except for the patterns above that
// need the whole text at once).
Found find_all(const Rope& text, const Regex& regex);
// The same with a budget of the caller's choosing.
Found find_all(const Rope& text, const Regex& regex, std::chrono::milliseconds budget);

// The text that replaces `matched`: the template itself when `regex` is off
// or the expression does not match `matched` on its own; otherwise the
// template with $1, ${1}, $name, ${name} and $$ expanded from the captures.
std::string replacement(const Regex& regex, bool regex_flag, std::string_view matched, std::string_view tmpl);

}  // namespace search
}  // namespace velto
