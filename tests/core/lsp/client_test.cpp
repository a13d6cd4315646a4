#include "core/lsp/client.h"

#include "core/log.h"
#include "core/lsp/process.h"
#include "core/lsp/protocol.h"
#include "core/lsp/support.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>

#include <atomic>
#include <fstream>
#include <mutex>
#include <set>
#include <sstream>
#include <thread>

namespace velto {
namespace {

using namespace test;

// A fake server started for one test, with its message log.
struct Server {
  TempDir dir;
  fs::path log = dir.path() / "log";
  std::shared_ptr<Client> client;
  Receiver<Event> events;

  explicit Server(std::vector<std::string> flags = {}, std::string path = "/usr/bin:/bin",
                  client::Graces graces = {}) {
    flags.push_back("--log");
    flags.push_back(log.string());
    auto started = Client::start(fake_server(), flags, dir.path(), path, graces);
    if (!started) ADD_FAILURE() << started.error();
    client = std::move(started->client);
    events = std::move(started->events);
  }
  void send_raw(std::string raw) { client->notify("fake/send", Json{{"raw", std::move(raw)}}); }
  std::vector<std::string> methods_received() {
    std::vector<std::string> out;
    for (auto& r : read_log(log))
      if (r.message.contains("method")) out.push_back(r.message["method"].get<std::string>());
    return out;
  }
};

// Waits for the answer of a request through the client.
Reply ask(Client& client, std::string_view method, Json params = nullptr) {
  auto reply = client.request(method, std::move(params)).wait_until(std::chrono::steady_clock::now() + 5s);
  if (!reply) return unexpected(std::string("timed out"));
  return std::move(*reply);
}

TEST(ClientTest, RequestGetsItsResultAndNotificationsBecomeEvents) {
  Server server;
  auto reply = ask(*server.client, "echo", Json{{"b", 1}, {"a", 2}});
  ASSERT_TRUE(reply.has_value()) << reply.error();
  EXPECT_EQ(json::compact(*reply), R"({"b":1,"a":2})");

  server.client->notify("fake/notify", Json{{"count", 1}, {"method", "window/logMessage"}, {"params", {{"x", 1}}}});
  auto note = next_notification(server.events, "window/logMessage");
  ASSERT_TRUE(note);
  EXPECT_EQ(json::compact(note->params), R"({"x":1})");
}

// Requests several times the pipe's size: the sending thread writes what
// the pipe takes at once and the writer thread the rest, and the requests
// after it wait in order behind it. Without a log the fake server answers
// echo from the request's own text.
TEST(ClientTest, RequestsThePipeCannotTakeAtOnceArriveWholeAndInOrder) {
  TempDir dir;
  auto started = Client::start(fake_server(), {}, dir.path(), "/usr/bin:/bin");
  ASSERT_TRUE(started) << started.error();
  Client& client = *started->client;
  std::vector<PendingReply> replies;
  for (int i = 0; i < 4; ++i) replies.push_back(client.request("echo", Json{{"n", i}, {"pad", std::string(300'000, 'a' + i)}}));
  // Small ones while the pipe drains: none may cut into the large ones.
  for (int i = 4; i < 400; ++i) replies.push_back(client.request("echo", Json{{"n", i}, {"s", "q\"\\{"}}));
  for (int i = 0; i < 400; ++i) {
    auto reply = replies[i].wait_until(std::chrono::steady_clock::now() + 10s);
    ASSERT_TRUE(reply && *reply) << i;
    EXPECT_EQ((**reply)["n"], i);
    if (i < 4) EXPECT_EQ((**reply)["pad"], std::string(300'000, 'a' + i));
    else EXPECT_EQ((**reply)["s"], "q\"\\{");
  }
}

TEST(ClientTest, MessageKeepsKeyOrderAndAlwaysHasParams) {
  EXPECT_EQ(client::message(7, "a/b", nullptr), R"({"jsonrpc":"2.0","id":7,"method":"a/b","params":null})");
  EXPECT_EQ(client::message(std::nullopt, "n", Json::array()), R"({"jsonrpc":"2.0","method":"n","params":[]})");
  EXPECT_EQ(client::message(-3, "q\"\n", Json{{"k", "v"}}), R"({"jsonrpc":"2.0","id":-3,"method":"q\"\n","params":{"k":"v"}})");
}

TEST(ClientTest, AnswersServerRequestsItself) {
  Server server;
  std::string root_uri = protocol::uri_of(server.dir.path());
  std::string root_name = server.dir.path().filename().string();
  struct Case {
    std::string request;  // id, method and params of the server's request
    std::string answer;
  } cases[] = {
      {R"({"id":1,"method":"workspace/configuration","params":{"items":[{},{},{}]}})",
       R"({"jsonrpc":"2.0","id":1,"result":[null,null,null]})"},
      {R"({"id":null,"method":"workspace/configuration","params":{"items":5}})",
       R"({"jsonrpc":"2.0","id":null,"result":[]})"},
      {R"({"id":"s","method":"workspace/workspaceFolders"})",
       R"({"jsonrpc":"2.0","id":"s","result":[{"uri":")" + root_uri + R"(","name":")" + root_name + R"("}]})"},
      {R"({"id":2,"method":"client/registerCapability","params":{}})", R"({"jsonrpc":"2.0","id":2,"result":null})"},
      {R"({"id":3,"method":"client/unregisterCapability"})", R"({"jsonrpc":"2.0","id":3,"result":null})"},
      {R"({"id":4,"method":"window/showMessageRequest"})", R"({"jsonrpc":"2.0","id":4,"result":null})"},
      {R"({"id":5,"method":"window/workDoneProgress/create"})", R"({"jsonrpc":"2.0","id":5,"result":null})"},
      {R"({"id":6.5,"method":"foo/bar"})",
       R"({"jsonrpc":"2.0","id":6.5,"error":{"code":-32601,"message":"foo/bar isn't supported"}})"},
  };
  for (const auto& c : cases) {
    server.client->notify("fake/request", Json::parse(c.request));
    auto answer = next_notification(server.events, "fake/answer");
    ASSERT_TRUE(answer) << c.request;
    EXPECT_EQ(json::compact(answer->params), c.answer) << c.request;
  }
}

TEST(ClientTest, DiagnosticRefreshBecomesAnEventAndANullAnswer) {
  Server server;
  server.client->notify("fake/request", Json{{"id", 9}, {"method", "workspace/diagnostic/refresh"}});
  auto first = next_event(server.events);
  ASSERT_TRUE(first);
  auto* note = std::get_if<Event::Notification>(&first->kind);
  ASSERT_TRUE(note);
  EXPECT_EQ(note->method, "workspace/diagnostic/refresh");
  EXPECT_TRUE(note->params.is_null());
  auto answer = next_notification(server.events, "fake/answer");
  ASSERT_TRUE(answer);
  EXPECT_EQ(json::compact(answer->params), R"({"jsonrpc":"2.0","id":9,"result":null})");
}

TEST(ClientTest, ResponsesBecomeResultsOrErrors) {
  Server server;
  struct Case {
    std::string response;  // the id is filled in
    std::optional<std::string> result;
    std::string error;
  } cases[] = {
      {R"("result":{"k":[1]})", R"({"k":[1]})", ""},
      {R"("other":1)", "null", ""},
      {R"("error":{"code":1,"message":"boom"})", std::nullopt, "boom"},
      {R"("error":{"code":1,"message":""})", std::nullopt, ""},
      {R"("error":{"code":1})", std::nullopt, std::string(client::no_message_error)},
      {R"("error":"bad")", std::nullopt, std::string(client::no_message_error)},
      {R"("error":{"message":"first"},"result":1)", std::nullopt, "first"},
  };
  int64_t id = 1;
  for (const auto& c : cases) {
    auto pending = server.client->request("unanswered", nullptr);
    server.send_raw(frame(R"({"jsonrpc":"2.0","id":)" + std::to_string(id++) + "," + c.response + "}"));
    auto reply = pending.wait_until(std::chrono::steady_clock::now() + 5s);
    ASSERT_TRUE(reply) << c.response;
    if (c.result) {
      ASSERT_TRUE(reply->has_value()) << c.response;
      EXPECT_EQ(json::compact(reply->value()), *c.result);
    } else {
      ASSERT_FALSE(reply->has_value()) << c.response;
      EXPECT_EQ(reply->error(), c.error);
    }
  }
}

struct Records : log::Sink {
  std::shared_ptr<std::vector<std::string>> lines = std::make_shared<std::vector<std::string>>();
  std::shared_ptr<std::mutex> mutex = std::make_shared<std::mutex>();
  void write(log::Level, std::string_view target, std::string_view message) override {
    std::lock_guard lock(*mutex);
    lines->push_back(std::string(target) + " " + std::string(message));
  }
};

TEST(ClientTest, UnreadableAndNonObjectBodiesAreSkipped) {
  auto sink = std::make_unique<Records>();
  auto lines = sink->lines;
  auto mutex = sink->mutex;
  log::install(log::Filter::parse("warn"), std::move(sink));
  Server server;
  // The last is a request whose id nests deeper than any message needs:
  // answering it would copy the id level by level.
  std::string deep_id = std::string(100000, '[') + std::string(100000, ']');
  // And an object with so many keys that keeping their order would stall the reader.
  std::string wide = "{";
  for (int i = 0; i <= 10000; ++i) wide += (i ? ",\"k" : "\"k") + std::to_string(i) + "\":0";
  wide += "}";
  server.send_raw(frame("") + frame("[1,2]") + frame("{} x") + frame("7") +
                  frame(R"({"jsonrpc":"2.0","method":"m","id":)" + deep_id + "}") +
                  frame(R"({"jsonrpc":"2.0","method":"m","params":)" + wide + "}") +
                  frame(R"({"jsonrpc":"2.0","method":"after"})"));
  auto note = next_notification(server.events, "after");
  ASSERT_TRUE(note);
  EXPECT_TRUE(note->params.is_null());
  log::install(log::Filter::parse("error"), nullptr);
  std::lock_guard lock(*mutex);
  ASSERT_EQ(lines->size(), 4u);
  for (auto& line : *lines) EXPECT_EQ(line.rfind("velto_core::lsp::client unreadable message from a language server: ", 0), 0u) << line;
}

// Texts that the fallback reader (integers beyond 64 bits, "-0") used to
// accept because its library stops at a NUL byte.
TEST(ClientTest, BytesAfterTheValueAreRefused) {
  using namespace std::string_literals;
  struct Case {
    std::string body;
    bool ok;
  };
  const Case cases[] = {
      {R"({"":-9223372036854775809})", true},
      {"{\"\":-9223372036854775809}\0}"s, false},
      {"{\"\":-9223372036854775809}\0"s, false},
      {"[18446744073709551616] \0 x"s, false},
      {"[-0]\0"s, false},
      {"[-0] \n", true},
      {"{\"a\":1}\0"s, false},
      {"{\"a\":1} x", false},
      {"{\"a\0\":-9223372036854775809}"s, false},
  };
  for (const Case& c : cases) EXPECT_EQ(client::parse_body(c.body).has_value(), c.ok) << json::compact(Json(c.body));
  EXPECT_EQ(client::parse_body("{\"\":-9223372036854775809}\0}"s).error(), "invalid JSON at byte 26: bytes after the value");
}

TEST(ClientTest, ShapeLimitsHoldAtTheirEdges) {
  auto nested = [](std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); };
  auto object = [](int keys, bool repeated) {
    std::string out = "{";
    for (int i = 0; i < keys; ++i) out += (i ? ",\"k" : "\"k") + std::to_string(repeated ? 0 : i) + "\":" + std::to_string(i);
    return out + "}";
  };
  EXPECT_TRUE(client::parse_body(nested(512)));
  EXPECT_EQ(client::parse_body(nested(513)).error(), "nested deeper than 512 levels");
  EXPECT_EQ(client::parse_body("{\"a\":" + nested(512) + "}").error(), "nested deeper than 512 levels");
  EXPECT_EQ(client::parse_body(nested(5000)).error(), "nested deeper than 512 levels");
  EXPECT_EQ(client::parse_body(object(10000, false))->size(), 10000u);
  EXPECT_EQ(client::parse_body(object(10001, false)).error(), "an object with more than 10000 keys");
  // Repeated keys count: each one costs the reader a search.
  EXPECT_EQ(client::parse_body(object(10001, true)).error(), "an object with more than 10000 keys");
  auto one = client::parse_body(object(10000, true));
  ASSERT_TRUE(one);
  EXPECT_EQ(json::compact(*one), R"({"k0":9999})");
}

TEST(ClientTest, ResponseWithStringIdIsIgnoredAndTheRequestFailsWhenTheReaderStops) {
  Server server;
  auto pending = server.client->request("unanswered", nullptr);
  server.send_raw(frame(R"({"jsonrpc":"2.0","id":"1","result":1})"));
  EXPECT_FALSE(pending.wait_until(std::chrono::steady_clock::now() + 200ms));
  server.client->notify("fake/exit", Json{{"code", 0}});
  auto reply = pending.wait_until(std::chrono::steady_clock::now() + 5s);
  ASSERT_TRUE(reply);
  ASSERT_FALSE(reply->has_value());
  EXPECT_EQ(reply->error(), client::stopped_error);
}

TEST(ClientTest, StoppedReaderFailsEveryPendingCallExactlyOnce) {
  Server server;
  std::mutex mutex;
  std::vector<std::string> results;
  std::atomic<int> calls{0};
  for (int i = 0; i < 5; ++i) {
    server.client->call("unanswered", nullptr, [&](Reply reply) {
      std::lock_guard lock(mutex);
      ++calls;
      results.push_back(reply ? "value" : reply.error());
    });
  }
  server.client->notify("fake/exit", Json{{"code", 4}});
  auto exited = wait_exited(server.events);
  ASSERT_TRUE(exited);
  EXPECT_EQ(exited->code, 4);
  EXPECT_TRUE(server.client->is_closed());
  EXPECT_EQ(calls.load(), 5);
  for (auto& r : results) EXPECT_EQ(r, client::stopped_error);

  // A closed client fails at once, on the calling thread, and sends nothing.
  auto caller = std::this_thread::get_id();
  std::thread::id called_on;
  bool called = false;
  server.client->call("late", nullptr, [&](Reply reply) {
    called = true;
    called_on = std::this_thread::get_id();
    EXPECT_FALSE(reply.has_value());
  });
  EXPECT_TRUE(called);
  EXPECT_EQ(called_on, caller);
  EXPECT_EQ(calls.load(), 5);
  auto methods = server.methods_received();
  EXPECT_EQ(std::count(methods.begin(), methods.end(), "late"), 0);
}

TEST(ClientTest, ReaderStopsOnAMalformedLengthAndFailsPendingRequests) {
  Server server;
  auto pending = server.client->request("unanswered", nullptr);
  server.send_raw("Content-Length: 12x\r\n\r\n{}");
  auto reply = pending.wait_until(std::chrono::steady_clock::now() + 5s);
  ASSERT_TRUE(reply);
  EXPECT_FALSE(reply->has_value());
  EXPECT_TRUE(server.client->is_closed());
  // The reader's stop makes the owner end the server, which ignored nothing.
  auto exited = wait_exited(server.events);
  ASSERT_TRUE(exited);
}

TEST(ClientTest, ConcurrentCallersGetDistinctConsecutiveIds) {
  Server server;
  std::vector<std::thread> callers;
  std::atomic<int> answered{0};
  for (int t = 0; t < 4; ++t)
    callers.emplace_back([&] {
      for (int i = 0; i < 25; ++i)
        if (ask(*server.client, "echo", i).has_value()) ++answered;
    });
  for (auto& t : callers) t.join();
  EXPECT_EQ(answered.load(), 100);
  std::set<int64_t> ids;
  for (auto& r : read_log(server.log))
    if (r.message.contains("id")) ids.insert(r.message["id"].get<int64_t>());
  ASSERT_EQ(ids.size(), 100u);
  EXPECT_EQ(*ids.begin(), 1);
  EXPECT_EQ(*ids.rbegin(), 100);
}

TEST(ClientTest, ServerRunsInItsRootWithThePathInItsOwnGroupWithoutOurDescriptors) {
  // A descriptor opened without close-on-exec must still not reach the server.
  TempDir scratch;
  auto marker = scratch.path() / "marker";
  process::Fd inheritable(::open(marker.c_str(), O_CREAT | O_WRONLY, 0600));
  ASSERT_TRUE(inheritable);
  Server server({}, "/only/this:/bin");
  auto env = ask(*server.client, "fake/env");
  ASSERT_TRUE(env.has_value()) << env.error();
  EXPECT_EQ((*env)["cwd"], fs::canonical(server.dir.path()).string());
  EXPECT_EQ((*env)["path"], "/only/this:/bin");
  EXPECT_EQ((*env)["pgid"], (*env)["pid"]);
  EXPECT_EQ((*env)["pid"], server.client->pid());
  EXPECT_TRUE((*env)["sigpipe_default"].get<bool>());
  std::set<std::string> targets;
  for (auto& fd : (*env)["fds"])
    if (fd["fd"].get<int>() > 2) targets.insert(fd["target"].get<std::string>());
  EXPECT_EQ(targets, std::set<std::string>{fs::canonical(server.log).string()});
}

TEST(ClientTest, RelativeProgramIsResolvedAgainstOurDirectoryNotTheRoot) {
  TempDir root;
  auto relative = fs::relative(fake_server(), fs::current_path());
  auto started = Client::start(relative, {}, root.path(), "/bin");
  ASSERT_TRUE(started) << started.error();
  EXPECT_TRUE(ask(*started->client, "echo", 1).has_value());
}

TEST(ClientTest, StartFailuresAreTheSystemsError) {
  TempDir root;
  auto missing = Client::start(root.path() / "no-such-server", {}, root.path(), "/bin");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "No such file or directory");
  auto bad_root = Client::start(fake_server(), {}, root.path() / "missing", "/bin");
  ASSERT_FALSE(bad_root);
}

TEST(ClientTest, ThreadsCarryTheProgramNameCutTo15Bytes) {
  EXPECT_EQ(process::thread_name_of("lsp-write fake_lsp_server"), "lsp-write fake_");
  // "é" is two bytes: a cut inside it backs up to its start.
  EXPECT_EQ(process::thread_name_of("lsp-read abcdé"), "lsp-read abcdé");
  EXPECT_EQ(process::thread_name_of("lsp-read abcdeé"), "lsp-read abcde");
  EXPECT_EQ(process::thread_name_of("lsp-stderr yaml-language-server"), "lsp-stderr yaml");

  Server server;
  std::set<std::string> names;
  for (auto& task : fs::directory_iterator("/proc/self/task")) {
    std::ifstream comm(task.path() / "comm");
    std::string name;
    std::getline(comm, name);
    names.insert(name);
  }
  for (const char* expected : {"lsp-write fake_", "lsp-read fake_l", "lsp-stderr fake", "lsp-process fak"})
    EXPECT_TRUE(names.count(expected)) << expected;
}

TEST(ClientTest, StderrTailKeepsTheLast12LinesAndTheExitCode) {
  Server server;
  server.client->notify("fake/stderr", Json{{"lines", 20}, {"code", 3}});
  auto exited = wait_exited(server.events);
  ASSERT_TRUE(exited);
  EXPECT_EQ(exited->code, 3);
  // The tail holds the latest lines the collector had read when the process
  // was reaped: at most 12 consecutive ones, possibly short of line 20.
  EXPECT_EQ(exited->stderr_tail.find('\r'), std::string::npos);
  if (exited->stderr_tail.empty()) return;
  std::vector<int> numbers;
  std::istringstream lines(exited->stderr_tail);
  for (std::string line; std::getline(lines, line);) {
    ASSERT_EQ(line.rfind("line ", 0), 0u) << line;
    numbers.push_back(std::stoi(line.substr(5)));
  }
  ASSERT_LE(numbers.size(), 12u);
  for (std::size_t i = 1; i < numbers.size(); ++i) EXPECT_EQ(numbers[i], numbers[i - 1] + 1);
  EXPECT_LE(numbers.back(), 20);
  if (numbers.back() >= 12) {
    EXPECT_EQ(numbers.size(), 12u) << "a full tail once 12 lines were read";
  }
}

TEST(ClientTest, ServerWithoutStderrOutputHasAnEmptyTail) {
  Server server;
  server.client->notify("fake/exit", Json{{"code", 0}});
  auto exited = wait_exited(server.events);
  ASSERT_TRUE(exited);
  EXPECT_EQ(exited->code, 0);
  EXPECT_EQ(exited->stderr_tail, "");
}

TEST(ClientTest, TerminateEndsTheServerWithoutACodeAndLaterCallsDoNothing) {
  Server server;
  ASSERT_TRUE(ask(*server.client, "echo", 1).has_value());
  server.client->terminate();
  auto exited = wait_exited(server.events);
  ASSERT_TRUE(exited);
  EXPECT_FALSE(exited->code);
  server.client->terminate();  // reaped: no signal to a pid that may be reused
}

// How long after "shutdown" the server received "exit", and how the process ended.
struct ShutdownRun {
  std::optional<long long> exit_after_ms;
  int shutdowns = 0;
  std::optional<Event::Exited> exited;
  double total_s = 0;
};

ShutdownRun run_shutdown(std::vector<std::string> flags, client::Graces graces, int calls = 1) {
  Server server(std::move(flags), "/usr/bin:/bin", graces);
  EXPECT_TRUE(ask(*server.client, "echo", 1).has_value());
  auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < calls; ++i) server.client->shutdown();
  ShutdownRun run;
  run.exited = wait_exited(server.events);
  run.total_s = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::optional<long long> shutdown_at;
  for (auto& r : read_log(server.log)) {
    std::string method = r.message.value("method", "");
    if (method == "shutdown") {
      ++run.shutdowns;
      shutdown_at = r.ms;
      EXPECT_EQ(json::compact(r.message), R"({"jsonrpc":"2.0","id":2,"method":"shutdown","params":null})");
    }
    if (method == "exit" && shutdown_at) {
      run.exit_after_ms = r.ms - *shutdown_at;
      EXPECT_EQ(json::compact(r.message), R"({"jsonrpc":"2.0","method":"exit"})");
    }
  }
  return run;
}

// A grace no run of a test outlasts: what happens within the test's
// patience happened without it running out, however slow the machine.
constexpr std::chrono::milliseconds kEndless = std::chrono::hours(1);
const double kGraceSeconds = std::chrono::duration<double>(client::grace).count();

// With both graces endless, an "exit" at all followed the answer, and the
// server ended on it rather than by a kill.
TEST(ClientShutdownTest, CooperatingServerGetsExitAtOnceAndEndsWithItsCode) {
  auto run = run_shutdown({}, {kEndless, kEndless}, 2);
  EXPECT_EQ(run.shutdowns, 1);
  ASSERT_TRUE(run.exit_after_ms);
  ASSERT_TRUE(run.exited);
  EXPECT_EQ(run.exited->code, 0);
}

TEST(ClientShutdownTest, ServerIgnoringShutdownGetsExitAfterASecond) {
  auto run = run_shutdown({"--ignore-shutdown"}, {client::grace, kEndless});
  ASSERT_TRUE(run.exit_after_ms);
  ASSERT_TRUE(run.exited);
  EXPECT_EQ(run.exited->code, 0);
  // It ended on "exit", which was sent a grace after the call at the
  // soonest. Timed here: the server may read "shutdown" late, which
  // shortens the gap its log shows.
  EXPECT_GE(run.total_s, kGraceSeconds);
}

TEST(ClientShutdownTest, ServerIgnoringExitIsKilledAfterTheGracePeriod) {
  auto run = run_shutdown({"--ignore-exit", "--ignore-term"}, {kEndless, client::grace});
  ASSERT_TRUE(run.exit_after_ms) << "sent on the answer";
  ASSERT_TRUE(run.exited);
  EXPECT_FALSE(run.exited->code);
  EXPECT_GE(run.total_s, kGraceSeconds);
}

TEST(ClientShutdownTest, ShutdownOfAClosedClientSendsExitAtOnce) {
  Server server({"--ignore-exit"});
  server.client->notify("fake/close_output", nullptr);
  auto deadline = std::chrono::steady_clock::now() + 5s;
  while (!server.client->is_closed() && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(5ms);
  ASSERT_TRUE(server.client->is_closed());
  server.client->shutdown();
  // The server closed its output and keeps running: killed after the grace period.
  auto exited = wait_exited(server.events);
  ASSERT_TRUE(exited);
  EXPECT_FALSE(exited->code);
  auto methods = server.methods_received();
  EXPECT_EQ(std::count(methods.begin(), methods.end(), "shutdown"), 0);
}

TEST(ClientShutdownTest, ReleasingTheLastHolderEndsEverythingAndLeaksNothing) {
  std::size_t before = open_descriptors();
  std::size_t threads = thread_count();
  pid_t server_pid, grandchild;
  {
    Server server;
    server_pid = server.client->pid();
    auto child = ask(*server.client, "fake/grandchild");
    ASSERT_TRUE(child.has_value());
    grandchild = child->get<pid_t>();
    EXPECT_FALSE(process_gone(grandchild));
    server.client.reset();  // shutdown; the threads end on their own
    auto exited = wait_exited(server.events);
    ASSERT_TRUE(exited);
    EXPECT_EQ(exited->code, 0);
    EXPECT_TRUE(eventually([&] { return server.events.ended(); })) << "the threads let go of the stream";
  }
  // The last thread out closes what is left.
  EXPECT_TRUE(eventually([&] { return open_descriptors() == before && thread_count() == threads; }));
  EXPECT_TRUE(reaped(server_pid));
  EXPECT_TRUE(wait_gone(grandchild));
}

TEST(ClientShutdownTest, ReleasingAClientOfAServerThatIgnoresEverythingNeverWaits) {
  std::size_t before = open_descriptors();
  std::size_t threads = thread_count();
  pid_t pid;
  std::optional<Event::Exited> exited;
  {
    Server server({"--ignore-shutdown", "--ignore-exit", "--ignore-term"});
    ASSERT_TRUE(ask(*server.client, "echo", 1).has_value());
    pid = server.client->pid();
    auto start = std::chrono::steady_clock::now();
    server.client.reset();
    // A release that waited would wait at least for the unanswered "shutdown".
    EXPECT_LT(std::chrono::steady_clock::now() - start, client::grace);
    // Up to a second for "shutdown", a second of grace, then the kill and the reap.
    exited = wait_exited(server.events);
  }
  ASSERT_TRUE(exited);
  EXPECT_FALSE(exited->code);
  EXPECT_TRUE(reaped(pid)) << "no zombie is left behind";
  EXPECT_TRUE(eventually([&] { return open_descriptors() == before && thread_count() == threads; }));
}

// The program's end: a server that ignores every request to end is killed
// once the grace is over, well before the client's own threads would have
// killed it; with nothing left to wait for, nothing waits (a wait here
// would hold the test for an hour).
TEST(ClientShutdownTest, AwaitExitKillsWhatOutlastsTheGraceAndWaitsForNothingElse) {
  EXPECT_TRUE(client::await_exit({}, std::chrono::hours(1)));
  std::optional<ServerProcess> process;
  pid_t pid;
  {
    Server server({"--ignore-shutdown", "--ignore-exit", "--ignore-term"});
    ASSERT_TRUE(ask(*server.client, "echo", 1).has_value());
    pid = server.client->pid();
    process.emplace(server.client->process());
    EXPECT_FALSE(process->reaped());
    server.client.reset();  // "shutdown", which the server leaves unanswered for a second
    EXPECT_TRUE(client::await_exit(std::span(&*process, 1), 100ms));
  }
  EXPECT_TRUE(process->reaped());
  EXPECT_TRUE(reaped(pid)) << "no zombie is left behind";
  EXPECT_TRUE(client::await_exit(std::span(&*process, 1), std::chrono::hours(1)));
}

TEST(ClientShutdownTest, AChildThatEscapedTheGroupCannotKeepTheThreadsAlive) {
  std::size_t before = open_descriptors();
  std::size_t threads = thread_count();
  pid_t escaped;
  {
    Server server;
    auto child = ask(*server.client, "fake/escape");
    ASSERT_TRUE(child.has_value());
    escaped = child->get<pid_t>();
    server.client.reset();
    EXPECT_TRUE(wait_exited(server.events));
  }
  // The escaped child still holds the server's output and error pipes.
  EXPECT_TRUE(eventually([&] { return open_descriptors() == before && thread_count() == threads; }));
  ::kill(escaped, SIGKILL);
}

TEST(ClientShutdownTest, ClientCanBeReleasedFromItsOwnCallback) {
  Server server;
  auto holder = std::make_shared<std::shared_ptr<Client>>(server.client);
  server.client.reset();
  std::atomic<bool> done{false};
  (*holder)->call("echo", 1, [holder, &done](Reply) {
    holder->reset();  // the last handle goes away on the reader thread
    done = true;
  });
  auto deadline = std::chrono::steady_clock::now() + 5s;
  while (!done && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(5ms);
  EXPECT_TRUE(done);
  EXPECT_TRUE(wait_exited(server.events));
}

}  // namespace
}  // namespace velto
