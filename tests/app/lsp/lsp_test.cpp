// The language-server manager on the test platform: editors attached through
// `Editor::attach_server`, the PATH learnt from a scripted login shell, the
// scripted fake server standing in for the known servers, the fake clock
// driving the initialize limit.
#include "app/lsp/lsp.h"

#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <thread>

#include "app/config/config.h"
#include "app/config/config_env.h"
#include "app/config/settings.h"
#include "app/editor/editor.h"
#include "app/editor/editor_fixture.h"
#include "core/log.h"

namespace velto::testing {
namespace {

using namespace std::chrono_literals;

// Resolves the running test binary through the /proc/self/exe link and expects the fake_lsp_server
// program in the same folder.
fs::path fake_server_program() { return fs::read_symlink("/proc/self/exe").parent_path() / "fake_lsp_server"; }

// Our own child that is neither running nor a zombie: someone reaped it.
bool reaped(pid_t pid) {
  // With WNOWAIT the status is only peeked, never consumed, and WNOHANG keeps the call from
  // blocking. A running child gives 0 and a zombie gives 0 with its info, so only a child already
  // reaped makes waitid fail with ECHILD.
  siginfo_t info{};
  return ::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == -1 && errno == ECHILD;
}

// Counts the entries of /proc/self/fd. The iterator's own directory descriptor is listed too, but
// it is counted in every call alike, so two counts can still be compared.
size_t open_descriptors() {
  size_t count = 0;
  for ([[maybe_unused]] auto& entry : fs::directory_iterator("/proc/self/fd")) ++count;
  return count;
}

// Each entry of /proc/self/task is one thread of this process.
size_t thread_count() {
  size_t count = 0;
  for ([[maybe_unused]] auto& entry : fs::directory_iterator("/proc/self/task")) ++count;
  return count;
}

// The stream is a temporary, so it is flushed and closed at the end of its statement, before the
// permissions make the script executable by its owner.
void write_script(const fs::path& path, const std::string& text) {
  std::ofstream(path) << text;
  fs::permissions(path, fs::perms::owner_all);
}

class LspManager : public EditorTest {
 protected:
  // HOME points into the temporary folder and XDG_CONFIG_HOME is unset, so config is looked up
  // under HOME/.config, where the config test writes its file.
  void SetUp() override {
    EditorTest::SetUp();
    fs::create_directories(home());
    fs::create_directories(bin());
    home_.set(home().string());
    xdg_.unset();
    // The login shell: counts its runs and reports `bin` as its PATH.
    write_script(dir.path() / "shell", "#!/bin/sh\necho run >> '" + (dir.path() / "shell-runs").string() +
                                           "'\nprintf '\\ngreeting\\n__VELTO_PATH__%s__VELTO_PATH__\\n' '" +
                                           bin().string() + "'\n");
    // SHELL names the script, so each login-shell look-up runs it and appends one line to
    // shell-runs. The blank line and greeting around the marked PATH stand for login noise that
    // must be skipped.
    shell_.set((dir.path() / "shell").string());
  }
  // The manager may already be gone: the Quit case of LspEnding replaces lsp with an empty entity,
  // hence the valid() check before terminating the servers.
  void TearDown() override {
    if (lsp.valid()) lsp.read(app()).terminate_all();
    editors.clear();
  }

  fs::path home() const { return dir.path() / "home"; }
  fs::path bin() const { return dir.path() / "bin"; }
  // Before the shell has ever run the file is missing, the stream fails and the count is 0.
  size_t shell_runs() const {
    std::ifstream in(dir.path() / "shell-runs");
    size_t n = 0;
    for (std::string line; std::getline(in, line);) ++n;
    return n;
  }

  // A program on the login PATH that runs the fake server with `flags`,
  // logging what it receives to server.log in its working directory.
  void install(const std::string& name, const std::string& flags = "") {
    // exec replaces the wrapper, so the client's pid is the fake server itself. The log goes to
    // $PWD, which received() reads back as the server's root. Flags are pasted unquoted so the
    // shell splits them, and "$@" appends whatever the manager or a config override passes.
    write_script(bin() / name, "#!/bin/sh\nexec '" + fake_server_program().string() + "' --log \"$PWD/server.log\" " +
                                   flags + " \"$@\"\n");
  }

