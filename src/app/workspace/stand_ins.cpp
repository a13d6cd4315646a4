// Plain stand-ins, defined weak, for the tab-closing methods and the
// picker's event handler that the tabs work defines in full; its strong
// definitions replace these at link time. They keep this branch's program
// and tests whole until then. Delete this file once those definitions are in.
#include <algorithm>
#include <memory>

#include "app/workspace/workspace.h"

namespace velto::workspace {
namespace {

namespace fs = std::filesystem;

// A document is unsaved when its current revision differs from the revision last saved.
bool unsaved(const Editor& editor) { return editor.document.revision != editor.document.saved_revision; }

// Editors are looked up by entity id, not by index, because each removal shifts later indices.
// Editors already gone are skipped.
void remove_by_identity(Workspace& ws, const std::vector<ui::Entity<Editor>>& list, ui::Window& window,
                        Workspace::Cx& cx) {
  for (const ui::Entity<Editor>& editor : list) {
    auto it = std::find_if(ws.editors.begin(), ws.editors.end(),
                           [&](const ui::Entity<Editor>& e) { return e.id() == editor.id(); });
    if (it != ws.editors.end()) ws.remove_editor(static_cast<size_t>(it - ws.editors.begin()), window, cx);
  }
}

}  // namespace

[[gnu::weak]] void Workspace::close_editor_at(size_t index, ui::Window& window, Cx& cx) {
  if (index >= editors.size()) return;
  std::vector<ui::Entity<Editor>> one{editors[index]};
  // The editor is captured by value, so after confirmation the callback finds it by identity,
  // wherever it then sits.
  confirm_unsaved(one, [one](Workspace& ws, ui::Window& w, Cx& c) { remove_by_identity(ws, one, w, c); }, window, cx);
}

[[gnu::weak]] void Workspace::close_editors(std::vector<ui::Entity<Editor>> list,
                                            std::optional<ui::Entity<Editor>> keep, ui::Window& window, Cx& cx) {
  if (list.empty()) return;
  confirm_unsaved(
      list,
      [list, keep](Workspace& ws, ui::Window& w, Cx& c) {
        remove_by_identity(ws, list, w, c);
        if (!keep) return;
        // After the removals, the kept editor is found again by id and activated.
        for (size_t i = 0; i < ws.editors.size(); ++i)
          if (ws.editors[i].id() == keep->id()) ws.activate(i, w, c);
      },
      window, cx);
}

// Removing from the end shifts no index; no confirmation is asked.
[[gnu::weak]] void Workspace::remove_all(ui::Window& window, Cx& cx) {
  while (!editors.empty()) remove_editor(editors.size() - 1, window, cx);
}

// Only collects the editors whose documents have no unsaved changes; nothing is removed.
[[gnu::weak]] std::vector<ui::Entity<Editor>> Workspace::close_saved_editors(const ui::App& app) const {
  std::vector<ui::Entity<Editor>> out;
  for (const ui::Entity<Editor>& e : editors)
    if (!unsaved(e.read(app))) out.push_back(e);
  return out;
}

[[gnu::weak]] void Workspace::on_picker_event(const PickerEvent& event, Cx& cx) {
  ui::Window* window = window_of(cx);
  // Events arriving with no window or no open picker are ignored.
  if (!window || !picker) return;
  // The picker's subscription is dropped and focus returns to the editor before the event is acted
  // on, so the opened file or command sees the editor focused.
  child_subscriptions.erase(picker->id());
  picker.reset();
  focus_editor(*window, cx);
  if (const auto* open = std::get_if<PickerEvent::OpenPath>(&event.kind)) {
    // Relative paths are resolved against the open folder when there is one.
    fs::path path = folder && open->path.is_relative() ? *folder / open->path : open->path;
    (void)open_path(path, true, *window, cx);
  } else if (const auto* jump = std::get_if<PickerEvent::JumpTo>(&event.kind)) {
    // A jump applies only when the active index names an existing editor.
    if (active && *active < editors.size())
      editors[*active].update(cx, [&](Editor& e, Editor::Cx& ecx) {
        e.go_to_line(static_cast<size_t>(jump->line), jump->column ? std::optional<size_t>(*jump->column) : std::nullopt,
                     ecx);
      });
  } else if (const auto* run = std::get_if<PickerEvent::RunCommand>(&event.kind)) {
    // A command whose action cannot be built is ignored.
    if (ui::ActionPtr action = cx->actions().build(run->command.action())) window->dispatch_action(action);
  }
  cx.notify();
}

}  // namespace velto::workspace
