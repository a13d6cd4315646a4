// One language server run as a child process, spoken to in JSON-RPC 2.0 over
// its standard streams ("Content-Length: {}\r\n\r\n{}" framing).
//
// Each client owns four threads: a writer that writes onto the server's input
// what a sender could not write at once (see Outbox), a reader that parses its output (answering a few
// server requests itself, matching responses to callbacks and passing
// notifications on as events), a collector that keeps the last lines of its
// standard error, and a process owner that, once told to stop, gives the
// process a short grace period, kills its whole process group, reaps it and
// reports `Event::Exited`. Releasing the last holder starts the orderly
// shutdown and returns at once: the threads finish the shutdown, the kill and
// the reap on their own, and the last of them to end frees what is left.
//
// Message bodies are read by simdjson and built into the JSON library's
// ordered values, each container at its final size, not by the library's own
// parser: servers send diagnostics running to megabytes, and the library's
// parser, which reads a character at a time and grows every container member
// by member, takes several times as long over them. The values are checked
// against the library's parser.
#pragma once

#include "core/fd.h"
#include "core/lsp/channel.h"
#include "core/lsp/json.h"
#include "core/result.h"

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <variant>
#include <vector>

namespace velto {

// What the client's threads report to whoever runs the server.
struct Event {
  struct Notification {
    std::string method;
    Json params;  // null when the message had none
  };
  struct Exited {
    std::optional<int32_t> code;  // absent after a signal or a failed wait
    std::string stderr_tail;      // the last standard-error lines, joined with "\n"
  };
  std::variant<Notification, Exited> kind;
};

// The result of one request: the response's "result", or an error text.
using Reply = Result<Json, std::string>;
// Called exactly once, on whatever thread has the result (normally the reader).
using Callback = std::function<void(Reply)>;

namespace client {

inline constexpr std::string_view stopped_error = "the language server stopped; check the status bar for details";
inline constexpr std::string_view no_message_error = "the language server returned an error without a message";
inline constexpr std::string_view log_target = "velto_core::lsp::client";

// Bodies above this size stop the reader.
inline constexpr std::uint64_t max_body = 268435456;
// How long a stopped server may take to exit, and how long "shutdown" may take.
inline constexpr std::chrono::milliseconds grace{1000};
// The two waits of a shutdown. A test about what the server does, rather
// than about these waits, makes them longer than any run of the test, so
// that a busy machine can't run one out and decide the outcome instead.
struct Graces {
  std::chrono::milliseconds reply = grace;  // for the answer to "shutdown", then "exit" is sent
  std::chrono::milliseconds exit = grace;   // for the stopped server to exit, then it is killed
};
inline constexpr std::chrono::milliseconds poll_interval{10};
inline constexpr std::size_t tail_lines = 12;
// How long the exit report waits for the last standard-error lines.
inline constexpr std::chrono::milliseconds tail_drain_limit{500};

// One message body as JSON, or why it can't be read (the parser's error, or
// a shape far beyond what the protocol needs: nesting deeper than 512
// levels, an object with more than 10,000 keys).
Result<Json, std::string> parse_body(std::string_view body);

// Reads bodies as `parse_body` does, keeping the parser's buffers from one
// body to the next: a reader thread holds one.
class BodyReader {
 public:
  BodyReader();
  ~BodyReader();
  BodyReader(BodyReader&&) noexcept;
  BodyReader& operator=(BodyReader&&) noexcept;
  Result<Json, std::string> read(std::string_view body);

 private:
  struct Parser;
  std::unique_ptr<Parser> parser_;
};

// The compact text of {"jsonrpc", "id" (only with an id), "method", "params"}.
std::string message(std::optional<int64_t> id, std::string_view method, const Json& params);

// Cuts a byte stream into message bodies by their Content-Length headers.
// Stops (gives nothing, for good) at the end of the stream, a read failure,
// a header line that is not UTF-8, a malformed length or an oversized body.
class FrameReader {
 public:
  // Bytes read into the buffer (> 0), 0 at the end of the stream, -1 on failure.
  using Source = std::function<long(char*, std::size_t)>;
  explicit FrameReader(Source source) : source_(std::move(source)) {}
  std::optional<std::string> next();

 private:
  enum class Line { Read, Overlong, End };
  // The header nearly every server sends ("Content-Length: N" and an empty
  // line), read in place when it is whole in the buffer (which is filled
  // first if empty); else nothing, and the lines are read one by one.
  std::optional<std::uint64_t> plain_header();
  Line read_line(std::string& line);
  bool fill();
  bool read_body(std::string& body, std::uint64_t length);