  // A project folder holding a Cargo.toml and one file.
  fs::path project(const std::string& name) {
    // The empty Cargo.toml makes this folder the root that the tests compare with server(i).root.
    fs::create_directories(dir.path() / name);
    dir.write(name + "/Cargo.toml", "");
    return dir.path() / name;
  }

  // The editor is kept in `editors` so it lives for the whole test, then attached with the
  // optional folder.
  ui::Entity<Editor> attach(const fs::path& file, std::string_view text = "fn main() {}",
                            std::optional<fs::path> folder = std::nullopt) {
    ui::Entity<Editor> e = open(text, file);
    editors.push_back(e);
    e.update(app(), [&](Editor& ed, Editor::Cx& c) { ed.attach_server(folder, c); });
    return e;
  }

  const Lsp& manager() { return lsp.read(app()); }
  // at() throws for an index beyond the servers, so callers check the size first while servers may
  // still be appearing.
  const Server& server(size_t i) { return manager().servers.at(i); }

  // Runs the dispatcher until `done` holds, giving the servers real time.
  template <typename F>
  bool settle(F done, std::chrono::milliseconds timeout = 10s) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
      cx.run_until_parked();
      if (done()) return true;
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::sleep_for(5ms);
    }
  }
  bool settle_status(size_t i, ServerStatus::Kind kind) {
    // The size check comes first so server(i) never throws while the entry does not exist yet.
    return settle([&] { return manager().servers.size() > i && server(i).status == kind; });
  }

  // What the server at `i` has received with `method`, once it has read
  // everything sent so far.
  std::vector<Json> received(size_t i, std::string_view method, const std::string& log = "server.log") {
    // A live client first does an echo round trip. Once the reply arrives, the server has read the
    // messages sent before it, so the log is complete. Servers without a client skip this and
    // their log is read as it stands.
    const Server& s = server(i);
    if (s.client) {
      EXPECT_TRUE(s.client->request("echo", Json::object()).wait());
    }
    std::vector<Json> out;
    std::ifstream in(s.root / log);
    for (std::string line; std::getline(in, line);) {
      // Each log line is a prefix, a space, then the JSON body. For "recv {...}" find gives 4 and
      // parsing starts at 5. Without a space, npos + 1 wraps to 0 and the whole line is parsed.
      Json body = Json::parse(line.substr(line.find(' ') + 1));
      if (body.value("method", "") == method) out.push_back(body["params"]);
    }
    return out;
  }

  template <typename F>
  void with_lsp(F f) {
    // Gives mutable access to the manager and its context, so tests can call its methods or edit
    // its servers directly.
    lsp.update(app(), [&](Lsp& l, Lsp::Cx& c) { f(l, c); });
  }

  TempFolder dir;
  ScopedEnv home_{"HOME"};
  ScopedEnv xdg_{"XDG_CONFIG_HOME"};
  ScopedEnv shell_{"SHELL"};
  std::vector<ui::Entity<Editor>> editors;
};

