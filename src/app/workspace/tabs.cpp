/*
 * Implements the workspace's tab list: adding, activating, closing and cycling editors. It also
 * keeps the recent-files list, the stack of closed paths used for reopening, and back/forward
 * navigation between locations. The editor list and the optional active index are the shared
 * state; methods here that change them call cx.notify() directly or through activate or
 * remove_editor. Closing goes through confirm_unsaved with a callback, and those callbacks find
 * their editors again by entity id instead of trusting earlier indices.
 */
#include "app/workspace/workspace.h"

#include <algorithm>

#include "core/paths.h"

namespace velto::workspace {
namespace {

namespace fs = std::filesystem;

// The cap is applied only in activate; insert_editor appends without trimming.
constexpr size_t kMaxRecent = 30;

// The tab that shows this very editor now; tabs may have moved since a
// question was asked, so deferred closes look their editors up again.
std::optional<size_t> tab_of(const std::vector<ui::Entity<Editor>>& editors, const ui::Entity<Editor>& editor) {
  for (size_t i = 0; i < editors.size(); ++i)
    if (editors[i].id() == editor.id()) return i;
  return std::nullopt;
}

}  // namespace

size_t Workspace::insert_editor(ui::Entity<Editor> editor, Cx& cx) {
  // remove_editor erases this entry by the same editor id.
  child_subscriptions[editor.id()] = cx.subscribe<EditorEvent>(
      editor, [](Workspace& ws, ui::Entity<Editor> from, const EditorEvent& event, Cx& c) {
        ws.on_editor_event(from, event, c);
      });
  // A path is appended to recent only if no entry names the same file by paths::same; activate
  // later moves it to the front.
  if (const std::optional<fs::path>& path = editor.read(cx).path) {
    bool known = std::any_of(recent.begin(), recent.end(), [&](const fs::path& p) { return paths::same(p, *path); });
    if (!known) recent.push_back(*path);
  }
  // New tabs go right after the active one, or at the end when none is active. For example, with 5
  // tabs and tab 2 active, the new editor lands at index 3. The min guards an active index past
  // the end.
  size_t index = active ? *active + 1 : editors.size();
  index = std::min(index, editors.size());
  editors.insert(editors.begin() + static_cast<std::ptrdiff_t>(index), std::move(editor));
  cx.notify();
  return index;
}

// Out-of-range indices are ignored. Activation moves the file to the front of recent, dropping any
// older entry for the same file and trimming to 30. It also reveals the file in the tree (untitled
// editors pass nullopt), focuses the editor and shows its caret.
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

// The index must be in range; it is not checked here.
void Workspace::remove_editor(size_t index, ui::Window& window, Cx& cx) {
  ui::Entity<Editor> editor = editors[index];
  editors.erase(editors.begin() + static_cast<std::ptrdiff_t>(index));
  child_subscriptions.erase(editor.id());
  // Only editors with a path go onto closed, for reopen_closed_editor.
  if (const std::optional<fs::path>& path = editor.read(cx).path) closed.push_back(*path);
  editor.update(cx, [](Editor& e, Editor::Cx& ecx) { e.detach_server(ecx); });
  // The next tab comes from the old active index. With tabs 0..4 and tab 3 active, closing 1
  // activates 2 (the same editor, shifted left), closing 3 activates the tab that slid into 3, and
  // closing 4 keeps 3. With no active tab, tab 0 is activated.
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

void Workspace::close_editor_at(size_t index, ui::Window& window, Cx& cx) {
  if (index >= editors.size()) return;
  // The removal runs in the callback handed to confirm_unsaved. By then the tab may have moved or
  // closed, so its editor is looked up again, and nothing happens if it is gone.
  confirm_unsaved(
      {editors[index]},
      [editor = editors[index]](Workspace& ws, ui::Window& w, Cx& c) {
        if (std::optional<size_t> now = tab_of(ws.editors, editor)) ws.remove_editor(*now, w, c);
      },
      window, cx);
}

void Workspace::close_editors(std::vector<ui::Entity<Editor>> list, std::optional<ui::Entity<Editor>> keep,
                              ui::Window& window, Cx& cx) {
  // An empty list returns without asking anything.
  if (list.empty()) return;
  // Copied because the question and the callback each take their own list.
  std::vector<ui::Entity<Editor>> asked = list;
  confirm_unsaved(
      std::move(asked),
      [list = std::move(list), keep = std::move(keep)](Workspace& ws, ui::Window& w, Cx& c) {
        std::vector<size_t> indices;
        for (const ui::Entity<Editor>& editor : list)
          if (std::optional<size_t> i = tab_of(ws.editors, editor)) indices.push_back(*i);
        // Highest first, so every index still names its tab when its turn comes.
        std::sort(indices.begin(), indices.end(), std::greater<>());
        // Duplicates are dropped after sorting, so an editor named twice is removed once.
        indices.erase(std::unique(indices.begin(), indices.end()), indices.end());
        for (size_t i : indices) ws.remove_editor(i, w, c);
        // keep is activated after all removals, overriding the choice each remove_editor made.
        if (keep)
          if (std::optional<size_t> i = tab_of(ws.editors, *keep)) ws.activate(*i, w, c);
      },
      window, cx);
}

// Removes from the end without any unsaved-changes question, so each step activates the new last
// tab until none remain.
void Workspace::remove_all(ui::Window& window, Cx& cx) {
  while (!editors.empty()) remove_editor(editors.size() - 1, window, cx);
}

// Collects, without closing anything, the editors whose documents are not dirty, in tab order.
std::vector<ui::Entity<Editor>> Workspace::close_saved_editors(const ui::App& app) const {
  std::vector<ui::Entity<Editor>> clean;
  for (const ui::Entity<Editor>& editor : editors)
    if (!editor.read(app).document.dirty()) clean.push_back(editor);
  return clean;
}

std::optional<Location> Workspace::location(const ui::App& app) const {
  // Gives nothing for no active editor or an untitled one; otherwise the file and the primary
  // selection's head offset.
  if (!active || *active >= editors.size()) return std::nullopt;
  const Editor& editor = editors[*active].read(app);
  if (!editor.path) return std::nullopt;
  return Location{*editor.path, editor.document.selections.primary().head};
}

void Workspace::navigate(bool go_back, ui::Window& window, Cx& cx) {
  // back and forward swap roles with go_back, so one body serves both directions.
  std::vector<Location>& from = go_back ? back : forward;
  std::vector<Location>& to = go_back ? forward : back;
  if (from.empty()) return;
  Location target = std::move(from.back());
  from.pop_back();
  // The current location is recorded, and the target already popped, before the open is tried. If
  // open_path returns nothing, the jump is lost but the current spot stays recorded.
  if (std::optional<Location> here = location(cx)) to.push_back(std::move(*here));
  std::optional<ui::Entity<Editor>> editor = open_path(target.path, true, window, cx);
  if (!editor) return;
  editor->update(cx, [&](Editor& e, Editor::Cx& ecx) { e.select_and_center(target.offset, target.offset, ecx); });
}

void Workspace::new_file(ui::Window& window, Cx& cx) {
  // Each untitled editor takes the next number from the counter.
  uint32_t number = untitled++;
  std::shared_ptr<ServerLink> manager = lsp::link(lsp.downgrade());
  ui::Entity<Editor> editor = cx->new_entity<Editor>([&](Editor::Cx& ecx) {
    return Editor::create(std::nullopt, "", std::nullopt, number, manager, window, ecx);
  });
  activate(insert_editor(std::move(editor), cx), window, cx);
}

void Workspace::reopen_closed_editor(ui::Window& window, Cx& cx) {
  // Pops paths until one is neither open already nor failing fs::status, then opens it. Skipped
  // paths are gone from the stack.
  while (!closed.empty()) {
    fs::path path = std::move(closed.back());
    closed.pop_back();
    std::error_code ec;
    (void)fs::status(path, ec);
    if (editor_for(path, cx) || ec) continue;  // open again, or gone from disk
    (void)open_path(path, true, window, cx);
    return;
  }
}

void Workspace::cycle_editor(int step, ui::Window& window, Cx& cx) {
  size_t n = editors.size();
  if (n < 2) return;
  // The modulo keeps a stale active index in range. For example, with 4 tabs, step -1 from tab 0
  // gives (0 + 4 - 1) % 4 = 3, the last tab.
  size_t a = active.value_or(0) % n;
  activate(step > 0 ? (a + 1) % n : (a + n - 1) % n, window, cx);
}

void Workspace::open_editor_number(size_t number, ui::Window& window, Cx& cx) {
  size_t last = editors.empty() ? 0 : editors.size() - 1;
  // Number 9 and above pick the last tab; smaller numbers pick tab number-1, clamped, e.g. 3 with
  // five tabs gives index 2. With no editors, activate(0) is ignored.
  activate(number >= 9 ? last : std::min(number - 1, last), window, cx);
}

}  // namespace velto::workspace