  Source source_;
  std::vector<char> buffer_ = std::vector<char>(8192);
  std::string line_;  // kept from one header line to the next
  std::size_t pos_ = 0, len_ = 0;
  bool ended_ = false;
};

// What the outbox and the writer thread share.
struct OutboxState {
  std::mutex mutex;
  std::size_t queued = 0;  // texts handed to the writer thread and not yet written
  bool broken = false;     // the server's input failed: nothing more is sent
};

// The server's input. A message is framed and written by the sending thread
// itself when nothing queued waits before it and the pipe takes it at once,
// so that a request reaches the server without first waking another thread
// (a thread woken through a pipe runs at once where its waker was, one woken
// by another thread often waits for a processor of its own). Whatever the
// pipe does not take at once goes to the writer thread, which waits for the
// pipe to drain: a server that stops reading never blocks a sender.
class Outbox {
 public:
  // `in` must be non-blocking.
  Outbox(std::shared_ptr<const Fd> in, Sender<std::string> queue, std::shared_ptr<OutboxState> state)
      : in_(std::move(in)), queue_(std::move(queue)), state_(std::move(state)) {}
  // False (and the text dropped) once the server's input has failed.
  bool send(std::string_view text);

 private:
  std::shared_ptr<const Fd> in_;
  Sender<std::string> queue_;
  std::shared_ptr<OutboxState> state_;
};

// The last lines of a server's standard error, oldest first.
class Tail {
 public:
  void push(std::string line);
  std::string joined() const;
  // The collector has read its last line.
  void close();
  // Waits until `close`, at most `limit`: the exit report names the last
  // lines the server wrote, which may still be in the pipe when it is reaped.
  void wait_closed(std::chrono::milliseconds limit) const;

 private:
  mutable std::mutex mutex_;
  mutable std::condition_variable closed_cv_;
  std::deque<std::string> lines_;
  bool closed_ = false;
};

// The state shared by a client and its threads.
struct Shared {
  std::filesystem::path root;

  std::mutex pending_mutex;
  // Absent, for good, once the reader has stopped.
  std::optional<std::unordered_map<int64_t, Callback>> pending;

  std::mutex process_mutex;
  std::condition_variable reaped;  // notified once `exited` is set
  pid_t pid = -1;       // also the process group id
  bool exited = false;  // true once reaped
};

}  // namespace client

// A server's process watched from outside its client. It stays valid once
// the client is gone, so the program's end can wait for every server it
// started to have been reaped.
class ServerProcess {
 public:
  explicit ServerProcess(std::shared_ptr<client::Shared> shared) : shared_(std::move(shared)) {}
  bool reaped() const;
  // Waits until the process owner has reaped the server, at most until
  // `deadline`; true when it has.
  bool wait_reaped(std::chrono::steady_clock::time_point deadline) const;
  // SIGKILL to the server's group unless it has been reaped; never waits.
  void kill() const;

 private:
  std::shared_ptr<client::Shared> shared_;
};

namespace client {

// How long the program's end waits for the servers killed after `grace`.
inline constexpr std::chrono::milliseconds kill_wait{500};

// The program's end: waits for every process to be reaped, up to `grace`
// (servers that exit sooner end the wait sooner, and none means no wait);
// then kills those left and waits up to `kill_wait` for them. True when
// every one was reaped.
bool await_exit(std::span<const ServerProcess> processes, std::chrono::milliseconds grace);

}  // namespace client

// What `Client::request` returns: the one result of the request, waited for
// or observed. A request whose callback was dropped yields the "stopped" error.
class PendingReply {
 public:
  explicit PendingReply(Receiver<Reply> receiver) : receiver_(std::move(receiver)) {}
  Reply wait();
  std::optional<Reply> wait_until(std::chrono::steady_clock::time_point deadline);
  // Called on the thread that delivers the result; see Receiver::set_notify.
  void on_ready(std::function<void()> notify) { receiver_.set_notify(std::move(notify)); }
  // The result when it has arrived (or the callback is gone); nothing yet otherwise.
  std::optional<Reply> try_take();

 private:
  Receiver<Reply> receiver_;
};

class Client {
 public:
  struct Started {
    std::shared_ptr<Client> client;
    Receiver<Event> events;
  };

  // Starts `program` (made absolute against the working directory) with
  // `args` in `root`, with PATH set to `path`. Errors are texts for the user.
  static Result<Started, std::string> start(const std::filesystem::path& program,
                                            const std::vector<std::string>& args,
                                            const std::filesystem::path& root, const std::string& path,
                                            client::Graces graces = {});

  ~Client();
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  void call(std::string_view method, Json params, Callback callback);
  PendingReply request(std::string_view method, Json params);
  void notify(std::string_view method, Json params);
  bool is_closed() const;

  // "shutdown", then "exit" after the reply or its grace, then stop. Once.
  void shutdown();
  // SIGTERM to the server's group unless it has been reaped; never waits.
  void terminate();

  pid_t pid() const { return shared_->pid; }
  ServerProcess process() const { return ServerProcess(shared_); }

 private:
  Client() = default;

  std::shared_ptr<client::Outbox> outbox_;
  Sender<Signal> stop_;
  std::shared_ptr<client::Shared> shared_;
  std::chrono::milliseconds reply_grace_ = client::grace;
  std::atomic<int64_t> next_id_{1};
  std::atomic<bool> shutdown_{false};
};

}  // namespace velto