TEST_F(LspManager, ThreeProjectsOpenedBeforeThePathIsKnownShareOneLookUp) {
  install("rust-analyzer");
  std::vector<fs::path> roots = {project("one"), project("two"), project("three")};
  for (const fs::path& root : roots) attach(root / "main.rs", "fn " + root.filename().string() + "() {}");

  // One entry per root, all created at attachment time and all waiting on a single PATH task.
  ASSERT_EQ(manager().servers.size(), 3u);
  for (const Server& s : manager().servers) {
    EXPECT_EQ(s.status, ServerStatus::WaitingForPath);
    EXPECT_EQ(s.status_text(), "rust-analyzer: starting…");
  }
  EXPECT_TRUE(manager().path_task);
  // Nothing has run the dispatcher yet, so the background look-up has not started; settle below
  // runs it.
  EXPECT_EQ(shell_runs(), 0u) << "the shell is asked on the background executor, not inside the attachment";

  ASSERT_TRUE(settle([&] {
    return std::all_of(manager().servers.begin(), manager().servers.end(), [](const Server& s) { return s.running(); });
  }));
  EXPECT_EQ(shell_runs(), 1u);
  EXPECT_FALSE(manager().path_task);
  // The learnt PATH starts with the shell's reported bin folder followed by a ':', so it is taken
  // from between the markers.
  EXPECT_EQ(manager().path.value().substr(0, bin().string().size() + 1), bin().string() + ":");
  for (size_t i = 0; i < roots.size(); ++i) {
    EXPECT_EQ(server(i).root, roots[i]);
    EXPECT_EQ(server(i).status_text(), "rust-analyzer");
    auto init = received(i, "initialize");
    ASSERT_EQ(init.size(), 1u);
    EXPECT_EQ(init[0]["rootUri"], protocol::uri_of(roots[i]));
    EXPECT_TRUE(init[0]["initializationOptions"].is_null());
    EXPECT_EQ(received(i, "initialized").size(), 1u);
    // Registered while waiting: opened once the server runs.
    auto opens = received(i, "textDocument/didOpen");
    ASSERT_EQ(opens.size(), 1u);
    EXPECT_EQ(opens[0]["textDocument"]["text"], "fn " + roots[i].filename().string() + "() {}");
    // A document registered while the server was waiting is opened at version 0 once initialize is
    // done.
    EXPECT_EQ(opens[0]["textDocument"]["version"], 0);
  }

  // The PATH is known now: a fourth project starts at once, without asking again.
  attach(project("four") / "main.rs");
  // With the PATH known, a new server skips WaitingForPath and starts at once.
  EXPECT_EQ(server(3).status, ServerStatus::Starting);
  EXPECT_FALSE(manager().path_task);
  EXPECT_TRUE(settle_status(3, ServerStatus::Running));
  EXPECT_EQ(shell_runs(), 1u);
}

TEST_F(LspManager, ServersTableOverridesFromConfigToml) {
  install("velto-fake");
  install("taplo");  // installed, yet its override below wins
  fs::create_directories(home() / ".config" / "velto");
  std::ofstream(home() / ".config" / "velto" / "config.toml")
      << "[servers]\n"
         "rust-analyzer = [\"velto-fake\", \"--log\", \"rust.log\"]\n"
         "vscode-json-language-server = [\"velto-fake\", \"--log\", \"json.log\"]\n"
         "taplo = [\"not-installed-anywhere\"]\n"
         "yaml-language-server = []\n";
  // An empty result means the config file applied without complaints.
  EXPECT_TRUE(config::apply(app()).empty());
  fs::path root = project("p");

  attach(root / "main.rs");
  attach(root / "data.json", "{}");
  attach(root / "data.toml", "a = 1");
  ui::Entity<Editor> yaml = attach(root / "data.yaml", "a: 1");
  attach(root / "main.ts", "let a");
  // Four entries: rust, json, toml and typescript. The yaml file gets none. Failed, NotFound and
  // Running all end the wait.
  ASSERT_TRUE(settle([&] {
    return manager().servers.size() == 4 && std::none_of(manager().servers.begin(), manager().servers.end(),
                                                         [](const Server& s) {
                                                           return s.status == ServerStatus::WaitingForPath ||
                                                                  s.status == ServerStatus::Starting;
                                                         });
  }));

  EXPECT_EQ(server(0).status_text(), "rust-analyzer");
  auto rust_init = received(0, "initialize", "rust.log");
  ASSERT_EQ(rust_init.size(), 1u) << "the override's program is found on the PATH and gets its arguments";
  EXPECT_TRUE(rust_init[0]["initializationOptions"].is_null());

  EXPECT_EQ(server(1).status_text(), "vscode-json-language-server");
  auto json_init = received(1, "initialize", "json.log");
  ASSERT_EQ(json_init.size(), 1u);
  EXPECT_EQ(json_init[0]["initializationOptions"], (Json{{"provideFormatter", true}}));

  EXPECT_EQ(server(2).status, ServerStatus::NotFound);
  EXPECT_EQ(server(2).status_text(), "taplo: not found; install with `cargo install taplo-cli --features lsp`")
      << "an override whose program is missing skips the candidate; the built-in command is not tried";

  EXPECT_FALSE(yaml.read(app()).server) << "an empty entry leaves the language without a server";

  EXPECT_EQ(server(3).status_text(), "typescript: not found; install with `npm install -g typescript`")
      << "no candidate found: the first candidate's hint";
  EXPECT_EQ(server(3).spec->name, "typescript");
}

