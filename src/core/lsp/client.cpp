#include "core/lsp/client.h"

#include "core/log.h"
#include "core/lsp/process.h"
#include "core/lsp/protocol.h"
#include "core/lsp/lossy.h"

#include <fcntl.h>
#include <signal.h>
#include <simdjson.h>

#include <algorithm>
#include <charconv>
#include <cstring>
#include <iterator>
#include <limits>
#include <optional>
#include <string_view>
#include <system_error>
#include <thread>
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
  // Ready for the next body, keeping the stacks' memory: a reader builds
  // one value per message, most of them small.
  void clear() {
    values_.clear();
    keys_.clear();
    open_.clear();
    error_.clear();
  }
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

// Walks a document simdjson has read into a Builder. simdjson reads and
// checks the text (UTF-8 throughout, escapes, numbers) far faster than the
// JSON library's own parser, which goes a character at a time; its values
// are then built into the library's ordered values, each container once at
// its final size. Integers come out as the library's parser makes them:
// without a sign as unsigned, with one as signed.
bool walk(simdjson::dom::element element, Builder& out, bool& zero) {
  using Type = simdjson::dom::element_type;
  switch (element.type()) {
    case Type::ARRAY: {
      if (!out.start_array()) return false;
      for (simdjson::dom::element member : simdjson::dom::array(element))
        if (!walk(member, out, zero)) return false;
      return out.end_array();
    }
    case Type::OBJECT: {
      if (!out.start_object()) return false;
      for (simdjson::dom::key_value_pair member : simdjson::dom::object(element))
        if (!out.key(member.key) || !walk(member.value, out, zero)) return false;
      return out.end_object();
    }
    case Type::INT64: {
      // simdjson gives a non-negative integer as signed when it fits; only
      // "-0" had a sign among those.
      auto value = int64_t(element);
      if (value == 0) zero = true;
      return value < 0 ? out.number_integer(value) : out.number_unsigned(static_cast<std::uint64_t>(value));
    }
    case Type::UINT64: return out.number_unsigned(uint64_t(element));
    case Type::DOUBLE: return out.number_float(double(element));
    case Type::STRING: return out.string(std::string_view(element));
    case Type::BOOL: return out.boolean(bool(element));
    case Type::NULL_VALUE: return out.null();
  }
  return out.fail("invalid JSON: an unknown kind of value");
}

// Whether the text holds the number "-0" (or might: it may lie in a string).
bool has_minus_zero(std::string_view text) {
  for (auto at = text.find("-0"); at != std::string_view::npos; at = text.find("-0", at + 1)) {
    if (at + 2 == text.size()) return true;
    char next = text[at + 2];
    if (next == ',' || next == ']' || next == '}' || next == ' ' || next == '\t' || next == '\n' || next == '\r')
      return true;
  }
  return false;
}

// The JSON library's parser feeding a Builder, for the few texts simdjson
// reads otherwise than the library does: integers beyond 64 bits (the
// library makes them doubles, simdjson refuses them), "-0" (signed for the
// library, unsigned for simdjson's values) and nesting beyond simdjson's
// own limit (where the Builder's limit, met first, names the fault).
struct LibraryEvents {
  Builder& out;
  bool null() { return out.null(); }
  bool boolean(bool value) { return out.boolean(value); }
  bool number_integer(Json::number_integer_t value) { return out.number_integer(value); }
  bool number_unsigned(Json::number_unsigned_t value) { return out.number_unsigned(value); }
  bool number_float(Json::number_float_t value, const Json::string_t&) { return out.number_float(value); }
  bool string(Json::string_t& value) { return out.string(value); }
  bool binary(Json::binary_t&) { return out.fail("invalid JSON: binary values are not JSON"); }
  bool start_object(std::size_t) { return out.start_object(); }
  bool key(Json::string_t& name) { return out.key(name); }
  bool end_object() { return out.end_object(); }
  bool start_array(std::size_t) { return out.start_array(); }
  bool end_array() { return out.end_array(); }
  bool parse_error(std::size_t position, const std::string&, const Json::exception& error) {
    return out.fail(fmt::format("invalid JSON at byte {}: {}", position, error.what()));
  }
};

