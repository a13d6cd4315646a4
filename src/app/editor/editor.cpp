/*
 * Implements the editor's file lifecycle and its two shared steps. Creation reads the settings and
 * wires focus events; save, save_as, reload and set_path update the path, the disk stamp and the
 * saved revision, and tell the language server. `edited` sends the pending content changes to the
 * server, refilters, requests again or closes the completion list, starts background parsing and
 * then runs `moved`, which requests a keep-in-view scroll and restarts the caret blink. Scroll
 * requests are only stored here; `carry_out_autoscroll` applies them against the last frame's
 * layout.
 */
#include "app/editor/editor.h"

#include <algorithm>
#include <cerrno>
#include <cmath>

#include "app/config/settings.h"
#include "core/language.h"
#include "core/movement.h"
#include "core/text.h"

namespace velto {

namespace fs = std::filesystem;

namespace {

// Runs parse jobs on the background threads until the tree follows the
// text: an edit made while one runs leaves the next one to take.
ui::Task<void> parse_in_background(ui::WeakEntity<Editor> self, ParseJob job, ui::App& app) {
  // One job runs at a time: each pass parses a moved-in job on a background thread, hands it back
  // to the document on the main thread, then takes whatever job the edits queued meanwhile.
  for (;;) {
    ui::Task<ParseJob> parsed = app.background_spawn([job = std::move(job)]() mutable {
      job.run();
      return std::move(job);
    });
    // The job sits in a shared_ptr so that what `finish_parse_job` hands back can be posted away
    // and freed off the main thread.
    auto done = std::make_shared<ParseJob>(co_await parsed);
    std::optional<std::optional<ParseJob>> next = self.update(app, [&](Editor& e, Editor::Cx& c) {
      *done = e.document.finish_parse_job(std::move(*done));
      c.notify();
      return e.document.take_parse_job();
    });
    // The replaced tree is freed on a background thread.
    app.dispatcher()->post_background([done = std::move(done)]() mutable { done.reset(); });
    // The outer optional is empty when the editor entity is gone, the inner one when no parse is
    // pending; either ends the loop.
    if (!next || !*next) co_return;
    job = std::move(**next);
  }
}

}  // namespace

// Example: width 800, gutter 50 and an overflowing text with a 10 px track give 740; without
// overflow, 750.
float LayoutCache::text_width() const { return width - gutter_width - (overflow ? track_width : 0.0f); }

Editor Editor::create(std::optional<fs::path> path, std::string_view text, std::optional<FileStamp> stamp,
                      uint32_t untitled, std::shared_ptr<ServerLink> lsp, ui::Window& window, Cx& cx, Utf8 check) {
  Settings defaults;
  // Without a Settings global, a default-constructed Settings supplies the tab size and the
  // indentation style.
  const Settings& settings = cx->has_global<Settings>() ? cx->global<Settings>() : defaults;
  // An untitled editor gets no language and so no syntax highlighting.
  const Language* language = path ? language::for_path(*path) : nullptr;
  // The document's tab flag is the inverse of `insert_spaces`.
  Editor editor(Document(text, language, settings.tab_size, !settings.insert_spaces, check));
  editor.focus_handle = cx.focus_handle();
  editor.subscriptions.push_back(cx.on_focus_event(window, editor.focus_handle, ui::FocusEvent::Focus,
                                                   [](Editor& e, ui::Window&, Cx& c) { e.focus_in(c); }));
  editor.subscriptions.push_back(cx.on_focus_event(window, editor.focus_handle, ui::FocusEvent::Blur,
                                                   [](Editor& e, ui::Window&, Cx& c) { e.focus_out(c); }));
  editor.blink_epoch = cx->now();
  editor.path = std::move(path);
  editor.stamp = stamp;
  editor.untitled = untitled;
  editor.lsp = std::move(lsp);
  return editor;
}

SharedString Editor::title() const {
  if (!path) return SharedString("Untitled-" + std::to_string(untitled));
  return SharedString(files::display_name(*path));
}

std::string Editor::server_text() const {
  Rope text = document.rope;  // a shared copy
  // Input-method marked text is cut from the copy only, so the server never sees uncommitted
  // composition while the document keeps it.
  if (document.marked) text.remove(document.marked->start, document.marked->end);
  return text.to_string();
}

void Editor::commit_marked(Cx& cx) {
  if (document.commit_marked()) edited(cx);
}

Result<void, std::string> Editor::save(Cx& cx) {
  // Committing first puts any input-method text into what is written.
  commit_marked(cx);
  if (!path) return unexpected(std::string("Can't save an untitled file. Use Save As to choose a name and location."));
  auto saved = files::save(*path, document.text_for_save());
  if (!saved)
    return unexpected(
        "Can't save " + files::lossy_utf8(path->native()) + ": " + saved.error().text() + ". Your edits are still in the editor.");
  // The new stamp becomes the baseline for `changed_on_disk`, and the current revision now counts
  // as saved.
  stamp = *saved;
  disk_warned = false;
  deleted_mark.reset();
  document.saved_revision = document.revision;
  // didSave goes out only while a server runs with a client.
  if (std::shared_ptr<Client> client = running_client(cx))
    client->notify("textDocument/didSave", protocol::document(protocol::uri_of(*path)));
  cx.emit(EditorEvent{EditorEvent::Edited{}});
  cx.notify();
  return {};
}

void Editor::take_path(fs::path new_path, Cx& cx) {
  // `detach_server` runs while `path` still names the old file.
  detach_server(cx);
  const Language* language = language::for_path(new_path);
  path = std::move(new_path);
  // An unchanged language keeps the syntax tree.
  auto name = [](const Language* l) { return l ? l->name : std::string_view(); };
  // Languages are compared by null-ness and by name; only a real change resets the syntax.
  if ((language == nullptr) != (document.language == nullptr) || name(language) != name(document.language))
    document.set_language(language);
}

void Editor::set_path(fs::path new_path, const std::optional<fs::path>& root, Cx& cx) {
  // The stamp is read before `take_path` takes the path; an unreadable file leaves `stamp` empty,
  // so both disk checks then report false.
  auto now = files::stamp(new_path);
  take_path(std::move(new_path), cx);
  stamp = now ? std::optional<FileStamp>(*now) : std::nullopt;
  disk_warned = false;
  attach_server(root, cx);
  cx.emit(EditorEvent{EditorEvent::Edited{}});
  cx.notify();
}

Result<void, std::string> Editor::save_as(fs::path new_path, const std::optional<fs::path>& folder, Cx& cx) {
  // When the save fails the editor keeps the new path, with no stamp and no server attached.
  take_path(std::move(new_path), cx);
  stamp.reset();
  auto saved = save(cx);
  if (!saved) return saved;
  // The server is attached only after the file exists under its new name.
  attach_server(folder, cx);
  return {};
}

Result<void, std::string> Editor::reload(Cx& cx) {
  if (!path) return unexpected(std::string("Can't reload an untitled file. Save it first."));
  auto loaded = files::load(*path);
  if (!loaded)
    return unexpected("Can't reload " + files::lossy_utf8(path->native()) + ": " + loaded.error().text() +
                      ". The editor's contents are unchanged.");
  // The reload's changes reach the server through `edited`, like any edit.
  document.reload(loaded->text);
  stamp = loaded->stamp;
  disk_warned = false;
  deleted_mark.reset();
  edited(cx);
  cx.emit(EditorEvent{EditorEvent::Edited{}});
  return {};
}

bool Editor::changed_on_disk() const {
  if (!path || !stamp) return false;
  auto now = files::stamp(*path);
  if (!now) return false;  // a deleted or unreadable file does not count as changed
  return !(*now == *stamp);
}

bool Editor::deleted_on_disk() const {
  if (!path || !stamp) return false;
  auto now = files::stamp(*path);
  // Only a missing file or missing folder counts as gone; a permission error does not.
  return !now && (now.error().code == ENOENT || now.error().code == ENOTDIR);
}

bool Editor::mark_deleted(Cx& cx) {
  if (deleted_mark) return false;
  // `forget_saved` returns the previous saved revision, kept here for `unmark_deleted` to restore.
  deleted_mark = document.forget_saved();
  cx.emit(EditorEvent{EditorEvent::Edited{}});
  cx.notify();
  return true;
}

void Editor::unmark_deleted(Cx& cx) {
  if (!deleted_mark) return;
  // The exchange clears the mark and restores the revision in one step.
  document.saved_revision = *std::exchange(deleted_mark, std::nullopt);
  cx.emit(EditorEvent{EditorEvent::Edited{}});
  cx.notify();
}

std::pair<size_t, size_t> Editor::cursor_position() const {
  size_t head = document.selections.primary().head;
  size_t line = document.rope.char_to_line(head);
  return {line + 1, head - document.rope.line_to_char(line) + 1};
}

void Editor::set_diagnostics(std::vector<ServerDiagnostic> list, std::optional<int64_t> version, Cx& cx) {
  // A list tagged with another document version is dropped; an untagged list is taken.
  if (version && *version != lsp_version) return;
  std::vector<Diagnostic> converted;
  converted.reserve(list.size());
  for (ServerDiagnostic& d : list) {
    size_t start = document::offset_of(document.rope, d.start.line, d.start.character);
    size_t end = document::offset_of(document.rope, d.end.line, d.end.character);
    // A reversed range becomes an empty range at its start.
    converted.push_back(Diagnostic{std::move(d.message), std::move(d.source), start, std::max(start, end), d.severity});
  }
  // Servers publish again after every change, mostly the same problems.
  if (document.set_diagnostics(std::move(converted))) cx.notify();
}

void Editor::close_completion() {
  completion.reset();
  completion_task.reset();
}

void Editor::edited(Cx& cx) {
  // Pending changes are drained on every call, even with no server, so each batch is sent at most
  // once.
  std::vector<ContentChange> changes = std::exchange(document.pending_changes, {});
  if (path && server && !changes.empty()) {
    // The version rises once per batch, so diagnostics tagged with an older version are then
    // rejected by `set_diagnostics`.
    ++lsp_version;
    if (std::shared_ptr<Client> client = running_client(cx)) {
      std::optional<std::string> whole;
      // Full-sync servers also get the whole text the server sees.
      if (lsp->capabilities(*server, cx.app())->full_sync) whole = server_text();
      client->notify("textDocument/didChange",
                     protocol::did_change(protocol::uri_of(*path), lsp_version, changes, whole));
    }
    pull_diagnostics(cx);
  }
  hover.reset();
  notice.reset();
  if (completion) {
    auto [start, word] = typed_word();
    // Example: a list opened at 20 for "fo" stays after typing "o", since the word still starts at
    // 20; after typing a space the word starts at the caret instead, so the list closes.
    bool keep = document.selections.items.size() == 1 && document.selections.items[0].head >= completion->start &&
                start == completion->start;
    if (!keep)
      close_completion();
    else if (completion->incomplete)
      request_completion(std::nullopt, cx);
    else
      filter_completion(cx);
  }
  // Parsing is started before `moved`, which notifies the view.
  finish_syntax(cx);
  moved(cx);
  cx.emit(EditorEvent{EditorEvent::Edited{}});
}

void Editor::finish_syntax(Cx& cx) {
  std::optional<ParseJob> job = document.take_parse_job();
  if (!job) return;  // nothing pending, or the running job's task takes the next one
  syntax_task = cx.spawn([job = std::move(*job)](ui::WeakEntity<Editor> self, ui::App& app) mutable {
    return parse_in_background(std::move(self), std::move(job), app);
  });
}

void Editor::prepare_syntax(Cx& cx) {
  // A true result means a parse job was left pending, to be finished in the background.
  if (document.build_syntax(document.reparse_budget)) finish_syntax(cx);
}

void Editor::moved(Cx& cx) {
  autoscroll = Autoscroll{Autoscroll::KeepInView};
  blink_epoch = cx->now();
  cursor_visible = true;
  cx.emit(EditorEvent{EditorEvent::Moved{}});
  cx.notify();
}

void Editor::select_and_center(size_t start, size_t end, Cx& cx) {
  commit_marked(cx);
  size_t len = document.rope.len_chars();
  start = std::min(start, len);
  end = std::min(end, len);
  document.set_selections(Selections::single(Selection{std::nullopt, start, end, 0}));
  close_completion();
  moved(cx);
  // Set after `moved`, which would otherwise leave a keep-in-view request in its place.
  autoscroll = Autoscroll::center(start);
}

void Editor::go_to_line(size_t line, std::optional<size_t> column, Cx& cx) {
  size_t index = std::min(line == 0 ? 0 : line - 1, last_line());
  size_t line_start = document.rope.line_to_char(index);
  size_t caret = 0;
  if (column) {
    // Clamped before adding: a huge column must not wrap to an earlier line.
    size_t col = std::max<size_t>(*column, 1);
    // Example: column 5 on a 3-char line puts the caret at the line's end.
    caret = line_start + std::min(col - 1, text::line_len(document.rope, index));
  } else {
    caret = movement::home(document.rope, line_start);
  }
  // The old caret travels with Jumped so the owner knows where the jump came from.
  size_t before = document.selections.primary().head;
  select_and_center(caret, caret, cx);
  cx.emit(EditorEvent{EditorEvent::Jumped{before}});
}

find::Host Editor::find_host(Cx& cx) {
  // The callbacks capture `this` and `cx` by reference, so the host is valid only during this
  // update.
  return find::Host{find_bar,
                    document,
                    cx.app(),
                    [this, &cx] { edited(cx); },
                    [this, &cx] { moved(cx); },
                    [&cx] { cx.notify(); },
                    focus_handle,
                    [&cx](FindBar& bar, ui::Window& window) {
                      find::subscribe(bar, cx, window.id(),
                                      [](Editor& e, find::Field field, const FieldEvent& event, ui::Window& w, Cx& c) {
                                        // Each field event builds a fresh host, since the earlier
                                        // one's `cx` belongs to a past update.
                                        find::Host host = e.find_host(c);
                                        find::field_event(host, field, event, w);
                                      });
                    }};
}

void Editor::refresh_find(Cx& cx) {
  find::Host host = find_host(cx);
  find::refresh(host);
}

void Editor::show_cursor(Cx& cx) {
  if (cursor_visible) return;
  cursor_visible = true;
  cx.notify();
}

void Editor::focus_in(Cx& cx) { show_cursor(cx); }

void Editor::focus_out(Cx& cx) {
  // Losing focus ends a drag and a scrollbar grab and hides the hover popup.
  drag.reset();
  scrollbar_grab.reset();
  hover.reset();
  cx.notify();
}

void Editor::carry_out_autoscroll(const LayoutCache& layout) {
  // Exchanging consumes the request, so it runs on one frame only.
  Autoscroll request = std::exchange(autoscroll, Autoscroll{});
  if (request.kind == Autoscroll::None) return;
  const Rope& rope = document.rope;
  size_t target = request.kind == Autoscroll::Center ? std::min(request.offset, rope.len_chars())
                                                     : document.selections.primary().head;
  double v = static_cast<double>(std::max<uint64_t>(layout.visible_lines, 1));
  double t = scroll_top;
  double line = static_cast<double>(rope.char_to_line(target));
  if (request.kind == Autoscroll::Center && (line < t || line + 1 > t + v)) {
    t = line - std::floor(v / 3);
  } else {
    // The margin is floor(v/4) capped at 2: v = 6 gives 1, any v of 8 or more gives 2.
    double margin = std::min(std::floor(v / 4), 2.0);
    if (t + margin > line)
      t = line - margin;
    else if (line + 1 > t + v - margin)
      t = line + 1 - v + margin;
  }
  // Clamping to the last line still lets the final line scroll to the top.
  scroll_top = static_cast<float>(std::clamp(t, 0.0, static_cast<double>(last_line())));

  float width = layout.text_width();
  // Without a text width there is nothing to scroll horizontally.
  if (width <= 0) return;
  float cell = layout.cell_width;
  float x = static_cast<float>(text::column(rope, target, document.indent.width)) * cell;
  // Scrolling left leaves 4 cells of context; scrolling right starts once the caret is within 2
  // cells of the right edge, and then leaves 4.
  if (x < scroll_x)
    scroll_x = std::max(x - 4 * cell, 0.0f);
  else if (x > scroll_x + width - 2 * cell)
    scroll_x = x - width + 4 * cell;
}

}  // namespace velto
