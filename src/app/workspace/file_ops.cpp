// Creating, renaming and trashing entries for the file tree, with the open
// editors and the path lists following; paths to the clipboard; revealing
// in the file manager; opening and closing the context menu.
#include <fmt/format.h>

#include <algorithm>

#include "app/workspace/workspace.h"
#include "core/entries.h"
#include "core/paths.h"

namespace velto::workspace {
namespace {

namespace fs = std::filesystem;
using Cx = Workspace::Cx;

// Whether `path` is `target` itself or lies inside it is decided by paths::starts_with alone.
// Trash, rename and relative copy all share this one test.
bool at_or_under(const fs::path& path, const fs::path& target) { return paths::starts_with(path, target); }

// A document counts as unsaved whenever its revision differs from the revision it was last saved
// at.
bool unsaved(const Editor& editor) { return editor.document.revision != editor.document.saved_revision; }

// The first tab, in order, at or under `target` with unsaved changes.
const Editor* unsaved_under(const Workspace& ws, const fs::path& target, const ui::App& app) {
  // The tabs are searched in tab order, and only tabs with a path can match. An untitled tab never
  // blocks a trash.
  for (const ui::Entity<Editor>& entity : ws.editors) {
    const Editor& e = entity.read(app);
    if (e.path && at_or_under(*e.path, target) && unsaved(e)) return &e;
  }
  return nullptr;
}

// Where `path` is after `from` became `to`: the same place inside it, or
// nothing when it lies elsewhere.
std::optional<fs::path> moved(const fs::path& path, const fs::path& from, const fs::path& to) {
  if (!at_or_under(path, from)) return std::nullopt;
  if (paths::same(path, from)) return to;
  // Both paths go through paths::normal before lexically_relative, so different spellings of the
  // same prefix still match. Example: renaming /p/src to /p/lib moves /p/src/a/b.cpp to
  // /p/lib/a/b.cpp, and /p/src itself becomes /p/lib.
  return to / paths::normal(path).lexically_relative(paths::normal(from));
}

void move_paths(std::vector<fs::path>& list, const fs::path& from, const fs::path& to) {
  // Entries outside `from` stay as they are. Only paths at or under it are rewritten in place.
  for (fs::path& path : list)
    if (std::optional<fs::path> now = moved(path, from, to)) path = std::move(*now);
}

void move_locations(std::vector<Location>& list, const fs::path& from, const fs::path& to) {
  for (Location& location : list)
    if (std::optional<fs::path> now = moved(location.path, from, to)) location.path = std::move(*now);
}

// The tree shows the change and the project is listed again at once.
void rescan(Workspace& ws, Cx& cx) {
  // The tree is refreshed first. Then last_scan is cleared before scan_project, so the new project
  // listing is taken at once.
  ws.tree.update(cx, [](FileTree& t, FileTree::Context& tcx) { t.refresh(tcx); });
  ws.last_scan.reset();
  ws.scan_project(cx);
}

void notice(Workspace& ws, std::string text, Cx& cx) {
  ws.notices.emplace_back(std::move(text));
  cx.notify();
}

// The move itself, once the user said so, if nothing became unsaved since.
void finish_trash(Workspace& ws, const fs::path& target, const std::string& name, ui::Window& window, Cx& cx) {
  // The check runs again because the prompt was answered later. A tab under the target may have
  // been edited while the prompt was up.
  if (unsaved_under(ws, target, cx)) {
    notice(ws,
           fmt::format("Can't move {} to the Trash: an open file has unsaved changes. Save or close that file first.",
                       name),
           cx);
    return;
  }
  // Nothing in the workspace changes until the trash call succeeds. A failure leaves a notice and
  // every tab open.
  auto trashed = files::move_to_trash(target);
  if (!trashed) {
    notice(ws, fmt::format("Can't move {} to the Trash: {}.", name, trashed.error().text()), cx);
    return;
  }
  // The loop walks backwards so that remove_editor shifting later indices never skips a tab. For
  // example, with tabs 1 and 2 both under the target, 2 is removed before 1.
  for (size_t i = ws.editors.size(); i-- > 0;) {
    const std::optional<fs::path>& path = ws.editors[i].read(cx).path;
    if (path && at_or_under(*path, target)) ws.remove_editor(i, window, cx);
  }
  // Unlike a rename, which moves paths, a trash removes every entry at or under the target from
  // the recent, closed, back and forward lists.
  auto gone = [&](const fs::path& p) { return at_or_under(p, target); };
  std::erase_if(ws.recent, gone);
  std::erase_if(ws.closed, gone);
  std::erase_if(ws.back, [&](const Location& l) { return gone(l.path); });
  std::erase_if(ws.forward, [&](const Location& l) { return gone(l.path); });
  rescan(ws, cx);
  ws.schedule_save(cx);
  cx.notify();
}

ui::Task<void> trash_answered(ui::WeakEntity<Workspace> self, fs::path target, std::string name,
                              ui::OneshotReceiver<size_t> answer, ui::App& app) {
  // Index 0 is the first prompt button, "Move to Trash". A Cancel, or a channel that closes
  // without an answer, ends the task with nothing done.
  ui::Task<std::optional<size_t>> next = answer.recv();
  std::optional<size_t> choice = co_await next;
  if (!choice || *choice != 0) co_return;
  self.update(app, [&](Workspace& ws, Cx& cx) {
    if (ui::Window* window = window_of(cx)) finish_trash(ws, target, name, *window, cx);
  });
}

// The file manager's answer; a path it could not show becomes a notice.
ui::Task<void> reveal_answered(ui::WeakEntity<Workspace> self, fs::path path,
                               ui::OneshotReceiver<Result<void, std::string>> answer, ui::App& app) {
  ui::Task<std::optional<Result<void, std::string>>> next = answer.recv();
  std::optional<Result<void, std::string>> shown = co_await next;
  // Nothing happens when no answer arrives or when the reveal succeeded. Only an error becomes a
  // notice.
  if (!shown || *shown) co_return;
  self.update(app, [&](Workspace& ws, Cx& cx) {
    notice(ws, fmt::format("Can't show {} in the file manager: {}.", files::display_name(path), shown->error()), cx);
  });
}

}  // namespace

void Workspace::create_entry(const TreeEvent::CreateEntry& entry, ui::Window& window, Cx& cx) {
  // The create functions return the new entry's path, which is then expanded or opened. On failure
  // only a notice is shown.
  auto made = entry.is_dir ? files::create_dir(entry.parent, entry.name) : files::create_file(entry.parent, entry.name);
  if (!made) {
    notice(*this, fmt::format("Can't create {}: {}.", entry.name, made.error().text()), cx);
    return;
  }
  // The rescan comes first, so the rebuilt tree already contains the new folder when it is marked
  // expanded. A new file instead opens in a tab.
  rescan(*this, cx);
  if (entry.is_dir) {
    tree.update(cx, [&](FileTree& t, FileTree::Context& tcx) {
      t.expanded.insert(*made);
      t.rebuild();
      tcx.notify();
    });
  } else {
    (void)open_path(*made, true, window, cx);
  }
}

void Workspace::rename_entry(const TreeEvent::RenameEntry& entry, Cx& cx) {
  auto renamed = files::rename_entry(entry.path, entry.name);
  if (!renamed) {
    notice(*this,
           fmt::format("Can't rename {} to {}: {}.", files::display_name(entry.path), entry.name,
                       renamed.error().text()),
           cx);
    return;
  }
  const fs::path& from = entry.path;
  const fs::path& to = *renamed;
  std::optional<fs::path> root = folder;
  // The loop walks a copy of the tab list and of the root folder, so updating editors inside it
  // doesn't iterate the member directly.
  std::vector<ui::Entity<Editor>> tabs = editors;
  for (const ui::Entity<Editor>& editor : tabs) {
    const std::optional<fs::path>& path = editor.read(cx).path;
    if (!path) continue;
    // Each tab at or under the renamed entry gets its new path through set_path, together with the
    // root folder. Other tabs keep their paths.
    if (std::optional<fs::path> now = moved(*path, from, to))
      editor.update(cx, [&](Editor& e, Editor::Cx& ecx) { e.set_path(std::move(*now), root, ecx); });
  }
  move_paths(recent, from, to);
  move_paths(closed, from, to);
  move_locations(back, from, to);
  move_locations(forward, from, to);
  rescan(*this, cx);
  // After the rescan, the tree reveals the active tab's path, which may itself have just been
  // renamed. With no valid active tab, nothing is passed.
  std::optional<fs::path> shown;
  if (active && *active < editors.size()) shown = editors[*active].read(cx).path;
  tree.update(cx, [&](FileTree& t, FileTree::Context& tcx) { t.reveal(shown, tcx); });
  schedule_save(cx);
  cx.notify();
}

void Workspace::trash_entry(const fs::path& path, ui::Window& window, Cx& cx) {
  // Unsaved tabs are refused before any prompt, naming the first such tab. finish_trash checks
  // again once the user answers.
  if (const Editor* dirty = unsaved_under(*this, path, cx)) {
    notice(*this, fmt::format("{} has unsaved changes. Save or close it first.", dirty->title().view()), cx);
    return;
  }
  std::string name = files::display_name(path);
  // The button order matters: trash_answered treats answer 0, "Move to Trash", as the only
  // go-ahead.
  auto answer = window.prompt({ui::PromptLevel::Warning,
                               fmt::format("Move {} to the Trash?", name),
                               "It stays in the Trash until you empty it, and your file manager can put it back.",
                               {"Move to Trash", "Cancel"}});
  // The task gets its own copies of the path and the display name. The workspace itself is reached
  // later only through the weak handle the spawn hands in.
  cx.spawn([path, name, answer = std::move(answer)](ui::WeakEntity<Workspace> self, ui::App& app) mutable {
      return trash_answered(std::move(self), path, name, std::move(answer), app);
    }).detach();
}

void Workspace::copy_path_of(const fs::path& path, bool relative, Cx& cx) {
  fs::path text = path;
  // A relative path is given only when a folder is open and contains the path; otherwise the path
  // is copied as it is. Example: folder /p and path /p/src/a.cpp give src/a.cpp, while /p itself
  // gives an empty path.
  if (relative && folder && paths::starts_with(path, *folder))
    text = paths::same(path, *folder) ? fs::path() : paths::normal(path).lexically_relative(paths::normal(*folder));
  // Path bytes that aren't valid UTF-8 are converted lossily before going on the clipboard as
  // plain text.
  cx->write_to_clipboard(ui::ClipboardItem::plain(files::lossy_utf8(text.native())));
}

void Workspace::copy_path(bool relative, Cx& cx) {
  // With no active tab, or an untitled one, nothing is written to the clipboard.
  if (!active || *active >= editors.size()) return;
  if (std::optional<fs::path> path = editors[*active].read(cx).path) copy_path_of(*path, relative, cx);
}

void Workspace::reveal_in_finder_of(const fs::path& path, Cx& cx) {
  // reveal_path answers through a channel, so the result, and any error notice, arrives later in
  // reveal_answered.
  auto answer = cx->reveal_path(path);
  cx.spawn([path, answer = std::move(answer)](ui::WeakEntity<Workspace> self, ui::App& app) mutable {
      return reveal_answered(std::move(self), path, std::move(answer), app);
    }).detach();
}

void Workspace::show_context_menu(std::vector<MenuItem> items, float x, float y, ui::Window& window, Cx& cx) {
  // A menu opened over an open one hands the focus back to where the first
  // one found it, not to the menu itself.
  std::optional<ui::FocusHandle> focused = window.focused_handle();
  // Example: menu A is opened from the editor, so the editor's handle is stored. Menu B opens
  // while A holds menu_focus, so the stored handle stays the editor's. Closing B then returns
  // focus to the editor.
  if (!(focused && *focused == menu_focus)) focus_before_menu = focused;
  context_menu = OpenMenu{std::move(items), ui::Point{x, y}};
  window.focus(menu_focus);
  cx.notify();
}

void Workspace::hide_context_menu(ui::Window& window, Cx& cx) {
  std::optional<OpenMenu> menu = std::exchange(context_menu, std::nullopt);
  // Focus is restored only when a menu was actually open and a focus was stored. The stored handle
  // is cleared, so a second hide focuses nothing.
  if (menu && focus_before_menu) window.focus(*std::exchange(focus_before_menu, std::nullopt));
  cx.notify();
}

}  // namespace velto::workspace
