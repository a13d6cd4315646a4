// A scripted language server for the client's tests. It speaks the framing
// on its standard streams and does what each request tells it:
//   echo                     answers with the params
//   initialize / shutdown    answers (shutdown is ignored with --ignore-shutdown;
//                            initialize with --no-initialize, answered after
//                            --initialize-delay MS, or with the error
//                            --initialize-error TEXT)
//   exit                     exits 0 (ignored with --ignore-exit)
//   fake/send {raw}          writes raw bytes to its output, verbatim
//   fake/request {id, method, params}
//                            sends a request to the client; the client's answer
//                            comes back as the notification fake/answer
//   fake/stderr {lines, code}
//                            writes numbered lines to standard error, then exits
//   fake/exit {code}         exits at once
//   fake/grandchild          starts a sleeping child in its group, answers its pid
//   fake/escape              starts a child in a new session holding its pipes, answers its pid
//   fake/close_output        closes its output and keeps running
//   fake/env                 answers cwd, PATH, open descriptors, pgid, SIGPIPE disposition
//   fake/notify {count, method, params}
//                            sends that many notifications
//   fake/script {method, result | error, hold}
//                            queues an answer for the next request of that
//                            method (the last one queued answers every later
//                            request until another is queued); a held answer
//                            waits for fake/release
//   fake/release             sends the held answers, in order of arrival
//   textDocument/didChange   with --publish-on-change, answered by diagnostics
//                            for the new version (one warning on its first
//                            line), as a checking server does
// Requests of other methods that nothing scripted stay unanswered.
// Every message received is appended, with a millisecond time stamp, to the
// file named by --log.
#include <nlohmann/json.hpp>

#include <dirent.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <optional>
#include <deque>
#include <iostream>
#include <map>
#include <string>
#include <vector>
#include <thread>

using Json = nlohmann::ordered_json;

namespace {

struct Options {
  bool ignore_shutdown = false;
  bool ignore_exit = false;
  bool ignore_term = false;
  bool no_initialize = false;
  bool publish_on_change = false;
  int initialize_delay_ms = 0;
  std::optional<std::string> initialize_error;
  std::string log;
};

const auto started = std::chrono::steady_clock::now();

long long now_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started).count();
}

void write_raw(const std::string& bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::write(1, bytes.data() + done, bytes.size() - done);
    if (n <= 0) return;
    done += static_cast<std::size_t>(n);
  }
}

void send(const Json& message) {
  std::string body = message.dump();
  write_raw("Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body);
}

void respond(const Json& id, const Json& result) { send({{"jsonrpc", "2.0"}, {"id", id}, {"result", result}}); }

// Input through a buffer, as a server reads its input.
struct Input {
  char buffer[65536];
  std::size_t pos = 0, len = 0;
  bool fill() {
    ssize_t r = ::read(0, buffer, sizeof buffer);
    if (r <= 0) return false;
    pos = 0;
    len = static_cast<std::size_t>(r);
    return true;
  }
  // The next line, without its line feed.
  bool line(std::string& out) {
    out.clear();
    for (;;) {
      if (pos == len && !fill()) return false;
      const char* start = buffer + pos;
      const void* lf = std::memchr(start, '\n', len - pos);
      std::size_t take = lf ? static_cast<std::size_t>(static_cast<const char*>(lf) - start) : len - pos;
      out.append(start, take);
      pos += take + (lf ? 1 : 0);
      if (lf) return true;
    }
  }
  bool exact(std::string& out, std::size_t n) {
    out.clear();
    while (out.size() < n) {
      if (pos == len && !fill()) return false;
      std::size_t take = std::min(n - out.size(), len - pos);
      out.append(buffer + pos, take);
      pos += take;
    }
    return true;
  }
};

// The line and the body are kept from one message to the next, as a
// server's reader keeps its buffers.
bool read_message(Input& in, std::string& line, std::string& body) {
  std::size_t length = 0;
  bool seen = false;
  for (;;) {
    if (!in.line(line)) return false;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty()) {
      if (seen) break;
      continue;
    }
    if (line.rfind("Content-Length:", 0) == 0) {
      length = std::strtoul(line.c_str() + 15, nullptr, 10);
      seen = true;
    }
  }
  return in.exact(body, length);
}

