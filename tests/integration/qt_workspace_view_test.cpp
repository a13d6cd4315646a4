// The whole main window on the Qt backend, offscreen: a folder in the
// sidebar's tree, three tabs of which one has unsaved changes, the active
// editor with a selection, a notice, the status bar with the editor's
// notice and a tab's context menu open. The picture goes to
// workspace_window.png beside the test program; the theme's colours must
// appear where the window's parts are.
#include <gtest/gtest.h>

#include <QImage>

#include <filesystem>
#include <fstream>

#include "app/config/actions.h"
#include "app/config/config.h"
#include "app/config/theme.h"
#include "app/workspace/tab_bar.h"
#include "app/workspace/workspace.h"
#include "integration/qt_fixture.h"
#include "integration/qt_pixels.h"
#include "integration/qt_workspace_window.h"
#include "ui/frame.h"
#include "ui/qt/window.h"

namespace velto::ui::qt {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::QtAppTest;
using testing::shows;
using testing::spin_until;

using QtWorkspaceViewTest = QtAppTest;

TEST_F(QtWorkspaceViewTest, TheFullWindowShowsInTheThemesColours) {
  fs::path project = home_.root() / "project";
  fs::create_directories(project / "src");
  session::Session start;
  start.folder = project;
  for (const char* name : {"README.md", "src/lib.rs", "src/main.rs"}) {
    std::ofstream(project / name) << "fn main() {\n    let answer = 42;\n    println!(\"{}\", answer);\n}\n";
    start.files.push_back({project / name, 1, 1});
  }
  // Index 2 makes src/main.rs the active tab, which becomes "tab-2" below.
  start.active = 2;
  actions::register_all(app_->actions());
  // apply returns a list of problems, and an empty list means the configuration loaded without
  // errors.
  EXPECT_TRUE(config::apply(*app_).empty());
  std::optional<testing::OpenedWorkspace> shown = testing::open_workspace(*app_, *platform_, start, {1000, 600});
  ASSERT_TRUE(shown);
  Entity<Workspace> root = shown->workspace;
  WindowId opened = shown->id;
  QtWindow* window = shown->window;

  app_->update_window(opened, [&](Window& w, App& a) {
    root.update(a, [&](Workspace& ws, Workspace::Cx& cx) {
      // Inserting "// " makes the README tab dirty, which the dirty-dot check on tab-0 relies on.
      ws.editors.at(0).update(cx, [](Editor& e, Editor::Cx& ecx) { e.replace_text_in_range(std::nullopt, "// ", ecx); });
      ws.editors.at(2).update(cx, [](Editor& e, Editor::Cx& ecx) {
        // In the second line, offsets 16 to 30 cover "let answer = 4", which gives the selection
        // colour the editor-area check looks for.
        e.document.set_selections(Selections::single(Selection::range(16, 30, false)));
        e.show_notice("No definition found", ecx);
      });
      ws.notices.emplace_back("src/old.rs changed on disk.");
      // This opens tab 1's context menu at (700, 300) in window coordinates.
      ws.show_context_menu(workspace::tab_menu(1, ws, cx), 700, 300, w, cx);
    });
  });
  app_->refresh_windows();
  app_->update([](App&) {});
  // The picture is taken only once the menu has bounds in the frame, so "context-menu" can be
  // checked.
  ASSERT_TRUE(spin_until([&] { return app_->window(opened)->frame().bounds_of("context-menu").has_value(); }));

  QImage image = testing::picture(*window, "workspace_window.png");
  ASSERT_FALSE(image.isNull());
  // Frame bounds are in logical units, and the image has scale times as many pixels.
  float scale = window->scale_factor();
  const WindowFrame& frame = app_->window(opened)->frame();
  // The box shrinks by inset on every side, then is scaled. At scale 1, bounds at (10, 20) of size
  // 100 by 30 with inset 2 give QRect(12, 22, 96, 26). The max keeps at least one pixel.
  auto box = [&](std::string_view id, float inset = 2) {
    std::optional<Bounds> b = frame.bounds_of(id);
    EXPECT_TRUE(b) << id;
    if (!b) return QRect();
    return QRect(static_cast<int>((b->origin.x + inset) * scale), static_cast<int>((b->origin.y + inset) * scale),
                 std::max(1, static_cast<int>((b->size.width - 2 * inset) * scale)),
                 std::max(1, static_cast<int>((b->size.height - 2 * inset) * scale)));
  };
  const Theme& theme = app_->global<Theme>();
  // The sidebar's colour lies over the window's background.
  EXPECT_TRUE(shows(image, box("sidebar"), theme::blend(theme.background, theme.sidebar_background)));
  EXPECT_TRUE(shows(image, box("tab-2"), theme.background)) << "the active tab";
  // With no inset, the box reaches the tab's edge, where the accent bar is drawn.
  EXPECT_TRUE(shows(image, box("tab-2", 0), theme.accent)) << "its accent bar";
  EXPECT_TRUE(shows(image, box("tab-0"), theme.panel_hover)) << "an inactive tab";
  EXPECT_TRUE(shows(image, box("tab-0"), theme.text_muted, 40)) << "the dirty dot";
  EXPECT_TRUE(shows(image, box("status-bar"), theme.panel_background));
  EXPECT_TRUE(shows(image, box("problems", 0), theme.text_muted, 60)) << "the problem counts";
  EXPECT_TRUE(shows(image, box("context-menu"), theme.popover_background)) << "the menu";
  EXPECT_TRUE(shows(image, box("editor-area"), theme::blend(theme.background, theme.selection))) << "the selection";
  // The notices are only required to have been laid out, not to show a colour.
  EXPECT_TRUE(frame.bounds_of("notices"));
}

}  // namespace
}  // namespace velto::ui::qt
