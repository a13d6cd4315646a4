#include "core/search.h"

#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <fmt/format.h>

#include <algorithm>

namespace velto {

struct Regex::Compiled {
  std::string pattern;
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
  pcre2_jit_compile(compiled, PCRE2_JIT_COMPLETE);  // the interpreter serves when JIT is unavailable
  auto holder = std::make_shared<Regex::Compiled>();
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

std::vector<CharRange> find_all(const Rope& rope, const Regex& regex) {
  std::vector<CharRange> matches;
  const pcre2_code* code = regex.compiled().code;
  std::string text = rope.to_string();
  Matcher matcher(code);
  if (!matcher.data) return matches;
  // Running position for the byte-to-char conversion, since matches
  // ascend: short steps are counted on, long ones asked of the rope's tree.
  size_t byte = 0, chars = 0;
  auto to_char = [&](size_t target) {
    if (target - byte > kCountAhead) {
      chars = rope.byte_to_char(target);
      byte = target;
    }
    for (; byte < target; ++byte)
      if (!utf8::is_continuation(static_cast<unsigned char>(text[byte]))) ++chars;
    return chars;
  };
  size_t offset = 0;
  while (offset <= text.size() && matches.size() < kMaxMatches) {
    // The rope holds valid UTF-8, so the engine need not check it per call.
    int rc = matcher.run(code, text, offset, PCRE2_NO_UTF_CHECK);
    if (rc < 0) break;  // no further match, or the budget ran out: keep what was found
    const PCRE2_SIZE* ov = matcher.ovector();
    size_t start = ov[0], end = ov[1];
    if (end > start) {
      size_t s = to_char(start);
      matches.push_back({s, to_char(end)});
      offset = end;
    } else {
      if (start >= text.size()) break;
      offset = start + utf8::sequence_length(static_cast<unsigned char>(text[start]));  // one character on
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
