// What the pieces of the main window share: the colours they read from the
// Theme global (the default theme before the configuration installed one)
// and listeners that run on the workspace while it still exists.
#pragma once

#include <utility>

#include "app/config/theme.h"
#include "app/workspace/workspace.h"
#include "ui/div.h"
#include "ui/platform.h"

namespace velto::workspace {

const Theme& theme_of(ui::App& app);
ui::Color color(Hsla c);

// A click listener running f(Workspace&, Window&, Cx&).
template <typename F>
ui::ClickFn clicked(ui::WeakEntity<Workspace> workspace, F f) {
  auto run = with_workspace(std::move(workspace), std::move(f));
  return [run](const ui::ClickEvent&, ui::Window& w, ui::App& app) { run(w, app); };
}

// A press listener running f(const MouseDownEvent&, Workspace&, Window&, Cx&).
template <typename F>
ui::MouseDownFn pressed(ui::WeakEntity<Workspace> workspace, F f) {
  return [workspace, f](const ui::MouseDownEvent& e, ui::Window& w, ui::App& app) {
    workspace.update(app, [&](Workspace& ws, Workspace::Cx& cx) { f(e, ws, w, cx); });
  };
}

}  // namespace velto::workspace
