// What an editor knows of its workspace's language-server manager. The
// manager sits a floor above the editor (it starts the servers and hands
// what they send to the attached editors), so the editor reaches it only
// through this interface, which `lsp::link` implements over a weak handle:
// once the manager is gone every call answers nothing and changes nothing.
// A server is named by its index in the manager's list, which stays valid
// while the workspace lives.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "core/language.h"
#include "core/lsp/client.h"
#include "core/lsp/protocol.h"
#include "ui/app.h"

namespace velto {

class Editor;

class ServerLink {
 public:
  // Texts above this many UTF-8 bytes are never attached to a server.
  static constexpr size_t kMaxAttachBytes = 8'388'608;

  // The document an editor attaches; `text` is asked for only when the
  // server runs and gets the document at once.
  struct Document {
    ui::WeakEntity<Editor> editor;
    const std::filesystem::path& path;
    const Language& language;
    int64_t version;
    std::function<std::string()> text;
  };

  virtual ~ServerLink() = default;

  // Registers the document with the server for its language and project
  // (the workspace `folder` or the nearest marked ancestor), which starts
  // when none serves them yet; a running server gets the document at once,
  // any other when it comes to run. The server's index; none when no server
  // serves the language or the manager is gone.
  virtual std::optional<size_t> attach(Document document, const std::optional<std::filesystem::path>& folder,
                                       ui::App& app) = 0;
  // Drops the editor's registration with the server and closes its document
  // (`uri`) there.
  virtual void detach(size_t index, ui::EntityId editor, const std::string& uri, ui::App& app) = 0;
  // The server's client while it is reachable (running, with a client).
  virtual std::shared_ptr<Client> client(size_t index, const ui::App& app) const = 0;
  // The server's capabilities while it is reachable; valid until the
  // manager next changes.
  virtual const ServerCapabilities* capabilities(size_t index, const ui::App& app) const = 0;
};

}  // namespace velto
