// The language-server client's costs: request round trips to a scripted
// server over real pipes, and reading one 10 MB diagnostics message.
#include "core/lsp/client.h"
#include "core/lsp/protocol.h"
#include "figures.h"

#include <cstring>
#include <filesystem>

namespace {

namespace fs = std::filesystem;
using namespace velto;

// Measures two costs of the language-server client: how many echo requests per second complete
// against a helper server found beside the running benchmark, and how long one publishDiagnostics
// message of about 10 MB takes to frame, parse, read into diagnostics and free. The round-trip
// rate is the best of three runs after a warm-up run. The read is timed as the best of five runs,
// and the step split printed is from the run with the fastest total.
fs::path fake_server() { return fs::read_symlink("/proc/self/exe").parent_path() / "fake_lsp_server"; }

// A failed reply ends the run with -1, so in main's max a failed run never beats a real rate.
double round_trips_per_second(Client& client, int count) {
  auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < count; ++i) {
    auto reply = client.request("echo", Json{{"n", i}}).wait();
    if (!reply) return -1;
  }
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  return count / seconds;
}

std::string diagnostics_body(std::size_t target_bytes) {
  Json list = Json::array();
  std::size_t size = 0;
  // Each diagnostic adds its compact size plus one byte for a separator, so the loop stops once
  // the list text reaches target_bytes; the envelope makes the final message a little larger.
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
  // The callback hands out the framed string in pieces of at most size bytes and returns 0 once
  // pos reaches its end.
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
  // Dropping the raw body here counts its release in the parse step, so free_ms covers only the
  // parsed message.
  body.reset();
  steps.parse_ms = ms_since(start);
  start = std::chrono::steady_clock::now();
  auto read = protocol::diagnostics((*message)["params"]);
  steps.read_ms = ms_since(start);
  start = std::chrono::steady_clock::now();
  message.reset();
  steps.free_ms = ms_since(start);
  // A failure to frame, parse or read the diagnostics yields 0, which shows in the printed count.
  return read ? read->second.size() : 0;
}

}  // namespace

int main() {
  bench::ScratchDir dir;
  auto started = Client::start(fake_server(), {}, dir.path(), "/usr/bin:/bin");
  if (!started) {
    std::fprintf(stderr, "can't start the fake server: %s\n", started.error().c_str());
    return 1;
  }
  round_trips_per_second(*started->client, 2000);  // warm up
  double rate = 0;
  for (int run = 0; run < 3; ++run) rate = std::max(rate, round_trips_per_second(*started->client, 20000));
  std::printf("round trips: %.0f per second\n", rate);

  std::string body = diagnostics_body(10 * 1000 * 1000);
  // The frame is a Content-Length header giving the body's byte count, a blank line, then the
  // body.
  std::string framed = "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
  std::size_t count = 0;
  Steps steps, best;
  client::BodyReader parser;
  double seconds = bench::time_best(
      [&] {
        count = read_diagnostics(framed, parser, steps);
        // A parse_ms of 0 means no run has been kept yet; after that, best holds the steps of the
        // run with the smallest total.
        if (best.parse_ms == 0 || steps.parse_ms + steps.read_ms + steps.free_ms < best.parse_ms + best.read_ms + best.free_ms)
          best = steps;
      },
      5);
  std::printf("publishDiagnostics: %zu bytes, %zu diagnostics in %.1f ms (frame and parse %.1f, read %.1f, free %.1f)\n",
              body.size(), count, seconds * 1000, best.parse_ms, best.read_ms, best.free_ms);

  bench::figure("lsp_round_trips", rate, "per_s", 20000, bench::Better::Higher);
  bench::figure("lsp_read_10mb_diagnostics", seconds * 1000, "ms", 100);
  return 0;
}
