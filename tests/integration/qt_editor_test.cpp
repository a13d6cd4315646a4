// The editor on the Qt backend, offscreen: a Rust file opened in the main
// window's workspace, a range selected and the find bar searching. The
// picture goes to editor_smoke.png beside the test program; the theme's
// syntax, selection and match colours must appear where the text is.
#include <gtest/gtest.h>

#include <QApplication>
#include <QBackingStore>
#include <QImage>
#include <QKeyEvent>
#include <QMainWindow>
#include <QWidget>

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
using testing::Paints;
using testing::QtAppTest;
using testing::shows;
using testing::spin_until;

class QtEditorTest : public QtAppTest {
 protected:
  // Opens `text` as main.rs, the only tab of a workspace window without its sidebar.
  std::optional<testing::OpenedWorkspace> open_rust(const std::string& text, Size size) {
    std::filesystem::path file = home_.root() / "main.rs";
    std::ofstream(file) << text;
    actions::register_all(app_->actions());
    EXPECT_TRUE(config::apply(*app_).empty());
    session::Session start;
    start.files.push_back({file, 1, 1});
    start.sidebar = false;
    return testing::open_workspace(*app_, *platform_, start, size);
  }
};

TEST_F(QtEditorTest, ARustFileShowsInTheThemesColours) {
  std::optional<testing::OpenedWorkspace> shown =
      open_rust("fn main() {\n    let name = \"value\";\n    // a note on name\n}\n", {900, 400});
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

// A typed key's frame reaches the window before the key's handler returns,
// without waiting for the event loop's next turn, and painting only what
// changed leaves the window as painting everything would, keys that change
// the highlighting included; other changes are painted on the loop's next
// turn, where Qt joins them.
TEST_F(QtEditorTest, ATypedKeyIsPaintedBeforeItsHandlerReturns) {
  std::optional<testing::OpenedWorkspace> shown = open_rust("fn main() {\n    let a = 1;\n}\n", {600, 300});
  ASSERT_TRUE(shown);
  Entity<Editor> editor = shown->workspace.read(*app_).editors.at(0);
  QtWindow* window = shown->window;
  QWidget* canvas = window->canvas();
  Paints paints;
  canvas->installEventFilter(&paints);
  ASSERT_TRUE(spin_until([&] { return paints.count > 0; })) << "the window is on screen";
  editor.update(*app_, [](Editor& e, Editor::Cx& cx) {
    e.document.set_selections(Selections::single(Selection{std::nullopt, 26, 26, 0}));  // after "1;"
    cx.notify();
  });
  ASSERT_TRUE(spin_until([&] { return !app_->window(shown->id)->dirty(); }));
  QBackingStore* store = window->frame()->backingStore();
  ASSERT_NE(store, nullptr);
  auto matches_a_full_paint = [&] {
    auto* on_screen = dynamic_cast<QImage*>(store->paintDevice());
    if (!on_screen) return false;
    QPoint at = canvas->mapTo(window->frame(), QPoint(0, 0));
    QImage canvas_pixels = on_screen->copy(QRect(at, canvas->size())).convertToFormat(QImage::Format_RGB32);
    return canvas_pixels == window->render().convertToFormat(QImage::Format_RGB32);
  };

  for (QString typed : {" ", "/", "/", "x", "\"", "y"}) {
    int before = paints.count;
    QKeyEvent key(QEvent::KeyPress, 0, Qt::NoModifier, typed);
    QApplication::sendEvent(canvas, &key);
    EXPECT_EQ(paints.count, before + 1) << typed.toStdString() << " painted within the key's handler";
    EXPECT_TRUE(matches_a_full_paint()) << "after " << typed.toStdString();
    // The highlights a new tree brings, once it is parsed.
    ASSERT_TRUE(spin_until([&] { return !editor.read(*app_).document.syntax_pending(); }));
    app_->update([](App&) {});
    QCoreApplication::processEvents();
    EXPECT_TRUE(matches_a_full_paint()) << "after " << typed.toStdString() << ", parsed";
  }
  EXPECT_EQ(editor.read(*app_).document.rope.to_string(), "fn main() {\n    let a = 1; //x\"y\n}\n");

  int before = paints.count;
  editor.update(*app_, [](Editor& e, Editor::Cx& cx) {
    e.document.set_selections(Selections::single(Selection{std::nullopt, 5, 5, 0}));
    cx.notify();
  });
  EXPECT_EQ(paints.count, before) << "a change that isn't typing waits for the event loop";
  EXPECT_TRUE(spin_until([&] { return paints.count > before; }));
  canvas->removeEventFilter(&paints);
}

}  // namespace
}  // namespace velto::ui::qt