// The server's late reply is in real time, while the 30 s limit runs on the fake clock, which
// moves only when advanced.
TEST_F(LspManager, InitializeGetsThirtySecondsOnTheClock) {
  install("rust-analyzer", "--initialize-delay 1500");
  attach(project("p") / "main.rs");
  ASSERT_TRUE(settle_status(0, ServerStatus::Starting));
  pid_t pid = server(0).client->pid();

  cx.advance_clock(29s);
  EXPECT_EQ(server(0).status, ServerStatus::Starting);
  // 29 s plus 1 s reaches exactly 30 s, the first moment the limit fires.
  cx.advance_clock(1s);
  EXPECT_EQ(server(0).status, ServerStatus::Failed);
  EXPECT_EQ(server(0).status_text(), "rust-analyzer: didn't answer in 30 s");
  EXPECT_FALSE(server(0).client) << "released: the server is shut down";

  // The late reply and the exit that follows the shutdown change nothing.
  EXPECT_TRUE(settle([&] { return reaped(pid); }));
  cx.run_until_parked();
  EXPECT_EQ(server(0).status_text(), "rust-analyzer: didn't answer in 30 s");
}

TEST_F(LspManager, AnInitializeErrorFailsTheServer) {
  // The single quotes keep the message one argument when the wrapper's shell splits the flags.
  install("rust-analyzer", "--initialize-error 'no workspace here'");
  attach(project("p") / "main.rs");
  ASSERT_TRUE(settle_status(0, ServerStatus::Failed));
  EXPECT_EQ(server(0).status_text(), "rust-analyzer: no workspace here");
  EXPECT_FALSE(server(0).client);
}

TEST_F(LspManager, StopAllWhileStartingEndsThatStartAndLaterAttachmentsStartAFreshServer) {
  install("rust-analyzer", "--initialize-delay 300");
  fs::path root = project("p");
  attach(root / "a.rs");
  ASSERT_TRUE(settle_status(0, ServerStatus::Starting));
  pid_t pid = server(0).client->pid();

  // stop_all ends the start in progress, releases the client and detaches every editor.
  with_lsp([](Lsp& l, Lsp::Cx& c) { l.stop_all(c); });
  EXPECT_EQ(server(0).status_text(), "rust-analyzer: stopped");
  EXPECT_FALSE(server(0).client);
  EXPECT_TRUE(server(0).editors.empty());
  // The late initialize reply is dropped and the exit report leaves it stopped.
  EXPECT_TRUE(settle([&] { return reaped(pid); }));
  cx.run_until_parked();
  EXPECT_EQ(server(0).status, ServerStatus::Stopped);

  // Back to the same folder: one new server, shared by the next file.
  attach(root / "a.rs");
  // The PATH from the first look-up is reused, so the new server starts at once.
  EXPECT_EQ(server(1).status, ServerStatus::Starting) << "the PATH is kept: no second look-up";
  ui::Entity<Editor> second = attach(root / "b.rs");
  // The second file of the same folder joins server 1 instead of creating a third entry.
  EXPECT_EQ(second.read(app()).server, 1u);
  EXPECT_EQ(manager().servers.size(), 2u);
  EXPECT_TRUE(settle_status(1, ServerStatus::Running));
  EXPECT_EQ(shell_runs(), 1u);
}

TEST_F(LspManager, AServerThatEndsFailsWithItsReasonAndIsNotStartedAgain) {
  install("rust-analyzer");
  fs::path root = project("p");
  ui::Entity<Editor> e = attach(root / "main.rs");
  ASSERT_TRUE(settle_status(0, ServerStatus::Running));
  e.update(app(), [](Editor& ed, Editor::Cx&) {
    ed.document.set_diagnostics({Diagnostic{"bad", std::nullopt, 0, 1, Severity::Error}});
  });
  // Progress is set by hand so the test can check that the exit clears it.
  with_lsp([](Lsp& l, Lsp::Cx&) { l.servers[0].progress["t"] = "Indexing"; });

  // Asks the fake server to write stderr lines and exit with code 3. The status shows the code and
  // the last stderr line.
  server(0).client->notify("fake/stderr", Json{{"lines", 20}, {"code", 3}});
  ASSERT_TRUE(settle_status(0, ServerStatus::Failed));
  EXPECT_EQ(server(0).status_text(), "rust-analyzer: exited (3): line 20");
  EXPECT_FALSE(server(0).client);
  EXPECT_TRUE(server(0).progress.empty());
  // The exit also clears diagnostics that came from this server.
  EXPECT_TRUE(e.read(app()).document.diagnostics.empty());

  // A failed server keeps serving its project: no restart.
  ui::Entity<Editor> again = attach(root / "other.rs");
  // A file in a failed server's folder attaches to that same entry, index 0, and nothing restarts.
  EXPECT_EQ(again.read(app()).server, 0u);
  EXPECT_EQ(manager().servers.size(), 1u);
  EXPECT_EQ(server(0).status, ServerStatus::Failed);

  // A server ended by a signal while running.
  attach(project("q") / "main.rs");
  ASSERT_TRUE(settle_status(1, ServerStatus::Running));
  // Ending a running server by signal gives "was killed", with no exit code.
  manager().terminate_all();
  ASSERT_TRUE(settle_status(1, ServerStatus::Failed));
  EXPECT_EQ(server(1).status_text(), "rust-analyzer: was killed");
}

