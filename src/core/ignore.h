// The rules of one ignore file (".gitignore", ".ignore", a repository's
// exclude file, the global excludes file) in git's pattern syntax: comments,
// negation with "!", directory-only patterns ending in "/", anchoring by a
// "/" at the start or in the middle, "*", "?", "[...]" and "**".
//
// Our own code: no Debian-packaged C or C++ library matches gitignore
// patterns outside a repository. libgit2 answers "is this path ignored" only
// for a path inside an opened repository, re-reading its rules per query,
// and knows nothing of ".ignore" files, which makes it unfit for a walker.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velto::ignore {

// True when `text` matches the glob `pattern`: "*" and "?" never match "/",
// "**" between slashes (or at either end) matches any number of folders.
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
