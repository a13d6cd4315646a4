// The manager's own operations: registration, the PATH look-up, starting a
// server with its handshake, pulling again, stopping and terminating. What
// the servers send on their own is applied in lsp_events.cpp.
#include "app/lsp/lsp.h"

#include <fmt/format.h>

#include <algorithm>
#include <system_error>
#include <utility>
#include <variant>

#include "app/config/settings.h"
#include "app/editor/editor.h"
#include "core/files.h"
#include "core/lsp/env.h"

namespace velto {

namespace fs = std::filesystem;

bool Server::notify(std::string_view method, Json params) const {
  if (!reachable()) return false;
  client->notify(method, std::move(params));
  return true;
}

std::string Server::status_text() const {
  // Until a spec is set, the entry is named "server".
  std::string_view name = spec ? spec->name : std::string_view("server");
  switch (status.kind) {
    case ServerStatus::WaitingForPath:
    case ServerStatus::Starting: return fmt::format("{}: starting…", name);
    case ServerStatus::Running:
      // `progress` is ordered by token, so `begin()` is the smallest token byte-wise, not the most
      // recent report.
      return progress.empty() ? std::string(name) : fmt::format("{}: {}", name, progress.begin()->second);
    case ServerStatus::Stopped: return fmt::format("{}: stopped", name);
    case ServerStatus::NotFound:
    case ServerStatus::Failed: return fmt::format("{}: {}", name, status.message.view());
  }
  return std::string(name);
}

void StartedServers::add(ServerProcess process) {
  // Reaped processes are dropped on every add, so the shared list does not keep accumulating ones
  // no longer to be waited for.
  std::erase_if(*processes, [](const ServerProcess& p) { return p.reaped(); });
  processes->push_back(std::move(process));
}

Server* Lsp::server(std::optional<size_t> index) {
  if (!index || *index >= servers.size()) return nullptr;
  return &servers[*index];
}

const Server* Lsp::server(std::optional<size_t> index) const {
  if (!index || *index >= servers.size()) return nullptr;
  return &servers[*index];
}

namespace {

// Component by component, so "/a//b" and "/a/b" name the same root.
bool same_path(const fs::path& a, const fs::path& b) {
  // Giving both ranges to `std::equal` makes paths with different component counts unequal.
  return std::equal(a.begin(), a.end(), b.begin(), b.end(),
                    [](const fs::path& x, const fs::path& y) { return x == y || (x.empty() && y.empty()); });
}

const Settings& settings_of(ui::App& app) {
  // When no Settings global is installed, a default Settings built once is returned; because it is
  // static, the reference stays valid after the call.
  static const Settings defaults;
  return app.has_global<Settings>() ? app.global<Settings>() : defaults;
}

// The program and arguments one candidate yields, if any: a [servers]
// override (an empty one, or one whose program is not on the PATH, yields
// nothing: the built-in command is then not tried), else the known server.
struct Program {
  fs::path path;
  std::vector<std::string> args;
};

std::optional<Program> program_of(const ServerSpec& spec, const fs::path& root, const std::string& path,
                                  const std::map<std::string, std::vector<std::string>>& overrides) {
  // An override keyed by the spec's name decides alone. Its first word is looked up on the PATH
  // and the rest become the arguments: ["srv", "--stdio"] yields the found "srv" with args
  // ["--stdio"].
  if (auto entry = overrides.find(std::string(spec.name)); entry != overrides.end()) {
    const std::vector<std::string>& command = entry->second;
    if (command.empty()) return std::nullopt;
    std::optional<fs::path> found = env::find_program(command.front(), path);
    if (!found) return std::nullopt;
    return Program{*found, std::vector<std::string>(command.begin() + 1, command.end())};
  }
  // Without an override, `env::find_server` searches with the root and the PATH, and the spec's
  // own arguments are used.
  std::optional<fs::path> found = env::find_server(spec, root, path);
  if (!found) return std::nullopt;
  return Program{*found, std::vector<std::string>(spec.args.begin(), spec.args.end())};
}

}  // namespace

size_t Lsp::find_or_add(std::vector<const ServerSpec*> candidates, const fs::path& root, Cx& cx) {
  // The candidate list must not be empty. Matching uses the first candidate's name, not the `spec`
  // later chosen, so the same list finds its server even after a fallback candidate supplied the
  // program.
  const ServerSpec* first = candidates.front();
  for (size_t i = 0; i < servers.size(); ++i) {
    const Server& s = servers[i];
    // A stopped entry is never reused; a new entry is appended instead, and the stopped one keeps
    // its index.
    if (s.status == ServerStatus::Stopped) continue;
    if (s.candidates.front()->name == first->name && same_path(s.root, root)) return i;
  }
  Server added;
  added.candidates = std::move(candidates);
  added.root = root;
  added.spec = first;
  servers.push_back(std::move(added));
  size_t index = servers.size() - 1;
  // When the PATH is known, the server starts now. Otherwise the entry keeps its default
  // WaitingForPath status, and the look-up, once finished, starts it.
  if (path)
    start(index, cx);
  else
    look_up_path(cx);
  return index;
}

void Lsp::forget_editor(size_t index, ui::EntityId editor) {
  if (index >= servers.size()) return;
  // Matching by entity id drops every entry for that editor, duplicates included.
  std::erase_if(servers[index].editors, [&](const AttachedEditor& e) { return e.editor.id() == editor; });
}

void Lsp::look_up_path(Cx& cx) {
  if (path_task) return;
  path_task = cx.spawn([](ui::WeakEntity<Lsp> self, ui::App& app) -> ui::Task<void> {
    // The shell look-up blocks, so it runs on the background executor while this foreground task
    // only awaits the resulting string.
    ui::Task<std::string> lookup = app.background_spawn([] { return lsp::discover_path(); });
    std::string found = co_await lookup;
    self.update(app, [&](Lsp& l, Cx& c) {
      l.path = std::move(found);
      l.path_task.reset();  // this task: its frame goes once this step ends
      // Only entries still WaitingForPath are started, in list order, so servers stopped or
      // already started in the meantime are left as they are.
      for (size_t i = 0; i < l.servers.size(); ++i)
        if (l.servers[i].status == ServerStatus::WaitingForPath) l.start(i, c);
    });
  });
}

void Lsp::start(size_t index, Cx& cx) {
  if (!path || index >= servers.size()) return;
  const std::string server_path = *path;
  const Settings& settings = settings_of(cx);
  Server& s = servers[index];

  std::optional<Program> program;
  // Candidates are tried in preference order. The first one that yields a program becomes `spec`,
  // and later ones are not tried.
  for (const ServerSpec* candidate : s.candidates) {
    program = program_of(*candidate, s.root, server_path, settings.servers);
    if (program) {
      s.spec = candidate;
      break;
    }
  }
  if (!program) {
    // With no program from any candidate, the first candidate's install hint is shown, and the
    // entry gets no client.
    s.status = ServerStatus::with(ServerStatus::NotFound,
                                  fmt::format("not found; install with `{}`", s.candidates.front()->install_hint));
    cx.notify();
    return;
  }

  auto started = Client::start(program->path, program->args, s.root, server_path);
  if (!started) {
    s.status = ServerStatus::with(
        ServerStatus::Failed,
        fmt::format("couldn't start {}: {}", files::lossy_utf8(program->path.native()), started.error()));
    cx.notify();
    return;
  }
  s.client = std::move(started->client);
  // The process is recorded for the program's end only when the StartedServers global exists.
  if (cx->has_global<StartedServers>()) cx->global<StartedServers>().add(s.client->process());
  s.status = ServerStatus::with(ServerStatus::Starting);
  s.event_loop = spawn_event_loop(index, std::move(started->events), cx);

  // Only the server named in this comparison gets initialization options (provideFormatter true);
  // every other server gets null.
  Json options = s.spec->name == "vscode-json-language-server" ? Json{{"provideFormatter", true}} : Json(nullptr);
  // The reply callback only forwards into a channel, so the task below can race the reply against
  // the timer.
  auto [reply_tx, reply_rx] = ui::unbounded<Reply>();
  s.client->call("initialize", protocol::initialize(s.root, std::move(options)),
                 [tx = std::move(reply_tx)](Reply reply) { tx.send(std::move(reply)); });
  ui::Task<void> timer = cx->timer(lsp::initialize_limit);
  cx.spawn([index, reply = std::move(reply_rx), timer = std::move(timer)](ui::WeakEntity<Lsp> self,
                                                                          ui::App& app) mutable -> ui::Task<void> {
       auto raced = ui::race(reply.recv(), std::move(timer));
       auto first = co_await raced;
       // The outcome starts as the timeout error, for example "didn't answer in 30 s", and is
       // replaced only when the reply side wins the race.
       Reply outcome = unexpected(fmt::format("didn't answer in {} s", lsp::initialize_limit.count()));
       if (first.index() == 0) {
         std::optional<Reply>& answered = std::get<0>(first);
         // An empty receive means the channel ended without a reply, which is reported with
         // `client::stopped_error`.
         outcome = answered ? std::move(*answered) : Reply(unexpected(std::string(client::stopped_error)));
       }
       // The outcome is applied in a later update, by which time the server may have been stopped
       // or its exit reported; `finish_initialize` checks for that.
       self.update(app, [&](Lsp& l, Cx& c) { l.finish_initialize(index, std::move(outcome), c); });
     })
      .detach();
  cx.notify();
}

void Lsp::finish_initialize(size_t index, Reply outcome, Cx& cx) {
  Server& s = servers[index];
  // Stopped meanwhile, or its exit already reported: nothing is left to do.
  if (!s.client) return;
  if (!outcome) {
    // A server that is gone gets its status from the exit report, which
    // says more than the reply's error.
    if (!s.client->is_closed()) {
      s.status = ServerStatus::with(ServerStatus::Failed, std::move(outcome).error());
      s.client.reset();  // the last holder shuts the server down
    }
  } else {
    // On success, capabilities come from the reply, "initialized" is sent before any didOpen, and
    // editors that attached while the server was starting have their documents opened now with
    // their current version and text.
    s.capabilities = protocol::capabilities(*outcome);
    s.client->notify("initialized", Json::object());
    s.status = ServerStatus::with(ServerStatus::Running);
    for (const AttachedEditor& attached : s.editors) {
      std::optional<ui::Entity<Editor>> editor = attached.editor.upgrade();
      if (!editor) continue;
      const Editor& e = editor->read(cx);
      // Editors without a path or a language are not opened.
      if (!e.path || !e.document.language) continue;
      s.client->notify("textDocument/didOpen", protocol::did_open(protocol::uri_of(*e.path), e.document.language->id,
                                                                  e.lsp_version, e.server_text()));
    }
  }
  // This runs after either outcome, so attached editors pull once the handshake has settled.
  pull_all(index, cx);
  cx.notify();
}

void Lsp::pull_all(size_t index, Cx& cx) {
  if (index >= servers.size()) return;
  std::vector<ui::WeakEntity<Editor>> editors;
  // Only weak handles are copied out, so the task does not read `servers`, which may have changed
  // by the time it runs.
  for (const AttachedEditor& attached : servers[index].editors) editors.push_back(attached.editor);
  cx->spawn([editors = std::move(editors)](ui::App& app) -> ui::Task<void> {
       for (const ui::WeakEntity<Editor>& editor : editors)
         editor.update(app, [](Editor& e, Editor::Cx& c) { e.pull_diagnostics(c); });
       co_return;
     })
      .detach();
}

void Lsp::stop_all(Cx& cx) {
  for (Server& s : servers) {
    // `std::exchange` empties the entry's client before the shutdown, so the entry is no longer
    // reachable afterwards and `finish_initialize` finds no client. Shutdown is sent only where a
    // client existed.
    if (std::shared_ptr<Client> client = std::exchange(s.client, nullptr)) client->shutdown();
    s.status = ServerStatus::with(ServerStatus::Stopped);
    // The stopped entry keeps its index but has no editors left, so nothing more is sent to them
    // through it.
    s.editors.clear();
  }
  cx.notify();
}

void Lsp::terminate_all() const {
  // Each live client's process is only signalled; the clients stay in their entries.
  for (const Server& s : servers)
    if (s.client) s.client->terminate();
}

namespace lsp {

std::string discover_path() { return env::server_path(env::login_path()); }

std::vector<const ServerSpec*> candidates(const Language& language,
                                          const std::map<std::string, std::vector<std::string>>& overrides) {
  // Names without a SERVERS row are skipped, as are names whose override is empty. A non-empty
  // override keeps its spec, to be resolved by `program_of` at start.
  std::vector<const ServerSpec*> out;
  for (std::string_view name : language.servers) {
    const ServerSpec* spec = language::server(name);
    if (!spec) continue;
    auto entry = overrides.find(std::string(name));
    if (entry != overrides.end() && entry->second.empty()) continue;
    out.push_back(spec);
  }
  return out;
}

namespace {

// Compares the components of `prefix` with those of `path` in turn. Prefix "/w/" (components "/",
// "w", "") holds "/w/a": the empty part is skipped. Prefix "/wx" fails at "wx" against "w".
bool is_prefix(const fs::path& prefix, const fs::path& path) {
  auto p = path.begin();
  for (const fs::path& part : prefix) {
    if (part.empty()) continue;  // a trailing separator
    if (p == path.end() || *p != part) return false;
    ++p;
  }
  return true;
}

}  // namespace

fs::path project_root(const fs::path& file, const std::optional<fs::path>& folder,
                      std::span<const std::string_view> markers) {
  if (folder && is_prefix(*folder, file)) return *folder;
  // A bare file name with no parent starts the search at "/".
  fs::path start = file.has_parent_path() ? file.parent_path() : fs::path("/");
  for (fs::path dir = start;; dir = dir.parent_path()) {
    for (std::string_view marker : markers) {
      std::error_code ec;
      // The error_code overload makes an unreadable directory count as holding no marker instead
      // of throwing.
      if (fs::exists(dir / marker, ec)) return dir;
    }
    // The root is its own parent, so the climb ends after the root has been checked.
    if (dir == dir.parent_path()) break;
  }
  // With no marker anywhere up to the root, the file's own folder is the root.
  return start;
}

namespace {

class ManagerLink final : public ServerLink {
 public:
  explicit ManagerLink(ui::WeakEntity<Lsp> manager) : manager_(std::move(manager)) {}