TEST_F(LspManager, ExitReportsByStatus) {
  struct Case {
    ServerStatus::Kind before;
    std::optional<int32_t> code;
    std::string stderr_tail;
    std::string after;  // the status text afterwards
  };
  // From the table: only the last stderr line is kept, trimmed of spaces and '\r'. An empty last
  // line adds nothing, as for "last\n\n". A server still starting gets the install hint. Stopped
  // and WaitingForPath keep their text.
  const Case cases[] = {
      {ServerStatus::Running, 101, "warming up\nerror: bad config\n", "rust-analyzer: exited (101): error: bad config"},
      {ServerStatus::Running, std::nullopt, "", "rust-analyzer: was killed"},
      {ServerStatus::Running, 1, "last\n\n", "rust-analyzer: exited (1)"},
      {ServerStatus::Running, 2, "  spaced out \r", "rust-analyzer: exited (2): spaced out"},
      {ServerStatus::Starting, 127, "",
       "rust-analyzer: didn't start, install with `rustup component add rust-analyzer` (exited (127))"},
      {ServerStatus::Starting, std::nullopt, "sh: not found",
       "rust-analyzer: didn't start, install with `rustup component add rust-analyzer` (was killed: sh: not found)"},
      {ServerStatus::Stopped, 0, "bye", "rust-analyzer: stopped"},
      {ServerStatus::WaitingForPath, 0, "", "rust-analyzer: starting…"},
  };
  for (const Case& c : cases) {
    with_lsp([&](Lsp& l, Lsp::Cx& cx) {
      // Each case starts from one fresh entry at index 0 and applies an Exited event directly,
      // with no process behind it.
      l.servers.clear();
      Server s;
      s.candidates = {language::server("rust-analyzer")};
      s.spec = s.candidates.front();
      s.status.kind = c.before;
      l.servers.push_back(std::move(s));
      l.apply(0, Event{Event::Exited{c.code, c.stderr_tail}}, cx);
    });
    EXPECT_EQ(server(0).status_text(), c.after) << c.stderr_tail;
  }
}

// A server entry without a process, with editors attached by URI.
class LspEvents : public LspManager {
 protected:
  void SetUp() override {
    LspManager::SetUp();
    // The space and the é in the name make the URI carry escapes, which the URI tests below rely
    // on.
    a = attach_to_entry(dir.path() / "a é.rs");
    b = attach_to_entry(dir.path() / "b.rs");
    // Records the text of every LspEvent the manager emits.
    subscriptions.push_back(app().subscribe<LspEvent>(
        lsp, [this](ui::Entity<Lsp>, const LspEvent& e, ui::App&) { notices.push_back(e.text.str()); }));
  }

  ui::Entity<Editor> attach_to_entry(const fs::path& path) {
    ui::Entity<Editor> e = open("one\ntwo\n", path);
    editors.push_back(e);
    with_lsp([&](Lsp& l, Lsp::Cx&) {
      // Only the first call creates the entry, so both editors share server 0.
      if (l.servers.empty()) {
        Server s;
        s.candidates = {language::server("rust-analyzer")};
        s.spec = s.candidates.front();
        s.status.kind = ServerStatus::Running;
        l.servers.push_back(std::move(s));
      }
      l.servers[0].editors.push_back(AttachedEditor{e.downgrade(), protocol::uri_of(path)});
    });
    // Points the editor at entry 0, as attach_server would have done.
    e.update(app(), [](Editor& ed, Editor::Cx&) { ed.server = 0; });
    return e;
  }