Result<Json, std::string> read_with_library(std::string_view text) {
  Builder builder;
  LibraryEvents events{builder};
  if (!Json::sax_parse(text, &events)) return unexpected(builder.error());
  // The library's reader takes a NUL byte for the end of the text, so a
  // value followed by a NUL and more bytes reads as if they were not there.
  // JSON has no place for a raw NUL: a body that holds one after its value
  // is as malformed as one with any other bytes there.
  if (auto nul = text.find('\0'); nul != std::string_view::npos)
    return unexpected(fmt::format("invalid JSON at byte {}: bytes after the value", nul + 1));
  return builder.take();
}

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
  std::shared_ptr<Outbox> outbox;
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
  cx.outbox->send(text);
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
  if (!callback) return;
  // The rest of the message goes before the callback runs: a callback that
  // sends the next request has the server woken, and whatever this thread
  // still does after that delays the answer.
  Reply reply = reply_of(message);
  message = Json();
  callback(std::move(reply));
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
  BodyReader bodies;
  while (auto body = frames.next()) {
    auto message = bodies.read(*body);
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

// Writes the queued bytes, waiting for the pipe to drain as need be.
void run_writer(std::shared_ptr<const Fd> in, Receiver<std::string> queue, std::shared_ptr<OutboxState> state) {
  while (auto bytes = queue.recv()) {
    bool wrote = process::write_waiting(in->get(), *bytes);
    std::lock_guard lock(state->mutex);
    --state->queued;
    if (!wrote) {
      state->broken = true;
      break;
    }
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
  tail->close();
}

struct OwnerContext {
  pid_t pid;
  std::shared_ptr<Shared> shared;
  Receiver<Signal> stop;
  std::shared_ptr<Tail> tail;
  Sender<Event> events;
  std::shared_ptr<const Wake> wake;
  std::chrono::milliseconds grace;
};

void run_owner(OwnerContext cx) {
  cx.stop.recv();
  auto deadline = std::chrono::steady_clock::now() + cx.grace;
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
  cx.shared->reaped.notify_all();
  cx.wake->raise();
  cx.tail->wait_closed(tail_drain_limit);
  cx.events.send(Event{Event::Exited{code, cx.tail->joined()}});
}

std::string suffix_of(const std::filesystem::path& program) {
  auto name = program.filename();
  if (name.empty() || name == "." || name == "..") return "server";
  return utf8::lossy(name.native());
}

// Named by its creator, so the name is in place once start returns.
// Detached: each thread holds what it uses, so no caller ever waits for one,
// and whichever ends last frees what is left.
void start_thread(const std::string& name, std::function<void()> body) {
  std::thread thread(std::move(body));
  process::name_thread(thread.native_handle(), name);
  thread.detach();
}

}  // namespace

bool Outbox::send(std::string_view text) {
  constexpr std::string_view name = "Content-Length: ";
  char buffer[48];
  std::memcpy(buffer, name.data(), name.size());
  char* end = std::to_chars(buffer + name.size(), buffer + sizeof buffer - 4, text.size()).ptr;
  std::memcpy(end, "\r\n\r\n", 4);
  std::string_view head(buffer, static_cast<std::size_t>(end + 4 - buffer));
  std::lock_guard lock(state_->mutex);
  if (state_->broken) return false;
  std::size_t done = 0;
  if (state_->queued == 0) {
    auto wrote = process::write_now(in_->get(), head, text);
    if (!wrote) {
      state_->broken = true;
      return false;
    }
    done = *wrote;
    if (done == head.size() + text.size()) return true;
  }
  std::string rest = done < head.size() ? std::string(head.substr(done)).append(text) : std::string(text.substr(done - head.size()));
  if (!queue_.send(std::move(rest))) {
    state_->broken = true;
    return false;
  }
  ++state_->queued;
  return true;
}

struct BodyReader::Parser {
  simdjson::dom::parser parser;
  Builder builder;
};

BodyReader::BodyReader() : parser_(std::make_unique<Parser>()) {}
BodyReader::~BodyReader() = default;
BodyReader::BodyReader(BodyReader&&) noexcept = default;
BodyReader& BodyReader::operator=(BodyReader&&) noexcept = default;

Result<Json, std::string> BodyReader::read(std::string_view body) {
  constexpr std::string_view bom = "\xEF\xBB\xBF";
  if (body.substr(0, bom.size()) == bom) body.remove_prefix(bom.size());
  // Copied into the parser's own buffer, which has the padding simdjson
  // reads past the end of the text.
  simdjson::dom::element root;
  auto error = parser_->parser.parse(body.data(), body.size(), true).get(root);
  // simdjson 3.0 reports an integer beyond 64 bits as a NUMBER_ERROR.
  if (error == simdjson::NUMBER_ERROR || error == simdjson::DEPTH_ERROR)
    return read_with_library(body);
  if (error) return unexpected(fmt::format("invalid JSON: {}", simdjson::error_message(error)));
  Builder& builder = parser_->builder;
  builder.clear();
  bool zero = false;
  if (!walk(root, builder, zero)) return unexpected(builder.error());
  if (zero && has_minus_zero(body)) return read_with_library(body);
  return builder.take();
}

Result<Json, std::string> parse_body(std::string_view body) { return BodyReader().read(body); }

// The envelope is written as text around the params' own text: building
// it as a value and printing that costs several times as much, on every
// request. The params are printed straight into the message, which is
// allocated once when it is small, as most requests are.
std::string message(std::optional<int64_t> id, std::string_view method, const Json& params) {
  std::string out;
  out.reserve(96 + method.size());
  out = R"({"jsonrpc":"2.0",)";
  if (id) {
    char digits[24];
    out.append(R"("id":)").append(digits, std::to_chars(digits, digits + sizeof digits, *id).ptr).append(",");
  }
  out += R"("method":)";
  bool plain = std::all_of(method.begin(), method.end(), [](char c) { return c >= 0x20 && c < 0x7F && c != '"' && c != '\\'; });
  if (plain) out.append("\"").append(method).append("\"");
  else out += json::compact(Json(std::string(method)));
  out += R"(,"params":)";
  json::compact_into(out, params);
  out += '}';
  return out;
}

void Tail::push(std::string line) {
  std::lock_guard lock(mutex_);
  if (lines_.size() >= tail_lines) lines_.pop_front();
  lines_.push_back(std::move(line));
}

void Tail::close() {
  {
    std::lock_guard lock(mutex_);
    closed_ = true;
  }
  closed_cv_.notify_all();
}

void Tail::wait_closed(std::chrono::milliseconds limit) const {
  std::unique_lock lock(mutex_);
  closed_cv_.wait_for(lock, limit, [this] { return closed_; });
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

std::optional<std::uint64_t> FrameReader::plain_header() {
  constexpr std::string_view name = "Content-Length: ";
  if (pos_ == len_ && !fill()) return std::nullopt;
  std::string_view held(buffer_.data() + pos_, len_ - pos_);
  if (!held.starts_with(name)) return std::nullopt;
  std::size_t end = held.find("\r\n\r\n", name.size());
  if (end == std::string_view::npos) return std::nullopt;
  auto length = parse_length(held.substr(name.size(), end - name.size()));
  if (length) pos_ += end + 4;
  return length;
}

std::optional<std::string> FrameReader::next() {
  std::optional<std::uint64_t> length = plain_header();
  std::string& line = line_;
  for (bool headers = !length; headers;) {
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
  if (auto reply = receiver_.recv()) return std::move(*reply);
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
                                                   const std::filesystem::path& root, const std::string& path,
                                                   client::Graces graces) {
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
  if (::fcntl(child.in.get(), F_SETFL, ::fcntl(child.in.get(), F_GETFL) | O_NONBLOCK) != 0) {
    ::killpg(child.pid, SIGKILL);
    process::reap(child.pid);
    return unexpected(std::string("no pipe to the server"));
  }
  auto [writer_tx, writer_rx] = channel<std::string>();
  auto [stop_tx, stop_rx] = channel<Signal>();
  auto [event_tx, event_rx] = channel<Event>();
  auto tail = std::make_shared<client::Tail>();
  auto wake = std::make_shared<const process::Wake>();

  std::unique_ptr<Client> self(new Client());
  auto in = std::make_shared<const process::Fd>(std::move(child.in));
  auto outbox_state = std::make_shared<client::OutboxState>();
  self->outbox_ = std::make_shared<client::Outbox>(in, std::move(writer_tx), outbox_state);
  self->stop_ = stop_tx;
  self->shared_ = shared;
  self->reply_grace_ = graces.reply;
  std::string name = client::suffix_of(program);

  try {
    auto writer = std::make_shared<Receiver<std::string>>(std::move(writer_rx));
    client::start_thread("lsp-write " + name, [in, writer, outbox_state] {
      client::run_writer(in, std::move(*writer), outbox_state);
    });
    auto err = std::make_shared<process::PipeReader>(std::move(child.err), wake);
    client::start_thread("lsp-stderr " + name, [name, err, tail] {
      client::run_collector(name, std::move(*err), tail);
    });
    auto out = std::make_shared<process::PipeReader>(std::move(child.out), wake);
    auto reader = std::make_shared<client::ReaderContext>(client::ReaderContext{shared, self->outbox_, event_tx, stop_tx});
    client::start_thread("lsp-read " + name, [out, reader] {
      client::run_reader(std::move(*out), std::move(*reader));
    });
    auto owner = std::make_shared<client::OwnerContext>(
        client::OwnerContext{child.pid, shared, std::move(stop_rx), tail, event_tx, wake, graces.exit});
    client::start_thread("lsp-process " + name, [owner] {
      client::run_owner(std::move(*owner));
    });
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
    self->outbox_.reset();
    stop_tx.reset();
    event_tx.reset();
    return unexpected(e.code().message());
  }
  return Started{std::shared_ptr<Client>(self.release()), std::move(event_rx)};
}

Client::~Client() {
  // Never waits: the shutdown thread and the process owner finish the
  // shutdown, the kill and the reap on their own.
  shutdown();
  outbox_.reset();
  shared_.reset();
  stop_.reset();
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
  outbox_->send(client::message(id, method, params));
}

PendingReply Client::request(std::string_view method, Json params) {
  auto [tx, rx] = channel<Reply>();
  call(method, std::move(params), [tx = std::move(tx)](Reply reply) { tx.send(std::move(reply)); });
  return PendingReply(std::move(rx));
}

void Client::notify(std::string_view method, Json params) {
  outbox_->send(client::message(std::nullopt, method, params));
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
    client::start_thread("lsp-shutdown", [reply, outbox = outbox_, stop = stop_, grace = reply_grace_] {
      reply->recv_until(std::chrono::steady_clock::now() + grace);
      outbox->send(R"({"jsonrpc":"2.0","method":"exit"})");
      stop.send(Signal{});
    });
  } catch (const std::system_error&) {
    stop_.send(Signal{});
  }
}

bool ServerProcess::reaped() const {
  std::lock_guard lock(shared_->process_mutex);
  return shared_->exited;
}

bool ServerProcess::wait_reaped(std::chrono::steady_clock::time_point deadline) const {
  std::unique_lock lock(shared_->process_mutex);
  return shared_->reaped.wait_until(lock, deadline, [this] { return shared_->exited; });
}

void ServerProcess::kill() const {
  // Held by the owner only while it kills and reaps: nothing left to do then.
  std::unique_lock lock(shared_->process_mutex, std::try_to_lock);
  if (!lock.owns_lock() || shared_->exited) return;
  ::killpg(shared_->pid, SIGKILL);
  ::kill(shared_->pid, SIGKILL);
}

namespace client {

bool await_exit(std::span<const ServerProcess> processes, std::chrono::milliseconds grace) {
  auto all_reaped = [&](std::chrono::steady_clock::time_point deadline) {
    bool all = true;
    for (const ServerProcess& p : processes) all = p.wait_reaped(deadline) && all;
    return all;
  };
  if (all_reaped(std::chrono::steady_clock::now() + grace)) return true;
  for (const ServerProcess& p : processes) p.kill();
  return all_reaped(std::chrono::steady_clock::now() + kill_wait);
}

}  // namespace client

void Client::terminate() {
  std::unique_lock lock(shared_->process_mutex, std::try_to_lock);
  if (!lock.owns_lock()) return;
  if (!shared_->exited) ::killpg(shared_->pid, SIGTERM);
}

}  // namespace velto
