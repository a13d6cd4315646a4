#include "core/search.h"

#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <fmt/format.h>

#include <algorithm>

namespace velto {

struct Regex::Compiled {
  std::string pattern;
  size_t context = 0;  // bytes a match may look back at before its start
  pcre2_code* code = nullptr;
  ~Compiled() { pcre2_code_free(code); }
};

const std::string& Regex::pattern() const { return compiled_->pattern; }

namespace {

template <typename T, void (*Free)(T*)>
struct Deleter {
  void operator()(T* p) const { Free(p); }
};
using CompileContext = std::unique_ptr<pcre2_compile_context, Deleter<pcre2_compile_context, pcre2_compile_context_free>>;
using MatchContext = std::unique_ptr<pcre2_match_context, Deleter<pcre2_match_context, pcre2_match_context_free>>;
using MatchData = std::unique_ptr<pcre2_match_data, Deleter<pcre2_match_data, pcre2_match_data_free>>;
using JitStack = std::unique_ptr<pcre2_jit_stack, Deleter<pcre2_jit_stack, pcre2_jit_stack_free>>;

constexpr size_t kCountAhead = 4096;
constexpr std::string_view kWordOpen = "\\b(?:";

std::string error_text(int code) {
  PCRE2_UCHAR buffer[256];
  int got = pcre2_get_error_message(code, buffer, sizeof buffer);
  return got < 0 ? fmt::format("error {}", code) : std::string(reinterpret_cast<const char*>(buffer));
}

// A multi-line message that shows the pattern and points at the offset
// where the engine gave up.
std::string parse_error(std::string_view pattern, size_t offset, int code) {
  offset = std::min(offset, pattern.size());
  size_t column = 0;
  for (size_t i = 0; i < offset; ++i)
    if (!utf8::is_continuation(static_cast<unsigned char>(pattern[i]))) ++column;
  return fmt::format("regex parse error:\n    {}\n    {}^\nerror: {}", pattern, std::string(column, ' '),
                     error_text(code));
}

// Match state for one search: the match data, and a match context with the
// backtracking budget and a JIT stack large enough for ordinary patterns.
struct Matcher {
  MatchData data;
  MatchContext context;
  JitStack stack;

  explicit Matcher(const pcre2_code* code)
      : data(pcre2_match_data_create_from_pattern(code, nullptr)),
        context(pcre2_match_context_create(nullptr)),
        stack(pcre2_jit_stack_create(32 * 1024, 1024 * 1024, nullptr)) {
    pcre2_set_match_limit(context.get(), search::kMatchLimit);
    if (stack) pcre2_jit_stack_assign(context.get(), nullptr, stack.get());
  }