  void send(std::string method, Json params) {
    with_lsp([&](Lsp& l, Lsp::Cx& c) { l.apply(0, Event{Event::Notification{std::move(method), std::move(params)}}, c); });
  }
  void publish(Json uri, Json diagnostics, std::optional<Json> version = std::nullopt) {
    Json params{{"uri", std::move(uri)}, {"diagnostics", std::move(diagnostics)}};
    if (version) params["version"] = *version;
    send("textDocument/publishDiagnostics", std::move(params));
  }
  static Json one_error(std::string message) {
    return Json::array({{{"range", {{"start", {{"line", 1}, {"character", 0}}}, {"end", {{"line", 1}, {"character", 3}}}}},
                         {"message", std::move(message)}}});
  }
  size_t count(const ui::Entity<Editor>& e) { return e.read(app()).document.diagnostics.size(); }

  ui::Entity<Editor> a, b;
  std::vector<std::string> notices;
};

TEST_F(LspEvents, PushedDiagnosticsGoToTheEditorsOfTheirUri) {
  std::string uri = protocol::uri_of(dir.path() / "a é.rs");
  ASSERT_NE(uri.find("%C3%A9"), std::string::npos);

  publish(uri, one_error("unused"));
  EXPECT_EQ(count(a), 1u);
  EXPECT_EQ(count(b), 0u);
  EXPECT_EQ(a.read(app()).document.diagnostics[0].start, 4u);

  // The same file spelt with lower-case escapes, and with an escaped letter.
  std::string lower = uri;
  // The same bytes with lower-case hex must still match, so URIs are compared after decoding.
  lower.replace(lower.find("%C3%A9"), 6, "%c3%a9");
  publish(Json(lower), Json::array());
  EXPECT_EQ(count(a), 0u) << "an empty list clears, whatever the spelling of the URI";
  std::string escaped = uri;
  // rfind lands on the "a" before the escaped space of "a é.rs". Replacing that letter with %61
  // spells the same file.
  escaped.replace(escaped.rfind("a%20"), 1, "%61");
  publish(escaped, one_error("again"));
  EXPECT_EQ(count(a), 1u);

  // The editor is at version 0, so version 3 is dropped and version 0 below is applied.
  publish(uri, Json::array(), Json(3));
  EXPECT_EQ(count(a), 1u) << "another version than the editor's is dropped";
  publish(uri, Json::array(), Json(0));
  EXPECT_EQ(count(a), 0u);

  // An unknown file and a non-string uri reach no editor.
  publish(protocol::uri_of(dir.path() / "c.rs"), one_error("elsewhere"));
  publish(Json(42), one_error("no uri"));
  EXPECT_EQ(count(a) + count(b), 0u);
}

TEST_F(LspEvents, ErrorAndWarningMessagesBecomeNoticesAndLogMessagesDebugRecords) {
  send("window/showMessage", {{"type", 1}, {"message", "boom"}});
  send("window/showMessage", {{"type", 2}, {"message", "careful"}});
  send("window/showMessage", {{"type", 3}, {"message", "fyi"}});
  send("window/showMessage", {{"type", "1"}, {"message", "typed as text"}});
  send("window/showMessage", {{"type", 1}, {"message", 7}});
  // Events reach the subscription only after the dispatcher runs. Only types 1 and 2 with a string
  // message become notices. Type 3, a type given as text and a number message are ignored.
  cx.run_until_parked();
  EXPECT_EQ(notices, (std::vector<std::string>{"rust-analyzer: boom", "rust-analyzer: careful"}));

  struct Recorder final : log::Sink {
    std::vector<std::string>* lines;
    explicit Recorder(std::vector<std::string>* out) : lines(out) {}
    void write(log::Level, std::string_view target, std::string_view message) override {
      lines->push_back(fmt::format("{} {}", target, message));
    }
  };
  std::vector<std::string> lines;
  // At warn, the debug-level "quiet" record is filtered out.
  log::install(log::Filter::parse("warn"), std::make_unique<Recorder>(&lines));
  send("window/logMessage", {{"type", 4}, {"message", "quiet"}});
  // Raising velto::lsp to debug lets the next records through. Messages are written as JSON, so a
  // string is quoted and a missing one is null.
  log::install(log::Filter::parse("warn,velto::lsp=debug"), std::make_unique<Recorder>(&lines));
  send("window/logMessage", {{"type", 4}, {"message", "hello"}});
  send("window/logMessage", Json::object());
  // The sink is removed before `lines` goes out of scope, since the sink points at it.
  log::install(log::Filter{}, nullptr);
  EXPECT_EQ(lines, (std::vector<std::string>{"velto::lsp rust-analyzer: \"hello\"", "velto::lsp rust-analyzer: null"}));
}

