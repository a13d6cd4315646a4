#include "core/search.h"

#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <fmt/format.h>
#include <time.h>

#include <algorithm>
#include <cstring>
#include <limits>
#include <system_error>
#include <thread>
#include <vector>

namespace velto {

struct Regex::Compiled {
  std::string pattern;
  size_t context = 0;  // bytes a match may look back at before its start
  pcre2_code* code = nullptr;
  // The same expression with a callout before every item, which watches
  // the clock and names the attempt's start; none in the rare case that it
  // does not compile (a pattern near the engine's size limit).
  pcre2_code* watched = nullptr;
  bool whole_text = false;  // backtracking verbs or \G: never searched piece by piece
  // The byte every match starts with, when the engine names one and no part
  // of the pattern can ignore case: stretches without it are passed over
  // in the rope itself, without being copied for the engine.
  std::optional<unsigned char> first_byte;
  ~Compiled() {
    pcre2_code_free(code);
    pcre2_code_free(watched);
  }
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
  std::string message = code == PCRE2_ERROR_BACKSLASH_C_CALLER_DISABLED
                            ? "\\C matches single bytes inside characters and isn't supported; use . to match one "
                              "character."
                            : error_text(code);
  return fmt::format("regex parse error:\n    {}\n    {}^\nerror: {}", pattern, std::string(column, ' '), message);
}

// The clock of the search budget, read before every watched match attempt:
// the coarse monotonic clock costs a few nanoseconds where the precise one
// costs tens, and its few milliseconds of resolution suit a budget of a
// tenth of a second.
std::chrono::nanoseconds coarse_now() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC_COARSE, &now);
  return std::chrono::seconds(now.tv_sec) + std::chrono::nanoseconds(now.tv_nsec);
}

// What the callout of a watched expression reports: where the current
// match attempt started, and whether the deadline has passed (which ends
// the match call with PCRE2_ERROR_CALLOUT).
struct Watch {
  std::chrono::nanoseconds deadline{};
  size_t attempt = 0;  // in the subject of the last match call
  bool seen = false;
  bool expired = false;
};

// Called before every item of a watched expression. One item costs at most
// a pass over the subject (a back-reference compared, a repeat scanned),
// so however the pattern backtracks, the clock is read at least that often.
int watch_item(pcre2_callout_block* block, void* data) {
  auto* watch = static_cast<Watch*>(data);
  watch->attempt = block->start_match;
  watch->seen = true;
  if (coarse_now() < watch->deadline) return 0;
  watch->expired = true;
  return PCRE2_ERROR_CALLOUT;
}

pcre2_code* compile_pattern(std::string_view pattern, uint32_t options, int& code, PCRE2_SIZE& offset) {
  CompileContext context(pcre2_compile_context_create(nullptr));
  pcre2_set_newline(context.get(), PCRE2_NEWLINE_LF);
  pcre2_code* compiled = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern.data()), pattern.size(), options,
                                       &code, &offset, context.get());
  // The interpreter serves when JIT is unavailable.
  if (compiled) pcre2_jit_compile(compiled, PCRE2_JIT_COMPLETE | PCRE2_JIT_PARTIAL_HARD);
  return compiled;
}

// The same expression with a callout before every item, which the engine
// inserts itself, so that no wrapping of the user's pattern can change
// what it means.
pcre2_code* compile_watched(std::string_view pattern, uint32_t options) {
  int code = 0;
  PCRE2_SIZE offset = 0;
  return compile_pattern(pattern, options | PCRE2_AUTO_CALLOUT, code, offset);
}

// Whether the pattern may hold a backtracking verb ("(*COMMIT)") or "\\G",
// whose meaning depends on the whole text being searched in one pass.
// Whether some part of the pattern may set options inline ("(?i)", "(?i:"):
// one that ignores case would make the engine's first code unit stand for
// both of its cases. Any "(?" followed by a letter, "^" or "-" counts.
bool may_set_options(std::string_view pattern) {
  for (size_t at = pattern.find("(?"); at != std::string_view::npos; at = pattern.find("(?", at + 2)) {
    char next = at + 2 < pattern.size() ? pattern[at + 2] : '\0';
    if ((next >= 'a' && next <= 'z') || (next >= 'A' && next <= 'Z') || next == '^' || next == '-') return true;
  }
  return false;
}

