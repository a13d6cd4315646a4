#include "core/lsp/client.h"

#include "core/log.h"
#include "core/lsp/process.h"
#include "core/lsp/protocol.h"
#include "core/lsp/lossy.h"

#include <signal.h>

#include <algorithm>
#include <charconv>
#include <cstring>
#include <iterator>
#include <limits>
#include <optional>
#include <string_view>
#include <system_error>
#include <unordered_map>

namespace velto {
namespace client {
namespace {

using process::Fd;
using process::PipeReader;
using process::Wake;

// Limits on the shape of a message, far beyond what the protocol needs:
// copying or printing a value recurses once per level of nesting, and an
// object that keeps its keys in order finds each new key by a linear search,
// so a hostile server could exhaust the stack or stall the reader.
constexpr std::size_t max_depth = 512;
constexpr std::size_t max_keys = 10000;
// Objects with more keys than this find repeated keys through an index.
constexpr std::size_t scan_keys = 16;

// Builds a body's value from the reader's events. Growing every object and
// array one member at a time, as a plain builder does, costs a series of
// allocations per container; this one collects the members of each open
// container on a stack and moves them into place once the container closes,
// so every container is allocated once at its final size. It also enforces
// the shape limits as it goes. A repeated key keeps its first place and
// takes the last value, as the JSON library's own parser does.
class Builder {
 public:
  bool null() { return push(Json(nullptr)); }
  bool boolean(bool value) { return push(Json(value)); }
  bool number_integer(Json::number_integer_t value) { return push(Json(value)); }
  bool number_unsigned(Json::number_unsigned_t value) { return push(Json(value)); }
  bool number_float(Json::number_float_t value) { return push(Json(value)); }
  bool string(std::string_view value) { return push(Json(Json::string_t(value))); }

  bool start_object() { return open(true); }
  bool start_array() { return open(false); }

  bool key(std::string_view name) {
    if (keys_.size() - open_.back().keys >= max_keys)
      return fail(fmt::format("an object with more than {} keys", max_keys));
    keys_.emplace_back(name);
    return true;
  }

  bool end_object() {
    Open top = open_.back();
    open_.pop_back();
    Json object(Json::value_t::object);
    auto& members = *object.get_ptr<Json::object_t*>();
    std::size_t count = values_.size() - top.values;
    members.reserve(count);
    std::unordered_map<std::string_view, std::size_t> index;
    for (std::size_t i = 0; i < count; ++i) {
      std::string& name = keys_[top.keys + i];
      Json& value = values_[top.values + i];
      if (auto* earlier = find(members, index, name, count)) {
        *earlier = std::move(value);
        continue;
      }
      // Reserved above: the members never move, so the index's views stay valid.
      members.emplace_back(std::move(name), std::move(value));
      if (count > scan_keys) index.emplace(members.back().first, members.size() - 1);
    }
    keys_.resize(top.keys);
    values_.resize(top.values);
    return push(std::move(object));
  }

  bool end_array() {
    Open top = open_.back();
    open_.pop_back();
    Json array(Json::value_t::array);
    auto& elements = *array.get_ptr<Json::array_t*>();
    auto first = values_.begin() + static_cast<std::ptrdiff_t>(top.values);
    elements.assign(std::make_move_iterator(first), std::make_move_iterator(values_.end()));
    values_.resize(top.values);
    return push(std::move(array));
  }

  bool fail(std::string error) {
    error_ = std::move(error);
    return false;
  }

  bool in_object() const { return !open_.empty() && open_.back().object; }
  bool complete() const { return open_.empty() && values_.size() == 1; }
  Json take() { return std::move(values_.back()); }
  const std::string& error() const { return error_; }

 private:
  struct Open {
    std::size_t values;  // where the container's values start on the value stack
    std::size_t keys;    // and its keys on the key stack
    bool object;
  };

  bool push(Json value) {
    values_.push_back(std::move(value));
    return true;
  }

  bool open(bool object) {
    if (open_.size() >= max_depth) return fail(fmt::format("nested deeper than {} levels", max_depth));
    open_.push_back(Open{values_.size(), keys_.size(), object});
    return true;
  }

  static Json* find(Json::object_t& members, const std::unordered_map<std::string_view, std::size_t>& index,
                    const std::string& name, std::size_t count) {
    if (count > scan_keys) {
      auto found = index.find(name);
      return found == index.end() ? nullptr : &(members.begin() + static_cast<std::ptrdiff_t>(found->second))->second;
    }
    for (auto& [key, value] : members)
      if (key == name) return &value;
    return nullptr;
  }

