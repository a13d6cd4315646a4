// The listeners of the workspace's own actions and of Quit, on the root
// element: each runs when nothing on the focused path took the action, and
// does nothing once the workspace is gone.
#include "app/config/actions.h"
#include "app/workspace/workspace.h"

namespace velto::workspace {
namespace {

using Weak = ui::WeakEntity<Workspace>;

template <typename A, typename F>
ui::Div listen(ui::Div root, const Weak& ws, F f) {
  return std::move(root).on_action<A>(
      [ws, f](const A&, ui::Window& window, ui::App& app) { with_workspace(ws, f)(window, app); });
}

// Open Editor 1 to 8 choose a tab by its number, Open Editor 9 the last one.
ui::Div bind_open_editor(ui::Div root, const Weak& ws) {
  auto number = [](size_t n) {
    return [n](Workspace& s, ui::Window& w, Workspace::Cx& c) { s.open_editor_number(n, w, c); };
  };
  root = listen<workspace::OpenEditor1>(std::move(root), ws, number(1));
  root = listen<workspace::OpenEditor2>(std::move(root), ws, number(2));
  root = listen<workspace::OpenEditor3>(std::move(root), ws, number(3));
  root = listen<workspace::OpenEditor4>(std::move(root), ws, number(4));
  root = listen<workspace::OpenEditor5>(std::move(root), ws, number(5));
  root = listen<workspace::OpenEditor6>(std::move(root), ws, number(6));
  root = listen<workspace::OpenEditor7>(std::move(root), ws, number(7));
  root = listen<workspace::OpenEditor8>(std::move(root), ws, number(8));
  root = listen<workspace::OpenEditor9>(std::move(root), ws, number(9));
  return root;
}

}  // namespace

ui::Div bind_actions(ui::Div root, const Weak& ws) {
  using Cx = Workspace::Cx;
  root = listen<workspace::NewFile>(std::move(root), ws, [](Workspace& s, ui::Window& w, Cx& c) { s.new_file(w, c); });
  root = listen<workspace::Open>(std::move(root), ws, [](Workspace& s, ui::Window& w, Cx& c) { s.open(w, c); });
  root = listen<workspace::Save>(std::move(root), ws,
                                 [](Workspace& s, ui::Window& w, Cx& c) { s.save_active(false, w, c); });
  root = listen<workspace::SaveAs>(std::move(root), ws,
                                   [](Workspace& s, ui::Window& w, Cx& c) { s.save_active(true, w, c); });
  root = listen<workspace::SaveAll>(std::move(root), ws, [](Workspace& s, ui::Window& w, Cx& c) { s.save_all(w, c); });
  root = listen<workspace::RevertFile>(std::move(root), ws, [](Workspace& s, ui::Window&, Cx& c) { s.revert_file(c); });
  root = listen<workspace::RevealInFinder>(std::move(root), ws, [](Workspace& s, ui::Window&, Cx& c) {
    if (!s.active || *s.active >= s.editors.size()) return;
    if (std::optional<std::filesystem::path> path = s.editors[*s.active].read(c).path) s.reveal_in_finder_of(*path, c);
  });
  root = listen<workspace::CopyPath>(std::move(root), ws, [](Workspace& s, ui::Window&, Cx& c) { s.copy_path(false, c); });
  root = listen<workspace::CopyRelativePath>(std::move(root), ws,
                                             [](Workspace& s, ui::Window&, Cx& c) { s.copy_path(true, c); });
  root = listen<workspace::CloseEditor>(std::move(root), ws, [](Workspace& s, ui::Window& w, Cx& c) {
    if (s.active) s.close_editor_at(*s.active, w, c);
  });
  root = listen<workspace::CloseAllEditors>(std::move(root), ws, [](Workspace& s, ui::Window& w, Cx& c) {
    s.confirm_unsaved(s.editors, [](Workspace& then, ui::Window& tw, Cx& tc) { then.remove_all(tw, tc); }, w, c);
  });
  root = listen<workspace::CloseOtherEditors>(std::move(root), ws, [](Workspace& s, ui::Window& w, Cx& c) {
    if (!s.active || *s.active >= s.editors.size()) return;
    std::vector<ui::Entity<Editor>> others = s.editors;
    others.erase(others.begin() + static_cast<std::ptrdiff_t>(*s.active));
    s.close_editors(std::move(others), s.editors[*s.active], w, c);
  });
  root = listen<workspace::CloseEditorsToRight>(std::move(root), ws, [](Workspace& s, ui::Window& w, Cx& c) {
    if (!s.active || *s.active >= s.editors.size()) return;
    std::vector<ui::Entity<Editor>> right(s.editors.begin() + static_cast<std::ptrdiff_t>(*s.active) + 1,
                                          s.editors.end());
    s.close_editors(std::move(right), s.editors[*s.active], w, c);
  });
  root = listen<workspace::CloseSavedEditors>(std::move(root), ws, [](Workspace& s, ui::Window& w, Cx& c) {
    std::optional<ui::Entity<Editor>> keep;
    if (s.active && *s.active < s.editors.size()) keep = s.editors[*s.active];
    s.close_editors(s.close_saved_editors(c), std::move(keep), w, c);
  });
  root = listen<workspace::ReopenClosedEditor>(std::move(root), ws,
                                               [](Workspace& s, ui::Window& w, Cx& c) { s.reopen_closed_editor(w, c); });
  root = listen<workspace::NextEditor>(std::move(root), ws, [](Workspace& s, ui::Window& w, Cx& c) { s.cycle_editor(1, w, c); });
  root = listen<workspace::PreviousEditor>(std::move(root), ws,
                                           [](Workspace& s, ui::Window& w, Cx& c) { s.cycle_editor(-1, w, c); });
  root = listen<workspace::QuickOpen>(std::move(root), ws,
                                      [](Workspace& s, ui::Window& w, Cx& c) { s.open_picker("", w, c); });
  root = listen<workspace::CommandPalette>(std::move(root), ws,
                                           [](Workspace& s, ui::Window& w, Cx& c) { s.open_picker(">", w, c); });
  root = listen<workspace::GoToLine>(std::move(root), ws,
                                     [](Workspace& s, ui::Window& w, Cx& c) { s.open_picker(":", w, c); });
  root = listen<workspace::GoBack>(std::move(root), ws, [](Workspace& s, ui::Window& w, Cx& c) { s.navigate(true, w, c); });
  root = listen<workspace::GoForward>(std::move(root), ws, [](Workspace& s, ui::Window& w, Cx& c) { s.navigate(false, w, c); });
  root = listen<workspace::ToggleSidebar>(std::move(root), ws, [](Workspace& s, ui::Window& w, Cx& c) { s.toggle_sidebar(w, c); });
  root = listen<workspace::FocusExplorer>(std::move(root), ws, [](Workspace& s, ui::Window& w, Cx& c) { s.focus_explorer(w, c); });
  root = listen<workspace::ZoomIn>(std::move(root), ws, [](Workspace& s, ui::Window&, Cx& c) { s.zoom_by(1, c); });
  root = listen<workspace::ZoomOut>(std::move(root), ws, [](Workspace& s, ui::Window&, Cx& c) { s.zoom_by(-1, c); });
  root = listen<workspace::ResetZoom>(std::move(root), ws, [](Workspace& s, ui::Window&, Cx& c) { s.zoom_to(s.font_size, c); });
  root = listen<workspace::DismissContextMenu>(std::move(root), ws,
                                               [](Workspace& s, ui::Window& w, Cx& c) { s.hide_context_menu(w, c); });
  root = listen<Quit>(std::move(root), ws, [](Workspace& s, ui::Window& w, Cx& c) { s.quit({}, w, c); });
  return bind_open_editor(std::move(root), ws);
}

}  // namespace velto::workspace
