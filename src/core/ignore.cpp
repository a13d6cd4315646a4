#include "core/ignore.h"

#include "core/rope.h"

namespace velto::ignore {
namespace {

size_t char_length(std::string_view text, size_t at) {
  size_t len = utf8::sequence_length(static_cast<unsigned char>(text[at]));
  return at + len <= text.size() ? len : 1;
}

char32_t char_at(std::string_view text, size_t at) {
  auto byte = static_cast<unsigned char>(text[at]);
  if (byte < 0x80 || at + utf8::sequence_length(byte) > text.size()) return byte;
  return utf8::decode(text, at);
}

// Matches a "[...]" class at pattern[p] (just after "[") against `c`; sets
// `end` to the index after the closing "]". Returns nothing for a "[" that is
// not closed, which then stands for itself.
std::optional<bool> match_class(std::string_view pattern, size_t p, char32_t c, size_t& end) {
  bool negate = p < pattern.size() && (pattern[p] == '!' || pattern[p] == '^');
  if (negate) ++p;
  bool found = false;
  bool first = true;
  while (p < pattern.size() && (first || pattern[p] != ']')) {
    first = false;
    if (pattern[p] == '\\' && p + 1 < pattern.size()) ++p;
    char32_t low = char_at(pattern, p);
    p += char_length(pattern, p);
    char32_t high = low;
    if (p + 1 < pattern.size() && pattern[p] == '-' && pattern[p + 1] != ']') {
      ++p;
      if (pattern[p] == '\\' && p + 1 < pattern.size()) ++p;
      high = char_at(pattern, p);
      p += char_length(pattern, p);
    }
    if (low <= c && c <= high) found = true;
  }
  if (p >= pattern.size()) return std::nullopt;
  end = p + 1;
  return found != negate;
}

bool match_from(std::string_view pat, size_t p, std::string_view text, size_t t) {
  while (p < pat.size()) {
    char c = pat[p];
    if (c == '*') {
      bool double_star = p + 1 < pat.size() && pat[p + 1] == '*' && (p == 0 || pat[p - 1] == '/') &&
                         (p + 2 == pat.size() || pat[p + 2] == '/');
      if (double_star) {
        if (p + 2 == pat.size()) return true;  // "/**" at the end: everything inside
        // "**/": zero or more whole folders.
        size_t rest = p + 3;
        for (;;) {
          if (match_from(pat, rest, text, t)) return true;
          size_t slash = text.find('/', t);
          if (slash == std::string_view::npos) return false;
          t = slash + 1;
        }
      }
      while (p < pat.size() && pat[p] == '*') ++p;
      if (p == pat.size()) return text.find('/', t) == std::string_view::npos;
      for (;;) {
        if (match_from(pat, p, text, t)) return true;
        if (t == text.size() || text[t] == '/') return false;
        t += char_length(text, t);
      }
    }
    if (t == text.size()) return false;
    if (c == '?') {
      if (text[t] == '/') return false;
      t += char_length(text, t);
      ++p;
      continue;
    }
    if (c == '[') {
      size_t end = 0;
      auto in_class = match_class(pat, p + 1, char_at(text, t), end);
      if (in_class) {
        if (!*in_class || text[t] == '/') return false;
        t += char_length(text, t);
        p = end;
        continue;
      }
    }
    if (c == '\\' && p + 1 < pat.size()) c = pat[++p];
    if (text[t] != c) return false;
    ++p;
    ++t;
  }
  return t == text.size();
}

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

bool glob_match(std::string_view pattern, std::string_view text) { return match_from(pattern, 0, text, 0); }

Rules Rules::parse(std::string_view file_text) {
  Rules rules;
  size_t at = 0;
  while (at <= file_text.size()) {
    size_t nl = file_text.find('\n', at);
    std::string_view line = file_text.substr(at, nl == std::string_view::npos ? std::string_view::npos : nl - at);
    at = nl == std::string_view::npos ? file_text.size() + 1 : nl + 1;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    line = trim_trailing_spaces(line);
    if (line.empty() || line[0] == '#') continue;
    Rule rule;
    if (line[0] == '!') {
      rule.negated = true;
      line.remove_prefix(1);
    }
    if (!line.empty() && line.back() == '/') {
      rule.dir_only = true;
      line.remove_suffix(1);
    }
    rule.anchored = line.find('/') != std::string_view::npos;
    if (!line.empty() && line[0] == '/') line.remove_prefix(1);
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
    case Kind::Glob: return glob_match(rule.pattern, subject);
  }
  return false;
}

std::optional<bool> Rules::decide(std::string_view relative, std::string_view name, bool is_dir) const {
  for (auto it = rules_.rbegin(); it != rules_.rend(); ++it) {
    if (it->dir_only && !is_dir) continue;
    if (matches(*it, it->anchored ? relative : name)) return !it->negated;
  }
  return std::nullopt;
}

}  // namespace velto::ignore
