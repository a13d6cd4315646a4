// The tree's panel: the toolbar (while a folder is open) above the
// virtualised list of rows, the ten keyboard actions of the "FileTree"
// context, row clicks and secondary-button presses, and the inline field
// inside its row.
#include <memory>
#include <utility>

#include "app/config/actions.h"
#include "app/config/theme.h"
#include "app/editor/editor_element.h"
#include "app/tree/file_tree.h"
#include "ui/div.h"

namespace velto::file_tree {

namespace {

using Weak = ui::WeakEntity<FileTree>;
using ui::px;
using ui::rems;

// The seven theme colours the toolbar and the rows use, read once a render.
struct Colors {
  ui::Color text, text_muted, hover, active, accent, background, border;
};

// The rows share this one result through RowsView instead of each reading the theme.
Colors colors_of(ui::App& app) {
  const Theme& t = Theme::current(app);
  auto c = editor_element::color_of;
  return {c(t.text), c(t.text_muted), c(t.hover_background), c(t.active_background),
          c(t.accent),  c(t.background), c(t.border)};
}

// f(FileTree&, Window&, Context&) on the tree while it exists.
template <typename F>
auto later(Weak tree, F f) {
  // The callback holds only the weak handle, not the tree; f runs inside update with the window
  // the event arrived with.
  return [tree, f](ui::Window& w, ui::App& app) {
    tree.update(app, [&](FileTree& t, FileTree::Context& cx) { f(t, w, cx); });
  };
}

template <typename F>
ui::ClickFn on_click(Weak tree, F f) {
  // The click event itself is dropped, so f sees only the window and the context.
  auto run = later(std::move(tree), std::move(f));
  return [run](const ui::ClickEvent&, ui::Window& w, ui::App& app) { run(w, app); };
}

template <typename A, typename F>
void on(ui::Div& panel, Weak tree, F f) {
  auto run = later(std::move(tree), std::move(f));
  // The action value is ignored; only its type A selects the handler.
  std::move(panel).on_action<A>([run](const A&, ui::Window& w, ui::App& app) { run(w, app); });
}

template <typename A>
void on_step(ui::Div& panel, const Weak& tree, Step step) {
  // Each movement action maps to one Step value that FileTree::step interprets.
  on<A>(panel, tree, [step](FileTree& t, ui::Window&, FileTree::Context& cx) { t.step(step, cx); });
}

ui::Div toolbar_button(const char* id, const char* label, const Colors& c) {
  // The colour is copied into the style callback, so the callback does not refer to c after the
  // render returns.
  ui::Color hover = c.hover;
  return ui::div()
      .id(id)
      .h(px(22))
      .p_x(rems(0.5))
      .rounded(rems(0.375).value)
      .flex_row()
      .flex_shrink_0()
      .items_center()
      .whitespace_nowrap()
      .cursor_pointer()
      .text_color(c.text_muted)
      .hover([hover](ui::Style& s) { s.background = hover; })
      .child(label);
}

ui::AnyElement toolbar(const Weak& tree, const Colors& c) {
  // Unlike the other three buttons, Refresh also hands the focus back to the tree after reloading.
  auto refresh = [](FileTree& t, ui::Window& w, FileTree::Context& cx) {
    t.refresh(cx);
    w.focus(t.focus_handle);
  };
  // The four labels are wider than the 240 px sidebar: the buttons that do
  // not fit go to a second row rather than breaking their labels.
  return ui::div()
      .flex_row()
      .flex_wrap()
      .items_center()
      .p_x(rems(0.5))
      .p_b(rems(0.25))
      .gap(rems(0.25))
      .text_size(px(12))
      .child(toolbar_button("tree-new-file", "New File", c)
                 .on_click(on_click(tree, [](FileTree& t, ui::Window& w, FileTree::Context& cx) {
                   // false asks for a file; begin_create picks the target folder from the
                   // selection.
                   t.begin_create(false, w, cx);
                 })))
      .child(toolbar_button("tree-new-folder", "New Folder", c)
                 .on_click(on_click(tree, [](FileTree& t, ui::Window& w, FileTree::Context& cx) {
                   t.begin_create(true, w, cx);
                 })))
      .child(toolbar_button("tree-collapse", "Collapse All", c)
                 .on_click(on_click(tree, [](FileTree& t, ui::Window& w, FileTree::Context& cx) {
                   // Also closes any open inline field before collapsing.
                   t.collapse_all(w, cx);
                 })))
      .child(toolbar_button("tree-refresh", "Refresh", c).on_click(on_click(tree, refresh)));
}

// What the rows of one frame are built from.
struct RowsView {
  // A copy taken at render time, so the list callback, which runs later, builds every row of a
  // frame from one snapshot.
  std::vector<Row> rows;
  std::optional<size_t> selected;
  bool focused = false;  // the tree itself, not the inline field, has the focus
  std::optional<std::filesystem::path> active;
  // Set only while an inline edit is open.
  std::optional<ui::Entity<TextField>> field;
  Colors colors;
  Weak tree;
};

// A row is known by its entry, not its place: the rows move when an
// inline field opens or closes, and a click must stay with its entry.
uint64_t row_identity(const Row& row) {
  // Hashing the normalised path gives the same id to an entry across rebuilds; the XOR gives its
  // editing row a different id from its plain row.
  return std::hash<std::string>{}(paths::normal(row.path).native()) ^ (row.editing ? 0x9e3779b97f4a7c15ull : 0);
}

ui::AnyElement tree_row(const RowsView& v, size_t index) {
  const Row& row = v.rows[index];
  const Colors& c = v.colors;
  // The editing row never gets the active background.
  bool is_active = !row.editing && v.active && paths::same(row.path, *v.active);
  // The selection border shows only while the tree itself, not the field, has the focus.
  bool is_selected = v.selected == index && v.focused;
  // Files and the editing row get no glyph; a folder gets ▾ when expanded and ▸ when collapsed.
  const char* glyph = !row.is_dir || row.editing ? "" : row.expanded ? "▾" : "▸";

  // The 12 px box stays even without a glyph, so names at one depth line up.
  ui::Div disclosure = ui::div().w(px(12)).flex_shrink_0().text_size(px(10)).text_color(c.text_muted);
  // Tests for a non-empty glyph by its first character.
  if (*glyph) std::move(disclosure).child(glyph);

  ui::AnyElement content;
  // Both are needed; an editing row with no field falls back to showing its name.
  if (row.editing && v.field) {
    content = ui::div()
                  .flex_1()
                  .min_w(px(0))
                  .p_x(rems(0.25))
                  .rounded(rems(0.25).value)
                  .border(1)
                  .border_color(c.border)
                  .bg(c.background)
                  .child(ui::AnyElement(*v.field));
  } else {
    content = ui::div().truncate().child(row.name.str());
  }

  ui::Color hover = c.hover;
  // Indent grows 12 px per level from 8 px: depth 2 gives 32 px.
  ui::Div box = ui::div()
                    .id(ui::ElementId::named(std::to_string(index), row_identity(row)))
                    .w_full()
                    .h(px(24))
                    .flex_row()
                    .items_center()
                    .gap(rems(0.25))
                    .p_l(px(static_cast<float>(row.depth) * 12.0f + 8.0f))
                    .p_r(rems(0.5))
                    .rounded(rems(0.375).value)
                    .cursor_pointer()
                    .text_color(c.text);
  if (is_active) std::move(box).bg(c.active);
  if (is_selected) std::move(box).border(1).border_color(c.accent);
  Weak tree = v.tree;
  return std::move(box)
      .hover([hover](ui::Style& s) { s.background = hover; })
      // By path: the press may have closed an inline field and moved the
      // rows before the release.
      .on_click(on_click(tree, [path = row.path](FileTree& t, ui::Window&, FileTree::Context& cx) {
        t.activate_path(path, cx);
      }))
      .on_mouse_down(ui::MouseButton::Right,
                     [tree, index](const ui::MouseDownEvent& e, ui::Window& w, ui::App& app) {
                       w.prevent_default();  // the panel's focus-on-press stays out of it
                       // By index, unlike clicks; context_menu ignores an index past the end of
                       // rows.
                       tree.update(app, [&](FileTree& t, FileTree::Context& cx) { t.context_menu(index, e.position, cx); });
                     })
      .child(std::move(disclosure))
      .child(std::move(content));
}

}  // namespace

void FileTree::collapse_all(ui::Window& window, Context& cx) {
  // Recorded before the reset: focus goes back to the tree only when a field that may have held it
  // was removed.
  bool had_edit = editing.has_value();
  editing.reset();
  expanded.clear();
  // Only the root stays in expanded, so every folder below it closes.
  if (root) expanded.insert(*root);
  rebuild();
  if (had_edit) window.focus(focus_handle);
  cx.notify();
}

void FileTree::context_menu(size_t index, ui::Point position, Context& cx) {
  // The index was captured at render time, so the rows may have changed since.
  if (index >= rows.size()) return;
  // The pressed row becomes the selection before the menu event goes out.
  selected = index;
  const Row& row = rows[index];
  // The event carries path, position and is_dir, so its receiver needs nothing from rows.
  TreeEvent event{TreeEvent::ContextMenu{row.path, position.x, position.y, row.is_dir}};
  cx.notify();
  cx.emit(std::move(event));
}

ui::AnyElement FileTree::render(ui::Window& window, Context& cx) {
  Weak tree = cx.weak_entity();
  // Shared, so every copy of the list callback reads one snapshot without copying the rows again.
  auto view = std::make_shared<RowsView>();
  view->rows = rows;
  view->selected = selected;
  view->focused = focus_handle.is_focused(window);
  view->active = active;
  if (editing) view->field = editing->field;
  view->colors = colors_of(cx);
  view->tree = tree;

  // The "FileTree" key context is what routes the actions bound below to this panel.
  ui::Div panel =
      ui::div().id("file-tree-view").key_context("FileTree").track_focus(focus_handle).size_full().flex_col().text_size(px(13));
  on_step<file_tree::Next>(panel, tree, Step::Next);
  on_step<file_tree::Previous>(panel, tree, Step::Previous);
  on_step<file_tree::First>(panel, tree, Step::First);
  on_step<file_tree::Last>(panel, tree, Step::Last);
  on<file_tree::Expand>(panel, tree, [](FileTree& t, ui::Window&, Context& cx) { t.set_expanded(true, cx); });
  on<file_tree::Collapse>(panel, tree, [](FileTree& t, ui::Window&, Context& cx) { t.set_expanded(false, cx); });
  on<file_tree::Activate>(panel, tree, [](FileTree& t, ui::Window&, Context& cx) {
    // Does nothing without a selection.
    if (auto s = t.selection()) t.activate(*s, cx);
  });
  // Emitted whether or not a row is selected.
  on<file_tree::Dismiss>(panel, tree, [](FileTree&, ui::Window&, Context& cx) { cx.emit(TreeEvent{TreeEvent::Dismissed{}}); });
  on<file_tree::RenameSelected>(panel, tree, [](FileTree& t, ui::Window& w, Context& cx) {
    // Ignored while an edit is open; the path is copied so it does not refer into rows, which
    // begin_rename_at rebuilds.
    if (auto s = t.selection(); s && !t.editing) t.begin_rename_at(std::filesystem::path(t.rows[*s].path), w, cx);
  });
  on<file_tree::TrashSelected>(panel, tree, [](FileTree& t, ui::Window&, Context& cx) {
    // Also ignored while an edit is open; the tree only emits the request and deletes nothing
    // itself.
    if (auto s = t.selection(); s && !t.editing) cx.emit(TreeEvent{TreeEvent::TrashEntry{t.rows[*s].path}});
  });

  // The toolbar shows only while a folder is open; without one the panel holds just the empty
  // list.
  if (root) std::move(panel).child(toolbar(tree, view->colors));
  return std::move(panel).child(
      ui::uniform_list("file-tree", rows.size(),
                       [view](size_t start, size_t end, ui::Window&, ui::App&) {
                         std::vector<ui::AnyElement> out;
                         // The bound on the snapshot's size keeps a range past its end from
                         // reading out of rows.
                         for (size_t i = start; i < end && i < view->rows.size(); ++i) out.push_back(tree_row(*view, i));
                         return out;
                       })
          .track_scroll(scroll)
          .flex_1()
          .p_x(rems(0.25)));
}

}  // namespace velto::file_tree
