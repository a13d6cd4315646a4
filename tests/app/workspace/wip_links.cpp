// TEMPORARY, removed when the tab-closing and context-menu work lands on
// main: stand-in bodies of workspace methods that are declared but written
// elsewhere, so every program links meanwhile. They do the least that the
// window's rendering relies on; nothing here is the real behaviour.
#include "app/workspace/workspace.h"

namespace velto::workspace {

void Workspace::close_editor_at(size_t index, ui::Window& window, Cx& cx) {
  if (index >= editors.size()) return;
  ui::Entity<Editor> editor = editors[index];
  confirm_unsaved({editor}, [editor](Workspace& ws, ui::Window& w, Cx& c) {
    for (size_t i = 0; i < ws.editors.size(); ++i)
      if (ws.editors[i].id() == editor.id()) return ws.remove_editor(i, w, c);
  }, window, cx);
}

void Workspace::show_context_menu(std::vector<MenuItem> items, float x, float y, ui::Window& window, Cx& cx) {
  focus_before_menu = window.focused_handle();
  context_menu = OpenMenu{std::move(items), ui::Point{x, y}};
  window.focus(menu_focus);
  cx.notify();
}

void Workspace::hide_context_menu(ui::Window& window, Cx& cx) {
  if (std::exchange(context_menu, std::nullopt) && focus_before_menu) window.focus(*focus_before_menu);
  focus_before_menu.reset();
  cx.notify();
}

void Workspace::run_menu_action(const MenuAction& action, ui::Window& window, Cx& cx) {
  if (const auto* close = std::get_if<MenuAction::Close>(&action.kind)) close_editor_at(close->tab, window, cx);
}

}  // namespace velto::workspace