Json open_descriptors() {
  Json fds = Json::array();
  if (DIR* dir = ::opendir("/proc/self/fd")) {
    int own = ::dirfd(dir);
    while (dirent* entry = ::readdir(dir)) {
      if (entry->d_name[0] == '.') continue;
      int fd = std::atoi(entry->d_name);
      if (fd == own) continue;
      char target[4096] = {};
      std::string link = std::string("/proc/self/fd/") + entry->d_name;
      ssize_t n = ::readlink(link.c_str(), target, sizeof target - 1);
      fds.push_back({{"fd", fd}, {"target", n > 0 ? std::string(target, static_cast<std::size_t>(n)) : ""}});
    }
    ::closedir(dir);
  }
  return fds;
}

Json environment() {
  char cwd[4096] = {};
  if (!::getcwd(cwd, sizeof cwd)) cwd[0] = 0;
  struct sigaction pipe_action {};
  ::sigaction(SIGPIPE, nullptr, &pipe_action);
  const char* path = std::getenv("PATH");
  return {{"cwd", cwd},
          {"path", path ? path : ""},
          {"fds", open_descriptors()},
          {"pid", ::getpid()},
          {"pgid", ::getpgrp()},
          {"sigpipe_default", pipe_action.sa_handler == SIG_DFL}};
}

// Scripted answers per method, and the held ones in order of arrival. An
// answer that has been used once gives way to the next one queued.
struct Script {
  struct Answer {
    Json answer;
    bool used = false;
  };
  std::map<std::string, std::deque<Answer>> answers;
  std::vector<std::pair<Json, Json>> held;  // (request id, answer)

  void push(const std::string& method, const Json& answer) {
    std::deque<Answer>& queue = answers[method];
    while (!queue.empty() && queue.front().used) queue.pop_front();
    queue.push_back(Answer{answer});
  }
  // Answers a request of `method` as scripted; false when nothing is.
  bool answer(const std::string& method, const Json& id) {
    auto found = answers.find(method);
    if (found == answers.end() || found->second.empty()) return false;
    Json answer = found->second.front().answer;
    found->second.front().used = true;
    if (found->second.size() > 1) found->second.pop_front();
    if (answer.value("hold", false))
      held.emplace_back(id, answer);
    else
      reply(id, answer);
    return true;
  }
  void release() {
    for (const auto& [id, answer] : held) reply(id, answer);
    held.clear();
  }
  static void reply(const Json& id, const Json& answer) {
    if (answer.contains("error"))
      send({{"jsonrpc", "2.0"}, {"id", id}, {"error", {{"code", -32603}, {"message", answer["error"]}}}});
    else
      respond(id, answer.value("result", Json(nullptr)));
  }
};

}  // namespace

