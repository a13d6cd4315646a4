// The rules of one ignore file (".gitignore", ".ignore", a repository's
// exclude file, the global excludes file) in git's pattern syntax: comments,
// negation with "!", directory-only patterns ending in "/", anchoring by a
// "/" at the start or in the middle, "*", "?", "[...]" with ranges and the
// POSIX classes ("[[:digit:]]"), and "**".
//
// Our own code: no Debian-packaged C or C++ library matches gitignore
// patterns outside a repository. libgit2 answers "is this path ignored" only
// for a path inside an opened repository, re-reading its rules per query,
// and knows nothing of ".ignore" files, which makes it unfit for a walker.
//
// Ignore files come with the projects a user opens, so a rule is untrusted
// input: a glob is compiled once and matched without backtracking into
// earlier stars, in time bounded by the product of the pattern's and the
// path's lengths, whatever the rule.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace velto::ignore {

// One compiled glob: "*" and "?" never match "/", "**" as a whole path
// segment matches any number of folders (at least one at the end: "a/**"
// is what lies inside "a", not "a" itself). A malformed pattern (an open
// "[", an unknown "[:class:]", a trailing "\") matches nothing, as in git.
class Glob {
 public:
  static Glob compile(std::string_view pattern);
  bool matches(std::string_view text) const;

 private:
  // One element of a segment: a character, "?", a "[...]" class or "*".
  struct Token {
    enum class Kind { Char, Any, Class, Star } kind = Kind::Char;
    char32_t c = 0;    // Char
    size_t klass = 0;  // Class: index into classes_
  };
  struct Class {
    bool negated = false;
    unsigned posix = 0;  // bit set of named classes ("[:digit:]")
    std::vector<std::pair<char32_t, char32_t>> ranges;
  };
  // One "/"-separated part of the pattern: a run of tokens, or "**".
  struct Segment {
    bool globstar = false;
    size_t first = 0;  // index into tokens_
    size_t count = 0;
  };

  // Parses the "[...]" starting at pattern[at]; false for a malformed class.
  bool add_class(std::string_view pattern, size_t& at);
  static Glob invalid() {
    Glob glob;
    glob.valid_ = false;
    return glob;
  }
  bool segment_matches(const Segment& segment, std::string_view text) const;
  bool token_matches(const Token& token, char32_t c) const;

  std::vector<Segment> segments_;
  std::vector<Token> tokens_;
  std::vector<Class> classes_;
  bool valid_ = true;
};

// True when `text` matches the glob `pattern` (compiled for this one call).
bool glob_match(std::string_view pattern, std::string_view text);

class Rules {
 public:
  static Rules parse(std::string_view file_text);

  bool empty() const { return rules_.empty(); }

  // The decision of the last rule that matches: true when the entry is
  // ignored, false when a negated rule takes it back, nothing when no rule
  // matches. `relative` is the entry's path from the ignore file's folder,
  // `name` its last component.
  std::optional<bool> decide(std::string_view relative, std::string_view name, bool is_dir) const;

  // True when some rule looks at the whole relative path, not only the name.
  bool any_anchored() const { return any_anchored_; }

 private:
  enum class Kind { Literal, Suffix, Prefix, Glob };
  struct Rule {
    std::string pattern;  // for Suffix/Prefix the fixed part only
    Glob glob;            // for Glob
    Kind kind = Kind::Glob;
    bool negated = false;
    bool dir_only = false;
    bool anchored = false;
  };
  static bool matches(const Rule& rule, std::string_view subject);

  std::vector<Rule> rules_;
  bool any_anchored_ = false;
};

}  // namespace velto::ignore
