// The language-server client's costs: request round trips to a scripted
// server over real pipes, and reading one 10 MB diagnostics message.
//
// A round trip is timed on the path the editor's requests take: a task on
// the UI loop (the Qt event loop, offscreen) sends the request and awaits
// its reply, which the client's reader thread parses and hands back to the
// UI loop, where the task sends the next request. Its floor is a one-byte
// ping-pong with a child process over two pipes with the same hop: a thread
// of its own reads each byte back and posts it to the same UI loop, which
// writes the next. Both take turns in the same run. The server parses each
// request's JSON and writes its answer's, as a server does.
#include <QCoreApplication>

#include "app/editor/server_request.h"
#include "core/lsp/client.h"
#include "core/lsp/protocol.h"
#include "figures.h"
#include "ui/app.h"
#include "ui/qt/qt_platform.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <future>
#include <functional>
#include <filesystem>
#include <thread>

namespace {

namespace fs = std::filesystem;
using namespace velto;

fs::path fake_server() { return fs::read_symlink("/proc/self/exe").parent_path() / "fake_lsp_server"; }

// Runs the UI loop until `done` holds.
void run_loop_until(const bool& done) {
  while (!done) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
}

// Seconds per request round trip to the server, over `count` in a row, as
// the editor makes them: a task on the UI loop awaits each reply (which
// crosses from the reader thread to the UI loop) and sends the next
// request. Negative when a reply is missing or is not the echo of its
// request.
// The params of the i-th echo request (built outside the coroutine: g++ 12
// rejects braced JSON lists inside one).
Json echo_params(int i) { return Json{{"n", i}}; }

double ui_round_trip_seconds(ui::App& app, Client& client, int count) {
  bool done = false, echoed = true;
  auto start = std::chrono::steady_clock::now();
  ui::Task<void> task = app.spawn([&](ui::App&) -> ui::Task<void> {
    for (int i = 0; i < count && echoed; ++i) {
      Reply reply = co_await server_request::send(client, "echo", echo_params(i));
      echoed = reply && *reply == echo_params(i);
    }
    done = true;
  });
  run_loop_until(done);
  if (!echoed) return -1;
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() / count;
}

// The same with each reply's callback, on the client's reader thread,
// sending the next request (no hop to the UI loop).
double round_trip_seconds(Client& client, int count) {
  std::promise<bool> done;
  auto finished = done.get_future();
  std::function<void(int)> send = [&](int i) {
    if (i == count) return done.set_value(true);
    client.call("echo", Json{{"n", i}}, [&, i](Reply reply) {
      if (!reply) return done.set_value(false);
      send(i + 1);
    });
  };
  auto start = std::chrono::steady_clock::now();
  send(0);
  if (!finished.get()) return -1;
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() / count;
}

// The same with a thread that waits for each reply before it sends the next
// request: each round trip then also wakes that thread.
double waiting_round_trip_seconds(Client& client, int count) {
  auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < count; ++i) {
    auto reply = client.request("echo", Json{{"n", i}}).wait();
    if (!reply) return -1;
  }
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() / count;
}

// The floor under a round trip: one byte sent to a child process over a
// pipe and one byte back over another, the least two processes can
// exchange through the kind of pipes the client speaks over.
class PingPong {
 public:
  PingPong() {
    int there[2], back[2];
    if (::pipe2(there, O_CLOEXEC) != 0 || ::pipe2(back, O_CLOEXEC) != 0) return;
    std::fflush(stdout);
    pid_ = ::fork();
    if (pid_ == 0) {  // only async-signal-safe calls: the parent has threads
      ::close(there[1]);
      ::close(back[0]);
      char byte;
      while (::read(there[0], &byte, 1) == 1 && ::write(back[1], &byte, 1) == 1) {
      }
      ::_exit(0);
    }
    ::close(there[0]);
    ::close(back[1]);
    to_ = there[1];
    from_ = back[0];
  }
  ~PingPong() {
    if (to_ >= 0) ::close(to_);
    if (from_ >= 0) ::close(from_);
    if (pid_ > 0) ::waitpid(pid_, nullptr, 0);
  }
  PingPong(const PingPong&) = delete;
  PingPong& operator=(const PingPong&) = delete;

  // Seconds per exchange over `count` in a row, each byte back read by a
  // thread of its own and posted to the UI loop, which writes the next.
  double hop_round_trip_seconds(ui::Dispatcher& ui_loop, int count) const {
    if (pid_ <= 0) return -1;
    bool done = false;
    std::atomic<bool> failed = false;
    auto start = std::chrono::steady_clock::now();
    std::thread reader([&] {
      char byte;
      for (int i = 0; i < count; ++i) {
        if (::read(from_, &byte, 1) != 1) {
          failed = true;
          ui_loop.post([&] { done = true; });
          return;
        }
        ui_loop.post([&, last = i + 1 == count] {
          char next = 'x';
          if (last) done = true;
          else if (::write(to_, &next, 1) != 1) failed = true;
        });
      }
    });
    char first = 'x';
    if (::write(to_, &first, 1) != 1) failed = true;
    run_loop_until(done);
    reader.join();
    if (failed) return -1;
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() / count;
  }

