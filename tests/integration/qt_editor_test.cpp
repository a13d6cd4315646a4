// The editor on the Qt backend, offscreen: a Rust file opened in the main
// window's workspace, a range selected and the find bar searching. The
// picture goes to editor_smoke.png beside the test program; the theme's
// syntax, selection and match colours must appear where the text is.
#include <gtest/gtest.h>

#include <QImage>

#include <cmath>
#include <filesystem>
#include <fstream>

#include "app/config/actions.h"
#include "app/editor/editor.h"
#include "app/editor/find_bar.h"
#include "app/config/config.h"
#include "app/workspace/workspace.h"
#include "app/config/theme.h"
#include "integration/qt_fixture.h"
#include "integration/qt_pixels.h"
#include "integration/qt_workspace_window.h"
#include "ui/frame.h"
#include "ui/qt/window.h"

namespace velto::ui::qt {
namespace {

using namespace std::chrono_literals;
using testing::QtAppTest;
using testing::shows;
using testing::spin_until;

using QtEditorTest = QtAppTest;

TEST_F(QtEditorTest, ARustFileShowsInTheThemesColours) {
  std::filesystem::path file = home_.root() / "main.rs";
  std::ofstream(file) << "fn main() {\n    let name = \"value\";\n    // a note on name\n}\n";
  actions::register_all(app_->actions());
  EXPECT_TRUE(config::apply(*app_).empty());
  session::Session start;
  start.files.push_back({file, 1, 1});
  start.sidebar = false;
  std::optional<testing::OpenedWorkspace> shown = testing::open_workspace(*app_, *platform_, start, {900, 400});
  ASSERT_TRUE(shown);
  Entity<Workspace> workspace = shown->workspace;
  WindowId opened = shown->id;
  QtWindow* window = shown->window;

  Entity<Editor> editor = workspace.read(*app_).editors.at(0);
  editor.update(*app_, [&](Editor& e, Editor::Cx& cx) {
    e.document.set_selections(Selections::single(Selection{std::nullopt, 16, 20, 0}));  // "let "
    find::Host host = e.find_host(cx);
    find::open(host, false, *app_->window(opened));
    e.find_bar->query_field.update(*app_, [](TextField& f, TextField::Context& c) { f.type_text("name", c); });
    cx.notify();
  });
  app_->refresh_windows();
  app_->update([](App&) {});
  ASSERT_TRUE(spin_until([&] { return editor.read(*app_).find_bar && editor.read(*app_).find_bar->matches.size() == 2; }));
  app_->refresh_windows();
  app_->update([](App&) {});

  QImage image = testing::picture(*window, "editor_smoke.png");
  ASSERT_FALSE(image.isNull());
  float scale = window->scale_factor();
  const LayoutCache& l = *editor.read(*app_).layout;
  const Theme& theme = app_->global<Theme>();
  auto line_box = [&](size_t line, float from_col, float to_col) {
    return QRect(static_cast<int>((l.text_left + from_col * l.cell_width) * scale),
                 static_cast<int>((l.top + static_cast<float>(line) * l.line_height) * scale),
                 static_cast<int>((to_col - from_col) * l.cell_width * scale),
                 static_cast<int>(l.line_height * scale));
  };
  constexpr int kGlyph = 30;
  EXPECT_TRUE(shows(image, line_box(0, 0, 2), theme.magenta, kGlyph)) << "the keyword fn";
  EXPECT_TRUE(shows(image, line_box(1, 4, 7), theme.magenta, kGlyph)) << "the keyword let";
  EXPECT_TRUE(shows(image, line_box(1, 15, 22), theme.green, kGlyph)) << "the string";
  EXPECT_TRUE(shows(image, line_box(2, 4, 20), theme.bright_black, kGlyph)) << "the comment";
  EXPECT_FALSE(shows(image, line_box(3, 3, 30), theme.magenta, kGlyph)) << "nothing coloured past the text";
  // Typing the query selected the first match; the second shows in the match colour.
  EXPECT_TRUE(shows(image, line_box(2, 15, 19), theme::blend(theme.background, theme.match_highlight)))
      << "the other match";
  EXPECT_TRUE(shows(image, line_box(2, 15, 19), theme.bright_black, kGlyph)) << "its text keeps its colour";
  EXPECT_EQ(editor.read(*app_).document.selections.primary().start(), 20u);
  EXPECT_TRUE(app_->window(opened)->frame().bounds_of("find-bar"));
}

}  // namespace
}  // namespace velto::ui::qt
