// The main window on the Qt backend for picture tests: a workspace restored
// from a session, opened at a size and returned once Qt reports that size.
#pragma once

#include <chrono>
#include <optional>

#include "app/workspace/workspace.h"
#include "integration/qt_fixture.h"
#include "ui/frame.h"
#include "ui/qt/qt_platform.h"
#include "ui/qt/window.h"

namespace velto::ui::qt::testing {

struct OpenedWorkspace {
  WindowId id = 0;
  Entity<Workspace> workspace;
  QtWindow* window = nullptr;
};

// Nothing when the window did not open or never took the size.
inline std::optional<OpenedWorkspace> open_workspace(App& app, QtPlatform& platform, const session::Session& start,
                                                     Size size) {
  WindowOptions options;
  options.bounds = Bounds{{0, 0}, size};
  std::optional<Entity<Workspace>> workspace;
  auto opened = app.open_window(options, [&](Window& w, App& a) {
    workspace = Workspace::new_(start, {}, std::nullopt, w, a);
    return make_view(*workspace);
  });
  if (!opened.has_value()) return std::nullopt;
  QtWindow* window = platform.window(*opened);
  if (!spin_until([&] { return window->content_size() == size; }, std::chrono::milliseconds(1000))) return std::nullopt;
  return OpenedWorkspace{*opened, *workspace, window};
}

}  // namespace velto::ui::qt::testing