TEST_F(LspEvents, ProgressTextsFollowTheirTokens) {
  struct Step {
    Json params;
    std::string shown;  // the status text afterwards
  };
  // Per the table: the percentage follows the title, a report's message is not shown, and "end"
  // removes its token. A report without a begin has an empty title, and a non-integer percentage
  // shows no number.
  const Step steps[] = {
      {{{"token", "idx"}, {"value", {{"kind", "begin"}, {"title", "Indexing"}, {"percentage", 0}}}},
       "rust-analyzer: Indexing 0%"},
      {{{"token", "idx"}, {"value", {{"kind", "report"}, {"percentage", 40}}}}, "rust-analyzer: Indexing 40%"},
      {{{"token", "idx"}, {"value", {{"kind", "report"}, {"percentage", 55}, {"message", "3/7"}}}},
       "rust-analyzer: Indexing 55%"},
      {{{"token", "idx"}, {"value", {{"kind", "end"}}}}, "rust-analyzer"},
      {{{"token", "b"}, {"value", {{"kind", "begin"}, {"title", "Building (step 2)"}}}}, "rust-analyzer: Building"},
      {{{"token", 7}, {"value", {{"kind", "report"}, {"percentage", 40}}}}, "rust-analyzer:  40%"},
      {{{"token", "b"}, {"value", {{"kind", "end"}}}}, "rust-analyzer:  40%"},
      {{{"token", 7}, {"value", {{"kind", "report"}, {"percentage", 1.5}}}}, "rust-analyzer: "},
  };
  for (const Step& step : steps) {
    send("$/progress", step.params);
    EXPECT_EQ(server(0).status_text(), step.shown) << step.params.dump();
  }
  // The progress map holds only token 7 now, keyed by its JSON text.
  EXPECT_EQ(server(0).progress.begin()->first, "7") << "a number token is keyed by its JSON text";
}

// A workspace with three servers quits, or changes its folder: every process
// is reaped and every descriptor and thread of the clients is gone.
class LspEnding : public LspManager, public ::testing::WithParamInterface<bool> {};

TEST_P(LspEnding, ThreeServersLeaveNoZombieAndNoDescriptor) {
  bool quit = GetParam();
  install("rust-analyzer");
  // Baselines are taken after install but before any server or client thread exists.
  size_t descriptors = open_descriptors();
  size_t threads = thread_count();
  for (const char* name : {"one", "two", "three"}) attach(project(name) / "main.rs");
  ASSERT_TRUE(settle([&] {
    return std::all_of(manager().servers.begin(), manager().servers.end(), [](const Server& s) { return s.running(); });
  }));
  std::vector<pid_t> pids;
  for (const Server& s : manager().servers) pids.push_back(s.client->pid());

  if (quit) {
    manager().terminate_all();
    editors.clear();
    // Dropping the entity destroys the manager once its servers have been told to terminate.
    lsp = ui::Entity<Lsp>();  // the workspace goes, and its manager with it
  } else {
    editors.clear();
    // A folder switch drops the editors first, then stops the servers through the manager, which
    // stays.
    with_lsp([](Lsp& l, Lsp::Cx& c) { l.stop_all(c); });
  }
  // Success needs every server reaped and the descriptor and thread counts back at their
  // baselines.
  EXPECT_TRUE(settle([&] {
    return std::all_of(pids.begin(), pids.end(), reaped) && open_descriptors() == descriptors &&
           thread_count() == threads;
  })) << "descriptors " << open_descriptors() << " of " << descriptors << ", threads " << thread_count() << " of "
      << threads;
}

// Runs the test once per bool, named Quit for true and FolderSwitch for false.
INSTANTIATE_TEST_SUITE_P(QuitOrFolderSwitch, LspEnding, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           return info.param ? "Quit" : "FolderSwitch";
                         });

}  // namespace
}  // namespace velto::testing
