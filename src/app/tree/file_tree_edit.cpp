// Naming a new entry and renaming one in place: a row of the tree turns
// into a text field. Enter with a valid name asks the owner to do the work;
// an invalid name is reported and the field stays; Escape or leaving the
// field abandons the edit.
#include <fmt/format.h>

#include "app/tree/file_tree.h"

namespace velto::file_tree {

namespace fs = std::filesystem;

void FileTree::begin_create(bool is_dir, ui::Window& window, Context& cx) {
  if (!root) return;
  fs::path target = *root;
  if (auto s = selection()) {
    const Row& row = rows[*s];
    if (row.is_dir) {
      target = row.path;
    } else {
      fs::path parent = paths::normal(row.path).parent_path();
      if (!parent.empty()) target = parent;
    }
  }
  begin_create_in(target, is_dir, window, cx);
}

void FileTree::begin_create_in(const fs::path& folder, bool is_dir, ui::Window& window, Context& cx) {
  if (editing) {
    editing.reset();
    rebuild();
  }
  expanded.insert(folder);
  make_field("", InlineEditKind{InlineEditKind::Create{folder, is_dir}}, window, cx);
  show_editing(editing->field, window, cx);
}

void FileTree::begin_rename_at(const fs::path& path, ui::Window& window, Context& cx) {
  if (editing) return;
  for (const Row& row : rows) {
    if (!paths::same(row.path, path)) continue;
    make_field(row.name, InlineEditKind{InlineEditKind::Rename{path}}, window, cx);
    show_editing(editing->field, window, cx);
    return;
  }
}

void FileTree::make_field(std::string_view text, InlineEditKind kind, ui::Window& window, Context& cx) {
  ui::Entity<TextField> field = TextField::new_(text, window, cx);
  ui::WindowId window_id = window.id();
  ui::Subscription subscription = cx.subscribe<FieldEvent>(
      field, [window_id](FileTree& tree, ui::Entity<TextField> from, const FieldEvent& event, Context& cx) {
        if (ui::Window* w = cx->window(window_id)) tree.field_event(from, event, *w, cx);
      });
  editing = InlineEdit{std::move(kind), std::move(field), std::move(subscription)};
}

void FileTree::show_editing(const ui::Entity<TextField>& field, ui::Window& window, Context& cx) {
  ui::FocusHandle target = field.read(cx).focus_handle;
  rebuild();
  for (size_t i = 0; i < rows.size(); ++i) {
    if (rows[i].editing) {
      select_and_scroll(i, Placement::Center);
      break;
    }
  }
  window.focus(target);
  cx.notify();
}

void FileTree::field_event(const ui::Entity<TextField>&, const FieldEvent& event, ui::Window& window, Context& cx) {
  switch (event.kind) {
    case FieldEvent::Changed:
      return;
    case FieldEvent::Cancelled:
    case FieldEvent::Blurred: {
      if (editing) {
        editing.reset();
        rebuild();
      }
      // Focus that moved on to another element (a click in the editor)
      // stays there; only a field left with nothing focused hands it back.
      if (event.kind == FieldEvent::Cancelled || !window.focused()) window.focus(focus_handle);
      cx.notify();
      return;
    }
    case FieldEvent::Confirmed:
      break;
  }
  std::string name = event.text.str();
  if (std::optional<std::string> problem = files::validate_name(name)) {
    cx.emit(TreeEvent{TreeEvent::InvalidName{fmt::format("{}. Press Enter to try again.", *problem)}});
    return;
  }
  if (!editing) return;
  std::optional<TreeEvent> result;
  {
    InlineEdit done = std::move(*editing);  // the field and the subscription go at the end of this block
    editing.reset();
    if (auto* create = std::get_if<InlineEditKind::Create>(&done.kind.value)) {
      result = TreeEvent{TreeEvent::CreateEntry{create->folder, name, create->is_dir}};
    } else if (auto* rename = std::get_if<InlineEditKind::Rename>(&done.kind.value)) {
      if (paths::normal(rename->path).filename().native() != name)
        result = TreeEvent{TreeEvent::RenameEntry{rename->path, name}};
    }
  }
  rebuild();
  window.focus(focus_handle);
  cx.notify();
  if (result) cx.emit(std::move(*result));
}

}  // namespace velto::file_tree
