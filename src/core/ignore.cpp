/*
 * Turns the text of one ignore file into an ordered list of rules, then decides whether an entry
 * is ignored by finding the last rule that matches it. Rules::parse reads each line's flags and
 * sorts patterns into plain, suffix, prefix and glob kinds; only glob patterns go through
 * Glob::compile. A compiled Glob splits its pattern at "/" into segments. All segments' tokens
 * live in one shared tokens_ vector, and "[...]" classes are kept in classes_ and referenced by
 * index. Glob::matches walks path components against segments and hands each pair to
 * segment_matches; both run the same single-star retry loop, one over segments and one over
 * characters.
 */
#include "core/ignore.h"

#include "core/rope.h"

#include <algorithm>
#include <iterator>

namespace velto::ignore {
namespace {

// The character at `at` and its length in bytes; a byte that starts no
// well-formed sequence stands for itself, so scanning always advances.
std::pair<char32_t, size_t> next_char(std::string_view text, size_t at) {
  auto lead = static_cast<unsigned char>(text[at]);
  size_t len = utf8::sequence_length(lead);
  // An ASCII byte, or a sequence cut off by the end of the text, comes back as its lead byte with
  // length one, which also keeps the continuation checks below inside the text.
  if (len == 1 || at + len > text.size()) return {lead, 1};
  for (size_t k = 1; k < len; ++k)
    if (!utf8::is_continuation(static_cast<unsigned char>(text[at + k]))) return {lead, 1};
  return {utf8::decode(text, at), len};
}

// The named classes of "[[:name:]]", with git's meaning: ASCII only, and
// "space" is space, tab, line feed and carriage return.
enum Posix : unsigned {
  // Single bits, so a class's posix field holds every named class it lists as one mask, and
  // token_matches tests them all with one AND.
  Alnum = 1 << 0, Alpha = 1 << 1, Blank = 1 << 2, Cntrl = 1 << 3, Digit = 1 << 4, Graph = 1 << 5,
  Lower = 1 << 6, Print = 1 << 7, Punct = 1 << 8, Space = 1 << 9, Upper = 1 << 10, Xdigit = 1 << 11,
};

// add_class searches this table in order; a name not in it makes the whole pattern malformed.
constexpr std::pair<std::string_view, unsigned> kPosixNames[] = {
    {"alnum", Alnum}, {"alpha", Alpha}, {"blank", Blank}, {"cntrl", Cntrl}, {"digit", Digit},  {"graph", Graph},
    {"lower", Lower}, {"print", Print}, {"punct", Punct}, {"space", Space}, {"upper", Upper}, {"xdigit", Xdigit},
};

// Builds the mask of named classes from ASCII tests alone; a character at or above 0x80 gets 0 and
// can match a class only through its ranges. For 'b' the mask is Lower, Alpha, Alnum, Xdigit,
// Print and Graph.
unsigned posix_classes_of(char32_t c) {
  if (c >= 0x80) return 0;
  bool lower = c >= 'a' && c <= 'z', upper = c >= 'A' && c <= 'Z', digit = c >= '0' && c <= '9';
  bool print = c >= 0x20 && c < 0x7F;
  unsigned bits = 0;
  if (lower) bits |= Lower;
  if (upper) bits |= Upper;
  if (lower || upper) bits |= Alpha;
  if (lower || upper || digit) bits |= Alnum;
  if (digit) bits |= Digit;
  if (digit || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F')) bits |= Xdigit;
  if (c == ' ' || c == '\t') bits |= Blank;
  if (c == ' ' || c == '\t' || c == '\n' || c == '\r') bits |= Space;
  // Cntrl is every ASCII character outside 0x20 to 0x7E, so DEL is Cntrl, and tab is Cntrl as well
  // as Blank and Space.
  if (!print) bits |= Cntrl;
  if (print) bits |= Print;
  if (print && c != ' ') bits |= Graph;
  if (print && c != ' ' && !lower && !upper && !digit) bits |= Punct;
  return bits;
}

// parse compares a line that has none of these four characters as a plain string; only lines with
// one of them reach the glob compiler.
bool has_meta(std::string_view s) { return s.find_first_of("*?[\\") != std::string_view::npos; }

// Trailing spaces are dropped unless escaped with a backslash.
std::string_view trim_trailing_spaces(std::string_view line) {
  size_t end = line.size();
  while (end > 0 && line[end - 1] == ' ') {
    size_t backslashes = 0;
    for (size_t i = end - 1; i > 0 && line[i - 1] == '\\'; --i) ++backslashes;
    if (backslashes % 2 == 1) break;
    --end;
  }
  return line.substr(0, end);
}

}  // namespace

// The class follows git's reading: "!" or "^" negates; a "]" right after
// the opening (or the negation) is a member; "a-z" is a range unless the
// "-" comes first or last; "\\" takes the next character literally; a
// "[:" without its ":]" is a plain "[".
bool Glob::add_class(std::string_view pattern, size_t& at) {
  size_t p = at + 1;
  Class klass;
  if (p < pattern.size() && (pattern[p] == '!' || pattern[p] == '^')) {
    klass.negated = true;
    ++p;
  }
  // The single member just added, which may start a range.
  bool has_prev = false;
  char32_t prev = 0;
  // first is true only at the first member position, which is what lets "[]a]" and "[!]a]" hold
  // "]" as a member.
  for (bool first = true;; first = false) {
    // Running out of pattern before the closing "]" makes the class, and so the glob, malformed.
    if (p >= pattern.size()) return false;
    char c = pattern[p];
    if (c == ']' && !first) break;
    // A "-" makes a range only after a single member and before something other than "]". So
    // "[a-]" and "[-a]" hold "-" itself, and in "[a-c-e]" the second "-" is a member too, because
    // a finished range leaves has_prev false.
    if (c == '-' && has_prev && p + 1 < pattern.size() && pattern[p + 1] != ']') {
      ++p;
      // An escaped range end, as in "[a-\]]", takes the character after the backslash.
      if (pattern[p] == '\\' && ++p >= pattern.size()) return false;
      auto [high, len] = next_char(pattern, p);
      p += len;
      klass.ranges.push_back({prev, high});
      has_prev = false;
      continue;
    }
    // A "[:" opens a named class only when a later "]" is preceded by a ":" other than the one at
    // p+1. With no later "]" the class is malformed; otherwise the "[" falls through as a plain
    // member.
    if (c == '[' && p + 1 < pattern.size() && pattern[p + 1] == ':') {
      size_t close = pattern.find(']', p + 2);
      if (close == std::string_view::npos) return false;
      if (close >= p + 3 && pattern[close - 1] == ':') {
        std::string_view name = pattern.substr(p + 2, close - 1 - (p + 2));
        auto known = std::find_if(std::begin(kPosixNames), std::end(kPosixNames),
                                  [&](const auto& entry) { return entry.first == name; });
        if (known == std::end(kPosixNames)) return false;
        klass.posix |= known->second;
        has_prev = false;
        p = close + 1;
        continue;
      }
    }
    // A backslash at the very end leaves nothing to escape and makes the glob malformed.
    if (c == '\\' && ++p >= pattern.size()) return false;
    auto [member, len] = next_char(pattern, p);
    p += len;
    klass.ranges.push_back({member, member});
    has_prev = true;
    prev = member;
  }
  // The token stores the index the class is about to take in classes_, and at moves past the
  // closing "]".
  tokens_.push_back({Token::Kind::Class, 0, classes_.size()});
  classes_.push_back(std::move(klass));
  at = p + 1;
  return true;
}

Glob Glob::compile(std::string_view pattern) {
  Glob glob;
  size_t raw_start = 0;  // where the current segment's text begins
  Segment segment;
  // Closes the segment whose text runs from raw_start to raw_end. A text of two or more stars
  // alone ("**" or "***") makes a globstar, and its collapsed Star token is dropped so the segment
  // keeps no tokens; "a**" stays an ordinary segment with one Star.
  auto finish = [&](size_t raw_end) {
    std::string_view raw = pattern.substr(raw_start, raw_end - raw_start);
    segment.globstar = raw.size() >= 2 && raw.find_first_not_of('*') == std::string_view::npos;
    if (segment.globstar) glob.tokens_.resize(segment.first);
    segment.count = glob.tokens_.size() - segment.first;
    glob.segments_.push_back(segment);
    segment = Segment{false, glob.tokens_.size(), 0};
  };
  for (size_t at = 0; at < pattern.size();) {
    char c = pattern[at];
    if (c == '/' || (c == '\\' && at + 1 < pattern.size() && pattern[at + 1] == '/')) {
      finish(at);
      at += c == '/' ? 1 : 2;
      raw_start = at;
    } else if (c == '*') {
      // Runs of "*" inside a segment collapse into one Star token. The check on segment.first
      // keeps a star at the start of a segment from merging with the previous segment's last
      // token.
      if (glob.tokens_.size() == segment.first || glob.tokens_.back().kind != Token::Kind::Star)
        glob.tokens_.push_back({Token::Kind::Star});
      ++at;
    } else if (c == '?') {
      glob.tokens_.push_back({Token::Kind::Any});
      ++at;
    } else if (c == '[') {
      if (!glob.add_class(pattern, at)) return invalid();
    } else {
      if (c == '\\' && ++at >= pattern.size()) return invalid();
      auto [literal, len] = next_char(pattern, at);
      glob.tokens_.push_back({Token::Kind::Char, literal});
      at += len;
    }
  }
  // The final segment is always closed. So an empty pattern yields one empty segment, which
  // matches only the empty text.
  finish(pattern.size());
  // A trailing "**" stands for what lies inside: at least one more segment.
  if (glob.segments_.back().globstar) {
    glob.segments_.insert(glob.segments_.end() - 1, Segment{false, glob.tokens_.size(), 1});
    glob.tokens_.push_back({Token::Kind::Star});
  }
  return glob;
}

bool Glob::token_matches(const Token& token, char32_t c) const {
  switch (token.kind) {
    case Token::Kind::Char: return token.c == c;
    case Token::Kind::Any: return true;
    // Star tokens are consumed by the loop in segment_matches before any character is compared, so
    // reaching this case means no match.
    case Token::Kind::Star: return false;
    case Token::Kind::Class: {
      const Class& klass = classes_[token.klass];
      bool found = (posix_classes_of(c) & klass.posix) != 0 ||
                   std::any_of(klass.ranges.begin(), klass.ranges.end(),
                               [c](const auto& range) { return range.first <= c && c <= range.second; });
      return found != klass.negated;
    }
  }
  return false;
}

// The wildcard algorithm that remembers only the last star: on a mismatch
// the star takes one more character and matching resumes after it. Earlier
// stars never need to take more, so the work is at most the product of
// the two lengths.
bool Glob::segment_matches(const Segment& segment, std::string_view text) const {
  // p indexes the segment's tokens and t the bytes of text; star is the last Star seen, and star_t
  // the byte up to which it has absorbed text. For "*.rs" against "a.rs", "." first fails at "a",
  // the star takes "a", and the rest then matches.
  const Token* tokens = tokens_.data() + segment.first;
  size_t p = 0, t = 0;
  std::optional<size_t> star;
  size_t star_t = 0;
  while (t < text.size()) {
    if (p < segment.count && tokens[p].kind == Token::Kind::Star) {
      star = p++;
      star_t = t;
      continue;
    }
    auto [c, len] = next_char(text, t);
    if (p < segment.count && token_matches(tokens[p], c)) {
      ++p;
      t += len;
    } else if (star) {
      p = *star + 1;
      // The star takes one more whole UTF-8 character, and the tokens after it are retried from
      // there.
      star_t += next_char(text, star_t).second;
      t = star_t;
    } else {
      return false;
    }
  }
  while (p < segment.count && tokens[p].kind == Token::Kind::Star) ++p;
  return p == segment.count;
}

// The same algorithm one level up: "**" is the star, a segment the unit.
bool Glob::matches(std::string_view text) const {
  if (!valid_) return false;
  auto end_of = [&](size_t from) { return std::min(text.find('/', from), text.size()); };
  size_t p = 0, t = 0;
  std::optional<size_t> star;
  size_t star_t = 0;
  while (t <= text.size()) {
    if (p < segments_.size() && segments_[p].globstar) {
      star = p++;
      star_t = t;
      continue;
    }
    size_t end = end_of(t);
    if (p < segments_.size() && segment_matches(segments_[p], text.substr(t, end - t))) {
      ++p;
      t = end + 1;
    } else if (star) {
      p = *star + 1;
      // The globstar swallows one more whole component, and the segments after it are retried.
      star_t = end_of(star_t) + 1;
      t = star_t;
    } else {
      return false;
    }
  }
  while (p < segments_.size() && segments_[p].globstar) ++p;
  return p == segments_.size();
}

bool glob_match(std::string_view pattern, std::string_view text) { return Glob::compile(pattern).matches(text); }

Rules Rules::parse(std::string_view file_text) {
  Rules rules;
  size_t at = 0;
  // at <= size lets a last line without a newline be read, and setting at to size + 1 ends the
  // loop. An empty text yields one empty line and no rules.
  while (at <= file_text.size()) {
    size_t nl = file_text.find('\n', at);
    std::string_view line = file_text.substr(at, nl == std::string_view::npos ? std::string_view::npos : nl - at);
    at = nl == std::string_view::npos ? file_text.size() + 1 : nl + 1;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    line = trim_trailing_spaces(line);
    // Only an unescaped "#" starts a comment: "\#x" reaches the glob compiler, whose escape makes
    // the "#" literal.
    if (line.empty() || line[0] == '#') continue;
    Rule rule;
    if (line[0] == '!') {
      rule.negated = true;
      line.remove_prefix(1);
    }
    // The trailing "/" is removed before the anchoring test. So "build/" stays unanchored and is
    // tested against the name alone, while "a/b" and "/a" are anchored.
    if (!line.empty() && line.back() == '/') {
      rule.dir_only = true;
      line.remove_suffix(1);
    }
    rule.anchored = line.find('/') != std::string_view::npos;
    if (!line.empty() && line[0] == '/') line.remove_prefix(1);
    // A line of only "/" or "!" leaves nothing to match and is skipped.
    if (line.empty()) continue;
    if (!has_meta(line)) {
      rule.kind = Kind::Literal;
      rule.pattern = line;
    } else if (line[0] == '*' && line.size() > 1 && !has_meta(line.substr(1)) && !rule.anchored) {
      rule.kind = Kind::Suffix;
      rule.pattern = line.substr(1);
    } else if (line.back() == '*' && line.size() > 1 && !has_meta(line.substr(0, line.size() - 1)) &&
               !rule.anchored) {
      rule.kind = Kind::Prefix;
      rule.pattern = line.substr(0, line.size() - 1);
    } else {
      rule.pattern = line;
      rule.glob = Glob::compile(line);
    }
    rules.any_anchored_ = rules.any_anchored_ || rule.anchored;
    rules.rules_.push_back(std::move(rule));
  }
  return rules;
}

bool Rules::matches(const Rule& rule, std::string_view subject) {
  switch (rule.kind) {
    case Kind::Literal: return subject == rule.pattern;
    case Kind::Suffix: return subject.size() >= rule.pattern.size() && subject.ends_with(rule.pattern);
    case Kind::Prefix: return subject.starts_with(rule.pattern);
    case Kind::Glob: return rule.glob.matches(subject);
  }
  return false;
}

std::optional<bool> Rules::decide(std::string_view relative, std::string_view name, bool is_dir) const {
  // Scanning from the last rule lets later rules override earlier ones. With "*.log" and then
  // "!keep.log", keep.log meets the negated rule first and is not ignored, while other .log files
  // are.
  for (auto it = rules_.rbegin(); it != rules_.rend(); ++it) {
    // A directory-only rule never decides for a file. An anchored rule is tested against the
    // relative path, and any other rule against the name alone.
    if (it->dir_only && !is_dir) continue;
    if (matches(*it, it->anchored ? relative : name)) return !it->negated;
  }
  return std::nullopt;
}

}  // namespace velto::ignore
