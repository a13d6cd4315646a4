// The language-server manager of one workspace: its servers in creation
// order, each with its status, capabilities, client and attached editors.
// Editors find their server by its index in `Lsp::servers`, which stays
// valid because entries are never removed or reordered while the workspace
// lives; a stopped server keeps its place.
//
// The manager is the only place that starts and ends server processes (the
// program's end only waits for them, killing what outlasts a grace period: see
// `StartedServers`). The PATH the servers get is learnt once, from the user's
// login shell on the background executor, at the first attachment; servers
// registered before it is known wait for it and start in list order when it
// arrives. Each started server gets an "initialize" handshake with a 30-second
// limit and one event loop, a foreground task that applies what the server
// sends on its own (pushed diagnostics, messages, progress, its exit) to the
// entry. The workspace observes the entity (every status change notifies it)
// and subscribes to `LspEvent`, the text of a server's error or warning
// message.
//
// Everything here runs on the main thread inside updates of the `Lsp`
// entity; tasks reach the entity and the editors only through weak handles,
// so dropping the manager ends the look-up and the event loops quietly.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "app/config/shared_string.h"
#include "app/editor/server_link.h"
#include "core/language.h"
#include "core/lsp/client.h"
#include "core/lsp/json.h"
#include "core/lsp/protocol.h"
#include "ui/app.h"

namespace velto {

class Editor;

// The state of one server. NotFound and Failed carry a message for the
// status bar; the other states carry none.
struct ServerStatus {
  enum Kind : uint8_t { WaitingForPath = 0, Starting = 1, Running = 2, Stopped = 3, NotFound = 4, Failed = 5 };
  Kind kind = WaitingForPath;
  SharedString message;

  static ServerStatus with(Kind kind, std::string message = {}) {
    return ServerStatus{kind, message.empty() ? SharedString() : SharedString(std::move(message))};
  }
  bool operator==(Kind k) const { return kind == k; }
};

// What the manager tells its workspace: "{server}: {message}" for a server's
// error or warning message. The workspace shows it as a notice.
struct LspEvent {
  SharedString text;
};

// One attached editor and the document URI computed when it attached.
struct AttachedEditor {
  ui::WeakEntity<Editor> editor;
  std::string uri;
};

struct Server {
  ServerStatus status;
  std::vector<const ServerSpec*> candidates;  // never empty; the first names the server
  std::filesystem::path root;
  ServerCapabilities capabilities;
  std::vector<AttachedEditor> editors;
  std::optional<ui::Task<void>> event_loop;
  // The row in use: the first candidate until a program was found, then
  // the candidate that supplied it. Names the server everywhere.
  const ServerSpec* spec = nullptr;
  std::shared_ptr<Client> client;
  // Work-done progress: the text shown per token, in byte-wise key order.
  std::map<std::string, std::string> progress;
  // The title part of each token's text, for reports that carry no title.
  std::map<std::string, std::string> progress_titles;

  bool running() const { return status == ServerStatus::Running; }
  bool failed() const { return status == ServerStatus::Failed; }
  // Running with a client: the only state in which documents are sent.
  bool reachable() const { return running() && client != nullptr; }
  // Queues a notification when the server is reachable; false otherwise.
  bool notify(std::string_view method, Json params) const;
  // The status bar's text for this server: "{name}: starting…", the name
  // with its first progress text, "{name}: stopped", or "{name}: {message}".
  std::string status_text() const;
};

// The server processes this program started, for its very end: the entry
// installs the global, keeps a copy (both share the list) and, once the app
// is gone, waits for them with `client::await_exit`. Without the global
// nothing is kept.
struct StartedServers {
  std::shared_ptr<std::vector<ServerProcess>> processes = std::make_shared<std::vector<ServerProcess>>();

  // Adds one, dropping those already reaped.
  void add(ServerProcess process);
};

class Lsp {
 public:
  using Cx = ui::Context<Lsp>;