  int run(const pcre2_code* code, std::string_view subject, size_t offset, uint32_t options) {
    return pcre2_match(code, reinterpret_cast<PCRE2_SPTR>(subject.data()), subject.size(), offset, options, data.get(),
                       context.get());
  }
  const PCRE2_SIZE* ovector() const { return pcre2_get_ovector_pointer(data.get()); }
};

bool is_name_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

// The text of group `name` (a number or a group name) of the last match;
// empty when the group does not exist or did not take part.
std::string_view group(const pcre2_code* code, const Matcher& m, int count, std::string_view subject,
                       std::string_view name) {
  long index = -1;
  if (std::all_of(name.begin(), name.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    if (name.size() > 9) return {};
    index = std::stol(std::string(name));
  } else {
    index = pcre2_substring_number_from_name(code, reinterpret_cast<PCRE2_SPTR>(std::string(name).c_str()));
  }
  if (index < 0 || index >= count) return {};
  const PCRE2_SIZE* ov = m.ovector();
  if (ov[2 * index] == PCRE2_UNSET) return {};
  return subject.substr(ov[2 * index], ov[2 * index + 1] - ov[2 * index]);
}

}  // namespace

Result<std::optional<Regex>, std::string> Query::compile() const {
  if (text.empty()) return std::optional<Regex>();
  std::string pattern = regex ? text : search::escape(text);
  if (whole_word) pattern = fmt::format("{}{})\\b", kWordOpen, pattern);

  uint32_t options = PCRE2_UTF | PCRE2_UCP | PCRE2_MULTILINE;
  if (!case_sensitive) options |= PCRE2_CASELESS;
  CompileContext context(pcre2_compile_context_create(nullptr));
  pcre2_set_newline(context.get(), PCRE2_NEWLINE_LF);
  int code = 0;
  PCRE2_SIZE offset = 0;
  pcre2_code* compiled = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern.data()), pattern.size(), options, &code,
                                       &offset, context.get());
  if (compiled == nullptr) {
    // Point into what the user typed, not into the word-boundary wrapper.
    if (whole_word && regex) return unexpected(parse_error(text, offset >= kWordOpen.size() ? offset - kWordOpen.size() : 0, code));
    return unexpected(parse_error(pattern, offset, code));
  }
  // The interpreter serves when JIT is unavailable.
  pcre2_jit_compile(compiled, PCRE2_JIT_COMPLETE | PCRE2_JIT_PARTIAL_HARD);
  auto holder = std::make_shared<Regex::Compiled>();
  uint32_t lookbehind = 0;
  pcre2_pattern_info(compiled, PCRE2_INFO_MAXLOOKBEHIND, &lookbehind);
  // Characters are at most four bytes; "\\b" and "^" look at one character.
  holder->context = 4 * (static_cast<size_t>(lookbehind) + 1) + 64;
  holder->pattern = std::move(pattern);
  holder->code = compiled;
  return std::optional<Regex>(Regex(std::move(holder)));
}

namespace search {

std::string escape(std::string_view literal) {
  std::string out;
  out.reserve(literal.size() * 2);
  for (char c : literal) {
    auto byte = static_cast<unsigned char>(c);
    bool plain = byte >= 0x80 || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    if (!plain) out += '\\';
    out += c;
  }
  return out;
}

namespace {

// The part of the text the engine sees at a time: windows of the rope's
// bytes, refilled as the search moves on, so that a search never copies the
// whole document. Bytes before the search position are kept as context for
// look-behinds, "\\b" and "^".
class Window {
 public:
  explicit Window(const Rope& rope) : rope_(rope) {}

  std::string_view text() const { return buffer_; }
  size_t start() const { return start_; }
  size_t end() const { return start_ + buffer_.size(); }
  bool at_end() const { return end() == rope_.len_bytes(); }
  unsigned char byte(size_t at) const { return static_cast<unsigned char>(buffer_[at - start_]); }

  // Drops what lies before `keep` and loads at least `more` further bytes,
  // ending on a character boundary.
  void advance(size_t keep, size_t more) {
    if (keep > start_) {
      buffer_.erase(0, keep - start_);
      start_ = keep;
    }
    size_t total = rope_.len_bytes();
    size_t until = std::min(total, end() + more);
    while (until < total && utf8::is_continuation(byte_of_rope(until))) ++until;
    buffer_.reserve(until - start_);
    rope_.for_each_chunk(end(), until, [&](std::string_view piece) { buffer_.append(piece); });
  }

 private:
  unsigned char byte_of_rope(size_t at) const {
    Rope::Chunk chunk = rope_.chunk_at_byte(at);
    return static_cast<unsigned char>(chunk.text[at - chunk.byte_start]);
  }

