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

}  // namespace

ui::Div bind_actions(ui::Div root, const Weak& ws) {
  using Cx = Workspace::Cx;
  root = listen<workspace::Open>(std::move(root), ws, [](Workspace& s, ui::Window& w, Cx& c) { s.open(w, c); });
  root = listen<workspace::Save>(std::move(root), ws,
                                 [](Workspace& s, ui::Window& w, Cx& c) { s.save_active(false, w, c); });
  root = listen<workspace::SaveAs>(std::move(root), ws,
                                   [](Workspace& s, ui::Window& w, Cx& c) { s.save_active(true, w, c); });
  root = listen<workspace::RevealInFinder>(std::move(root), ws, [](Workspace& s, ui::Window&, Cx& c) {
    if (!s.active || *s.active >= s.editors.size()) return;
    if (std::optional<std::filesystem::path> path = s.editors[*s.active].read(c).path) s.reveal_in_finder_of(*path, c);
  });
  root = listen<workspace::CopyPath>(std::move(root), ws, [](Workspace& s, ui::Window&, Cx& c) { s.copy_path(false, c); });
  root = listen<workspace::CopyRelativePath>(std::move(root), ws,
                                             [](Workspace& s, ui::Window&, Cx& c) { s.copy_path(true, c); });
  root = listen<workspace::QuickOpen>(std::move(root), ws,
                                      [](Workspace& s, ui::Window& w, Cx& c) { s.open_picker("", w, c); });
  root = listen<workspace::CommandPalette>(std::move(root), ws,
                                           [](Workspace& s, ui::Window& w, Cx& c) { s.open_picker(">", w, c); });
  root = listen<workspace::GoToLine>(std::move(root), ws,
                                     [](Workspace& s, ui::Window& w, Cx& c) { s.open_picker(":", w, c); });
  root = listen<workspace::DismissContextMenu>(std::move(root), ws,
                                               [](Workspace& s, ui::Window& w, Cx& c) { s.hide_context_menu(w, c); });
  root = listen<Quit>(std::move(root), ws, [](Workspace& s, ui::Window& w, Cx& c) { s.quit(false, w, c); });
  return root;
}

}  // namespace velto::workspace