  std::vector<Json> values_;
  std::vector<std::string> keys_;
  std::vector<Open> open_;
  std::string error_;
};

// Reads JSON text (RFC 8259, UTF-8, an optional byte order mark) into a
// Builder without recursion. The JSON library's parser reads a character at
// a time through several layers and keeps a copy of every token for its error
// texts; a server's diagnostics can run to megabytes, and this reader, which
// passes over plain string bytes in a tight loop, reads them several times
// faster. Values come out as the library's parser would make them: integers
// without a sign as unsigned, with one as signed, either as a double when it
// does not fit 64 bits.
class TextReader {
 public:
  TextReader(std::string_view text, Builder& out)
      : begin_(text.data()), p_(text.data()), end_(text.data() + text.size()), out_(out) {}

  bool read() {
    constexpr std::string_view bom = "\xEF\xBB\xBF";
    if (std::string_view(p_, static_cast<std::size_t>(end_ - p_)).substr(0, 3) == bom) p_ += bom.size();
    bool want = true;  // a value comes next
    for (;;) {
      skip_space();
      if (want) {
        if (!value(want)) return false;
        continue;
      }
      if (out_.complete()) return p_ == end_ || fail("more text follows the value");
      if (p_ == end_) return fail("the text ends inside a value");
      bool object = out_.in_object();
      char c = *p_++;
      if (c == ',') {
        skip_space();
        if (object && !key()) return false;
        want = true;
      } else if (c == (object ? '}' : ']')) {
        if (!(object ? out_.end_object() : out_.end_array())) return false;
      } else {
        --p_;
        return fail(object ? "expected ',' or '}'" : "expected ',' or ']'");
      }
    }
  }

 private:
  bool fail(std::string_view what) { return out_.fail(fmt::format("invalid JSON at byte {}: {}", p_ - begin_, what)); }

  void skip_space() {
    while (p_ != end_ && (*p_ == ' ' || *p_ == '\n' || *p_ == '\r' || *p_ == '\t')) ++p_;
  }

  // One value. A container is opened here, and closed when it is empty;
  // `want` says whether its first value comes next (an object's first key has
  // then been read).
  bool value(bool& want) {
    want = false;
    if (p_ == end_) return fail("the text ends where a value should be");
    switch (*p_) {
      case '{':
        ++p_;
        if (!out_.start_object()) return false;
        skip_space();
        if (p_ != end_ && *p_ == '}') {
          ++p_;
          return out_.end_object();
        }
        want = true;
        return key();
      case '[':
        ++p_;
        if (!out_.start_array()) return false;
        skip_space();
        if (p_ != end_ && *p_ == ']') {
          ++p_;
          return out_.end_array();
        }
        want = true;
        return true;
      case '"': {
        auto text = string();
        return text && out_.string(*text);
      }
      case 't': return literal("true") && out_.boolean(true);
      case 'f': return literal("false") && out_.boolean(false);
      case 'n': return literal("null") && out_.null();
      default: return *p_ == '-' || digit(*p_) ? number() : fail("expected a value");
    }
  }

  // A key, its colon and the space before the value.
  bool key() {
    if (p_ == end_ || *p_ != '"') return fail("expected a string as the key");
    auto name = string();
    if (!name || !out_.key(*name)) return false;
    skip_space();
    if (p_ == end_ || *p_ != ':') return fail("expected ':'");
    ++p_;
    skip_space();
    return true;
  }

  bool literal(std::string_view word) {
    if (static_cast<std::size_t>(end_ - p_) < word.size() || std::string_view(p_, word.size()) != word)
      return fail("invalid literal");
    p_ += word.size();
    return true;
  }

  static bool digit(char c) { return c >= '0' && c <= '9'; }

