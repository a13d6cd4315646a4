// The language-server manager of one workspace: its servers in creation
// order, each with its status, capabilities, client and attached editors.
// Editors find their server by its index in `Lsp::servers`, which stays
// valid because entries are never removed or reordered while the workspace
// lives; a stopped server keeps its place.
//
// This holds the record and the registration rules the editors rely on;
// starting server processes, the PATH look-up and the per-server event
// loops build on it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/config/shared_string.h"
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

  bool operator==(Kind k) const { return kind == k; }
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
  const ServerSpec* spec = nullptr;
  std::shared_ptr<Client> client;
  std::map<std::string, std::string> progress;

  bool running() const { return status == ServerStatus::Running; }
  // Running with a client: the only state in which documents are sent.
  bool reachable() const { return running() && client != nullptr; }
  // Queues a notification when the server is reachable; false otherwise.
  bool notify(std::string_view method, Json params) const;
};

class Lsp {
 public:
  std::vector<Server> servers;
  std::optional<std::string> path;  // the servers' PATH, once looked up
  std::optional<ui::Task<void>> path_task;

  // The server at `index`, or null when the index is outside the list.
  Server* server(std::optional<size_t> index);
  const Server* server(std::optional<size_t> index) const;

  // The first server that is not stopped, is named by the same first
  // candidate and has the same root; else a new one appended, waiting for
  // its PATH. Returns its index.
  size_t find_or_add(std::vector<const ServerSpec*> candidates, const std::filesystem::path& root);

  // Drops every registration of `editor` from the server at `index`.
  void forget_editor(size_t index, ui::EntityId editor);
};

namespace lsp {

// Texts above this many UTF-8 bytes are never attached to a server.
inline constexpr size_t kMaxAttachBytes = 8'388'608;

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

}  // namespace lsp
}  // namespace velto
