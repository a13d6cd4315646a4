/*
 * Builds the right-click menus of editor tabs, the editor text and the file tree as lists of rows,
 * each with an action and an enabled flag, and carries out a clicked row on the workspace. The
 * builders read editor and tree state to decide which rows are enabled. `click_row` hides the menu
 * and, for enabled rows, `perform` routes the action to workspace methods, to the file tree entity
 * or to editor actions dispatched through the window. Separators are rows without an action.
 */
#include "app/workspace/context_menu.h"

#include <algorithm>
#include <memory>
#include <type_traits>

#include "app/config/actions.h"
#include "app/workspace/workspace.h"
#include "core/paths.h"

namespace velto::workspace {
namespace {

namespace fs = std::filesystem;
using Cx = Workspace::Cx;

// An editor is unsaved while its document revision differs from the revision last saved.
bool unsaved(const Editor& editor) { return editor.document.revision != editor.document.saved_revision; }

// False whenever the workspace has no folder open.
bool inside_folder(const fs::path& path, const Workspace& ws) {
  return ws.folder && paths::starts_with(path, *ws.folder);
}

MenuItem row(std::string_view label, MenuAction action, bool enabled = true) {
  return MenuItem{std::move(action), label, enabled};
}

MenuItem separator() { return MenuItem{std::nullopt, {}, true}; }

// Copy Path, Copy Relative Path and Reveal, shared by the tab and tree menus.
void push_path_rows(std::vector<MenuItem>& rows, const fs::path& path, bool has_path, const Workspace& ws) {
  // A relative path is offered only for files under the workspace folder; without a path all three
  // rows are disabled.
  rows.push_back(row("Copy Path", {MenuAction::CopyPath{path}}, has_path));
  rows.push_back(row("Copy Relative Path", {MenuAction::CopyRelativePath{path}}, has_path && inside_folder(path, ws)));
  rows.push_back(row("Reveal in File Manager", {MenuAction::RevealInFinder{path}}, has_path));
}

template <typename F>
void in_tree(Workspace& ws, Cx& cx, F f) {
  // Runs `f` inside an update of the tree entity, so the tree gets its own context for notifying.
  ws.tree.update(cx, [&](FileTree& tree, FileTree::Context& tcx) { f(tree, tcx); });
}

void dispatch(ui::Window& window, ui::ActionPtr action) { window.dispatch_action(std::move(action)); }

// What a clicked, enabled row does.
void perform(const MenuAction& action, Workspace& ws, ui::Window& window, Cx& cx) {
  // Tab indexes are resolved at click time; an index past the end of the editor list yields
  // nothing.
  auto tab = [&](size_t index) -> std::optional<ui::Entity<Editor>> {
    if (index < ws.editors.size()) return ws.editors[index];
    return std::nullopt;
  };
  std::visit(
      [&](const auto& a) {
        using A = std::decay_t<decltype(a)>;
        if constexpr (std::is_same_v<A, MenuAction::Close>) {
          ws.close_editor_at(a.tab, window, cx);
        } else if constexpr (std::is_same_v<A, MenuAction::CloseOthers>) {
          std::optional<ui::Entity<Editor>> keep = tab(a.tab);
          // With the kept tab gone, Close Others does nothing.
          if (!keep) return;
          std::vector<ui::Entity<Editor>> others;
          for (const ui::Entity<Editor>& e : ws.editors)
            if (e.id() != keep->id()) others.push_back(e);
          ws.close_editors(std::move(others), keep, window, cx);
        } else if constexpr (std::is_same_v<A, MenuAction::CloseToRight>) {
          std::optional<ui::Entity<Editor>> keep = tab(a.tab);
          std::vector<ui::Entity<Editor>> right;
          // Everything after the kept tab: with four tabs and tab 1, tabs 2 and 3 close; with no
          // such tab, the list is empty.
          if (keep) right.assign(ws.editors.begin() + static_cast<std::ptrdiff_t>(a.tab) + 1, ws.editors.end());
          ws.close_editors(std::move(right), keep, window, cx);
        } else if constexpr (std::is_same_v<A, MenuAction::CloseSaved>) {
          ws.close_editors(ws.close_saved_editors(cx), tab(a.tab), window, cx);
        } else if constexpr (std::is_same_v<A, MenuAction::CloseAll>) {
          // All editors go through the unsaved-edits check, and the callback removes them only
          // once that check lets it run.
          ws.confirm_unsaved(
              ws.editors, [](Workspace& w, ui::Window& win, Cx& c) { w.remove_all(win, c); }, window, cx);
        } else if constexpr (std::is_same_v<A, MenuAction::CopyPath>) {
          ws.copy_path_of(a.path, false, cx);
        } else if constexpr (std::is_same_v<A, MenuAction::CopyRelativePath>) {
          ws.copy_path_of(a.path, true, cx);
        } else if constexpr (std::is_same_v<A, MenuAction::RevealInFinder>) {
          ws.reveal_in_finder_of(a.path, cx);
        } else if constexpr (std::is_same_v<A, MenuAction::Open>) {
          (void)ws.open_path(a.path, true, window, cx);
        } else if constexpr (std::is_same_v<A, MenuAction::NewFile> || std::is_same_v<A, MenuAction::NewFolder>) {
          in_tree(ws, cx, [&](FileTree& t, FileTree::Context& tcx) {
            // New File and New Folder share this branch; the action type alone decides which one
            // the tree begins to create.
            t.begin_create_in(a.folder, std::is_same_v<A, MenuAction::NewFolder>, window, tcx);
          });
        } else if constexpr (std::is_same_v<A, MenuAction::ToggleExpanded>) {
          in_tree(ws, cx, [&](FileTree& t, FileTree::Context& tcx) {
            // `erase` returns how many it removed, so a collapsed folder is inserted and an
            // expanded one removed; the tree is then rebuilt and redrawn.
            if (!t.expanded.erase(a.folder)) t.expanded.insert(a.folder);
            t.rebuild();
            tcx.notify();
          });
        } else if constexpr (std::is_same_v<A, MenuAction::Rename>) {
          in_tree(ws, cx, [&](FileTree& t, FileTree::Context& tcx) { t.begin_rename_at(a.path, window, tcx); });
        } else if constexpr (std::is_same_v<A, MenuAction::MoveToTrash>) {
          ws.trash_entry(a.path, window, cx);
        } else if constexpr (std::is_same_v<A, MenuAction::Cut>) {
          // The edit rows dispatch editor actions through the window instead of calling an editor
          // directly.
          dispatch(window, std::make_shared<editor::Cut>());
        } else if constexpr (std::is_same_v<A, MenuAction::Copy>) {
          dispatch(window, std::make_shared<editor::Copy>());
        } else if constexpr (std::is_same_v<A, MenuAction::Paste>) {
          dispatch(window, std::make_shared<editor::Paste>());
        } else if constexpr (std::is_same_v<A, MenuAction::SelectAll>) {
          dispatch(window, std::make_shared<editor::SelectAll>());
        }
      },
      action.kind);
}

}  // namespace

std::vector<MenuItem> tab_menu(size_t tab, const Workspace& ws, const ui::App& app) {
  size_t count = ws.editors.size();
  // A tab index past the end gets an empty menu.
  if (tab >= count) return {};
  const std::optional<fs::path>& path = ws.editors.at(tab).read(app).path;
  bool any_saved = std::any_of(ws.editors.begin(), ws.editors.end(),
                               [&](const ui::Entity<Editor>& e) { return !unsaved(e.read(app)); });
  // Close to the Right needs a tab after this one: tab 2 of 3 gives 3 < 3, so the row is disabled.
  // Close Others needs a second tab, and Close Saved needs any editor without unsaved edits.
  std::vector<MenuItem> rows{
      row("Close", {MenuAction::Close{tab}}),
      row("Close Others", {MenuAction::CloseOthers{tab}}, count > 1),
      row("Close to the Right", {MenuAction::CloseToRight{tab}}, tab + 1 < count),
      row("Close Saved", {MenuAction::CloseSaved{tab}}, any_saved),
      row("Close All", {MenuAction::CloseAll{}}),
      separator(),
  };
  // An editor without a path passes an empty path, with its path rows disabled.
  push_path_rows(rows, path.value_or(fs::path()), path.has_value(), ws);
  return rows;
}

std::vector<MenuItem> editor_menu() {
  return {row("Cut", {MenuAction::Cut{}}), row("Copy", {MenuAction::Copy{}}), row("Paste", {MenuAction::Paste{}}),
          separator(), row("Select All", {MenuAction::SelectAll{}})};
}

std::vector<MenuItem> tree_menu(const fs::path& path, bool is_dir, const Workspace& ws, const ui::App& app) {
  std::vector<MenuItem> rows;
  if (is_dir) {
    // The label follows whether the tree currently lists the folder as expanded.
    bool expanded = ws.tree.read(app).expanded.contains(path);
    rows.push_back(row("New File…", {MenuAction::NewFile{path}}));
    rows.push_back(row("New Folder…", {MenuAction::NewFolder{path}}));
    rows.push_back(separator());
    rows.push_back(row(expanded ? "Collapse" : "Expand", {MenuAction::ToggleExpanded{path}}));
  } else {
    rows.push_back(row("Open", {MenuAction::Open{path}}));
  }
  rows.push_back(separator());
  push_path_rows(rows, path, true, ws);
  rows.push_back(separator());
  rows.push_back(row("Rename", {MenuAction::Rename{path}}));
  rows.push_back(row("Move to Trash", {MenuAction::MoveToTrash{path}}));
  return rows;
}

void click_row(const ui::WeakEntity<Workspace>& workspace, const MenuAction& action, bool enabled,
               ui::Window& window, ui::App& app) {
  // The click stops propagating here, and the menu closes first; a disabled row only closes it.
  workspace.update(app, [&](Workspace& ws, Cx& cx) {
    window.stop_propagation();
    ws.hide_context_menu(window, cx);
    if (enabled) perform(action, ws, window, cx);
  });
}

}  // namespace velto::workspace