// The byte that starts every match of `code`, if the engine knows one.
std::optional<unsigned char> first_byte_of(const pcre2_code* code) {
  uint32_t type = 0, unit = 0;
  if (pcre2_pattern_info(code, PCRE2_INFO_FIRSTCODETYPE, &type) != 0 || type != 1) return std::nullopt;
  if (pcre2_pattern_info(code, PCRE2_INFO_FIRSTCODEUNIT, &unit) != 0 || unit > 0xFF) return std::nullopt;
  return static_cast<unsigned char>(unit);
}

bool needs_whole_text(std::string_view pattern) {
  return pattern.find("(*") != std::string_view::npos || pattern.find("\\G") != std::string_view::npos;
}

// Match state for one search: the match data, and a match context with the
// backtracking budget, a JIT stack that starts small and grows for a long
// match and, for a watched search, the callout that watches the clock.
struct Matcher {
  // Enough for a match of millions of characters through a group that
  // backtracks at each of them; the interpreter's heap is held to the same.
  static constexpr size_t kFirstStackBytes = 1024 * 1024;
  static constexpr size_t kMaxStackBytes = 64 * 1024 * 1024;

  MatchData data;
  MatchContext context;
  JitStack stack;
  size_t stack_bytes = kFirstStackBytes;

  explicit Matcher(const pcre2_code* code, Watch* watch = nullptr)
      : data(pcre2_match_data_create_from_pattern(code, nullptr)),
        context(pcre2_match_context_create(nullptr)),
        stack(pcre2_jit_stack_create(32 * 1024, kFirstStackBytes, nullptr)) {
    set_limit(search::kMatchLimit);
    pcre2_set_heap_limit(context.get(), kMaxStackBytes / 1024);
    if (stack) pcre2_jit_stack_assign(context.get(), nullptr, stack.get());
    if (watch) pcre2_set_callout(context.get(), watch_item, watch);
  }

  void set_limit(uint32_t limit) { pcre2_set_match_limit(context.get(), limit); }

  // A JIT stack four times as large, up to the most one search may hold;
  // false when it is already that large.
  bool grow_stack() {
    if (stack_bytes >= kMaxStackBytes) return false;
    size_t bytes = std::min(stack_bytes * 4, kMaxStackBytes);
    JitStack larger(pcre2_jit_stack_create(32 * 1024, bytes, nullptr));
    if (!larger) return false;
    pcre2_jit_stack_assign(context.get(), nullptr, larger.get());
    stack = std::move(larger);
    stack_bytes = bytes;
    return true;
  }

