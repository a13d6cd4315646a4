// The listeners of the workspace's own actions and of Quit, on the root
// element: each runs when nothing on the focused path took the action, and
// does nothing once the workspace is gone.
#include "app/config/actions.h"
#include "app/workspace/workspace.h"

namespace velto::workspace {
namespace {

using Weak = ui::WeakEntity<Workspace>;

// Registers a listener for action type A on `root`. The action's value is ignored. Each time it
// fires, `f` is wrapped by `with_workspace`, so `f` runs inside the workspace's update and only
// while the weak handle still reaches it.
template <typename A, typename F>
void listen(ui::Div& root, const Weak& ws, F f) {
  root.on_action<A>([ws, f](const A&, ui::Window& window, ui::App& app) { with_workspace(ws, f)(window, app); });
}

// Open Editor 1 to 8 choose a tab by its number, Open Editor 9 the last one.
void bind_open_editor(ui::Div& root, const Weak& ws) {
  // `number(n)` captures `n` by value, so each of the nine listeners keeps its own number. 9 is
  // passed through like the others, and `open_editor_number` treats it as the last tab.
  auto number = [](size_t n) {
    return [n](Workspace& s, ui::Window& w, Workspace::Cx& c) { s.open_editor_number(n, w, c); };
  };
  listen<workspace::OpenEditor1>(root, ws, number(1));
  listen<workspace::OpenEditor2>(root, ws, number(2));
  listen<workspace::OpenEditor3>(root, ws, number(3));
  listen<workspace::OpenEditor4>(root, ws, number(4));
  listen<workspace::OpenEditor5>(root, ws, number(5));
  listen<workspace::OpenEditor6>(root, ws, number(6));
  listen<workspace::OpenEditor7>(root, ws, number(7));
  listen<workspace::OpenEditor8>(root, ws, number(8));
  listen<workspace::OpenEditor9>(root, ws, number(9));
}

}  // namespace

// Takes `root` by value and returns it with every listener attached; `render` assigns the result
// back to its root.
ui::Div bind_actions(ui::Div root, const Weak& ws) {
  using Cx = Workspace::Cx;
  listen<workspace::NewFile>(root, ws, [](Workspace& s, ui::Window& w, Cx& c) { s.new_file(w, c); });
  listen<workspace::Open>(root, ws, [](Workspace& s, ui::Window& w, Cx& c) { s.open(w, c); });
  listen<workspace::Save>(root, ws,
                          [](Workspace& s, ui::Window& w, Cx& c) { s.save_active(false, w, c); });
  listen<workspace::SaveAs>(root, ws,
                            [](Workspace& s, ui::Window& w, Cx& c) { s.save_active(true, w, c); });
  listen<workspace::SaveAll>(root, ws, [](Workspace& s, ui::Window& w, Cx& c) { s.save_all(w, c); });
  // Reverting needs no window, so that parameter is left unnamed.
  listen<workspace::RevertFile>(root, ws, [](Workspace& s, ui::Window&, Cx& c) { s.revert_file(c); });
  listen<workspace::RevealInFinder>(root, ws, [](Workspace& s, ui::Window&, Cx& c) {
    // Nothing happens without an active tab or when `active` is past the end of `editors`. An
    // untitled editor has no path, so the next line skips it too.
    if (!s.active || *s.active >= s.editors.size()) return;
    if (std::optional<std::filesystem::path> path = s.editors[*s.active].read(c).path) s.reveal_in_finder_of(*path, c);
  });
  listen<workspace::CopyPath>(root, ws, [](Workspace& s, ui::Window&, Cx& c) { s.copy_path(false, c); });
  listen<workspace::CopyRelativePath>(root, ws,
                                      [](Workspace& s, ui::Window&, Cx& c) { s.copy_path(true, c); });
  listen<workspace::CloseEditor>(root, ws, [](Workspace& s, ui::Window& w, Cx& c) {
    // With no active tab nothing is closed.
    if (s.active) s.close_editor_at(*s.active, w, c);
  });
  listen<workspace::CloseAllEditors>(root, ws, [](Workspace& s, ui::Window& w, Cx& c) {
    // The guard covers every tab. `remove_all` runs as the continuation, either at once when
    // nothing is unsaved or after the answer, and it gets the workspace, window and context passed
    // in at that time rather than the ones captured here.
    s.confirm_unsaved(s.editors, [](Workspace& then, ui::Window& tw, Cx& tc) { then.remove_all(tw, tc); }, w, c);
  });
  listen<workspace::CloseOtherEditors>(root, ws, [](Workspace& s, ui::Window& w, Cx& c) {
    if (!s.active || *s.active >= s.editors.size()) return;
    // For example, with tabs [a, b, c] and b active, `others` is [a, c] and b is kept.
    std::vector<ui::Entity<Editor>> others = s.editors;
    others.erase(others.begin() + static_cast<std::ptrdiff_t>(*s.active));
    s.close_editors(std::move(others), s.editors[*s.active], w, c);
  });
  listen<workspace::CloseEditorsToRight>(root, ws, [](Workspace& s, ui::Window& w, Cx& c) {
    if (!s.active || *s.active >= s.editors.size()) return;
    // With tabs [a, b, c, d] and b active, this is [c, d]; when the last tab is active it is
    // empty.
    std::vector<ui::Entity<Editor>> right(s.editors.begin() + static_cast<std::ptrdiff_t>(*s.active) + 1,
                                          s.editors.end());
    s.close_editors(std::move(right), s.editors[*s.active], w, c);
  });
  listen<workspace::CloseSavedEditors>(root, ws, [](Workspace& s, ui::Window& w, Cx& c) {
    std::optional<ui::Entity<Editor>> keep;
    // `keep` stays empty when there is no valid active tab, so no tab is kept back from the close.
    if (s.active && *s.active < s.editors.size()) keep = s.editors[*s.active];
    s.close_editors(s.close_saved_editors(c), std::move(keep), w, c);
  });
  listen<workspace::ReopenClosedEditor>(root, ws,
                                        [](Workspace& s, ui::Window& w, Cx& c) { s.reopen_closed_editor(w, c); });
  listen<workspace::NextEditor>(root, ws, [](Workspace& s, ui::Window& w, Cx& c) { s.cycle_editor(1, w, c); });
  listen<workspace::PreviousEditor>(root, ws,
                                    [](Workspace& s, ui::Window& w, Cx& c) { s.cycle_editor(-1, w, c); });
  // The picker's prefix picks its mode: "" for quick open, ">" for the command palette, ":" for go
  // to line.
  listen<workspace::QuickOpen>(root, ws,
                               [](Workspace& s, ui::Window& w, Cx& c) { s.open_picker("", w, c); });
  listen<workspace::CommandPalette>(root, ws,
                                    [](Workspace& s, ui::Window& w, Cx& c) { s.open_picker(">", w, c); });
  listen<workspace::GoToLine>(root, ws,
                              [](Workspace& s, ui::Window& w, Cx& c) { s.open_picker(":", w, c); });
  listen<workspace::GoBack>(root, ws, [](Workspace& s, ui::Window& w, Cx& c) { s.navigate(true, w, c); });
  listen<workspace::GoForward>(root, ws, [](Workspace& s, ui::Window& w, Cx& c) { s.navigate(false, w, c); });
  listen<workspace::ToggleSidebar>(root, ws, [](Workspace& s, ui::Window& w, Cx& c) { s.toggle_sidebar(w, c); });
  listen<workspace::FocusExplorer>(root, ws, [](Workspace& s, ui::Window& w, Cx& c) { s.focus_explorer(w, c); });
  // Steps of one point; `zoom_by` clamps the size to 6..72.
  listen<workspace::ZoomIn>(root, ws, [](Workspace& s, ui::Window&, Cx& c) { s.zoom_by(1, c); });
  listen<workspace::ZoomOut>(root, ws, [](Workspace& s, ui::Window&, Cx& c) { s.zoom_by(-1, c); });
  // Reset goes back to the configured `font_size`, not to any earlier zoom.
  listen<workspace::ResetZoom>(root, ws, [](Workspace& s, ui::Window&, Cx& c) { s.zoom_to(s.font_size, c); });
  listen<workspace::DismissContextMenu>(root, ws,
                                        [](Workspace& s, ui::Window& w, Cx& c) { s.hide_context_menu(w, c); });
  // Quit from this window passes an empty `BeforeQuit`, so nothing extra runs before the program
  // quits.
  listen<Quit>(root, ws, [](Workspace& s, ui::Window& w, Cx& c) { s.quit({}, w, c); });
  bind_open_editor(root, ws);
  return root;
}

}  // namespace velto::workspace