  // Seconds per exchange over `count` in a row, without the hop.
  double round_trip_seconds(int count) const {
    if (pid_ <= 0) return -1;
    auto start = std::chrono::steady_clock::now();
    char byte = 'x';
    for (int i = 0; i < count; ++i) {
      if (::write(to_, &byte, 1) != 1 || ::read(from_, &byte, 1) != 1) return -1;
    }
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() / count;
  }

 private:
  pid_t pid_ = -1;
  int to_ = -1, from_ = -1;
};

std::string diagnostics_body(std::size_t target_bytes) {
  Json list = Json::array();
  std::size_t size = 0;
  for (uint32_t i = 0; size < target_bytes; ++i) {
    Json d = {{"range", {{"start", {{"line", i}, {"character", 4}}}, {"end", {{"line", i}, {"character", 17}}}}},
              {"severity", 1 + i % 4},
              {"code", "E0308"},
              {"source", "rustc"},
              {"message", "mismatched types: expected `u32`, found `&str` in this argument"}};
    size += json::compact(d).size() + 1;
    list.push_back(std::move(d));
  }
  Json message = {{"jsonrpc", "2.0"},
                  {"method", "textDocument/publishDiagnostics"},
                  {"params", {{"uri", "file:///project/src/main.rs"}, {"version", 7}, {"diagnostics", std::move(list)}}}};
  return json::compact(message);
}

struct Steps {
  double parse_ms = 0, read_ms = 0, free_ms = 0;
};

double ms_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

// Frames, parses and reads one message from memory, as the reader thread and
// then the diagnostics reader do, and frees it, as dropping the event does.
// The body reader lives as long as the reader thread does, so it is reused.
std::size_t read_diagnostics(const std::string& framed, client::BodyReader& parser, Steps& steps) {
  auto start = std::chrono::steady_clock::now();
  std::size_t pos = 0;
  client::FrameReader reader([&](char* buffer, std::size_t size) -> long {
    std::size_t n = std::min(size, framed.size() - pos);
    std::memcpy(buffer, framed.data() + pos, n);
    pos += n;
    return static_cast<long>(n);
  });
  auto body = reader.next();
  if (!body) return 0;
  auto parsed = parser.read(*body);
  if (!parsed) return 0;
  auto message = std::make_unique<Json>(std::move(*parsed));
  body.reset();
  steps.parse_ms = ms_since(start);
  start = std::chrono::steady_clock::now();
  auto read = protocol::diagnostics((*message)["params"]);
  steps.read_ms = ms_since(start);
  start = std::chrono::steady_clock::now();
  message.reset();
  steps.free_ms = ms_since(start);
  return read ? read->second.size() : 0;
}

}  // namespace

int main() {
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  auto platform = std::make_shared<ui::qt::QtPlatform>("velto-bench");
  ui::App app(platform);
  bench::ScratchDir dir;
  auto started = Client::start(fake_server(), {}, dir.path(), "/usr/bin:/bin");
  if (!started) {
    std::fprintf(stderr, "can't start the fake server: %s\n", started.error().c_str());
    return 1;
  }
  Client& client = *started->client;
  PingPong ping;
  ui::Dispatcher& ui_loop = *app.dispatcher();
  (void)ui_round_trip_seconds(app, client, 2000);  // warm up
  (void)ping.hop_round_trip_seconds(ui_loop, 2000);
  // Many short rounds: on a busy machine a short one more often runs
  // undisturbed, and the best of each side is what the figure compares.
  // The two without the hop are printed for information.
  constexpr int kRounds = 41, kTrips = 1000;
  std::vector<double> trips = bench::best_of_rounds(
      kRounds, {[&] { return ui_round_trip_seconds(app, client, kTrips); },
                [&] { return ping.hop_round_trip_seconds(ui_loop, kTrips); },
                [&] { return round_trip_seconds(client, kTrips); }, [&] { return ping.round_trip_seconds(kTrips); }});
  double waiting = bench::time_best([&] { (void)waiting_round_trip_seconds(client, kTrips); }, 3) / kTrips;
  std::printf("round trips through the UI loop: %.0f per second; floor: a one-byte ping-pong with a child process "
              "over two pipes, each byte back posted to the UI loop: %.0f per second\n",
              1 / trips[0], 1 / trips[1]);
  std::printf("for information: each reply's callback sending the next request from the reader thread %.2f us, "
              "a thread waiting for each reply %.2f us, the ping-pong without the hop %.2f us\n",
              trips[2] * 1e6, waiting * 1e6, trips[3] * 1e6);

  std::string body = diagnostics_body(10 * 1000 * 1000);
  std::string framed = "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
  std::size_t count = 0;
  Steps steps, best;
  client::BodyReader parser;
  double seconds = bench::time_best(
      [&] {
        count = read_diagnostics(framed, parser, steps);
        if (best.parse_ms == 0 || steps.parse_ms + steps.read_ms + steps.free_ms < best.parse_ms + best.read_ms + best.free_ms)
          best = steps;
      },
      5);
  std::printf("publishDiagnostics: %zu bytes, %zu diagnostics in %.1f ms (frame and parse %.1f, read %.1f, free %.1f)\n",
              body.size(), count, seconds * 1000, best.parse_ms, best.read_ms, best.free_ms);

  bench::floor_figure("lsp_round_trip", {trips[0], trips[1]}, "floor", 1e6, "us", 2.0);
  bench::figure("lsp_read_10mb_diagnostics", seconds * 1000, "ms", 100);
  return 0;
}
