// The document's problems and its layout by the server: pulling diagnostics
// 250 ms after the last edit (and when attached, and when the manager asks
// every editor again), moving the caret from problem to problem with the
// message in the hover popup, and formatting the whole document as one
// undoable step. Pulled diagnostics and formatting edits are computed for
// the text as it was when asked; when the document's revision has moved on
// by the time the answer comes they are dropped, since their positions no
// longer fit.
#include <chrono>

#include "app/editor/editor.h"
#include "app/editor/server_request.h"
#include "core/lsp/completion_edits.h"
#include "core/ops_typing.h"

namespace velto {

namespace {

using namespace std::chrono_literals;

// A burst of edits asks once, this long after its last edit.
constexpr auto kPullDelay = 250ms;

}  // namespace

void Editor::pull_diagnostics(Cx& cx) {
  if (!path || !server) return;
  std::optional<ServerCapabilities> capabilities = running_capabilities(cx);
  if (!capabilities || !capabilities->diagnostic) return;
  diagnostics_task = cx.spawn([uri = protocol::uri_of(*path), index = *server, link = lsp](
                                  ui::WeakEntity<Editor> self, ui::App& app) -> ui::Task<void> {
    co_await app.timer(kPullDelay);
    std::optional<uint64_t> revision = self.update(app, [](Editor& e, Cx&) { return e.document.revision; });
    if (!revision) co_return;
    std::shared_ptr<Client> client = link->client(index, app);
    if (!client) co_return;
    ui::Task<Reply> reply = server_request::send(*client, "textDocument/diagnostic", protocol::document(uri));
    Reply answer = co_await std::move(reply);
    if (!answer) co_return;
    self.update(app, [&](Editor& e, Cx& c) {
      if (e.document.revision != *revision) return;
      if (auto list = protocol::pulled_diagnostics(*answer)) e.set_diagnostics(std::move(*list), std::nullopt, c);
    });
  });
}

void Editor::step_problem(ProblemStep step, Cx& cx) {
  const std::vector<Diagnostic>& list = document.diagnostics;
  if (list.empty()) {
    show_notice("No problems", cx);
    return;
  }
  size_t head = document.selections.primary().head;
  const Diagnostic* chosen = nullptr;
  if (step == ProblemStep::Next) {
    auto after = std::find_if(list.begin(), list.end(), [&](const Diagnostic& d) { return d.start > head; });
    chosen = after == list.end() ? &list.front() : &*after;
  } else {
    auto before = std::find_if(list.rbegin(), list.rend(), [&](const Diagnostic& d) { return d.start < head; });
    chosen = before == list.rend() ? &list.back() : &*before;
  }
  Diagnostic target = *chosen;  // selecting may commit input-method text, which moves the list
  select_and_center(target.start, target.start, cx);
  hover = HoverPopup{SharedString(problem_text(target)), target.start, std::max(target.end, target.start + 1)};
  cx.notify();
}

void Editor::format_document(Cx& cx) {
  if (!path || !server) {
    show_notice(std::string(kNoServer), cx);
    return;
  }
  commit_marked(cx);
  Json params = protocol::formatting_params(protocol::uri_of(*path), document.indent.width, document.indent.tabs);
  std::shared_ptr<Client> client = running_client(cx);
  if (!client) {
    show_notice("Formatting is unavailable because the language server isn't running", cx);
    return;
  }
  uint64_t revision = document.revision;
  ui::Task<Reply> reply = server_request::send(*client, "textDocument/formatting", std::move(params));
  cx.spawn([reply = std::move(reply), revision](ui::WeakEntity<Editor> self, ui::App& app) mutable -> ui::Task<void> {
      Reply answer = co_await std::move(reply);
      self.update(app, [&](Editor& e, Cx& c) {
        if (!answer) {
          e.show_notice("Formatting failed: " + answer.error(), c);
          return;
        }
        std::vector<TextEdit> edits = protocol::text_edits(*answer);
        // Typed meanwhile: the edits were made for another text.
        if (e.document.revision != revision || e.document.marked || edits.empty()) return;
        std::vector<Change> changes = completion::to_changes(e.document.rope, edits);
        e.commit_marked(c);
        if (ops::apply_edits(e.document, std::move(changes))) e.edited(c);
      });
    })
      .detach();
}

}  // namespace velto
