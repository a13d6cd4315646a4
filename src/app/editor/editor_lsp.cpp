// The editor's side of the language-server manager: attaching to and
// detaching from a server, and what the language features ask of the
// attachment (the running server's client and capabilities). Attaching
// registers the editor with a server of its workspace's manager, which
// starts a new one (or lets it wait for the PATH); a running server gets the
// document at once, any other when it comes to run. Requests to servers are
// made only to a running server with a client.
#include <algorithm>

#include "app/editor/editor.h"
#include "app/config/settings.h"

namespace velto {

namespace fs = std::filesystem;

void Editor::attach_server(const std::optional<fs::path>& folder, Cx& cx) {
  const Language* language = document.language;
  if (!path || !language || document.rope.len_bytes() > lsp::kMaxAttachBytes) return;
  auto manager = lsp.upgrade();
  if (!manager) return;
  Settings defaults;
  const Settings& settings = cx->has_global<Settings>() ? cx->global<Settings>() : defaults;
  std::vector<const ServerSpec*> candidates = lsp::candidates(*language, settings.servers);
  if (candidates.empty()) {
    server.reset();
  } else {
    fs::path root = lsp::project_root(*path, folder, candidates.front()->root_markers);
    std::string uri = protocol::uri_of(*path);
    ui::WeakEntity<Editor> self = cx.weak_entity();
    server = manager->update(cx, [&](Lsp& l, ui::Context<Lsp>& lcx) {
      // A new server starts here, or waits for the PATH look-up.
      size_t index = l.find_or_add(std::move(candidates), root, lcx);
      Server& s = l.servers[index];
      // A server that does not run yet gets the document when it comes to run.
      if (s.reachable()) s.notify("textDocument/didOpen", protocol::did_open(uri, language->id, lsp_version, server_text()));
      s.editors.push_back(AttachedEditor{self, uri});
      lcx.notify();
      return index;
    });
  }
  pull_diagnostics(cx);
  cx.notify();
}

void Editor::detach_server(Cx& cx) {
  std::optional<size_t> former = std::exchange(server, std::nullopt);
  if (path && former) {
    if (auto manager = lsp.upgrade()) {
      ui::EntityId self = cx.entity_id();
      std::string uri = protocol::uri_of(*path);
      manager->update(cx, [&](Lsp& l, ui::Context<Lsp>&) {
        l.forget_editor(*former, self);
        if (const Server* s = l.server(former)) s->notify("textDocument/didClose", protocol::document(uri));
      });
    }
  }
  document.set_diagnostics({});
}

std::shared_ptr<Client> Editor::running_client(Cx& cx) const {
  if (!server) return nullptr;
  std::optional<ui::Entity<Lsp>> manager = lsp.upgrade();
  if (!manager) return nullptr;
  const Server* s = manager->read(cx.app()).server(server);
  return s && s->reachable() ? s->client : nullptr;
}

std::optional<ServerCapabilities> Editor::running_capabilities(Cx& cx) const {
  if (!server) return std::nullopt;
  std::optional<ui::Entity<Lsp>> manager = lsp.upgrade();
  if (!manager) return std::nullopt;
  const Server* s = manager->read(cx.app()).server(server);
  if (!s || !s->reachable()) return std::nullopt;
  return s->capabilities;
}

void Editor::show_notice(std::string text, Cx& cx) {
  notice = SharedString(std::move(text));
  cx.notify();
}

}  // namespace velto