  int run(const pcre2_code* code, std::string_view subject, size_t offset, uint32_t options) {
    return pcre2_match(code, reinterpret_cast<PCRE2_SPTR>(subject.data()), subject.size(), offset, options, data.get(),
                       context.get());
  }
  // The same for text already known to be valid UTF-8, through the JIT's
  // own entry when the code has one, which skips the checks that make up
  // much of a short call.
  int run_checked(const pcre2_code* code, bool jit, std::string_view subject, size_t offset, uint32_t options) {
    if (!jit) return run(code, subject, offset, options | PCRE2_NO_UTF_CHECK);
    return pcre2_jit_match(code, reinterpret_cast<PCRE2_SPTR>(subject.data()), subject.size(), offset, options,
                           data.get(), context.get());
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

  uint32_t options = PCRE2_UTF | PCRE2_UCP | PCRE2_MULTILINE | PCRE2_NEVER_BACKSLASH_C;
  if (!case_sensitive) options |= PCRE2_CASELESS;
  int code = 0;
  PCRE2_SIZE offset = 0;
  pcre2_code* compiled = compile_pattern(pattern, options, code, offset);
  if (compiled == nullptr) {
    // Point into what the user typed, not into the word-boundary wrapper.
    if (whole_word && regex) return unexpected(parse_error(text, offset >= kWordOpen.size() ? offset - kWordOpen.size() : 0, code));
    return unexpected(parse_error(pattern, offset, code));
  }
  auto holder = std::make_shared<Regex::Compiled>();
  holder->code = compiled;
  holder->watched = compile_watched(pattern, options);
  holder->whole_text = regex && needs_whole_text(text);
  if (case_sensitive && !(regex && may_set_options(text))) holder->first_byte = first_byte_of(compiled);
  uint32_t lookbehind = 0;
  pcre2_pattern_info(compiled, PCRE2_INFO_MAXLOOKBEHIND, &lookbehind);
  // Characters are at most four bytes; "\\b" and "^" look at one character.
  holder->context = 4 * (static_cast<size_t>(lookbehind) + 1) + 64;
  holder->pattern = std::move(pattern);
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
  unsigned char byte(size_t at) const { return static_cast<unsigned char>(buffer_[at - start_]); }

  // Holds the text from `keep` (or earlier) to at least `until` (or the
  // text's end), and returns that end moved on to a character boundary.
  // Text is loaded a window ahead, so the many short steps of a search move
  // few bytes, and dropped only when more is loaded, when little of what
  // is held lies past `keep`. Past the held text (after a stretch passed
  // over) only what is asked for is loaded: the next step may pass over
  // more.
  size_t hold(size_t keep, size_t until) {
    until = boundary(std::min(until, rope_.len_bytes()));
    if (until <= end()) return until;
    bool jumped = keep >= end();
    if (keep > start_) {
      buffer_.erase(0, std::min(keep - start_, buffer_.size()));
      start_ = keep;
    }
    size_t load = boundary(std::min(rope_.len_bytes(), std::max(until, jumped ? until : end() + kWindowBytes)));
    rope_.for_each_chunk(end(), load, [&](std::string_view piece) { buffer_.append(piece); });
    return until;
  }

 private:
  static constexpr size_t kWindowBytes = 1024 * 1024;

  size_t boundary(size_t at) const {
    while (at < rope_.len_bytes() && utf8::is_continuation(byte_of_rope(at))) ++at;
    return at;
  }
  unsigned char byte_of_rope(size_t at) const {
    if (at >= start_ && at < end()) return byte(at);
    Rope::Chunk chunk = rope_.chunk_at_byte(at);
    return static_cast<unsigned char>(chunk.text[at - chunk.byte_start]);
  }

  const Rope& rope_;
  std::string buffer_;
  size_t start_ = 0;
};

// The first `byte` at or after `from` and before `to` (else `to`), read in
// the rope's own chunks.
size_t next_byte(const Rope& rope, size_t from, size_t to, unsigned char byte) {
  while (from < to) {
    Rope::Chunk chunk = rope.chunk_at_byte(from);
    size_t at = from - chunk.byte_start;
    size_t len = std::min(chunk.text.size(), to - chunk.byte_start) - at;
    const void* found = std::memchr(chunk.text.data() + at, byte, len);
    if (found) return chunk.byte_start + static_cast<size_t>(static_cast<const char*>(found) - chunk.text.data());
    from = chunk.byte_start + at + len;
  }
  return to;
}

// Where the byte that starts every match occurs. In a large text the
// stretches are read by several threads at once: a search for a rare
// word is bound by how fast memory is read, and one thread reads it at a
// fraction of the speed that several do. A stretch where the byte is
// common is left to be read as the search goes, as a list of its places
// would be longer than the time it saves.
class FirstBytes {
 public:
  FirstBytes(const Rope& rope, unsigned char byte) : rope_(rope), byte_(byte) {
    const size_t total = rope.len_bytes();
    size_t threads = std::clamp<size_t>(std::thread::hardware_concurrency(), 1, kMaxThreads);
    size_t parts = std::min(threads, total / kStretchBytes);
    if (parts < 2) {
      stretches_.push_back({0, total, true, {}});
      return;
    }
    for (size_t k = 0; k < parts; ++k) stretches_.push_back({total / parts * k, k + 1 == parts ? total : total / parts * (k + 1), false, {}});
    std::vector<std::thread> helpers;
    try {
      for (size_t k = 1; k < parts; ++k) helpers.emplace_back([this, k] { scan(stretches_[k]); });
    } catch (const std::system_error&) {
      // Fewer helpers: the stretches without one are read here.
    }
    for (size_t k = helpers.size() + 1; k < parts; ++k) scan(stretches_[k]);
    scan(stretches_[0]);
    for (auto& t : helpers) t.join();
  }

