// The editor's side of the language-server manager: attaching to and
// detaching from a server, and the entry points of the language features
// (completion, diagnostics pull, definition, hover) that the editing steps
// call. Attaching registers the editor with a server of its workspace's
// manager, which starts a new one (or lets it wait for the PATH); a running
// server gets the document at once, any other when it comes to run.
// Requests to servers are made only to a running server with a client.
#include <algorithm>

#include "app/editor/editor.h"
#include "app/config/settings.h"
#include "core/fuzzy.h"
#include "core/text.h"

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
      s.notify("textDocument/didOpen", protocol::did_open(uri, language->id, lsp_version, server_text()));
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

std::pair<size_t, std::string> Editor::typed_word() const {
  const Rope& rope = document.rope;
  size_t caret = document.selections.primary().head;
  size_t start = caret;
  while (start > 0 && text::is_word_char(rope.char_at(start - 1))) --start;
  return {start, rope.slice(start, caret)};
}

void Editor::filter_completion(Cx& cx) {
  if (!completion) return;
  std::string word = typed_word().second;
  completion->matches.clear();
  for (size_t i = 0; i < completion->items.size(); ++i) {
    const CompletionItem& item = completion->items[i];
    const std::string& text = item.filter_text.empty() ? item.label : item.filter_text;
    if (word.empty() || fuzzy::score(word, text)) completion->matches.push_back(i);
  }
  if (completion->matches.empty()) {
    close_completion();
  } else {
    completion->selected = 0;
  }
  cx.notify();
}

// The requests below are sent by the language features once they are
// wired to the manager's servers; until then an editor asks nothing.
void Editor::request_completion(std::optional<char32_t>, Cx&) {}
void Editor::pull_diagnostics(Cx&) {}
void Editor::go_to_definition_at(size_t, Cx&) {}
void Editor::request_hover(size_t, Cx&) {}

}  // namespace velto