int main(int argc, char** argv) {
  Options options;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg == "--ignore-shutdown") options.ignore_shutdown = true;
    if (arg == "--ignore-exit") options.ignore_exit = true;
    if (arg == "--ignore-term") options.ignore_term = true;
    if (arg == "--no-initialize") options.no_initialize = true;
    if (arg == "--publish-on-change") options.publish_on_change = true;
    if (arg == "--initialize-delay" && i + 1 < argc) options.initialize_delay_ms = std::atoi(argv[++i]);
    if (arg == "--initialize-error" && i + 1 < argc) options.initialize_error = argv[++i];
    if (arg == "--log" && i + 1 < argc) options.log = argv[++i];
  }
  if (options.ignore_term) ::signal(SIGTERM, SIG_IGN);
  std::ofstream log;
  if (!options.log.empty()) log.open(options.log, std::ios::app);

  std::string line, body;
  Script script;
  auto in = std::make_unique<Input>();
  while (read_message(*in, line, body)) {
    Json message = Json::parse(body, nullptr, false);
    if (log.is_open()) {
      log << now_ms() << ' ' << body << '\n';
      log.flush();
    }
    if (message.is_discarded() || !message.is_object()) continue;
    bool has_method = message.contains("method");
    if (!has_method) {
      // The client's answer to one of our requests.
      send({{"jsonrpc", "2.0"}, {"method", "fake/answer"}, {"params", message}});
      continue;
    }
    std::string method = message["method"].get<std::string>();
    Json params = message.value("params", Json(nullptr));
    Json id = message.contains("id") ? message["id"] : Json();
    bool request = message.contains("id");

    if (request && method != "echo" && script.answer(method, id)) continue;
    if (method == "exit") {
      if (!options.ignore_exit) return 0;
    } else if (method == "shutdown") {
      if (!options.ignore_shutdown) respond(id, nullptr);
    } else if (method == "initialize") {
      if (options.no_initialize) continue;
      std::this_thread::sleep_for(std::chrono::milliseconds(options.initialize_delay_ms));
      if (options.initialize_error)
        send({{"jsonrpc", "2.0"}, {"id", id}, {"error", {{"code", -32603}, {"message", *options.initialize_error}}}});
      else
        respond(id, {{"capabilities", {{"hoverProvider", true}, {"textDocumentSync", 2}}}});
    } else if (method == "echo") {
      if (request) respond(id, params);
    } else if (method == "fake/send") {
      write_raw(params["raw"].get<std::string>());
    } else if (method == "fake/request") {
      Json out = {{"jsonrpc", "2.0"}, {"id", params["id"]}, {"method", params["method"]}};
      if (params.contains("params")) out["params"] = params["params"];
      send(out);
    } else if (method == "fake/stderr") {
      int lines = params.value("lines", 0);
      for (int i = 1; i <= lines; ++i) std::fprintf(stderr, "line %d\r\n", i);
      std::fflush(stderr);
      return params.value("code", 0);
    } else if (method == "fake/exit") {
      std::_Exit(params.value("code", 0));
    } else if (method == "fake/grandchild") {
      pid_t child = ::fork();
      if (child == 0) {
        for (int fd = 0; fd < 3; ++fd) ::close(fd);
        ::sleep(60);
        std::_Exit(0);
      }
      if (request) respond(id, child);
    } else if (method == "fake/escape") {
      // A child in a session of its own that keeps our output and error open.
      pid_t child = ::fork();
      if (child == 0) {
        ::setsid();
        ::sleep(60);
        std::_Exit(0);
      }
      if (request) respond(id, child);
    } else if (method == "fake/close_output") {
      ::close(1);
      for (;;) ::pause();
    } else if (method == "fake/env") {
      if (request) respond(id, environment());
    } else if (method == "fake/script") {
      script.push(params.value("method", ""), params);
    } else if (method == "fake/release") {
      script.release();
    } else if (method == "textDocument/didChange") {
      if (options.publish_on_change) {
        const Json& document = params["textDocument"];
        Json range = {{"start", {{"line", 0}, {"character", 0}}}, {"end", {{"line", 0}, {"character", 2}}}};
        Json diagnostic = {{"range", range}, {"severity", 2}, {"source", "fake"}, {"message", "checked"}};
        send({{"jsonrpc", "2.0"},
              {"method", "textDocument/publishDiagnostics"},
              {"params", {{"uri", document["uri"]}, {"version", document["version"]}, {"diagnostics", {diagnostic}}}}});
      }
    } else if (method == "fake/notify") {
      int count = params.value("count", 1);
      for (int i = 0; i < count; ++i)
        send({{"jsonrpc", "2.0"}, {"method", params.value("method", "fake/note")}, {"params", params["params"]}});
    }
  }
  // The client closed our input.
  if (options.ignore_exit)
    for (;;) ::pause();
  return 0;
}
