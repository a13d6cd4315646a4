// Completion in the editor: the request at the primary caret (typed or
// explicit), the reply that opens or replaces the list, filtering the list
// by the word being typed, moving through it, accepting an entry as one
// undoable step, and fetching the extra edits of an accepted entry that came
// without them. A reply is dropped by cancelling its task (a new request, a
// closed list or a caret motion drops `completion_task`) or when the caret
// has left the word it was asked for: its entries, and their edit ranges,
// belong to that word. Typing within the word while a request is out is
// taken into account by filtering the reply with the typed word of the
// moment.
#include <algorithm>
#include <limits>

#include "app/editor/editor.h"
#include "app/editor/server_request.h"
#include "core/lsp/completion_edits.h"
#include "core/edit.h"
#include "core/ops.h"
#include "core/ops_typing.h"
#include "core/text.h"

namespace velto {

std::pair<size_t, std::string> Editor::typed_word() const {
  const Rope& rope = document.rope;
  size_t caret = document.selections.primary().head;
  size_t start = caret;
  while (start > 0 && text::is_word_char(rope.char_at(start - 1))) --start;
  return {start, rope.slice(start, caret)};
}

void Editor::request_completion(std::optional<char32_t> trigger, Cx& cx) {
  if (!path || !server) return;
  std::shared_ptr<Client> client = running_client(cx);
  if (!client) return;
  Position at = document::position_of(document.rope, document.selections.primary().head);
  size_t word_start = typed_word().first;
  ui::Task<Reply> reply =
      server_request::send(*client, "textDocument/completion",
                           protocol::completion_params(protocol::uri_of(*path), at.line, at.character, trigger));
  completion_task = cx.spawn([reply = std::move(reply), word_start](ui::WeakEntity<Editor> self,
                                                                    ui::App& app) mutable -> ui::Task<void> {
    Reply answer = co_await std::move(reply);
    self.update(app, [&](Editor& e, Cx& c) {
      e.completion_task.reset();  // this task: its frame goes once this step ends
      if (!answer) return;        // an error leaves an open list as it is
      if (e.document.selections.items.size() != 1 || e.typed_word().first != word_start) return;
      protocol::Completion read = protocol::completion(*answer);
      CompletionMenu menu;
      menu.items = std::move(read.items);
      menu.incomplete = read.incomplete;
      menu.start = e.typed_word().first;
      e.completion = std::move(menu);
      e.filter_completion(c);
    });
  });
}

void Editor::filter_completion(Cx& cx) {
  auto [start, word] = typed_word();
  if (!completion) return;
  completion->start = start;
  completion->matches = completion::rank(completion->items, word);
  completion->selected = 0;
  if (completion->matches.empty()) completion.reset();
  cx.notify();
}

void Editor::move_completion(CompletionMove move, Cx& cx) {
  if (!completion || completion->matches.empty()) return;
  completion->selected = completion::moved_row(completion->selected, completion->matches.size(), move);
  bool down = move == CompletionMove::Next || move == CompletionMove::NextPage;
  completion->scroll.scroll_to_item(completion->selected, down ? ui::ScrollStrategy::Bottom : ui::ScrollStrategy::Top);
  cx.notify();
}

void Editor::dismiss_completion(Cx& cx) {
  close_completion();
  cx.notify();
}

namespace {

// The chars `text` occupies once inserted: line breaks are made LF-only.
size_t chars_in(std::string_view text) { return edit::char_count(ops::clean_text(text)); }

// Where the caret lands after the batch: after the inserted text, counted
// after the extra changes before it moved it by `shift` chars.
size_t caret_after(size_t start, int64_t shift, size_t inserted) {
  int64_t at = static_cast<int64_t>(std::min<size_t>(start, std::numeric_limits<int64_t>::max() / 4)) + shift;
  if (at < 0) at = 0;
  size_t base = static_cast<size_t>(at);
  return inserted > std::numeric_limits<size_t>::max() - base ? std::numeric_limits<size_t>::max() : base + inserted;
}

}  // namespace

void Editor::accept_completion(Cx& cx) {
  std::optional<CompletionMenu> menu = std::exchange(completion, std::nullopt);
  completion_task.reset();
  cx.notify();
  if (!menu || menu->selected >= menu->matches.size()) return;
  size_t index = menu->matches[menu->selected].item;
  if (index >= menu->items.size()) return;
  CompletionItem item = std::move(menu->items[index]);

  const Rope& rope = document.rope;
  size_t head = document.selections.primary().head;
  size_t start = menu->start;
  if (item.text_edit)
    start = std::min(head, document::offset_of(rope, item.text_edit->start.line, item.text_edit->start.character));
  std::vector<Change> batch = completion::extra_edits(rope, item.additional_edits, start);
  int64_t shift = 0;
  for (const Change& c : batch)
    if (c.end >= c.start)
      shift += static_cast<int64_t>(chars_in(c.text)) - static_cast<int64_t>(c.end - c.start);
  size_t caret = caret_after(start, shift, chars_in(item.insert_text));
  batch.push_back(Change{item.insert_text, start, head});

  commit_marked(cx);
  if (ops::apply_edits(document, std::move(batch))) {
    document.set_selections(Selections::single(Selection::cursor(caret)));
    edited(cx);
  }
  resolve_completion(item, start, cx);
}

void Editor::resolve_completion(const CompletionItem& item, size_t start, Cx& cx) {
  if (!item.additional_edits.empty() || !path || !server) return;
  std::optional<ServerCapabilities> capabilities = running_capabilities(cx);
  std::shared_ptr<Client> client = running_client(cx);
  if (!capabilities || !capabilities->resolve || !client) return;
  uint64_t revision = document.revision;
  ui::Task<Reply> reply = server_request::send(*client, "completionItem/resolve", item.raw);
  cx.spawn([reply = std::move(reply), revision, start](ui::WeakEntity<Editor> self,
                                                        ui::App& app) mutable -> ui::Task<void> {
      Reply answer = co_await std::move(reply);
      if (!answer || !answer->is_object()) co_return;
      auto found = answer->find("additionalTextEdits");
      if (found == answer->end()) co_return;
      std::vector<TextEdit> edits = protocol::text_edits(*found);
      if (edits.empty()) co_return;
      self.update(app, [&](Editor& e, Cx& c) {
        // Edits for a text that has changed since would land in the wrong place.
        if (e.document.revision != revision || e.document.marked) return;
        std::vector<Change> changes = completion::extra_edits(e.document.rope, edits, start);
        e.commit_marked(c);
        if (ops::apply_edits(e.document, std::move(changes))) e.edited(c);
      });
    })
      .detach();
}

}  // namespace velto
