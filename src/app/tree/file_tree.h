// The sidebar file tree of the open folder: a flat list of the visible
// rows, built from cached folder listings and the set of expanded folders,
// a keyboard selection, the highlight of the active editor's file and at
// most one inline create or rename field.
//
// The tree reads the file system (folder listings, and on refresh whether
// remembered folders still exist) but never changes it: opening, creating,
// renaming, trashing and the context menu are asked of the owner through
// `TreeEvent`; the owner does the work and then calls `refresh` or
// `reveal`. Paths are compared component by component (core/paths.h).
//
// The model is file_tree.cpp, the inline create and rename
// file_tree_edit.cpp, the panel's elements, toolbar and key actions
// file_tree_view.cpp.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "app/config/shared_string.h"
#include "app/editor/text_field.h"
#include "core/entries.h"
#include "core/paths.h"
#include "ui/app.h"
#include "ui/element.h"
#include "ui/uniform_list.h"
#include "ui/window.h"

namespace velto::file_tree {

// One visible line of the tree.
struct Row {
  SharedString name;           // as listed; empty for the create row
  std::filesystem::path path;  // for the create row: the folder the entry is made in
  uint32_t depth = 0;          // 0 for the children of the root
  bool is_dir = false;         // for the create row: a folder is being created
  bool expanded = false;       // the folder was expanded when the row was built
  bool editing = false;        // the create row, or the row being renamed
};

// What the tree asks of its owner.
struct TreeEvent {
  struct OpenFile {
    std::filesystem::path path;
  };
  struct Dismissed {};
  struct CreateEntry {
    std::filesystem::path parent;
    std::string name;  // as typed
    bool is_dir = false;
  };
  struct RenameEntry {
    std::filesystem::path path;
    std::string name;  // as typed
  };
  struct TrashEntry {
    std::filesystem::path path;
  };
  struct ContextMenu {
    std::filesystem::path path;
    float x = 0, y = 0;  // the press, in window coordinates
    bool is_dir = false;
  };
  struct InvalidName {
    std::string message;
  };
  std::variant<OpenFile, Dismissed, CreateEntry, RenameEntry, TrashEntry, ContextMenu, InvalidName> kind;

  template <typename K>
  bool is() const {
    return std::holds_alternative<K>(kind);
  }
};

// What confirming the inline field does.
struct InlineEditKind {
  struct Create {
    std::filesystem::path folder;
    bool is_dir = false;
  };
  struct Rename {
    std::filesystem::path path;
  };
  std::variant<Create, Rename> value;
};

// The open inline create or rename. Dropping it drops the tree's
// subscription, so a dropped field's events never reach the tree.
struct InlineEdit {
  InlineEditKind kind;
  ui::Entity<TextField> field;
  ui::Subscription subscription;
};

// Where a scroll request puts a row that is not wholly visible.
using Placement = ui::ScrollStrategy;

// The four keyboard moves of the selection.
enum class Step { Next, Previous, First, Last };

class FileTree {
 public:
  using Context = ui::Context<FileTree>;

  // No root, no rows, nothing selected, expanded or cached.
  explicit FileTree(Context& cx);
  static ui::Entity<FileTree> new_(ui::App& app);

  // ---- the model
  // A new root (or none): expansion, listings, selection and any inline
  // edit are dropped; the root's own children are always shown.
  void set_root(std::optional<std::filesystem::path> root, Context& cx);
  // Drops the inline edit and the cached listings, forgets expanded folders
  // that are gone, rebuilds and redraws.
  void refresh(Context& cx);
  // The rows again from the root, the cached listings and `expanded`; keeps
  // the selection on the same path. No redraw, no scrolling.
  void rebuild();
  // Records the active editor's file and, under the root, expands its
  // folders, selects its row and scrolls it to the middle. Redraws.
  void reveal(std::optional<std::filesystem::path> path, Context& cx);
  // Right (true) and left (false): expand or collapse the selected folder;
  // left on a file or a collapsed folder moves to the parent's row.
  void set_expanded(bool expand, Context& cx);
  // Selects the row, then opens the file or toggles the folder.
  void activate(size_t index, Context& cx);
  // `activate` on the row of `path` (never an inline field's row), wherever
  // it is now: a click's press may have closed a field and moved the rows.
  void activate_path(const std::filesystem::path& path, Context& cx);
  // Down, up, home and end. Never wraps.
  void step(Step step, Context& cx);
  // Appends the rows of `folder` and of its expanded subfolders.
  void push_children(const std::filesystem::path& folder, uint32_t depth, std::vector<Row>& rows);

  // ---- inline create and rename (file_tree_edit.cpp)
  // The toolbar's "New File" / "New Folder": in the selected folder, the
  // selected file's folder, or the root.
  void begin_create(bool is_dir, ui::Window& window, Context& cx);
  // Closes any inline edit, expands `folder` and opens an empty name field
  // first among its children.
  void begin_create_in(const std::filesystem::path& folder, bool is_dir, ui::Window& window, Context& cx);
  // Turns the row of `path` into a field holding its name, wholly
  // selected; nothing while an edit is open or when no row has the path.
  void begin_rename_at(const std::filesystem::path& path, ui::Window& window, Context& cx);
  void make_field(std::string_view text, InlineEditKind kind, ui::Window& window, Context& cx);
  void show_editing(const ui::Entity<TextField>& field, ui::Window& window, Context& cx);
  void field_event(const ui::Entity<TextField>& field, const FieldEvent& event, ui::Window& window, Context& cx);

  // ---- the panel (file_tree_view.cpp)
  ui::AnyElement render(ui::Window& window, Context& cx);
  // "Collapse All": closes any inline edit (focusing the tree when one was
  // open) and collapses every folder.
  void collapse_all(ui::Window& window, Context& cx);
  // A secondary-button press on a row: selects it and asks for the menu.
  void context_menu(size_t index, ui::Point position, Context& cx);

  std::optional<std::filesystem::path> root;
  std::vector<Row> rows;
  std::optional<size_t> selected;
  std::optional<std::filesystem::path> active;
  std::optional<InlineEdit> editing;
  paths::PathSet expanded;
  std::map<std::filesystem::path, std::vector<files::Entry>> listings;  // keyed by paths::normal
  ui::FocusHandle focus_handle;
  ui::UniformListScrollHandle scroll;

 private:
  // The selected row's index when it is in range.
  std::optional<size_t> selection() const;
  void select_and_scroll(size_t index, Placement placement);
  // Drops the inline edit without an event. A field that had the focus
  // hands it to the tree, so keys do not land on a vanished element.
  void drop_edit(Context& cx);
};

}  // namespace velto::file_tree

namespace velto {
using file_tree::FileTree;
using file_tree::TreeEvent;
}  // namespace velto
