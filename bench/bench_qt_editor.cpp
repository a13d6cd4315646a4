// Frame cost of the editor painted by the Qt backend offscreen: one frame
// (layout, prepaint, paint, and Qt drawing the scene into an image) of a
// 1200 × 780 editor over a 100,000-line file scrolled to the middle, and one
// keystroke from typing to the next painted frame.
#include <QCoreApplication>
#include <QImage>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>

#include "app/editor/editor.h"
#include "app/config/theme.h"
#include "figures.h"
#include "ui/frame.h"
#include "ui/qt/qt_platform.h"
#include "ui/qt/window.h"

using namespace velto;

namespace {

// Root view of the window: renders the editor entity once it is set, and an empty element before
// that.
struct Host {
  std::optional<ui::Entity<Editor>> editor;
  ui::AnyElement render(ui::Window&, ui::Context<Host>&) {
    if (!editor) return ui::AnyElement();
    return ui::AnyElement(*editor);
  }
};

// Each line is about 40 bytes of code-like text; line i holds value_i and i * 7, so no two lines
// are alike.
std::string text_file(size_t lines) {
  std::string s;
  for (size_t i = 0; i < lines; ++i)
    s += "    let value_" + std::to_string(i) + " = compute(" + std::to_string(i * 7) + ", \"name\");\n";
  return s;
}

// Any failed check aborts the run, so no figure is printed from a broken setup.
void check(bool ok, const char* what) {
  if (ok) return;
  std::fprintf(stderr, "bench_qt_editor: %s\n", what);
  std::abort();
}

}  // namespace

int main() {
  // The last argument 0 keeps a platform already set in the environment; otherwise Qt draws
  // offscreen, with no display needed.
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  auto platform = std::make_shared<ui::qt::QtPlatform>("velto-bench");
  auto app = std::make_unique<ui::App>(platform);
  app->set_global(Theme::build(theme::palette(ThemeName::Night)));
  ui::WindowOptions options;
  options.bounds = ui::Bounds{{0, 0}, {1200, 780}};
  std::optional<ui::Entity<Editor>> editor;
  std::string text = text_file(100000);
  ui::WindowId id = *app->open_window(options, [&](ui::Window& w, ui::App& a) {
    editor = a.new_entity<Editor>([&](Editor::Cx& c) {
      return Editor::create(std::nullopt, text, std::nullopt, 0, nullptr, w, c);
    });
    return ui::make_view(a.new_entity<Host>([&](ui::Context<Host>&) { return Host{editor}; }));
  });
  ui::qt::QtWindow* window = platform->window(id);
  // Waits up to 200 passes of 10 ms for the window to reach its requested 1200 × 780, so frames
  // are timed at that size.
  for (int i = 0; i < 200 && !(window->content_size() == ui::Size{1200, 780}); ++i)
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
  editor->update(*app, [](Editor& e, Editor::Cx&) {
    size_t middle = e.document.rope.line_to_char(50000);
    e.document.set_selections(Selections::single(Selection::cursor(middle)));
    e.autoscroll = Autoscroll::center(middle);
  });
  // With focus on the editor, the window's input handler delivers typed text to it.
  app->window(id)->focus(editor->read(*app).focus_handle);
  app->refresh_windows();
  app->update([](ui::App&) {});

  // One frame as timed: the refresh lays out and paints the scene, then render has Qt draw it into
  // an image.
  auto painted_frame = [&] {
    app->refresh_windows();
    QImage image = window->render();
    check(!image.isNull(), "nothing was drawn");
  };
  painted_frame();
  // A scroll_top above 40,000 shows the centring took effect before any timing starts.
  check(editor->read(*app).scroll_top > 40000, "the editor is not scrolled to the middle");
  check(app->window(id)->frame().scene().texts().size() > 60, "the frame painted too little text");
  double frame_s = bench::time_best(
      [&] {
        // Notifying marks the editor changed, so each timed frame has it to lay out and paint
        // again.
        editor->update(*app, [](Editor&, Editor::Cx& c) { c.notify(); });
        painted_frame();
      },
      30);
  bench::figure("editor_frame_100k_lines_qt_offscreen", frame_s * 1e3, "ms", 8);

  double key_s = bench::time_best(
      [&] {
        app->update([](ui::App& a) {
          // Types through the focused window's input handler, as a platform keystroke arrives;
          // with no handler nothing is typed and the check below fails.
          if (ui::InputHandler* h = a.window(a.windows().front())->input_handler()) h->replace_text_in_range(std::nullopt, "x");
        });
        painted_frame();
      },
      30);
  // The 30 timed runs each typed one x, so the rope must hold 30 characters more than the text,
  // whose bytes are all ASCII characters.
  check(editor->read(*app).document.rope.len_chars() == text.size() + 30, "the keystrokes were not typed");
  bench::figure("editor_keystroke_to_frame_qt_offscreen", key_s * 1e3, "ms", 4);
  // The editor entity is released before the app.
  editor.reset();
  app.reset();
  return 0;
}
