#include "app/workspace/workspace.h"

#include <algorithm>

#include "core/paths.h"

namespace velto::workspace {
namespace {

namespace fs = std::filesystem;

constexpr size_t kMaxRecent = 30;

}  // namespace

size_t Workspace::insert_editor(ui::Entity<Editor> editor, Cx& cx) {
  child_subscriptions[editor.id()] = cx.subscribe<EditorEvent>(
      editor, [](Workspace& ws, ui::Entity<Editor> from, const EditorEvent& event, Cx& c) {
        ws.on_editor_event(from, event, c);
      });
  if (const std::optional<fs::path>& path = editor.read(cx).path) {
    bool known = std::any_of(recent.begin(), recent.end(), [&](const fs::path& p) { return paths::same(p, *path); });
    if (!known) recent.push_back(*path);
  }
  size_t index = active ? *active + 1 : editors.size();
  index = std::min(index, editors.size());
  editors.insert(editors.begin() + static_cast<std::ptrdiff_t>(index), std::move(editor));
  cx.notify();
  return index;
}

void Workspace::activate(size_t index, ui::Window& window, Cx& cx) {
  if (index >= editors.size()) return;
  active = index;
  const ui::Entity<Editor> editor = editors[index];
  std::optional<fs::path> path = editor.read(cx).path;
  if (path) {
    std::erase_if(recent, [&](const fs::path& p) { return paths::same(p, *path); });
    recent.insert(recent.begin(), *path);
    if (recent.size() > kMaxRecent) recent.resize(kMaxRecent);
  }
  tree.update(cx, [&](FileTree& t, FileTree::Context& tcx) { t.reveal(path, tcx); });
  window.focus(editor.read(cx).focus_handle);
  editor.update(cx, [](Editor& e, Editor::Cx& ecx) { e.show_cursor(ecx); });
  schedule_save(cx);
  cx.notify();
}

void Workspace::focus_editor(ui::Window& window, Cx& cx) {
  if (active && *active < editors.size())
    window.focus(editors[*active].read(cx).focus_handle);
  else
    window.focus(focus_handle);
}

void Workspace::remove_editor(size_t index, ui::Window& window, Cx& cx) {
  ui::Entity<Editor> editor = editors[index];
  editors.erase(editors.begin() + static_cast<std::ptrdiff_t>(index));
  child_subscriptions.erase(editor.id());
  if (const std::optional<fs::path>& path = editor.read(cx).path) closed.push_back(*path);
  editor.update(cx, [](Editor& e, Editor::Cx& ecx) { e.detach_server(ecx); });
  std::optional<size_t> before = active;
  active.reset();
  if (editors.empty()) {
    tree.update(cx, [](FileTree& t, FileTree::Context& tcx) { t.reveal(std::nullopt, tcx); });
    window.focus(focus_handle);
  } else {
    size_t next = 0;
    if (before && *before > index)
      next = *before - 1;
    else if (before && *before == index)
      next = std::min(index, editors.size() - 1);
    else if (before)
      next = *before;
    activate(next, window, cx);
  }
  schedule_save(cx);
  cx.notify();
}

}  // namespace velto::workspace
