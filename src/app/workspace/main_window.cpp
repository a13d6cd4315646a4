/*
 * Carries other windows' requests into the workspace windows by installing the four handlers of
 * the window_reach::MainWindow global. Each handler lists the windows whose root is a Workspace,
 * then reaches the workspace through an update of the window and an update of the workspace
 * entity. Reloading the config visits every such window. Opening paths, posting a notice and
 * quitting go only to the first one. When there is no such window, open and notice do nothing and
 * quit returns false.
 */
#include "app/workspace/main_window.h"

#include "app/window/window_reach.h"
#include "app/workspace/workspace.h"
#include "core/log.h"

namespace velto::main_window {
namespace {

// The ids come in app.windows() order. Windows with no root, or a root of another type, are
// skipped.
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
  // Stays false when update_window never runs the callback or the window has no Workspace root;
  // otherwise it takes the result of the workspace update.
  bool reached = false;
  app.update_window(id, [&](ui::Window& window, ui::App& a) {
    std::optional<ui::Entity<Workspace>> root = window.root<Workspace>();
    if (!root) return;
    reached = root->downgrade().update(a, [&](Workspace& ws, Workspace::Cx& cx) { f(ws, window, cx); });
  });
  return reached;
}

// A window that can't be reached is logged, and the remaining windows are still reloaded.
void reload_config(ui::App& a) {
  for (ui::WindowId id : workspace_windows(a))
    if (!in_workspace(a, id,
                      [](Workspace& ws, ui::Window& w, Workspace::Cx& cx) { ws.reload_config_if_changed(w, cx); }))
      log::error("velto::workspace", "reloading config: window {} is gone", id);
}

void open(ui::App& a, std::vector<std::filesystem::path> paths) {
  std::vector<ui::WindowId> windows = workspace_windows(a);
  // With no workspace window the paths are dropped, and nothing is logged.
  if (windows.empty()) return;
  if (!in_workspace(a, windows.front(), [&](Workspace& ws, ui::Window& w, Workspace::Cx& cx) {
        ws.open_paths(std::move(paths), w, cx);
      }))
    log::error("velto::workspace", "opening in window: window {} is gone", windows.front());
}

void notice(ui::App& a, std::string text) {
  std::vector<ui::WindowId> windows = workspace_windows(a);
  if (windows.empty()) return;
  (void)in_workspace(a, windows.front(), [&](Workspace& ws, ui::Window&, Workspace::Cx& cx) {
    ws.notices.emplace_back(std::move(text));
    cx.notify();
  });
}

// Returns true whenever a workspace window exists, even if in_workspace failed to reach it.
bool quit(ui::App& a, window_reach::BeforeQuit before) {
  std::vector<ui::WindowId> windows = workspace_windows(a);
  if (windows.empty()) return false;
  (void)in_workspace(a, windows.front(),
                     [&](Workspace& ws, ui::Window& w, Workspace::Cx& cx) { ws.quit(std::move(before), w, cx); });
  return true;
}

}  // namespace

// MainWindow is filled by position, so the order of the four handlers must match its fields.
void install(ui::App& app) { app.set_global(window_reach::MainWindow{reload_config, open, notice, quit}); }

}  // namespace velto::main_window