  std::vector<Server> servers;
  std::optional<std::string> path;  // the servers' PATH, once looked up
  std::optional<ui::Task<void>> path_task;

  // The server at `index`, or null when the index is outside the list.
  Server* server(std::optional<size_t> index);
  const Server* server(std::optional<size_t> index) const;

  // Registration: the first server that is not stopped, is named by the same
  // first candidate and has the same root (compared component by component),
  // whatever its status; else a new one appended, which starts at once when
  // the PATH is known and otherwise waits for the look-up (started here when
  // none runs). Returns its index. The caller appends its editor and notifies.
  size_t find_or_add(std::vector<const ServerSpec*> candidates, const std::filesystem::path& root, Cx& cx);

  // Drops every registration of `editor` from the server at `index`.
  void forget_editor(size_t index, ui::EntityId editor);

  // Starts the one-time PATH look-up; nothing when one is running.
  void look_up_path(Cx& cx);

  // Starts the server at `index` once the PATH is known: resolves its
  // program from the [servers] overrides or the known servers, starts the
  // process, its event loop and the "initialize" handshake.
  void start(size_t index, Cx& cx);

  // Asks every live editor attached to the server at `index` to pull its
  // diagnostics again (in a task of its own).
  void pull_all(size_t index, Cx& cx);

  // The folder changes: every server shuts down in order and is marked
  // stopped (for good), its editor list emptied. The PATH is kept.
  void stop_all(Cx& cx);

  // The workspace departs or the application quits: every server process
  // gets SIGTERM. Nothing waits and nothing in the record changes.
  void terminate_all() const;

  // What the server's event loop does with one event of the server at
  // `index`: routes pushed diagnostics, logs, emits `LspEvent`, asks for a
  // pull, tracks progress, and turns the process's end into a status.
  void apply(size_t index, Event event, Cx& cx);

 private:
  // The event loop of a started server: a foreground task that applies its
  // events one at a time, in arrival order, until the stream ends or the
  // manager is gone.
  ui::Task<void> spawn_event_loop(size_t index, Receiver<Event> events, Cx& cx);
  void finish_initialize(size_t index, Reply outcome, Cx& cx);
  void on_notification(size_t index, Event::Notification note, Cx& cx);
  void on_exit(size_t index, const Event::Exited& exited, Cx& cx);
  void route_diagnostics(Server& server, const Json& params, Cx& cx);
  void on_progress(Server& server, const Json& params);
};

namespace lsp {

inline constexpr std::string_view log_target = "velto::lsp";

// How long a started server may take to answer "initialize".
inline constexpr std::chrono::seconds initialize_limit{30};

// The editors' way to the manager: `ServerLink` over a weak handle, so an
// editor that outlives the manager finds no server. The registration goes
// through `Lsp::find_or_add`, reading the [servers] overrides of the
// Settings global.
std::shared_ptr<ServerLink> link(ui::WeakEntity<Lsp> manager);

// The servers' PATH from the user's login shell: blocks for as long as the
// shell runs (about 5 seconds at most), so it runs on the background
// executor.
std::string discover_path();

// The servers that may serve `language`, in preference order: its preferred
// names that have a SERVERS row and are not switched off by an empty
// [servers] entry in the settings.
std::vector<const ServerSpec*> candidates(const Language& language,
                                          const std::map<std::string, std::vector<std::string>>& overrides);

// The project root of `file` for a server with `markers`: the workspace
// folder when it holds the file, else the nearest ancestor holding a marker,
// else the file's own folder.
std::filesystem::path project_root(const std::filesystem::path& file, const std::optional<std::filesystem::path>& folder,
                                   std::span<const std::string_view> markers);

// Why a server's process ended, from its exit code and the last lines of its
// standard error: "exited (101): error: bad config", "was killed".
std::string exit_text(std::optional<int32_t> code, std::string_view stderr_tail);

}  // namespace lsp
}  // namespace velto
