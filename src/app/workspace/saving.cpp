/*
 * Saves editors and asks about unsaved changes. Each save goes through the save_editor coroutine:
 * an untitled editor gets a new-path panel, a file changed on disk gets an overwrite, reload or
 * cancel prompt, and any other file is saved in place. The editor's work runs in an update of the
 * window captured at the start, and report turns the outcome into a tree refresh or a notice.
 * save_in_turn chains saves and stops at the first one not saved. ask_unsaved either runs a
 * continuation at once or prompts first; closing the window and quitting use it, marking the
 * workspace departed before they end.
 */
#include "app/workspace/workspace.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstdlib>


namespace velto::workspace {
namespace {

namespace fs = std::filesystem;

// Where a save panel starts without a file of its own: the folder, else
// HOME as it is, else the root.
fs::path panel_start(const std::optional<fs::path>& folder) {
  // Example: with no folder and HOME unset, the panel starts at "/".
  if (folder) return *folder;
  if (const char* home = std::getenv("HOME")) return fs::path(home);
  return "/";
}

// Runs f(Editor&, Editor::Cx&) -> Result<void, std::string> in an update of
// the window; the window gone is an outcome of its own.
template <typename F>
SaveOutcome in_window(ui::App& app, std::optional<ui::WindowId> window, const ui::Entity<Editor>& editor, F f) {
  // Starts as WindowGone. It stays so when no window id was captured or update_window never runs
  // the callback.
  SaveOutcome outcome{SaveOutcome::Kind::WindowGone, {}};
  if (!window) return outcome;
  app.update_window(*window, [&](ui::Window&, ui::App& a) {
    Result<void, std::string> done = editor.update(a, f);
    // Success is stored as a default SaveOutcome; an error is stored as Failed with its message.
    outcome = done ? SaveOutcome{} : SaveOutcome{SaveOutcome::Kind::Failed, done.error()};
  });
  return outcome;
}

// Saves the editors one after another; true when every one ended up saved.
// The first that was not (cancelled or failed) ends the run.
ui::Task<bool> save_in_turn(ui::WeakEntity<Workspace> self, std::vector<ui::Entity<Editor>> editors, ui::App& app) {
  // Each save is awaited before the next starts, so at most one panel or prompt is shown at a
  // time. Example: with three editors and the second cancelled, the third is never asked and the
  // result is false.
  for (const ui::Entity<Editor>& editor : editors) {
    ui::Task<bool> saving = save_editor(self, editor, app);
    bool saved = co_await saving;
    if (!saved) co_return false;
  }
  co_return true;
}

// The result is discarded; this is used where nothing follows the saves.
ui::Task<void> save_list(ui::WeakEntity<Workspace> self, std::vector<ui::Entity<Editor>> editors, ui::App& app) {
  ui::Task<bool> saving = save_in_turn(std::move(self), std::move(editors), app);
  co_await saving;
}

ui::Task<void> save_as_chosen(ui::WeakEntity<Workspace> self, ui::WeakEntity<Editor> editor,
                              std::optional<fs::path> folder,
                              ui::OneshotReceiver<std::optional<fs::path>> answer, ui::App& app) {
  ui::Task<std::optional<std::optional<fs::path>>> next = answer.recv();
  std::optional<std::optional<fs::path>> chosen = co_await next;
  // When the panel is cancelled or no answer arrives, nothing is saved and no notice is posted.
  if (!chosen || !*chosen) co_return;
  self.update(app, [&](Workspace& ws, Workspace::Cx& cx) {
    // The editor may have closed while the panel was open. Then the save is skipped, but the tree
    // is still refreshed.
    if (std::optional<ui::Entity<Editor>> e = editor.upgrade()) {
      auto saved = e->update(cx, [&](Editor& ed, Editor::Cx& ecx) { return ed.save_as(**chosen, folder, ecx); });
      if (!saved) ws.notices.emplace_back(saved.error());
    }
    ws.tree.update(cx, [](FileTree& t, FileTree::Context& tcx) { t.refresh(tcx); });
    cx.notify();
  });
}

// The answer to the unsaved-changes question: save all (stopping at the
// first that is not saved), discard, or cancel.
ui::Task<void> answer_unsaved(ui::WeakEntity<Workspace> self, std::vector<ui::Entity<Editor>> dirty,
                              ui::OneshotReceiver<size_t> answer, Workspace::Continuation then, ui::App& app) {
  ui::Task<std::optional<size_t>> next = answer.recv();
  std::optional<size_t> choice = co_await next;
  // 0 means Save or Save All, 1 means Don't Save and 2 means Cancel. A missing answer or Cancel
  // ends the task without running then.
  if (!choice || *choice > 1) co_return;
  if (*choice == 0) {
    ui::Task<bool> saving = save_in_turn(self, std::move(dirty), app);
    bool saved = co_await saving;
    // A cancelled or failed save leaves then unrun, so the window stays open or the folder stays
    // the same.
    if (!saved) co_return;
  }
  self.update(app, [&](Workspace& ws, Workspace::Cx& cx) {
    if (ui::Window* window = window_of(cx)) then(ws, *window, cx);
  });
}

ui::PromptRequest unsaved_question(const std::vector<ui::Entity<Editor>>& dirty, ui::App& app) {
  constexpr std::string_view kLost = "Your changes will be lost if you don't save them.";
  // A single file is named in the message. Several files are counted in the message and listed one
  // per line in the detail. Example: for "a.txt" and "b.txt" the message reads "…to 2 files?" and
  // the detail "a.txt\nb.txt\n\nYour changes…".
  if (dirty.size() == 1)
    return {ui::PromptLevel::Warning,
            fmt::format("Do you want to save the changes you made to {}?", dirty.front().read(app).title().view()),
            std::string(kLost),
            {"Save", "Don't Save", "Cancel"}};
  std::string titles;
  for (const ui::Entity<Editor>& editor : dirty) {
    if (!titles.empty()) titles += '\n';
    titles += editor.read(app).title().view();
  }
  return {ui::PromptLevel::Warning,
          fmt::format("Do you want to save the changes you made to {} files?", dirty.size()),
          fmt::format("{}\n\n{}", titles, kLost),
          {"Save All", "Don't Save", "Cancel"}};
}

}  // namespace

ui::Task<bool> save_editor(ui::WeakEntity<Workspace> workspace, ui::Entity<Editor> editor, ui::App& app) {
  struct Start {
    std::optional<fs::path> folder;
    std::optional<ui::WindowId> window;
  };
  std::optional<Start> start =
      workspace.update(app, [](Workspace& ws, Workspace::Cx& cx) { return Start{ws.folder, cx.window_id()}; });
  if (!start) co_return false;
  const Editor& e = editor.read(app);
  bool titled = e.path.has_value();
  bool changed = titled && e.changed_on_disk();
  // The title is copied because the reference e is not used after the first co_await.
  std::string title(e.title().view());

  if (!titled) {
    auto answer = app.prompt_for_new_path({panel_start(start->folder), title});
    ui::Task<std::optional<std::optional<fs::path>>> next = answer.recv();
    std::optional<std::optional<fs::path>> chosen = co_await next;
    // A cancelled new-path panel counts as not saved, which ends save_in_turn.
    if (!chosen || !*chosen) co_return false;
    SaveOutcome outcome = in_window(app, start->window, editor, [&](Editor& ed, Editor::Cx& ecx) {
      return ed.save_as(**chosen, start->folder, ecx);
    });
    co_return report(workspace, outcome, app);
  }
  if (changed) {
    // With no window to ask in, a changed file is left unsaved.
    if (!start->window) co_return false;
    auto answer = app.prompt(*start->window,
                             {ui::PromptLevel::Warning, "The file has been changed on disk.",
                              fmt::format("{} was changed on disk after it was opened. Overwrite replaces those "
                                          "changes with yours. Reload takes theirs; Undo brings yours back.",
                                          title),
                              {"Overwrite", "Reload from Disk", "Cancel"}});
    ui::Task<std::optional<size_t>> next = answer.recv();
    std::optional<size_t> choice = co_await next;
    // Choice 0 (Overwrite) falls through to the plain save, and choice 1 reloads; Cancel or no
    // answer returns false.
    if (!choice || *choice > 1) co_return false;
    if (*choice == 1) {
      SaveOutcome outcome =
          in_window(app, start->window, editor, [](Editor& ed, Editor::Cx& ecx) { return ed.reload(ecx); });
      // A successful reload counts as saved, so a Save All run goes on.
      co_return report(workspace, outcome, app);
    }
  }
  SaveOutcome outcome = in_window(app, start->window, editor, [](Editor& ed, Editor::Cx& ecx) { return ed.save(ecx); });
  co_return report(workspace, outcome, app);
}

// Returns true only for Done. WindowGone returns false without a notice.
bool report(const ui::WeakEntity<Workspace>& workspace, const SaveOutcome& outcome, ui::App& app) {
  switch (outcome.kind) {
    case SaveOutcome::Kind::WindowGone:
      return false;
    case SaveOutcome::Kind::Done:
      workspace.update(app, [](Workspace& ws, Workspace::Cx& cx) {
        ws.tree.update(cx, [](FileTree& t, FileTree::Context& tcx) { t.refresh(tcx); });
        cx.notify();
      });
      return true;
    case SaveOutcome::Kind::Failed:
      workspace.update(app, [&](Workspace& ws, Workspace::Cx& cx) {
        ws.notices.emplace_back(outcome.error);
        cx.notify();
      });
      return false;
  }
  return false;
}

void Workspace::save_active(bool save_as, ui::Window&, Cx& cx) {
  if (!active || *active >= editors.size()) return;
  ui::Entity<Editor> editor = editors[*active];
  if (!save_as) {
    // A plain save goes through save_list and save_editor, so the changed-on-disk prompt applies
    // to it.
    cx.spawn([editor](ui::WeakEntity<Workspace> self, ui::App& app) { return save_list(std::move(self), {editor}, app); })
        .detach();
    return;
  }
  const Editor& e = editor.read(cx);
  // The panel starts in the file's own directory, otherwise at panel_start.
  fs::path start = e.path ? e.path->parent_path() : panel_start(folder);
  auto answer = cx->prompt_for_new_path({start, std::string(e.title().view())});
  // Save As skips save_editor, so there is no changed-on-disk prompt; the folder is captured when
  // the request is made.
  cx.spawn([weak = editor.downgrade(), folder = folder, answer = std::move(answer)](ui::WeakEntity<Workspace> self,
                                                                                    ui::App& app) mutable {
      return save_as_chosen(std::move(self), weak, folder, std::move(answer), app);
    }).detach();
}

// Only dirty editors are saved. An empty list gives a task that finishes at once.
void Workspace::save_all(ui::Window&, Cx& cx) {
  std::vector<ui::Entity<Editor>> dirty;
  for (const ui::Entity<Editor>& editor : editors)
    if (editor.read(cx).document.dirty()) dirty.push_back(editor);
  cx.spawn([dirty = std::move(dirty)](ui::WeakEntity<Workspace> self, ui::App& app) mutable {
      return save_list(std::move(self), std::move(dirty), app);
    }).detach();
}

void Workspace::revert_file(Cx& cx) {
  if (!active || *active >= editors.size()) return;
  ui::Entity<Editor> editor = editors[*active];
  // An untitled editor has nothing on disk to revert to.
  if (!editor.read(cx).path) return;
  auto reloaded = editor.update(cx, [](Editor& e, Editor::Cx& ecx) { return e.reload(ecx); });
  if (!reloaded) notices.emplace_back(reloaded.error());
  cx.notify();
}

void Workspace::confirm_unsaved(std::vector<ui::Entity<Editor>> list, Continuation then, ui::Window& window, Cx& cx) {
  // When nothing is dirty, ask_unsaved has already run then before this returns.
  if (std::optional<ui::Task<void>> asked = ask_unsaved(std::move(list), std::move(then), window, cx)) asked->detach();
}

std::optional<ui::Task<void>> Workspace::ask_unsaved(std::vector<ui::Entity<Editor>> list, Continuation then,
                                                     ui::Window& window, Cx& cx) {
  std::vector<ui::Entity<Editor>> dirty;
  // Dirty editors are moved out of list, and clean ones are dropped.
  for (ui::Entity<Editor>& editor : list)
    if (editor.read(cx).document.dirty()) dirty.push_back(std::move(editor));
  if (dirty.empty()) {
    // With nothing dirty, then runs at once, inside this update.
    then(*this, window, cx);
    return std::nullopt;
  }
  auto answer = window.prompt(unsaved_question(dirty, cx));
  return cx.spawn([dirty = std::move(dirty), answer = std::move(answer), then = std::move(then)](
                      ui::WeakEntity<Workspace> self, ui::App& app) mutable {
    return answer_unsaved(std::move(self), std::move(dirty), std::move(answer), std::move(then), app);
  });
}

bool Workspace::should_close_window(ui::Window& window, Cx& cx) {
  // Once departed, the close goes ahead without asking again.
  if (departed) return true;
  // The window may close without having been active since a file went.
  check_files(FileCheck::Deleted, cx);
  bool any = std::any_of(editors.begin(), editors.end(), [&](const ui::Entity<Editor>& e) { return e.read(cx).document.dirty(); });
  if (!any) {
    // Departing saves the workspace state and terminates the language servers before the window is
    // allowed to close.
    depart(cx);
    return true;
  }
  confirm_unsaved(
      editors,
      [](Workspace& ws, ui::Window& w, Cx& c) {
        ws.depart(c);
        // Removed after this update, without asking the hooks again.
        c->defer([id = w.id()](ui::App& app) {
          if (ui::Window* gone = app.window(id)) gone->remove();
        });
      },
      window, cx);
  // The close is refused for now; the continuation removes the window later, once the user
  // answers.
  return false;
}

void Workspace::depart(Cx& cx) {
  // Setting departed first makes a later should_close_window return true at once.
  departed = true;
  save_now(cx);
  lsp.read(cx).terminate_all();
}

void Workspace::quit(window_reach::BeforeQuit before, ui::Window& window, Cx& cx) {
  if (quit_question && !quit_question->is_ready()) return;  // that quit answers for this one
  check_files(FileCheck::Deleted, cx);
  // Holds the prompt's task, or nullopt when nothing was dirty, in which case the quit has already
  // run inside ask_unsaved.
  quit_question = ask_unsaved(
      editors,
      [before](Workspace& ws, ui::Window&, Cx& c) {
        ws.depart(c);
        // The before hook runs after the workspace has departed and before the app quits.
        if (before) before(c.app());
        c->quit();
      },
      window, cx);
}

}  // namespace velto::workspace
