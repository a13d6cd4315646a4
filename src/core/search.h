// Find queries: what the user typed into the find bar, with its three
// options, compiled into one PCRE2 expression (UTF, Unicode properties for
// \w \b \d \s, multi-line, LF newlines, JIT when available); all its matches
// in a document; and the replacement text for one match.
#pragma once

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
// Backtracking budget of one match attempt: a pattern that exhausts it ends
// the search with the matches found so far instead of freezing the program.
inline constexpr uint32_t kMatchLimit = 1'000'000;

// `literal` with every ASCII character other than a letter or digit
// backslashed, so that it matches itself.
std::string escape(std::string_view literal);

// The non-empty matches, in order, as char ranges; at most kMaxMatches.
// The rope is read through a moving window rather than copied whole, so a
// search of a large document costs no second copy of it.
std::vector<CharRange> find_all(const Rope& text, const Regex& regex);

// The text that replaces `matched`: the template itself when `regex` is off
// or the expression does not match `matched` on its own; otherwise the
// template with $1, ${1}, $name, ${name} and $$ expanded from the captures.
std::string replacement(const Regex& regex, bool regex_flag, std::string_view matched, std::string_view tmpl);

}  // namespace search
}  // namespace velto