  std::optional<size_t> attach(Document document, const std::optional<fs::path>& folder, ui::App& app) override {
    std::optional<ui::Entity<Lsp>> manager = manager_.upgrade();
    if (!manager) return std::nullopt;
    // A default Settings is used when no global is installed.
    Settings defaults;
    const Settings& settings = app.has_global<Settings>() ? app.global<Settings>() : defaults;
    std::vector<const ServerSpec*> found = candidates(document.language, settings.servers);
    // A language with no usable candidate gets no server, and the editor is not attached.
    if (found.empty()) return std::nullopt;
    // The root markers come from the first candidate, even if a later candidate ends up supplying
    // the program.
    fs::path root = project_root(document.path, folder, found.front()->root_markers);
    std::string uri = protocol::uri_of(document.path);
    return manager->update(app, [&](Lsp& l, Lsp::Cx& cx) {
      // A new server starts here, or waits for the PATH look-up.
      size_t index = l.find_or_add(std::move(found), root, cx);
      Server& s = l.servers[index];
      // A server that does not run yet gets the document when it comes to run.
      if (s.reachable())
        s.notify("textDocument/didOpen",
                 protocol::did_open(uri, document.language.id, document.version, document.text()));
      s.editors.push_back(AttachedEditor{document.editor, uri});
      cx.notify();
      return index;
    });
  }