  bool number() {
    const char* start = p_;
    bool negative = p_ != end_ && *p_ == '-';
    if (negative) ++p_;
    if (p_ == end_ || !digit(*p_)) return fail("expected a digit after the minus sign");
    if (*p_ == '0')
      ++p_;
    else
      while (p_ != end_ && digit(*p_)) ++p_;
    bool whole = true;
    if (p_ != end_ && *p_ == '.') {
      ++p_;
      if (p_ == end_ || !digit(*p_)) return fail("expected a digit after the decimal point");
      while (p_ != end_ && digit(*p_)) ++p_;
      whole = false;
    }
    if (p_ != end_ && (*p_ == 'e' || *p_ == 'E')) {
      ++p_;
      if (p_ != end_ && (*p_ == '+' || *p_ == '-')) ++p_;
      if (p_ == end_ || !digit(*p_)) return fail("expected a digit in the exponent");
      while (p_ != end_ && digit(*p_)) ++p_;
      whole = false;
    }
    if (whole) {
      const char* digits = start + (negative ? 1 : 0);
      std::uint64_t magnitude = 0;
      bool fits = true;
      for (const char* d = digits; d != p_ && fits; ++d) {
        auto next = static_cast<std::uint64_t>(*d - '0');
        if (magnitude > (std::numeric_limits<std::uint64_t>::max() - next) / 10)
          fits = false;
        else
          magnitude = magnitude * 10 + next;
      }
      constexpr auto most_negative = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) + 1;
      if (fits && !negative) return out_.number_unsigned(magnitude);
      if (fits && magnitude <= most_negative)
        return out_.number_integer(magnitude == most_negative ? std::numeric_limits<std::int64_t>::min()
                                                              : -static_cast<std::int64_t>(magnitude));
    }
    // Whatever the process locale is; correctly rounded.
    double result = 0;
    auto [end, error] = std::from_chars(start, p_, result);
    if (error == std::errc::result_out_of_range) {
      if (!tiny(start, p_)) return fail(fmt::format("the number {} is too large", std::string_view(start, p_ - start)));
      result = negative ? -0.0 : 0.0;
    } else if (error != std::errc() || end != p_) {
      return fail("invalid number");
    }
    return out_.number_float(result);
  }

