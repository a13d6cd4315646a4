/*
 * Creates the workspace and keeps it in step with its window. new_ builds the entity and registers
 * window, quit, server and tree listeners, then restores the session's folder, files and active
 * tab. Window activation is the main refresh point: it reloads changed configuration, refreshes
 * the tree, rescans the project and checks open files against disk. Caret blinking runs as a task
 * held in blink_task; sync_blink starts or clears it, and the loop ends on its own once the
 * workspace is gone. File checks, server events and configuration loads report through notices.
 */
#include "app/workspace/workspace.h"

#include <fmt/format.h>

#include <algorithm>

#include "app/config/config.h"
#include "app/config/settings.h"

namespace velto::workspace {
namespace {

namespace fs = std::filesystem;

// Half of the blink cycle, and also the quiet time after a caret move before blinking resumes.
constexpr ui::Duration kBlinkPeriod = std::chrono::milliseconds(530);

// A configuration file's size and modification time, so that a rewrite
// within one tick of the file system's clock still counts as a change;
// nothing without the file or the folder.
std::optional<FileStamp> config_stamp_of(std::string_view name) {
  // A missing folder or file gives nullopt, which equals an earlier nullopt, so a file that stays
  // missing is not seen as changed.
  std::optional<fs::path> dir = settings::config_dir();
  if (!dir) return std::nullopt;
  auto stamp = files::stamp(*dir / name);
  if (!stamp) return std::nullopt;
  return *stamp;
}

bool blinking_wanted(ui::Window& window, ui::App& app) {
  // Blinking needs the Settings global, its cursor_blink flag and an active window; without
  // Settings it stays off.
  return app.has_global<Settings>() && app.global<Settings>().cursor_blink && window.is_active();
}

// Every 530 ms the active editor's caret flips, staying visible while the
// caret moved less than a period ago (or the clock ran backwards).
ui::Task<void> blink(ui::WeakEntity<Workspace> self, ui::App& app) {
  while (true) {
    ui::Task<void> tick = app.timer(kBlinkPeriod);
    co_await tick;
    // update returns false once the workspace is gone, which ends the loop.
    bool alive = self.update(app, [](Workspace& ws, Workspace::Cx& cx) {
      if (!ws.active || *ws.active >= ws.editors.size()) return;
      ws.editors[*ws.active].update(cx, [](Editor& e, Editor::Cx& ecx) {
        ui::Instant now = ecx->now();
        // A caret moved within the last 530 ms stays shown. For example, a move 200 ms before a
        // tick keeps it visible, and the next tick, 730 ms after the move, flips it. A clock that
        // went backwards gives now < epoch and is handled the same way.
        if (now < e.blink_epoch || now - e.blink_epoch < kBlinkPeriod) {
          e.show_cursor(ecx);
          return;
        }
        e.cursor_visible = !e.cursor_visible;
        ecx.notify();
      });
    });
    if (!alive) co_return;
  }
}

// A tab whose file is gone holds the only copy of its text: it counts as
// unsaved from now on, and the user hears of it once. A file that is back
// leaves the tab as clean or dirty as it was before the file went.
std::optional<SharedString> deletion_notice(Editor& e, Editor::Cx& ecx) {
  if (!e.deleted_on_disk()) {
    // A file that is present again clears the deleted mark and gives no notice.
    e.unmark_deleted(ecx);
    return std::nullopt;
  }
  // A notice is made only when mark_deleted returns true.
  if (!e.mark_deleted(ecx)) return std::nullopt;
  return SharedString(fmt::format("{} was deleted on disk. Save it to keep it.", e.title().view()));
}

// A changed file without unsaved changes is read again; one with unsaved
// changes is warned of once.
std::optional<SharedString> change_notice(Editor& e, Editor::Cx& ecx) {
  if (!e.changed_on_disk()) return std::nullopt;
  if (!e.document.dirty()) {
    auto reloaded = e.reload(ecx);
    // A failed reload turns its error text into the notice.
    if (!reloaded) return SharedString(std::move(reloaded).error());
    return std::nullopt;
  }
  // disk_warned limits the warning to once per editor; nothing here resets it.
  if (e.disk_warned) return std::nullopt;
  e.disk_warned = true;
  return SharedString(fmt::format(
      "{} changed on disk. Your unsaved edits are kept; saving asks before replacing the file.", e.title().view()));
}

}  // namespace

ui::Window* window_of(Workspace::Cx& cx) {
  std::optional<ui::WindowId> id = cx.window_id();
  // Null when the context has no window id or the app returns no window for it.
  return id ? cx->window(*id) : nullptr;
}

ui::Entity<Workspace> Workspace::new_(const session::Session& start, std::vector<SharedString> notices,
                                      std::optional<fs::path> session_path, ui::Window& window, ui::App& app) {
  ui::WindowId id = window.id();
  // The entity is built with its listeners and first field values. Files are restored afterwards
  // in a separate update, once the entity exists.
  ui::Entity<Workspace> entity = app.new_entity<Workspace>([&](Cx& cx) {
    Workspace ws;
    ws.lsp = cx->new_entity<Lsp>([](ui::Context<Lsp>&) { return Lsp{}; });
    ws.tree = FileTree::new_(cx);
    // The hook lives as long as the window; it holds the workspace weakly.
    cx.on_window_should_close(id, [](Workspace& w, ui::Window& win, Cx& c) { return w.should_close_window(win, c); })
        .detach();
    // These subscriptions are kept in subscriptions, tying their lifetime to the workspace.
    ws.subscriptions.push_back(
        cx.observe_window_activation(id, [](Workspace& w, ui::Window& win, Cx& c) { w.on_activation(win, c); }));
    ws.subscriptions.push_back(cx.on_app_quit([](Workspace& w, Cx& c) { return w.on_app_quit(c); }));
    ws.subscriptions.push_back(
        cx.observe_window_bounds(id, [](Workspace& w, ui::Window& win, Cx& c) { w.on_bounds_changed(win, c); }));
    ws.subscriptions.push_back(cx.observe(ws.lsp, [](Workspace& w, ui::Entity<Lsp>, Cx& c) { w.on_lsp_changed(c); }));
    ws.subscriptions.push_back(cx.subscribe<LspEvent>(
        ws.lsp, [](Workspace& w, ui::Entity<Lsp>, const LspEvent& e, Cx& c) { w.on_lsp_event(e, c); }));
    ws.subscriptions.push_back(cx.subscribe<TreeEvent>(
        ws.tree, [](Workspace& w, ui::Entity<FileTree>, const TreeEvent& e, Cx& c) { w.on_tree_event(e, c); }));
    ws.focus_handle = cx.focus_handle();
    // Starting stamps let the first activation react only to later edits of the two files.
    ws.config_stamp = config_stamp_of("config.toml");
    ws.keymap_stamp = config_stamp_of("keymap.toml");
    ws.bounds = window.restore_bounds();
    ws.window_state = window.state();
    // Falls back to the default font size when no Settings global is installed yet.
    ws.font_size = cx->has_global<Settings>() ? cx->global<Settings>().font_size : Settings{}.font_size;
    ws.menu_focus = cx.focus_handle();
    ws.notices = std::move(notices);
    ws.sidebar = start.sidebar;
    return ws;
  });
  entity.update(app, [&](Workspace& ws, Cx& cx) { ws.restore(start, std::move(session_path), window, cx); });
  return entity;
}

void Workspace::restore(const session::Session& start, std::optional<fs::path> path, ui::Window& window, Cx& cx) {
  if (start.folder) set_folder(*start.folder, cx);
  for (const session::SavedFile& file : start.files) {
    std::optional<ui::Entity<Editor>> editor = open_path(file.path, false, window, cx);
    if (!editor) continue;
    editor->update(cx, [&](Editor& e, Editor::Cx& ecx) {
      // Saved lines and columns are raised to at least 1.
      e.go_to_line(std::max<size_t>(file.line, 1), std::max<size_t>(file.column, 1), ecx);
    });
  }
  // start.active counts saved files, but files that failed to open are skipped, so it is clamped.
  // For example, 4 saved files with 1 missing and active 3 give tab 2. With no editors, the
  // workspace itself takes focus.
  if (!editors.empty())
    activate(std::min(start.active, editors.size() - 1), window, cx);
  else
    window.focus(focus_handle);
  session_path = std::move(path);
  sync_blink(window, cx);
}

void Workspace::on_activation(ui::Window& window, Cx& cx) {
  // Only gaining activation triggers the refresh. Losing it just syncs blinking, which then stops
  // because blinking_wanted needs an active window.
  if (window.is_active()) {
    reload_config_if_changed(window, cx);
    tree.update(cx, [](FileTree& t, FileTree::Context& tcx) { t.refresh(tcx); });
    scan_project(cx);
    check_files(FileCheck::DeletedAndChanged, cx);
    cx.notify();
  }
  sync_blink(window, cx);
}

void Workspace::check_files(FileCheck check, Cx& cx) {
  // The loop iterates a copy of the editor handles.
  std::vector<ui::Entity<Editor>> tabs = editors;
  for (const ui::Entity<Editor>& editor : tabs) {
    editor.update(cx, [&](Editor& e, Editor::Cx& ecx) {
      std::optional<SharedString> notice = deletion_notice(e, ecx);
      // A deletion notice takes the place of the change check for that editor. Any FileCheck other
      // than DeletedAndChanged looks for deletions only.
      if (!notice && check == FileCheck::DeletedAndChanged) notice = change_notice(e, ecx);
      if (notice) notices.push_back(std::move(*notice));
    });
  }
}

void Workspace::on_bounds_changed(ui::Window& window, Cx& cx) {
  bounds = window.restore_bounds();
  window_state = window.state();
  schedule_save(cx);
}

void Workspace::on_lsp_changed(Cx& cx) { cx.notify(); }

void Workspace::on_lsp_event(const LspEvent& event, Cx& cx) {
  notices.push_back(event.text);
  cx.notify();
}

ui::Task<void> Workspace::on_app_quit(Cx& cx) {
  save_now(cx);
  lsp.read(cx).terminate_all();
  return ui::Task<void>();
}

void Workspace::reload_config_if_changed(ui::Window& window, Cx& cx) {
  std::optional<FileStamp> config = config_stamp_of("config.toml");
  std::optional<FileStamp> keymap = config_stamp_of("keymap.toml");
  // When both stamps match, nothing is reloaded. A change in either file, including one appearing
  // or vanishing, applies the whole configuration.
  if (config == config_stamp && keymap == keymap_stamp) return;
  config_stamp = config;
  keymap_stamp = keymap;
  // The notices list is replaced by config::apply's result, dropping earlier notices.
  notices = config::apply(cx);
  font_size = cx->global<Settings>().font_size;
  sync_blink(window, cx);
  // Each editor is notified so it redraws with the new settings.
  for (const ui::Entity<Editor>& editor : editors) cx->notify(editor.id());
  cx.notify();
}

void Workspace::sync_blink(ui::Window& window, Cx& cx) {
  bool wanted = blinking_wanted(window, cx);
  // A new task starts only when none is held, so at most one blink loop runs from here. Stopping
  // clears the task and shows every caret, so no editor is left with its caret hidden.
  if (wanted && !blink_task) {
    blink_task = cx.spawn([](ui::WeakEntity<Workspace> self, ui::App& app) { return blink(self, app); });
  } else if (!wanted && blink_task) {
    blink_task.reset();
    for (const ui::Entity<Editor>& editor : editors)
      editor.update(cx, [](Editor& e, Editor::Cx& ecx) { e.show_cursor(ecx); });
  }
}

}  // namespace velto::workspace