  void detach(size_t index, ui::EntityId editor, const std::string& uri, ui::App& app) override {
    manager_.update(app, [&](Lsp& l, Lsp::Cx&) {
      l.forget_editor(index, editor);
      // The editor is forgotten first. didClose is sent only when that server is reachable,
      // because `notify` checks.
      if (const Server* s = l.server(index)) s->notify("textDocument/didClose", protocol::document(uri));
    });
  }

  std::shared_ptr<Client> client(size_t index, const ui::App& app) const override {
    const Server* s = reachable(index, app);
    return s ? s->client : nullptr;
  }

  const ServerCapabilities* capabilities(size_t index, const ui::App& app) const override {
    const Server* s = reachable(index, app);
    return s ? &s->capabilities : nullptr;
  }

 private:
  // The client and capabilities are handed out only for a running server with a client; every
  // other case, including a gone manager or an index outside the list, gives null.
  const Server* reachable(size_t index, const ui::App& app) const {
    std::optional<ui::Entity<Lsp>> manager = manager_.upgrade();
    if (!manager) return nullptr;
    const Server* s = manager->read(app).server(index);
    return s && s->reachable() ? s : nullptr;
  }

  ui::WeakEntity<Lsp> manager_;
};

}  // namespace

std::shared_ptr<ServerLink> link(ui::WeakEntity<Lsp> manager) {
  return std::make_shared<ManagerLink>(std::move(manager));
}

}  // namespace lsp
}  // namespace velto
