/*
 * Opens a real Qt window offscreen, renders a Demo view in it, and checks both its pixels and the
 * way Qt input reaches elements. Each QtWindowTest opens a 480 by 320 window, waits until Qt
 * reports that content size, then refreshes and runs one update before any test looks at pixels or
 * sends events. Demo's element callbacks append strings to its events vector through a weak entity
 * handle, and its canvas registers a RecordingHandler for the focused element. Each test sends Qt
 * events and compares those logs with the strings it expects.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QImage>
#include <QInputMethodEvent>
#include <QMimeData>
#include <QMouseEvent>
#include <QUrl>
#include <QWheelEvent>
#include <QWidget>

#include "integration/qt_fixture.h"
#include "ui/div.h"
#include "ui/frame.h"
#include "ui/overlay.h"
#include "ui/qt/window.h"
#include "ui/text.h"
#include "ui/uniform_list.h"
#include "ui/window.h"

namespace velto::ui::qt {
namespace {

using namespace std::chrono_literals;
using testing::QtAppTest;
using testing::spin_until;

// The colours are 24-bit RGB so they compare directly with pixel(), which drops the alpha byte.
constexpr uint32_t kBackground = 0x1e1e1e;
constexpr uint32_t kBox = 0xff0000;
constexpr uint32_t kBorder = 0x00ff00;
constexpr uint32_t kRowEven = 0x0000ff;
constexpr uint32_t kRowOdd = 0x00ffff;
constexpr uint32_t kOverlay = 0xffff00;

// Records what the input method asks of the focused element.
struct RecordingHandler final : InputHandler {
  std::vector<std::string> log;
  std::optional<Utf16Range> marked;
  // The caret sits at 4 with nothing selected, which is where the marked text below begins.
  std::optional<Utf16Selection> selected_text_range() override { return Utf16Selection{{4, 4}, false}; }
  std::optional<Utf16Range> marked_text_range() override { return marked; }
  void replace_text_in_range(std::optional<Utf16Range>, std::string_view text) override {
    log.push_back("commit " + std::string(text));
    marked.reset();
  }
  void replace_and_mark_text_in_range(std::optional<Utf16Range>, std::string_view text,
                                      std::optional<Utf16Range> selected) override {
    // 99 is logged when no selected range is given, so a missing range shows up in the log.
    log.push_back("mark " + std::string(text) + " at " + std::to_string(selected ? selected->start : 99));
    // The end counts the bytes of text, so "ka" marks {4, 6}.
    marked = Utf16Range{4, 4 + text.size()};
  }
  // The test expects this as the input method's cursor rectangle, QRectF(60, 100, 0, 20).
  std::optional<Bounds> bounds_for_range(Utf16Range) override { return Bounds{{60, 100}, {0, 20}}; }
};

struct Demo {
  FocusHandle focus;
  std::shared_ptr<RecordingHandler> handler = std::make_shared<RecordingHandler>();
  std::vector<std::string> events;

  AnyElement render(Window&, Context<Demo>& cx) {
    // The callbacks are stored in elements, so they capture a weak handle and change Demo through
    // the App passed to each event.
    auto self = cx.weak_entity();
    auto record = [self](std::string what, App& app) {
      self.update(app, [&](Demo& d, Context<Demo>&) { d.events.push_back(what); });
    };
    return div()
        .size_full()
        .bg(rgb(kBackground))
        .flex_col()
        .p(px(20))
        .gap(px(10))
        .track_focus(focus)
        .on_drop([record](const std::vector<std::filesystem::path>& paths, Window&, App& app) {
          // Only the first path is recorded, so the drop test expects a single entry.
          record("drop " + paths.front().string(), app);
        })
        .child(div()
                   .w(px(120))
                   .h(px(60))
                   .bg(rgb(kBox))
                   .rounded(10)
                   .border(3)
                   .border_color(rgb(kBorder))
                   .on_mouse_down(MouseButton::Left, [record](const MouseDownEvent&, Window&, App& app) {
                     record("press", app);
                   })
                   .on_scroll_wheel([record](const ScrollWheelEvent& e, Window&, App& app) {
                     // Ten pixels per line: a one-notch line delta becomes lines * 10, while a
                     // pixel delta such as -7 passes through as -7.
                     record("wheel " + std::to_string(static_cast<int>(e.delta.pixels(10).y)), app);
                   })
                   .on_hover([record](bool over, Window&, App& app) { record(over ? "over" : "left", app); }))
        .child(div().h(px(30)).text_color(rgb(0xffffff)).text_size(px(24)).child(text("Hello, world")))
        .child(uniform_list("rows", 1000,
                            [](size_t start, size_t end, Window&, App&) {
                              std::vector<AnyElement> rows;
                              for (size_t i = start; i < end; ++i)
                                rows.push_back(div().h(px(20)).w_full().bg(rgb(i % 2 ? kRowOdd : kRowEven)));
                              return rows;
                            })
                   .w_full()
                   .h(px(100)))
        .child(canvas(
            LayoutStyle{}, [this](const Bounds&, ElementContext& ecx) {
              // The handler is registered during prepaint, so the input method finds it while
              // focus is held. The 0 is the state passed on to paint.
              ecx.handle_input(focus, handler);
              return 0;
            },
            [](const Bounds&, int&, ElementContext&) {}))
        .child(deferred(anchored().position({300, 20}).child(div().w(px(80)).h(px(40)).bg(rgb(kOverlay)))));
  }
};

QRgb pixel(const QImage& image, int x, int y) { return image.pixel(x, y) & 0xffffff; }

class QtWindowTest : public QtAppTest {
 protected:
  void SetUp() override {
    WindowOptions options;
    options.bounds = Bounds{{0, 0}, {480, 320}};
    id_ = *app_->open_window(options, [this](Window& w, App& app) {
      auto demo = app.new_entity<Demo>([](Context<Demo>& cx) { return Demo{cx.app().focus_handle(), std::make_shared<RecordingHandler>(), {}}; });
      demo_ = demo;
      // The Demo is focused at open so input method queries and events reach its handler.
      demo.read(app).focus.focus(w);
      return make_view(demo);
    });
    window_ = platform_->window(id_);
    // Layout and pixel positions assume 480 by 320, so nothing runs until Qt reports that size.
    ASSERT_TRUE(spin_until([&] { return window_->content_size() == Size{480, 320}; }, 1000ms));
    app_->refresh_windows();
    app_->update([](App&) {});
  }
  const Demo& demo() { return demo_->read(*app_); }

  WindowId id_ = 0;
  QtWindow* window_ = nullptr;
  std::optional<Entity<Demo>> demo_;
};

TEST_F(QtWindowTest, PaintsTheSceneOffscreenIntoAPng) {
  const char* keep = std::getenv("VELTO_TEST_PNG");  // to look at the picture
  std::filesystem::path png = keep ? std::filesystem::path(keep) : home_.root() / "demo.png";
  ASSERT_TRUE(window_->save_png(png));
  QImage image(QString::fromStdString(png.string()));
  ASSERT_EQ(image.size(), QSize(480, 320));

  EXPECT_EQ(pixel(image, 5, 5), kBackground);
  EXPECT_EQ(pixel(image, 80, 50), kBox);     // inside the box
  // The 3 px border spans x 20 to 23 at the box's left edge.
  EXPECT_EQ(pixel(image, 21, 50), kBorder);  // its left border
  // (20, 20) is the box's outer corner, which the 10 px radius leaves unpainted.
  EXPECT_EQ(pixel(image, 20, 20), kBackground);  // its rounded corner is cut off
  EXPECT_EQ(pixel(image, 340, 40), kOverlay);  // the overlay lies above everything
  EXPECT_EQ(pixel(image, 100, 135), kRowEven);  // first row of the list
  EXPECT_EQ(pixel(image, 100, 155), kRowOdd);   // second row

  // The text run leaves light pixels inside its line box, starting at its left edge.
  int lit = 0, left = 480;
  // Rows 90 to 120 are the text row's box: padding 20 plus box 60 plus gap 10, with a height of
  // 30.
  for (int y = 90; y < 120; ++y)
    for (int x = 20; x < 300; ++x)
      if (qGray(image.pixel(x, y)) > 128) {
        ++lit;
        left = std::min(left, x);
      }
  EXPECT_GT(lit, 50);
  // The text starts near the 20 px padding.
  EXPECT_LT(left, 30);
}

// A see-through sidebar over the window's background.
struct Sidebar {
  AnyElement render(Window& window, Context<Sidebar>&) {
    window.set_background(rgb(0x336699));
    // 0x80 alpha is roughly half opacity, so the red strip blends with the background set just
    // above.
    return div().size_full().child(div().w(px(100)).h_full().bg(rgba(0xff000080)));
  }
};

TEST_F(QtAppTest, TheWindowBackgroundLiesUnderTranslucentContent) {
  WindowOptions options;
  options.bounds = Bounds{{0, 0}, {200, 100}};
  WindowId id = *app_->open_window(options, [](Window&, App& app) {
    return make_view(app.new_entity<Sidebar>([](Context<Sidebar>&) { return Sidebar{}; }));
  });
  QtWindow* window = platform_->window(id);
  ASSERT_TRUE(spin_until([&] { return window->content_size() == Size{200, 100}; }, 1000ms));
  app_->refresh_windows();
  QImage image = window->render();
  EXPECT_EQ(pixel(image, 150, 50), 0x336699u);
  QColor blend = image.pixelColor(50, 50);  // half red over the background
  // Half of 0xff plus half of 0x33 is 153. The tolerance of 2 absorbs the rounding of alpha 128
  // out of 255.
  EXPECT_NEAR(blend.red(), (0xff + 0x33) / 2, 2);
  EXPECT_NEAR(blend.green(), 0x66 / 2, 2);
  EXPECT_NEAR(blend.blue(), 0x99 / 2, 2);
}

// On a display scaled twice, the picture has twice the pixels and the same layout.
class QtScaledWindowTest : public QtWindowTest {
 public:
  // The variable is set before any test in the suite runs and removed after the last one.
  static void SetUpTestSuite() { setenv("QT_SCALE_FACTOR", "2", 1); }
  static void TearDownTestSuite() { unsetenv("QT_SCALE_FACTOR"); }
};

TEST_F(QtScaledWindowTest, RendersAtTheDisplayScale) {
  EXPECT_FLOAT_EQ(window_->scale_factor(), 2);
  QImage image = window_->render();
  ASSERT_EQ(image.size(), QSize(960, 640));
  // The logical point (80, 50) inside the box doubles to (160, 100). The overlay's (340, 40)
  // becomes (680, 80).
  EXPECT_EQ(pixel(image, 160, 100), kBox);
  EXPECT_EQ(pixel(image, 680, 80), kOverlay);
}

TEST_F(QtWindowTest, InputMethodEventsReachTheFocusedInputHandler) {
  QWidget* canvas = window_->canvas();
  EXPECT_TRUE(canvas->inputMethodQuery(Qt::ImEnabled).toBool());
  // This rectangle comes from the handler's bounds_for_range.
  EXPECT_EQ(canvas->inputMethodQuery(Qt::ImCursorRectangle).toRectF(), QRectF(60, 100, 0, 20));

  // A preedit "ka" with its cursor at 2 reaches replace_and_mark_text_in_range, which logs "mark
  // ka at 2".
  QInputMethodEvent compose("ka", {QInputMethodEvent::Attribute(QInputMethodEvent::Cursor, 2, 1)});
  QApplication::sendEvent(canvas, &compose);
  // An event carrying only a commit string reaches replace_text_in_range and clears the marked
  // range.
  QInputMethodEvent commit;
  commit.setCommitString("か");
  QApplication::sendEvent(canvas, &commit);
  EXPECT_EQ(demo().handler->log, (std::vector<std::string>{"mark ka at 2", "commit か"}));
}

TEST_F(QtWindowTest, PointerWheelAndDropsReachElements) {
  QWidget* canvas = window_->canvas();
  // (80, 50) lies inside the box, whose handler records "press".
  QMouseEvent press(QEvent::MouseButtonPress, QPointF(80, 50), canvas->mapToGlobal(QPointF(80, 50)), Qt::LeftButton,
                    Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(canvas, &press);
  // One notch with no pixel delta: the desktop's lines per notch.
  QWheelEvent notch(QPointF(80, 50), canvas->mapToGlobal(QPointF(80, 50)), QPoint(), QPoint(0, 120), Qt::NoButton,
                    Qt::NoModifier, Qt::NoScrollPhase, false);
  // An angle delta of 120 is one notch. With no pixel delta, it is scrolled as the desktop's
  // lines.
  QApplication::sendEvent(canvas, &notch);
  // Both deltas are set here. The expected "wheel -7" shows that the pixel delta wins over the
  // angle delta.
  QWheelEvent precise(QPointF(80, 50), canvas->mapToGlobal(QPointF(80, 50)), QPoint(0, -7), QPoint(0, -120),
                      Qt::NoButton, Qt::NoModifier, Qt::ScrollUpdate, false);
  QApplication::sendEvent(canvas, &precise);

  QMimeData data;
  // The log is expected to hold only the local file, even though a web URL is offered as well.
  data.setUrls({QUrl::fromLocalFile("/tmp/dropped file.txt"), QUrl("https://example.com/")});
  // The point lies away from the box, so the drop is expected at the root div's on_drop.
  QDragEnterEvent enter(QPoint(200, 250), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(canvas, &enter);
  EXPECT_TRUE(enter.isAccepted());
  QDropEvent drop(QPointF(200, 250), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(canvas, &drop);

  // The value is read at run time because the expected wheel entry depends on the desktop's
  // setting.
  int lines = QApplication::wheelScrollLines();
  EXPECT_EQ(demo().events, (std::vector<std::string>{"press", "wheel " + std::to_string(lines * 10), "wheel -7",
                                                      "drop /tmp/dropped file.txt"}));
}

// The pointer leaving the window leaves every element under it.
TEST_F(QtWindowTest, ThePointerLeavingTheWindowLeavesItsElements) {
  QWidget* canvas = window_->canvas();
  QMouseEvent move(QEvent::MouseMove, QPointF(80, 50), canvas->mapToGlobal(QPointF(80, 50)), Qt::NoButton,
                   Qt::NoButton, Qt::NoModifier);
  QApplication::sendEvent(canvas, &move);
  QEvent leave(QEvent::Leave);
  // A bare Leave event with no move out is expected to fire the hover callback with false.
  QApplication::sendEvent(canvas, &leave);
  EXPECT_EQ(demo().events, (std::vector<std::string>{"over", "left"}));
}

}  // namespace
}  // namespace velto::ui::qt