  // Whether a number out of the range of doubles is too small rather than too
  // large: its first significant digit lies below the decimal point by more
  // than its exponent raises it.
  static bool tiny(const char* start, const char* end) {
    std::string_view text(start, static_cast<std::size_t>(end - start));
    auto e = text.find_first_of("eE");
    std::string_view mantissa = text.substr(0, e);
    long long exponent = 0;
    if (e != std::string_view::npos) {
      std::string_view digits = text.substr(e + 1);
      bool minus = !digits.empty() && digits.front() == '-';
      if (!digits.empty() && (digits.front() == '-' || digits.front() == '+')) digits.remove_prefix(1);
      for (char c : digits) exponent = std::min<long long>(exponent * 10 + (c - '0'), 1'000'000'000);
      if (minus) exponent = -exponent;
    }
    auto point = mantissa.find('.');
    std::string_view whole = mantissa.substr(0, point);
    if (!whole.empty() && whole.front() == '-') whole.remove_prefix(1);
    long long place = 0;  // the power of ten of the first significant digit, plus one
    auto first = whole.find_first_not_of('0');
    if (first != std::string_view::npos) {
      place = static_cast<long long>(whole.size() - first);
    } else if (point != std::string_view::npos) {
      std::string_view fraction = mantissa.substr(point + 1);
      auto significant = fraction.find_first_not_of('0');
      if (significant == std::string_view::npos) return true;  // zero
      place = -static_cast<long long>(significant);
    } else {
      return true;
    }
    return place + exponent <= 0;
  }

  // A string's contents: `scratch_` holds them when they had to be decoded.
  std::optional<std::string_view> string() {
    ++p_;  // the opening quote
    const char* start = p_;
    while (p_ != end_ && plain(*p_)) ++p_;
    if (p_ != end_ && *p_ == '"') return std::string_view(start, static_cast<std::size_t>(p_++ - start));
    scratch_.assign(start, p_);
    for (;;) {
      if (p_ == end_) return fail_text("the text ends inside a string");
      auto c = static_cast<unsigned char>(*p_);
      if (c == '"') {
        ++p_;
        return std::string_view(scratch_);
      }
      if (c == '\\') {
        if (!escape()) return std::nullopt;
      } else if (c < 0x20) {
        return fail_text("a control character inside a string must be escaped");
      } else if (c < 0x80) {
        scratch_ += static_cast<char>(c);
        ++p_;
      } else if (std::size_t n = sequence(); n > 0) {
        scratch_.append(p_, n);
        p_ += n;
      } else {
        return fail_text("a string is not valid UTF-8");
      }
    }
  }

  static bool plain(char c) {
    auto u = static_cast<unsigned char>(c);
    return u >= 0x20 && u < 0x80 && u != '"' && u != '\\';
  }

  std::optional<std::string_view> fail_text(std::string_view what) {
    fail(what);
    return std::nullopt;
  }

  // The length of the well-formed UTF-8 sequence at p_, 0 when there is none.
  std::size_t sequence() const {
    auto at = [&](std::size_t i) { return p_ + i < end_ ? static_cast<unsigned char>(p_[i]) : 0u; };
    auto in = [](unsigned v, unsigned lo, unsigned hi) { return v >= lo && v <= hi; };
    unsigned b0 = at(0), b1 = at(1);
    if (in(b0, 0xC2, 0xDF)) return in(b1, 0x80, 0xBF) ? 2 : 0;
    if (in(b0, 0xE0, 0xEF)) {
      unsigned lo = b0 == 0xE0 ? 0xA0 : 0x80, hi = b0 == 0xED ? 0x9F : 0xBF;
      return in(b1, lo, hi) && in(at(2), 0x80, 0xBF) ? 3 : 0;
    }
    if (in(b0, 0xF0, 0xF4)) {
      unsigned lo = b0 == 0xF0 ? 0x90 : 0x80, hi = b0 == 0xF4 ? 0x8F : 0xBF;
      return in(b1, lo, hi) && in(at(2), 0x80, 0xBF) && in(at(3), 0x80, 0xBF) ? 4 : 0;
    }
    return 0;
  }

  bool escape() {
    ++p_;  // the backslash
    if (p_ == end_) return fail("the text ends inside a string");
    char c = *p_++;
    switch (c) {
      case '"': scratch_ += '"'; return true;
      case '\\': scratch_ += '\\'; return true;
      case '/': scratch_ += '/'; return true;
      case 'b': scratch_ += '\b'; return true;
      case 'f': scratch_ += '\f'; return true;
      case 'n': scratch_ += '\n'; return true;
      case 'r': scratch_ += '\r'; return true;
      case 't': scratch_ += '\t'; return true;
      case 'u': break;
      default: --p_; return fail("invalid escape in a string");
    }
    auto unit = hex4();
    if (!unit) return false;
    char32_t code = *unit;
    if (code >= 0xDC00 && code <= 0xDFFF) return fail("a low surrogate without a high one");
    if (code >= 0xD800 && code <= 0xDBFF) {
      if (end_ - p_ < 2 || p_[0] != '\\' || p_[1] != 'u') return fail("a high surrogate without a low one");
      p_ += 2;
      auto low = hex4();
      if (!low) return false;
      if (*low < 0xDC00 || *low > 0xDFFF) return fail("a high surrogate without a low one");
      code = 0x10000 + ((code - 0xD800) << 10) + (*low - 0xDC00);
    }
    utf8::append(scratch_, code);
    return true;
  }

  std::optional<char32_t> hex4() {
    if (end_ - p_ < 4) {
      fail("expected four hexadecimal digits");
      return std::nullopt;
    }
    char32_t value = 0;
    for (int i = 0; i < 4; ++i) {
      char c = *p_++;
      int v = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
      if (v < 0) {
        fail("expected four hexadecimal digits");
        return std::nullopt;
      }
      value = value * 16 + static_cast<char32_t>(v);
    }
    return value;
  }

  const char* begin_;
  const char* p_;
  const char* end_;
  Builder& out_;
  std::string scratch_;
};

// Longest header or standard-error line kept; the rest of such a line is
// read and dropped, so that a server can't make the editor hold unbounded text.
constexpr std::size_t max_line = 65536;

bool iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

// An optional '+', then decimal digits only, fitting 64 bits.
std::optional<std::uint64_t> parse_length(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    auto digit = static_cast<std::uint64_t>(c - '0');
    if (value > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  return value;
}

std::string answer(const Json& id, std::optional<Json> result, std::string_view error = {}) {
  Json out = Json::object();
  out["jsonrpc"] = "2.0";
  out["id"] = id;
  if (result) {
    out["result"] = std::move(*result);
  } else {
    Json e = Json::object();
    e["code"] = -32601;
    e["message"] = error;
    out["error"] = std::move(e);
  }
  return json::compact(out);
}

// Takes the result out of the response, which is dropped afterwards.
Reply reply_of(Json& response) {
  if (auto error = response.find("error"); error != response.end()) {
    if (error->is_object()) {
      auto message = error->find("message");
      if (message != error->end() && message->is_string()) return unexpected(message->get<std::string>());
    }
    return unexpected(std::string(no_message_error));
  }
  if (auto result = response.find("result"); result != response.end()) return std::move(*result);
  return Json(nullptr);
}

std::optional<int64_t> response_id(const Json& message) {
  auto id = message.find("id");
  if (id == message.end()) return std::nullopt;
  if (id->is_number_integer() && !id->is_number_unsigned()) return id->get<int64_t>();
  if (id->is_number_unsigned()) {
    auto value = id->get<std::uint64_t>();
    if (value <= static_cast<std::uint64_t>(std::numeric_limits<int64_t>::max())) return static_cast<int64_t>(value);
  }
  return std::nullopt;
}

// What the reader thread holds.
struct ReaderContext {
  std::shared_ptr<Shared> shared;
  Sender<std::string> writer;
  Sender<Event> events;
  Sender<Signal> stop;
};

void answer_request(const Json& message, const std::string& method, ReaderContext& cx) {
  const Json& id = message["id"];
  const Json* params = message.contains("params") ? &message["params"] : nullptr;
  std::string text;
  if (method == "workspace/configuration") {
    Json result = Json::array();
    if (params && params->is_object()) {
      auto items = params->find("items");
      if (items != params->end() && items->is_array())
        for (std::size_t i = 0; i < items->size(); ++i) result.push_back(nullptr);
    }
    text = answer(id, std::move(result));
  } else if (method == "workspace/workspaceFolders") {
    text = answer(id, protocol::workspace_folders(cx.shared->root));
  } else if (method == "client/registerCapability" || method == "client/unregisterCapability" ||
             method == "window/showMessageRequest" || method == "window/workDoneProgress/create") {
    text = answer(id, Json(nullptr));
  } else if (method == "workspace/diagnostic/refresh") {
    cx.events.send(Event{Event::Notification{method, Json(nullptr)}});
    text = answer(id, Json(nullptr));
  } else {
    text = answer(id, std::nullopt, fmt::format("{} isn't supported", method));
  }
  cx.writer.send(std::move(text));
}

void dispatch(Json message, ReaderContext& cx) {
  if (!message.is_object()) return;
  auto method = message.find("method");
  if (method != message.end() && method->is_string()) {
    std::string name = method->get<std::string>();
    if (message.contains("id")) {
      answer_request(message, name, cx);
    } else {
      auto params = message.find("params");
      Json value = params != message.end() ? std::move(*params) : Json(nullptr);
      cx.events.send(Event{Event::Notification{std::move(name), std::move(value)}});
    }
    return;
  }
  auto id = response_id(message);
  if (!id) return;
  Callback callback;
  {
    std::lock_guard lock(cx.shared->pending_mutex);
    if (!cx.shared->pending) return;
    auto found = cx.shared->pending->find(*id);
    if (found == cx.shared->pending->end()) return;
    callback = std::move(found->second);
    cx.shared->pending->erase(found);
  }
  if (callback) callback(reply_of(message));
}

void fail_pending(Shared& shared) {
  std::optional<std::unordered_map<int64_t, Callback>> taken;
  {
    std::lock_guard lock(shared.pending_mutex);
    taken.swap(shared.pending);
  }
  if (!taken) return;
  for (auto& [id, callback] : *taken)
    if (callback) callback(unexpected(std::string(stopped_error)));
}

void run_reader(PipeReader out, ReaderContext cx) {
  FrameReader frames([&out](char* buffer, std::size_t size) { return out.read(buffer, size); });
  while (auto body = frames.next()) {
    auto message = parse_body(*body);
    if (!message) {
      log::warn(log_target, "unreadable message from a language server: {}", message.error());
      continue;
    }
    body.reset();  // not held while the message is handled
    dispatch(std::move(*message), cx);
  }
  fail_pending(*cx.shared);
  cx.stop.send(Signal{});
  out.close();
}

void run_writer(Fd in, Receiver<std::string> queue) {
  while (auto text = queue.recv(client::spin)) {
    std::string head = fmt::format("Content-Length: {}\r\n\r\n", text->size());
    if (!process::write_all(in.get(), head, *text)) break;
  }
  // Dropping the receiving end makes later sends fail and discard their text.
}

void run_collector(std::string name, PipeReader err, std::shared_ptr<Tail> tail) {
  std::vector<char> buffer(8192);
  std::string line;
  bool overlong = false;
  auto finish_line = [&] {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    std::string text = utf8::lossy(line);
    log::debug(log_target, "{}: {}", name, text);
    tail->push(std::move(text));
    line.clear();
    overlong = false;
  };
  for (;;) {
    long n = err.read(buffer.data(), buffer.size());
    if (n <= 0) break;
    std::string_view chunk(buffer.data(), static_cast<std::size_t>(n));
    while (!chunk.empty()) {
      auto lf = chunk.find('\n');
      std::string_view piece = chunk.substr(0, lf);
      if (!overlong) line.append(piece.substr(0, max_line - std::min(max_line, line.size())));
      if (line.size() >= max_line && lf == std::string_view::npos) overlong = true;
      if (lf == std::string_view::npos) break;
      finish_line();
      chunk.remove_prefix(lf + 1);
    }
  }
  if (!line.empty()) finish_line();
  err.close();
}

struct OwnerContext {
  pid_t pid;
  std::shared_ptr<Shared> shared;
  Receiver<Signal> stop;
  std::shared_ptr<Tail> tail;
  Sender<Event> events;
  std::shared_ptr<const Wake> wake;
};

void run_owner(OwnerContext cx) {
  cx.stop.recv();
  auto deadline = std::chrono::steady_clock::now() + grace;
  while (!process::has_exited(cx.pid) && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(poll_interval);
  std::optional<int32_t> code;
  {
    std::lock_guard lock(cx.shared->process_mutex);
    // Also when the server has exited: this ends whatever it left in its group.
    ::killpg(cx.pid, SIGKILL);
    ::kill(cx.pid, SIGKILL);
    code = process::reap(cx.pid);
    cx.shared->exited = true;
  }
  cx.wake->raise();
  cx.events.send(Event{Event::Exited{code, cx.tail->joined()}});
}

std::string suffix_of(const std::filesystem::path& program) {
  auto name = program.filename();
  if (name.empty() || name == "." || name == "..") return "server";
  return utf8::lossy(name.native());
}

// Named by its creator, so the name is in place once start returns.
std::thread named_thread(const std::string& name, std::function<void()> body) {
  std::thread thread(std::move(body));
  process::name_thread(thread.native_handle(), name);
  return thread;
}

}  // namespace

Result<Json, std::string> parse_body(std::string_view body) {
  Builder builder;
  if (!TextReader(body, builder).read()) return unexpected(builder.error());
  return builder.take();
}

Json message(std::optional<int64_t> id, std::string_view method, Json params) {
  Json out = Json::object();
  out["jsonrpc"] = "2.0";
  if (id) out["id"] = *id;
  out["method"] = method;
  out["params"] = std::move(params);
  return out;
}

void Tail::push(std::string line) {
  std::lock_guard lock(mutex_);
  if (lines_.size() >= tail_lines) lines_.pop_front();
  lines_.push_back(std::move(line));
}

std::string Tail::joined() const {
  std::lock_guard lock(mutex_);
  std::string out;
  for (std::size_t i = 0; i < lines_.size(); ++i) {
    if (i) out += '\n';
    out += lines_[i];
  }
  return out;
}

bool FrameReader::fill() {
  if (ended_) return false;
  long n = source_(buffer_.data(), buffer_.size());
  if (n <= 0) {
    ended_ = true;
    return false;
  }
  pos_ = 0;
  len_ = static_cast<std::size_t>(n);
  return true;
}

FrameReader::Line FrameReader::read_line(std::string& line) {
  line.clear();
  bool any = false, overlong = false;
  for (;;) {
    if (pos_ == len_ && !fill()) return any ? (overlong ? Line::Overlong : Line::Read) : Line::End;
    any = true;
    const char* start = buffer_.data() + pos_;
    const void* lf = std::memchr(start, '\n', len_ - pos_);
    std::size_t take = lf ? static_cast<std::size_t>(static_cast<const char*>(lf) - start) + 1 : len_ - pos_;
    if (line.size() + take > max_line) {
      overlong = true;
      take = lf ? take : len_ - pos_;
    } else {
      line.append(start, take);
    }
    pos_ += take;
    if (lf) return overlong ? Line::Overlong : Line::Read;
  }
}

bool FrameReader::read_body(std::string& body, std::uint64_t length) {
  // Grow with the data that actually arrives, so that a huge declared length
  // followed by nothing costs nothing.
  auto size = static_cast<std::size_t>(length);
  body.clear();
  std::size_t have = std::min(size, len_ - pos_);
  body.reserve(std::min<std::size_t>(size, 1 << 20));
  body.append(buffer_.data() + pos_, have);
  pos_ += have;
  while (body.size() < size) {
    if (ended_) return false;
    std::size_t old = body.size();
    std::size_t step = std::min(size - old, std::max<std::size_t>(old, 1 << 16));
    body.resize(old + step);
    std::size_t filled = old;
    while (filled < old + step) {
      long n = source_(body.data() + filled, old + step - filled);
      if (n <= 0) {
        ended_ = true;
        return false;
      }
      filled += static_cast<std::size_t>(n);
    }
  }
  return true;
}

std::optional<std::string> FrameReader::next() {
  std::optional<std::uint64_t> length;
  std::string line;
  for (;;) {
    Line kind = read_line(line);
    if (kind == Line::End) return std::nullopt;
    if (kind == Line::Overlong) continue;
    if (!utf8::valid(line)) {
      ended_ = true;
      return std::nullopt;
    }
    std::string_view text = utf8::trim_end(line);
    if (text.empty()) {
      if (length) break;
      continue;
    }
    auto colon = text.find(':');
    if (colon == std::string_view::npos || !iequals(text.substr(0, colon), "Content-Length")) continue;
    length = parse_length(utf8::trim(text.substr(colon + 1)));
    if (!length) {
      ended_ = true;
      return std::nullopt;
    }
  }
  if (*length > max_body) {
    ended_ = true;
    return std::nullopt;
  }
  std::string body;
  if (!read_body(body, *length)) return std::nullopt;
  return body;
}

}  // namespace client

Reply PendingReply::wait() {
  if (auto reply = receiver_.recv(client::spin)) return std::move(*reply);
  return unexpected(std::string(client::stopped_error));
}

std::optional<Reply> PendingReply::wait_until(std::chrono::steady_clock::time_point deadline) {
  if (auto reply = receiver_.recv_until(deadline)) return reply;
  if (receiver_.ended()) return Reply(unexpected(std::string(client::stopped_error)));
  return std::nullopt;
}

std::optional<Reply> PendingReply::try_take() {
  if (auto reply = receiver_.try_recv()) return reply;
  if (receiver_.ended()) return Reply(unexpected(std::string(client::stopped_error)));
  return std::nullopt;
}

Result<Client::Started, std::string> Client::start(const std::filesystem::path& program,
                                                   const std::vector<std::string>& args,
                                                   const std::filesystem::path& root, const std::string& path) {
  process::ignore_sigpipe();
  std::error_code ec;
  // Relative to the editor's directory, not to the server's.
  auto absolute = std::filesystem::absolute(program, ec);
  if (ec) return unexpected(ec.message());

  process::SpawnOptions options;
  options.program = absolute.string();
  options.args = args;
  options.cwd = root.string();
  options.path_env = path;
  auto spawned = process::spawn(options);
  if (!spawned) return unexpected(std::move(spawned).error());
  process::Child child = std::move(*spawned);
  if (!child.in || !child.out || !child.err) {
    ::killpg(child.pid, SIGKILL);
    process::reap(child.pid);
    return unexpected(std::string("no pipe to the server"));
  }

  auto shared = std::make_shared<client::Shared>();
  shared->root = root;
  shared->pending.emplace();
  shared->pid = child.pid;
  auto [writer_tx, writer_rx] = channel<std::string>();
  auto [stop_tx, stop_rx] = channel<Signal>();
  auto [event_tx, event_rx] = channel<Event>();
  auto tail = std::make_shared<client::Tail>();
  auto wake = std::make_shared<const process::Wake>();

  std::unique_ptr<Client> self(new Client());
  self->writer_ = writer_tx;
  self->stop_ = stop_tx;
  self->shared_ = shared;
  std::string name = client::suffix_of(program);

  try {
    auto writer = std::make_shared<Receiver<std::string>>(std::move(writer_rx));
    auto in = std::make_shared<process::Fd>(std::move(child.in));
    self->threads_.push_back(client::named_thread("lsp-write " + name, [in, writer] {
      client::run_writer(std::move(*in), std::move(*writer));
    }));
    auto err = std::make_shared<process::PipeReader>(std::move(child.err), wake);
    self->threads_.push_back(client::named_thread("lsp-stderr " + name, [name, err, tail] {
      client::run_collector(name, std::move(*err), tail);
    }));
    auto out = std::make_shared<process::PipeReader>(std::move(child.out), wake);
    auto reader = std::make_shared<client::ReaderContext>(client::ReaderContext{shared, writer_tx, event_tx, stop_tx});
    self->threads_.push_back(client::named_thread("lsp-read " + name, [out, reader] {
      client::run_reader(std::move(*out), std::move(*reader));
    }));
    auto owner = std::make_shared<client::OwnerContext>(
        client::OwnerContext{child.pid, shared, std::move(stop_rx), tail, event_tx, wake});
    self->threads_.push_back(client::named_thread("lsp-process " + name, [owner] {
      client::run_owner(std::move(*owner));
    }));
  } catch (const std::system_error& e) {
    // Without its owner thread nobody would reap the process: do it here.
    {
      std::lock_guard lock(shared->process_mutex);
      if (!shared->exited) {
        ::killpg(child.pid, SIGKILL);
        process::reap(child.pid);
        shared->exited = true;
      }
    }
    wake->raise();
    self->shutdown_ = true;  // nothing to say to a server that is gone
    // The writer ends only once every sending end is gone.
    writer_tx.reset();
    stop_tx.reset();
    event_tx.reset();
    return unexpected(e.code().message());
  }
  return Started{std::shared_ptr<Client>(self.release()), std::move(event_rx)};
}

Client::~Client() {
  shutdown();
  writer_.reset();
  shared_.reset();
  stop_.reset();
  std::lock_guard lock(threads_mutex_);
  // A callback that held the last handle runs on one of our own threads,
  // which the others may be waiting for: then none of them can be joined.
  bool inside = std::any_of(threads_.begin(), threads_.end(),
                            [](const std::thread& t) { return t.get_id() == std::this_thread::get_id(); });
  for (auto& thread : threads_) {
    if (!thread.joinable()) continue;
    if (inside)
      thread.detach();
    else
      thread.join();
  }
}

void Client::call(std::string_view method, Json params, Callback callback) {
  int64_t id = next_id_.fetch_add(1);
  {
    std::unique_lock lock(shared_->pending_mutex);
    if (!shared_->pending) {
      lock.unlock();
      if (callback) callback(unexpected(std::string(client::stopped_error)));
      return;
    }
    (*shared_->pending)[id] = std::move(callback);
  }
  writer_.send(json::compact(client::message(id, method, std::move(params))));
}

PendingReply Client::request(std::string_view method, Json params) {
  auto [tx, rx] = channel<Reply>();
  call(method, std::move(params), [tx = std::move(tx)](Reply reply) { tx.send(std::move(reply)); });
  return PendingReply(std::move(rx));
}

void Client::notify(std::string_view method, Json params) {
  writer_.send(json::compact(client::message(std::nullopt, method, std::move(params))));
}

bool Client::is_closed() const {
  std::lock_guard lock(shared_->pending_mutex);
  return !shared_->pending.has_value();
}

void Client::shutdown() {
  if (shutdown_.exchange(true)) return;
  auto [reply_tx, reply_rx] = channel<Signal>();
  call("shutdown", Json(nullptr), [reply_tx = std::move(reply_tx)](Reply) { reply_tx.send(Signal{}); });
  auto reply = std::make_shared<Receiver<Signal>>(std::move(reply_rx));
  try {
    std::lock_guard lock(threads_mutex_);
    threads_.push_back(client::named_thread("lsp-shutdown", [reply, writer = writer_, stop = stop_] {
      reply->recv_until(std::chrono::steady_clock::now() + client::grace);
      writer.send(R"({"jsonrpc":"2.0","method":"exit"})");
      stop.send(Signal{});
    }));
  } catch (const std::system_error&) {
    stop_.send(Signal{});
  }
}

void Client::terminate() {
  std::unique_lock lock(shared_->process_mutex, std::try_to_lock);
  if (!lock.owns_lock()) return;
  if (!shared_->exited) ::killpg(shared_->pid, SIGTERM);
}

}  // namespace velto
