#include "app/workspace/window_reach.h"

#include "app/update/updater.h"
#include "app/workspace/workspace.h"
#include "core/log.h"

namespace velto::workspace {
namespace {

std::vector<ui::WindowId> workspace_windows(ui::App& app) {
  std::vector<ui::WindowId> out;
  for (ui::WindowId id : app.windows())
    if (ui::Window* w = app.window(id); w && w->root<Workspace>()) out.push_back(id);
  return out;
}

// Runs f(Workspace&, Window&, Cx&) in the window's workspace; false when
// the window or its workspace is gone.
template <typename F>
bool in_workspace(ui::App& app, ui::WindowId id, F f) {
  bool reached = false;
  app.update_window(id, [&](ui::Window& window, ui::App& a) {
    std::optional<ui::Entity<Workspace>> root = window.root<Workspace>();
    if (!root) return;
    reached = root->downgrade().update(a, [&](Workspace& ws, Workspace::Cx& cx) { f(ws, window, cx); });
  });
  return reached;
}

}  // namespace

void reload_config(ui::App& app) {
  app.defer([](ui::App& a) {
    for (ui::WindowId id : workspace_windows(a))
      if (!in_workspace(a, id, [](Workspace& ws, ui::Window& w, Workspace::Cx& cx) { ws.reload_config_if_changed(w, cx); }))
        log::error("velto::workspace", "reloading config: window {} is gone", id);
  });
}

void open_in_window(ui::App& app, std::vector<std::filesystem::path> paths) {
  app.defer([paths = std::move(paths)](ui::App& a) mutable {
    std::vector<ui::WindowId> windows = workspace_windows(a);
    if (windows.empty()) return;
    if (!in_workspace(a, windows.front(), [&](Workspace& ws, ui::Window& w, Workspace::Cx& cx) {
          ws.open_paths(std::move(paths), w, cx);
        }))
      log::error("velto::workspace", "opening in window: window {} is gone", windows.front());
  });
}

void notice_in_window(ui::App& app, std::string text) {
  app.defer([text = std::move(text)](ui::App& a) mutable {
    std::vector<ui::WindowId> windows = workspace_windows(a);
    if (windows.empty()) return;
    (void)in_workspace(a, windows.front(), [&](Workspace& ws, ui::Window&, Workspace::Cx& cx) {
      ws.notices.emplace_back(std::move(text));
      cx.notify();
    });
  });
}

void quit_in_window(ui::App& app, bool restart) {
  app.defer([restart](ui::App& a) {
    std::vector<ui::WindowId> windows = workspace_windows(a);
    if (!windows.empty()) {
      (void)in_workspace(a, windows.front(),
                         [&](Workspace& ws, ui::Window& w, Workspace::Cx& cx) { ws.quit(restart, w, cx); });
      return;
    }
    if (restart && a.has_global<update::Updater>()) a.global<update::Updater>().restart = true;
    a.quit();
  });
}

}  // namespace velto::workspace
