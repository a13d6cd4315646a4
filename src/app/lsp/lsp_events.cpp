// The servers' event loops: what each server sends on its own initiative,
// applied to its entry of the manager one event at a time. Malformed
// notifications never stop a loop; a missing or mistyped field makes that
// one notification do less or nothing.
#include <fmt/format.h>

#include <limits>
#include <memory>
#include <utility>

#include "app/editor/editor.h"
#include "app/lsp/lsp.h"
#include "core/log.h"
#include "core/lsp/lossy.h"

namespace velto {

namespace {

// The field of an object, or null when the value is no object or lacks it.
const Json* field(const Json& value, std::string_view key) {
  if (!value.is_object()) return nullptr;
  auto found = value.find(key);
  return found == value.end() ? nullptr : &*found;
}

bool is_text(const Json* value) { return value && value->is_string(); }

std::optional<uint64_t> non_negative(const Json* value) {
  if (!value) return std::nullopt;
  if (value->is_number_unsigned()) return value->get<uint64_t>();
  if (value->is_number_integer() && value->get<int64_t>() >= 0) return static_cast<uint64_t>(value->get<int64_t>());
  return std::nullopt;
}

// A document version: an integer that fits 64 signed bits.
std::optional<int64_t> version_of(const Json* value) {
  if (!value) return std::nullopt;
  if (value->is_number_unsigned()) {
    uint64_t v = value->get<uint64_t>();
    if (v > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) return std::nullopt;
    return static_cast<int64_t>(v);
  }
  if (value->is_number_integer()) return value->get<int64_t>();
  return std::nullopt;
}

std::string_view name_of(const Server& server) { return server.spec->name; }

}  // namespace

ui::Task<void> Lsp::spawn_event_loop(size_t index, Receiver<Event> events, Cx& cx) {
  // The client's threads wake the loop through a channel of its own; the
  // events themselves stay in the client's stream, taken in arrival order.
  auto source = std::make_shared<Receiver<Event>>(std::move(events));
  auto [wake_tx, wake_rx] = ui::unbounded<Signal>();
  source->set_notify([wake = std::move(wake_tx)] { wake.send(Signal{}); });
  return cx.spawn([index, source, wake = std::move(wake_rx)](ui::WeakEntity<Lsp> self,
                                                             ui::App& app) mutable -> ui::Task<void> {
    for (;;) {
      while (std::optional<Event> event = source->try_recv()) {
        bool alive = self.update(app, [&](Lsp& l, Cx& c) { l.apply(index, std::move(*event), c); });
        if (!alive) co_return;
      }
      if (source->ended()) co_return;
      ui::Task<std::optional<Signal>> woken = wake.recv();
      co_await woken;
    }
  });
}

void Lsp::apply(size_t index, Event event, Cx& cx) {
  if (index >= servers.size()) return;
  if (auto* note = std::get_if<Event::Notification>(&event.kind))
    on_notification(index, std::move(*note), cx);
  else
    on_exit(index, std::get<Event::Exited>(event.kind), cx);
}

void Lsp::on_notification(size_t index, Event::Notification note, Cx& cx) {
  Server& s = servers[index];
  const Json& params = note.params;
  if (note.method == "textDocument/publishDiagnostics") {
    route_diagnostics(s, params, cx);
  } else if (note.method == "window/logMessage") {
    if (log::enabled(log::Level::Debug, lsp::log_target)) {
      const Json* message = field(params, "message");
      log::debug(lsp::log_target, "{}: {}", name_of(s), json::compact(message ? *message : Json(nullptr)));
    }
  } else if (note.method == "window/showMessage") {
    // 1 is an error and 2 a warning; information and log messages stay quiet.
    std::optional<uint64_t> type = non_negative(field(params, "type"));
    const Json* message = field(params, "message");
    if (type && *type <= 2 && is_text(message))
      cx.emit(LspEvent{SharedString(fmt::format("{}: {}", name_of(s), message->get<std::string>()))});
  } else if (note.method == "workspace/diagnostic/refresh") {
    pull_all(index, cx);
  } else if (note.method == "$/progress") {
    on_progress(s, params);
    cx.notify();
  }
}

void Lsp::route_diagnostics(Server& s, const Json& params, Cx& cx) {
  auto pushed = protocol::diagnostics(params);
  if (!pushed) return;
  auto& [uri, list] = *pushed;
  std::optional<int64_t> version = version_of(field(params, "version"));
  // Servers spell URIs differently (percent-encoding, its letter case);
  // one that names the same file after decoding still belongs to it.
  std::optional<std::filesystem::path> decoded = protocol::path_of(uri);
  std::vector<ui::WeakEntity<Editor>> targets;
  for (const AttachedEditor& attached : s.editors) {
    bool same = attached.uri == uri || (decoded && protocol::path_of(attached.uri) == decoded);
    if (same) targets.push_back(attached.editor);
  }
  for (const ui::WeakEntity<Editor>& editor : targets)
    editor.update(cx, [&](Editor& e, Editor::Cx& c) { e.set_diagnostics(list, version, c); });
}

void Lsp::on_progress(Server& s, const Json& params) {
  const Json* token = field(params, "token");
  std::string key = is_text(token) ? token->get<std::string>() : json::compact(token ? *token : Json(nullptr));
  const Json* value = field(params, "value");
  static const Json none;
  const Json& report = value ? *value : none;
  const Json* kind = field(report, "kind");
  if (is_text(kind) && *kind == "end") {
    s.progress.erase(key);
    s.progress_titles.erase(key);
    return;
  }
  std::string title;
  if (const Json* given = field(report, "title"); is_text(given)) {
    title = given->get<std::string>();
    if (size_t cut = title.find(" ("); cut != std::string::npos) title.resize(cut);
  } else if (auto known = s.progress_titles.find(key); known != s.progress_titles.end()) {
    title = known->second;
  }
  std::optional<uint64_t> percentage = non_negative(field(report, "percentage"));
  s.progress[key] = percentage ? fmt::format("{} {}%", title, *percentage) : title;
  s.progress_titles[key] = std::move(title);
}

void Lsp::on_exit(size_t index, const Event::Exited& exited, Cx& cx) {
  Server& s = servers[index];
  s.client.reset();
  s.progress.clear();
  s.progress_titles.clear();
  if (s.status == ServerStatus::Starting || s.status == ServerStatus::Running) {
    std::string text = lsp::exit_text(exited.code, exited.stderr_tail);
    if (s.status == ServerStatus::Starting)
      text = fmt::format("didn't start, install with `{}` ({})", s.spec->install_hint, text);
    s.status = ServerStatus::with(ServerStatus::Failed, std::move(text));
  }
  std::vector<ui::WeakEntity<Editor>> targets;
  for (const AttachedEditor& attached : s.editors) targets.push_back(attached.editor);
  for (const ui::WeakEntity<Editor>& editor : targets)
    editor.update(cx, [](Editor& e, Editor::Cx& c) { e.set_diagnostics({}, std::nullopt, c); });
  cx.notify();
}

namespace lsp {

std::string exit_text(std::optional<int32_t> code, std::string_view stderr_tail) {
  std::string text = code ? fmt::format("exited ({})", *code) : std::string("was killed");
  std::string_view rest = stderr_tail;
  if (rest.ends_with('\n')) rest.remove_suffix(1);  // ends the last line, starts none
  if (size_t last = rest.rfind('\n'); last != std::string_view::npos) rest.remove_prefix(last + 1);
  std::string_view detail = utf8::trim(rest);
  if (!detail.empty()) fmt::format_to(std::back_inserter(text), ": {}", detail);
  return text;
}

}  // namespace lsp
}  // namespace velto