  // The first place at or after `from`, or the text's end.
  size_t next(size_t from) const {
    for (const Stretch& s : stretches_) {
      if (from >= s.end) continue;
      if (s.dense) {
        size_t at = next_byte(rope_, std::max(from, s.begin), s.end, byte_);
        if (at < s.end) return at;
        continue;
      }
      auto place = std::lower_bound(s.places.begin(), s.places.end(), from);
      if (place != s.places.end()) return *place;
    }
    return rope_.len_bytes();
  }

 private:
  static constexpr size_t kMaxThreads = 8;
  static constexpr size_t kStretchBytes = 8 * 1024 * 1024;
  static constexpr size_t kMaxPlaces = 1 << 16;  // per stretch, else it is left to be read as the search goes

  struct Stretch {
    size_t begin = 0, end = 0;
    bool dense = false;
    std::vector<size_t> places;
  };

  void scan(Stretch& s) const {
    size_t at = s.begin;
    rope_.for_each_chunk(s.begin, s.end, [&](std::string_view piece) {
      for (size_t i = 0; !s.dense && i < piece.size();) {
        const void* found = std::memchr(piece.data() + i, byte_, piece.size() - i);
        if (!found) break;
        i = static_cast<size_t>(static_cast<const char*>(found) - piece.data());
        s.places.push_back(at + i++);
        if (s.places.size() > kMaxPlaces) {
          s.dense = true;
          s.places = {};
        }
      }
      at += piece.size();
    });
  }

  const Rope& rope_;
  unsigned char byte_;
  std::vector<Stretch> stretches_;
};

// Start positions that one plain match call may try, and the backtracking
// budget of each of its attempts. An attempt's steps cost at most a pass
// over the bytes it may see each (comparing a back-reference, scanning a
// repeat), so a call costs at most slice x limit x slice byte steps: a
// millisecond or so, whatever the pattern, and the clock between calls
// bounds the search. An attempt that needs more, or a match longer than
// a slice, is retried watched.
constexpr size_t kSliceBytes = 256;
constexpr uint32_t kSliceMatchLimit = 1'000;

// The backtracking budget of one watched attempt: the clock stops it in
// time, so the budget only serves to give up on one start position that
// backtracks without end and go on to find the matches after it. It grows
// with the bytes the attempt may cover, so that a long match is found.
constexpr size_t kWatchedStepsPerByte = 16;
uint32_t watched_limit(size_t subject_bytes) {
  return static_cast<uint32_t>(std::clamp<size_t>(subject_bytes * kWatchedStepsPerByte, search::kMatchLimit,
                                                     std::numeric_limits<uint32_t>::max()));
}

bool has_jit(const pcre2_code* code) {
  size_t size = 0;
  return pcre2_pattern_info(code, PCRE2_INFO_JITSIZE, &size) == 0 && size > 0;
}

bool is_limit(int rc) {
  return rc == PCRE2_ERROR_MATCHLIMIT || rc == PCRE2_ERROR_DEPTHLIMIT || rc == PCRE2_ERROR_HEAPLIMIT ||
         rc == PCRE2_ERROR_JIT_STACKLIMIT;
}

}  // namespace

std::chrono::milliseconds budget_for(size_t bytes) {
  return kBudget + kBudgetPerMiB * static_cast<int64_t>(bytes >> 20);
}