  const Rope& rope_;
  std::string buffer_;
  size_t start_ = 0;
};

constexpr size_t kWindowBytes = 1024 * 1024;

}  // namespace

std::vector<CharRange> find_all(const Rope& rope, const Regex& regex) {
  std::vector<CharRange> matches;
  const Regex::Compiled& compiled = regex.compiled();
  Matcher matcher(compiled.code);
  if (!matcher.data) return matches;
  Window window(rope);
  window.advance(0, kWindowBytes);

  // Running position for the byte-to-char conversion, since matches
  // ascend: short steps are counted on, long ones asked of the rope's tree.
  size_t byte = 0, chars = 0;
  auto to_char = [&](size_t target) {
    if (byte < window.start() || target - byte > kCountAhead) {
      chars = rope.byte_to_char(target);
      byte = target;
    }
    for (; byte < target; ++byte)
      if (!utf8::is_continuation(window.byte(byte))) ++chars;
    return chars;
  };
  // Keeps `context` bytes before `from`, backed up to a character start.
  auto keep_before = [&](size_t from) {
    size_t keep = from > compiled.context ? from - compiled.context : 0;
    while (keep > window.start() && utf8::is_continuation(window.byte(keep))) --keep;
    return keep;
  };

  size_t offset = 0;
  size_t more = kWindowBytes;
  while (matches.size() < kMaxMatches) {
    // Until the window holds the end of the text, a match attempt that
    // reaches the window's end reports a partial match: more text could
    // change the result, so the window grows and the attempt is repeated.
    uint32_t options = PCRE2_NO_UTF_CHECK | (window.at_end() ? 0 : PCRE2_PARTIAL_HARD);
    int rc = matcher.run(compiled.code, window.text(), offset - window.start(), options);
    if (rc == PCRE2_ERROR_PARTIAL || (rc == PCRE2_ERROR_NOMATCH && !window.at_end())) {
      size_t resume = rc == PCRE2_ERROR_PARTIAL ? window.start() + matcher.ovector()[0] : window.end();
      // A partial match that does not move on doubles the next load, so a
      // long match costs linear time.
      more = resume == offset ? more * 2 : kWindowBytes;
      offset = resume;
      window.advance(keep_before(offset), more);
      continue;
    }
    if (rc < 0) break;  // no further match, or the budget ran out: keep what was found
    const PCRE2_SIZE* ov = matcher.ovector();
    size_t start = window.start() + ov[0], end = window.start() + ov[1];
    more = kWindowBytes;
    if (end > start) {
      size_t s = to_char(start);
      matches.push_back({s, to_char(end)});
      offset = end;
    } else {
      if (start >= rope.len_bytes()) break;
      offset = start + utf8::sequence_length(window.byte(start));  // empty: one character on
    }
  }
  return matches;
}

std::string replacement(const Regex& regex, bool regex_flag, std::string_view matched, std::string_view tmpl) {
  if (!regex_flag) return std::string(tmpl);
  const pcre2_code* code = regex.compiled().code;
  Matcher matcher(code);
  if (!matcher.data) return std::string(tmpl);
  int count = matcher.run(code, matched, 0, 0);
  if (count < 0) return std::string(tmpl);
  if (count == 0) count = static_cast<int>(pcre2_get_ovector_count(matcher.data.get()));

  std::string out;
  for (size_t i = 0; i < tmpl.size();) {
    if (tmpl[i] != '$' || i + 1 >= tmpl.size()) {
      out += tmpl[i++];
      continue;
    }
    if (tmpl[i + 1] == '$') {
      out += '$';
      i += 2;
      continue;
    }
    std::string_view name;
    size_t next = i + 1;
    if (tmpl[i + 1] == '{') {
      size_t close = tmpl.find('}', i + 2);
      if (close != std::string_view::npos && close > i + 2) {
        name = tmpl.substr(i + 2, close - i - 2);
        next = close + 1;
      }
    } else {
      while (next < tmpl.size() && is_name_char(tmpl[next])) ++next;
      name = tmpl.substr(i + 1, next - i - 1);
    }
    if (name.empty()) {
      out += tmpl[i++];  // a "$" that starts no reference stands for itself
      continue;
    }
    out += group(code, matcher, count, matched, name);
    i = next;
  }
  return out;
}

}  // namespace search
}  // namespace velto
