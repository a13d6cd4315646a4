// The editor's side of the language-server manager: attaching to and
// detaching from a server, and what the language features ask of the
// attachment (the running server's client and capabilities). Attaching
// registers the editor with a server of its workspace's manager, which
// starts a new one (or lets it wait for the PATH); a running server gets the
// document at once, any other when it comes to run. Requests to servers are
// made only to a running server with a client. The manager sits a floor
// above: all of this goes through the editor's `ServerLink`.
#include "app/editor/editor.h"

namespace velto {

namespace fs = std::filesystem;

void Editor::attach_server(const std::optional<fs::path>& folder, Cx& cx) {
  const Language* language = document.language;
  if (!path || !language || document.rope.len_bytes() > ServerLink::kMaxAttachBytes || !lsp) return;
  server = lsp->attach({cx.weak_entity(), *path, *language, lsp_version, [this] { return server_text(); }}, folder,
                       cx.app());
  pull_diagnostics(cx);
  cx.notify();
}

void Editor::detach_server(Cx& cx) {
  std::optional<size_t> former = std::exchange(server, std::nullopt);
  if (path && former && lsp) lsp->detach(*former, cx.entity_id(), protocol::uri_of(*path), cx.app());
  document.set_diagnostics({});
}

std::shared_ptr<Client> Editor::running_client(Cx& cx) const {
  if (!server || !lsp) return nullptr;
  return lsp->client(*server, cx.app());
}

std::optional<ServerCapabilities> Editor::running_capabilities(Cx& cx) const {
  if (!server || !lsp) return std::nullopt;
  const ServerCapabilities* capabilities = lsp->capabilities(*server, cx.app());
  if (!capabilities) return std::nullopt;
  return *capabilities;
}

void Editor::show_notice(std::string text, Cx& cx) {
  notice = SharedString(std::move(text));
  cx.notify();
}

}  // namespace velto