// Most of the text is searched by plain match calls over short slices with
// a small backtracking budget per attempt, at the engine's full speed. Where
// an attempt needs more, the slice is searched again with the watched
// expression, whose callout checks the clock before every item and names
// the attempt that exhausts its budget. That attempt is skipped and the
// result marked partial: the position may hold a match that was not found.
Found find_all(const Rope& rope, const Regex& regex) { return find_all(rope, regex, budget_for(rope.len_bytes())); }

Found find_all(const Rope& rope, const Regex& regex, std::chrono::milliseconds budget) {
  Found found;
  const Regex::Compiled& compiled = regex.compiled();
  const size_t total = rope.len_bytes();
  Watch watch{coarse_now() + budget};
  Matcher matcher(compiled.code, &watch);
  if (!matcher.data) {
    found.partial = true;
    return found;
  }
  Window window(rope);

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
    while (keep > window.start() && keep < window.end() && utf8::is_continuation(window.byte(keep))) --keep;
    return keep;
  };

  const bool plain_jit = has_jit(compiled.code), watched_jit = compiled.watched && has_jit(compiled.watched);
  std::optional<FirstBytes> first_bytes;
  if (compiled.first_byte && !compiled.whole_text) first_bytes.emplace(rope, *compiled.first_byte);

  size_t offset = 0;
  size_t span = kSliceBytes;  // start positions the next call may try, from `offset` on
  size_t watched_until = 0;   // before this, every attempt is watched
  while (found.ranges.size() < kMaxMatches) {
    if (coarse_now() >= watch.deadline) {
      found.partial = true;
      break;
    }
    if (first_bytes && offset >= watched_until && span == kSliceBytes) {
      offset = first_bytes->next(offset);
      if (offset >= total) break;
    }
    size_t end = window.hold(keep_before(offset), compiled.whole_text ? total : offset + span);
    bool watched = compiled.whole_text || offset < watched_until || span > kSliceBytes;
    // Without a watched expression an attempt can't be stopped by the
    // clock, so it keeps the small budget.
    const pcre2_code* code = watched && compiled.watched ? compiled.watched : compiled.code;
    matcher.set_limit(code == compiled.watched ? watched_limit(end - offset) : kSliceMatchLimit);
    watch.seen = false;
    // Short of the text's end, an attempt that reaches the end of what the
    // engine sees reports a partial match: more text could change the
    // result, so the attempt is repeated with more text.
    uint32_t options = end < total ? PCRE2_PARTIAL_HARD : 0;
    int rc = matcher.run_checked(code, code == compiled.code ? plain_jit : watched_jit,
                                 window.text().substr(0, end - window.start()), offset - window.start(), options);
    if (rc == PCRE2_ERROR_PARTIAL) {
      size_t resume = window.start() + matcher.ovector()[0];
      // A partial match that does not move on doubles the next span, so a
      // long match costs linear time.
      span = resume == offset ? span * 2 : kSliceBytes;
      offset = resume;
      continue;
    }
    if (rc == PCRE2_ERROR_JIT_STACKLIMIT && watched && matcher.grow_stack()) continue;
    span = kSliceBytes;
    if (rc == PCRE2_ERROR_NOMATCH) {
      if (end == total) break;
      offset = end;
      continue;
    }
    if (is_limit(rc) && !watched) {
      watched_until = std::max(end, offset + 1);
      continue;
    }
    if (is_limit(rc)) {
      // The attempt that exhausted its budget may have had a match: go on
      // after it, and say that something may be missing.
      found.partial = true;
      size_t at = code == compiled.watched && watch.seen ? window.start() + watch.attempt : offset;
      if (at >= total) break;
      offset = at + utf8::sequence_length(window.byte(at));
      continue;
    }
    if (rc < 0) {  // the deadline passed during the call, or the engine failed
      found.partial = true;
      break;
    }
    const PCRE2_SIZE* ov = matcher.ovector();
    size_t start = window.start() + ov[0], stop = window.start() + ov[1];
    if (stop > start) {
      size_t s = to_char(start);
      found.ranges.push_back({s, to_char(stop)});
      offset = stop;
    } else {
      if (start >= total) break;
      offset = start + utf8::sequence_length(window.byte(start));  // empty: one character on
    }
  }
  return found;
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
