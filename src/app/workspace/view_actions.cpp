#include <algorithm>

#include "app/config/settings.h"
#include "app/workspace/workspace.h"

namespace velto::workspace {
namespace {

constexpr float kMinFontSize = 6;
constexpr float kMaxFontSize = 72;

}  // namespace

void Workspace::toggle_sidebar(ui::Window& window, Cx& cx) {
  sidebar = !sidebar;
  // Hiding the sidebar must not leave the keyboard on a panel nobody sees.
  // Focus in the tree's inline field counts too: moving the focus away
  // blurs the field, which closes it.
  if (!sidebar) {
    const FileTree& t = tree.read(cx);
    bool in_tree = t.focus_handle.contains_focused(window) ||
                   (t.editing && t.editing->field.read(cx).focus_handle.is_focused(window));
    if (in_tree && active && *active < editors.size())
      window.focus(editors[*active].read(cx).focus_handle);
    else if (in_tree)
      window.focus(t.focus_handle);
  }
  schedule_save(cx);
  cx.notify();
}

void Workspace::focus_explorer(ui::Window& window, Cx& cx) {
  sidebar = true;
  window.focus(tree.read(cx).focus_handle);
  cx.notify();
}

void Workspace::zoom_by(float step, Cx& cx) {
  zoom_to((cx->has_global<Settings>() ? cx->global<Settings>() : Settings{}).font_size + step, cx);
}

void Workspace::zoom_to(float size, Cx& cx) {
  // The configuration file is left alone: the zoom lasts until the
  // configuration is applied again.
  Settings settings = cx->has_global<Settings>() ? cx->global<Settings>() : Settings{};
  settings.font_size = std::clamp(size, kMinFontSize, kMaxFontSize);
  cx->set_global<Settings>(std::move(settings));
  for (const ui::Entity<Editor>& editor : editors) cx->notify(editor.id());
  cx.notify();
}

}  // namespace velto::workspace
