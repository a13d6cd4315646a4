/*
 * Maintains the file tree's model. `rebuild` makes the flat `rows` list by a depth-first walk from
 * the root through `push_children`, descending only into folders in `expanded`. Each folder is
 * read from disk once into `listings`, until `refresh` or `set_root` clears the cache. `selected`
 * is an index into `rows`, and `rebuild` carries it over by path. While an inline edit is open, it
 * adds the create row or marks the renamed row, and stepping, expanding and activating do nothing.
 * Opening a file is raised as a TreeEvent for the owner.
 */
#include "app/tree/file_tree.h"

#include <algorithm>
#include <system_error>

namespace velto::file_tree {

namespace fs = std::filesystem;

FileTree::FileTree(Context& cx) : focus_handle(cx.focus_handle()) {}

ui::Entity<FileTree> FileTree::new_(ui::App& app) {
  return app.new_entity<FileTree>([](Context& cx) { return FileTree(cx); });
}

std::optional<size_t> FileTree::selection() const {
  // A stored index can be stale after `rows` shrank; such an index counts as no selection.
  if (selected && *selected < rows.size()) return selected;
  return std::nullopt;
}

void FileTree::select_and_scroll(size_t index, Placement placement) {
  selected = index;
  scroll.scroll_to_item(index, placement);
}

void FileTree::drop_edit(Context& cx) {
  if (!editing) return;
  // The field's focus handle is read before the edit is dropped, because the field is gone
  // afterwards.
  ui::FocusHandle field_focus = editing->field.read(cx).focus_handle;
  editing.reset();
  if (auto id = cx.window_id())
    if (ui::Window* window = cx->window(*id); window && field_focus.is_focused(*window)) window->focus(focus_handle);
}

void FileTree::push_children(const fs::path& folder, uint32_t depth, std::vector<Row>& out) {
  // Listings are cached under the normalised path. A folder that fails to list is cached as empty
  // and shows no children until the cache is cleared.
  fs::path key = paths::normal(folder);
  auto cached = listings.find(key);
  if (cached == listings.end()) {
    auto listed = files::list_dir(folder);
    cached = listings.emplace(key, listed ? std::move(listed.value()) : std::vector<files::Entry>{}).first;
  }
  if (editing) {
    // The create row goes before the folder's children, at their depth.
    if (auto* create = std::get_if<InlineEditKind::Create>(&editing->kind.value); create && paths::same(create->folder, folder))
      out.push_back(Row{SharedString(), folder, depth, create->is_dir, false, true});
  }
  const auto* rename = editing ? std::get_if<InlineEditKind::Rename>(&editing->kind.value) : nullptr;
  // The recursion below adds listings to the map, which moves none of its entries.
  for (const files::Entry& entry : cached->second) {
    bool open = entry.is_dir && expanded.contains(entry.path);
    bool renaming = rename && paths::same(rename->path, entry.path);
    out.push_back(Row{SharedString(entry.name), entry.path, depth, entry.is_dir, open, renaming});
    if (open) push_children(entry.path, depth + 1, out);
  }
}

void FileTree::rebuild() {
  std::optional<Row> kept;
  // The selected row is copied out before `rows` is replaced.
  if (auto s = selection()) kept = rows[*s];
  std::vector<Row> built;
  if (root) push_children(*root, 0, built);
  rows = std::move(built);

  selected.reset();
  if (!kept) return;
  for (size_t i = 0; i < rows.size(); ++i) {
    // A selected inline row matches the first inline row of the new list; any other row matches by
    // path. With no match, nothing is selected.
    bool same = kept->editing ? rows[i].editing : paths::same(rows[i].path, kept->path);
    if (same) {
      selected = i;
      return;
    }
  }
}

void FileTree::refresh(Context& cx) {
  drop_edit(cx);
  listings.clear();
  // Only folders that still exist stay expanded; the cached listings were cleared just above, so
  // every folder is listed again.
  expanded.retain([](const fs::path& p) {
    std::error_code ec;
    return fs::is_directory(p, ec);
  });
  rebuild();
  cx.notify();
}

void FileTree::set_root(std::optional<fs::path> new_root, Context& cx) {
  drop_edit(cx);
  expanded.clear();
  listings.clear();
  selected.reset();
  if (new_root) expanded.insert(*new_root);
  root = std::move(new_root);
  // `refresh` builds the rows for the new root and redraws.
  refresh(cx);
}

void FileTree::reveal(std::optional<fs::path> path, Context& cx) {
  // `active` is recorded even for a path outside the root or no path at all.
  active = path;
  if (root && path && paths::starts_with(*path, *root)) {
    bool added = false;
    fs::path folder = paths::normal(*path).parent_path();
    // Walks up from the file's folder and expands each ancestor under the root. For root /r and
    // file /r/a/b/f, this expands /r/a/b, /r/a and /r.
    while (!folder.empty() && paths::starts_with(folder, *root)) {
      added = expanded.insert(folder) || added;
      if (folder == folder.parent_path()) break;  // the file system's root
      folder = folder.parent_path();
    }
    // The rows are rebuilt only when some folder was newly expanded.
    if (added) rebuild();
    // When no row has the path, the selection stays as it was.
    for (size_t i = 0; i < rows.size(); ++i) {
      if (paths::same(rows[i].path, *path)) {
        select_and_scroll(i, Placement::Center);
        break;
      }
    }
  }
  cx.notify();
}

void FileTree::set_expanded(bool expand, Context& cx) {
  if (editing) return;
  std::optional<size_t> s = selection();
  if (!s) return;
  const Row& row = rows[*s];
  // Collapsing an open folder or expanding a closed one toggles it. Right on a file or an open
  // folder only redraws.
  if (row.is_dir && row.expanded != expand) {
    if (expand)
      expanded.insert(row.path);
    else
      expanded.erase(row.path);
    rebuild();
  } else if (!expand) {
    // A child of the root has the root as its parent, which has no row, so the selection stays.
    fs::path parent = paths::normal(row.path).parent_path();
    for (size_t i = 0; i < rows.size(); ++i) {
      if (paths::same(rows[i].path, parent)) {
        select_and_scroll(i, Placement::Top);
        break;
      }
    }
  }
  cx.notify();
}

void FileTree::activate(size_t index, Context& cx) {
  if (editing || index >= rows.size()) return;
  selected = index;
  const Row& row = rows[index];
  if (row.is_dir) {
    // `erase` returns 0 when the folder was not expanded; the folder is inserted in that case,
    // which toggles it.
    if (!expanded.erase(row.path)) expanded.insert(row.path);
    rebuild();
    cx.notify();
    return;
  }
  // The path is copied out of `rows` so that the event owns its own value.
  fs::path path = row.path;
  cx.notify();
  cx.emit(TreeEvent{TreeEvent::OpenFile{std::move(path)}});
}

void FileTree::activate_path(const fs::path& path, Context& cx) {
  for (size_t i = 0; i < rows.size(); ++i) {
    // Inline rows are skipped, so a create row, whose path is its folder, is never taken for that
    // folder.
    if (!rows[i].editing && paths::same(rows[i].path, path)) {
      activate(i, cx);
      return;
    }
  }
}

void FileTree::step(Step step, Context& cx) {
  if (editing || rows.empty()) return;
  const size_t last = rows.size() - 1;
  // An out-of-range selection counts as given: the min() below brings it back.
  const std::optional<size_t> s = selected;
  size_t to = 0;
  Placement placement = Placement::Top;
  switch (step) {
    case Step::Next:
      // The SIZE_MAX guard stops the index from wrapping to 0. The min pulls a stale index back to
      // the last row: 9 with five rows gives min(10, 4) = 4.
      to = s ? std::min(*s == SIZE_MAX ? *s : *s + 1, last) : 0;
      placement = Placement::Bottom;
      break;
    case Step::Previous:
      // Up from row 0 stays on row 0.
      to = s ? std::min(*s == 0 ? 0 : *s - 1, last) : 0;
      break;
    case Step::First:
      to = 0;
      break;
    case Step::Last:
      // With nothing selected, End selects the first row, as every other move does.
      to = s ? last : 0;
      placement = Placement::Bottom;
      break;
  }
  select_and_scroll(to, placement);
  cx.notify();
}

}  // namespace velto::file_tree
