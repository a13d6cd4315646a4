// Asking the attached server about one position: the hover popup (the
// problems at the position followed by the server's hover text, shown below
// the word once the pointer has rested there) and go to definition (a
// target in this file is selected, one in another file is handed to the
// workspace to open; both leave a jump for back navigation).
#include <chrono>

#include "app/editor/editor.h"
#include "app/editor/server_request.h"
#include "core/movement.h"

namespace velto {

namespace {

using namespace std::chrono_literals;

// How long the pointer rests before the hover is asked for.
constexpr auto kHoverDelay = 350ms;

std::string joined(const std::vector<std::string>& pieces) {
  std::string out;
  for (const std::string& piece : pieces) {
    if (!out.empty()) out += "\n\n";
    out += piece;
  }
  return out;
}

}  // namespace

std::string Editor::problem_text(const Diagnostic& diagnostic) {
  if (!diagnostic.source) return diagnostic.message;
  return diagnostic.message + " (" + *diagnostic.source + ")";
}

void Editor::hover_at(size_t offset, Cx& cx) {
  hover_task = cx.spawn([offset](ui::WeakEntity<Editor> self, ui::App& app) -> ui::Task<void> {
    co_await app.timer(kHoverDelay);
    self.update(app, [&](Editor& e, Cx& c) { e.request_hover(offset, c); });
  });
}

void Editor::request_hover(size_t offset, Cx& cx) {
  // The problems at the offset: a range covers both its ends, and an empty
  // one its own offset and the next.
  std::vector<std::string> pieces;
  for (const Diagnostic& d : document.diagnostics)
    if (d.start <= offset && offset <= std::max(d.end, d.start + 1)) pieces.push_back(problem_text(d));
  CharRange anchor = movement::word_at(document.rope, offset);
  if (anchor.empty()) anchor = CharRange{offset, offset + 1};
  uint64_t revision = document.revision;

  std::optional<ui::Task<Reply>> reply;
  if (path) {
    if (std::shared_ptr<Client> client = running_client(cx)) {
      Position at = document::position_of(document.rope, offset);
      reply = server_request::send(*client, "textDocument/hover",
                                   protocol::document_position(protocol::uri_of(*path), at.line, at.character));
    }
  }
  hover_task = cx.spawn([reply = std::move(reply), pieces = std::move(pieces), anchor, revision](
                            ui::WeakEntity<Editor> self, ui::App& app) mutable -> ui::Task<void> {
    if (reply) {
      Reply answer = co_await std::move(*reply);
      if (answer)
        if (std::optional<std::string> text = protocol::hover(*answer)) pieces.push_back(std::move(*text));
    }
    self.update(app, [&](Editor& e, Cx& c) {
      e.hover_task.reset();  // this task: its frame goes once this step ends
      // The text moved on while the server answered: the popup would be wrong.
      if (e.document.revision != revision || pieces.empty()) return;
      e.hover = HoverPopup{SharedString(joined(pieces)), anchor.start, anchor.end};
      c.notify();
    });
  });
}

void Editor::go_to_definition_at(size_t offset, Cx& cx) {
  if (!path || !server) {
    show_notice(std::string(kNoServer), cx);
    return;
  }
  std::shared_ptr<Client> client = running_client(cx);
  if (!client) return;
  Position at = document::position_of(document.rope, offset);
  ui::Task<Reply> reply = server_request::send(
      *client, "textDocument/definition", protocol::document_position(protocol::uri_of(*path), at.line, at.character));
  cx.spawn([reply = std::move(reply)](ui::WeakEntity<Editor> self, ui::App& app) mutable -> ui::Task<void> {
      Reply answer = co_await std::move(reply);
      self.update(app, [&](Editor& e, Cx& c) {
        std::vector<Location> found = answer ? protocol::locations(*answer) : std::vector<Location>{};
        if (found.empty()) {
          e.show_notice("No definition found", c);
          return;
        }
        const Location& target = found.front();
        size_t before = e.document.selections.primary().head;
        if (e.path && target.uri == protocol::uri_of(*e.path)) {
          const Rope& rope = e.document.rope;
          e.select_and_center(document::offset_of(rope, target.start.line, target.start.character),
                              document::offset_of(rope, target.end.line, target.end.character), c);
          c.emit(EditorEvent{EditorEvent::Jumped{before}});
          return;
        }
        std::optional<std::filesystem::path> file = protocol::path_of(target.uri);
        if (!file) return;
        c.emit(EditorEvent{EditorEvent::Jumped{before}});
        c.emit(EditorEvent{EditorEvent::OpenLocation{*file, target.start.line, target.start.character,
                                                     target.end.line, target.end.character}});
      });
    })
      .detach();
}

}  // namespace velto
