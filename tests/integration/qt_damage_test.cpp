#include <gtest/gtest.h>

#include <QBackingStore>
#include <QImage>
#include <QMainWindow>
#include <QPaintEvent>
#include <QWidget>

#include <functional>
#include <string>
#include <vector>

#include "integration/qt_fixture.h"
#include "ui/div.h"
#include "ui/frame.h"
#include "ui/qt/damage.h"
#include "ui/qt/scene_painter.h"
#include "ui/qt/window.h"
#include "ui/text.h"
#include "ui/window.h"

namespace velto::ui::qt {
namespace {

using namespace std::chrono_literals;
using testing::Paints;
using testing::QtAppTest;
using testing::spin_until;

constexpr Bounds kWhole{{0, 0}, {400, 300}};

Primitive quad(float x, float y, uint32_t colour) {
  return QuadPrimitive{{{x, y}, {40, 20}}, kWhole, rgb(colour), {}, {}, {}};
}

class QtDamageTest : public QtAppTest {
 protected:
  Primitive label(std::string text, float y, uint32_t colour = 0xffffff) {
    TextRun run;
    run.len = text.size();
    run.font = Font{"DejaVu Sans Mono"};
    run.color = rgb(colour);
    ShapedLine line = platform_->qt_text_system().shape_line(text, 14, std::span<const TextRun>(&run, 1));
    return TextPrimitive{{10, y}, y + 14, line, kWhole, 1};
  }
};

// A scene of two boxes and a line of text, changed one way per row; the
// damage must cover every place where the two scenes paint differently and
// stay clear of what both paint alike.
TEST_F(QtDamageTest, CoversWhatChangedAndOnlyThat) {
  struct Case {
    const char* what;
    std::function<void(std::vector<Primitive>&)> change;
    std::vector<QPoint> damaged;
    std::vector<QPoint> untouched;
  };
  const std::vector<Primitive> before = {quad(10, 10, 0xff0000), quad(200, 10, 0x00ff00), label("let x = 1;", 100)};
  const Case cases[] = {
      {"nothing", [](std::vector<Primitive>&) {}, {}, {{20, 20}, {210, 20}, {20, 105}}},
      {"a colour", [](std::vector<Primitive>& s) { s[1] = quad(200, 10, 0x0000ff); }, {{210, 20}}, {{20, 20}, {20, 105}}},
      {"a move", [](std::vector<Primitive>& s) { s[0] = quad(100, 200, 0xff0000); }, {{20, 20}, {110, 210}},
       {{210, 20}, {20, 105}}},
      // A line that changed at its end is painted again from where it changed.
      {"a text", [&](std::vector<Primitive>& s) { s[2] = label("let x = 12;", 100); }, {{90, 105}},
       {{20, 20}, {210, 20}, {20, 105}}},
      {"a text typed on", [&](std::vector<Primitive>& s) { s[2] = label("let x = 1;z", 100); }, {{100, 105}},
       {{20, 20}, {210, 20}, {20, 105}, {50, 105}}},
      {"a text cut short", [&](std::vector<Primitive>& s) { s[2] = label("let x", 100); }, {{80, 105}},
       {{20, 20}, {210, 20}, {20, 105}}},
      {"a text elsewhere", [&](std::vector<Primitive>& s) { s[2] = label("let x = 1;", 120); }, {{20, 105}, {20, 125}},
       {{20, 20}, {210, 20}}},
      {"a text colour", [&](std::vector<Primitive>& s) { s[2] = label("let x = 1;", 100, 0x808080); }, {{20, 105}},
       {{20, 20}, {210, 20}}},
      {"an addition", [](std::vector<Primitive>& s) { s.push_back(quad(300, 250, 0xffff00)); }, {{310, 260}},
       {{20, 20}, {210, 20}, {20, 105}}},
      {"a removal", [](std::vector<Primitive>& s) { s.erase(s.begin()); }, {{20, 20}}, {{210, 20}, {20, 105}}},
  };
  for (const Case& c : cases) {
    std::vector<Primitive> after = before;
    c.change(after);
    QRegion region = damage(before, after);
    for (QPoint p : c.damaged) EXPECT_TRUE(region.contains(p)) << c.what << " at " << p.x() << "," << p.y();
    for (QPoint p : c.untouched) EXPECT_FALSE(region.contains(p)) << c.what << " at " << p.x() << "," << p.y();
  }
  // Two overlapping boxes painted the other way round: the overlap changes
  // colour though neither box did.
  std::vector<Primitive> stacked = {quad(10, 10, 0xff0000), quad(30, 20, 0x00ff00)};
  std::vector<Primitive> swapped = {stacked[1], stacked[0]};
  EXPECT_TRUE(damage(stacked, swapped).contains(QPoint(40, 25)));
}

// Fills go in strips of a few rows; the strips must tile the rectangle so
// that a translucent colour is blended exactly once everywhere.
TEST(QtFills, StripsCoverTheRectangleOnce) {
  const QColor translucent(200, 30, 40, 120);
  for (QRectF rect : {QRectF(10.5, 3.3, 290, 197.4), QRectF(0, 0, 320, 64), QRectF(7, 63.75, 100, 130.5)}) {
    QImage strips(320, 240, QImage::Format_ARGB32_Premultiplied), whole = strips;
    strips.fill(Qt::white);
    whole.fill(Qt::white);
    {
      QPainter painter(&strips);
      fill_rect(painter, rect, translucent);
    }
    {
      QPainter painter(&whole);
      painter.fillRect(rect, translucent);
    }
    EXPECT_TRUE(strips == whole) << rect.x() << "," << rect.y() << " " << rect.width() << "x" << rect.height();
  }
}

// A view whose content follows a step number: boxes that change colour,
// move and vanish, and a line of text that changes.
struct Steps {
  int step = 0;
  AnyElement render(Window&, Context<Steps>&) {
    Div root = div().size_full().bg(rgb(0x202020)).flex_col().p(px(10)).gap(px(8)).text_color(rgb(0xffffff));
    root = std::move(root).child(div().w(px(60 + 10 * (step % 3))).h(px(30)).bg(rgb(step % 2 ? 0xff0000 : 0x00ff00)));
    if (step % 4 != 3) root = std::move(root).child(div().w(px(40)).h(px(40)).bg(rgb(0x0000ff)).rounded(6));
    root = std::move(root).child(text("step " + std::to_string(step)));
    return std::move(root).child(div().w(px(200)).h(px(20)).bg(rgb(0x404040)));
  }
};

// After each change only part of the window is painted again, and what the
// window shows is what painting the whole scene afresh gives.
TEST_F(QtDamageTest, PartialRepaintsLeaveTheWindowAsAFullPaintWould) {
  WindowOptions options;
  options.bounds = Bounds{{0, 0}, {320, 200}};
  std::optional<Entity<Steps>> steps;
  WindowId id = *app_->open_window(options, [&](Window&, App& app) {
    steps = app.new_entity<Steps>([](Context<Steps>&) { return Steps{}; });
    return make_view(*steps);
  });
  QtWindow* window = platform_->window(id);
  ASSERT_TRUE(spin_until([&] { return window->content_size() == Size{320, 200}; }, 1000ms));
  Paints paints;
  window->canvas()->installEventFilter(&paints);
  app_->refresh_windows();
  ASSERT_TRUE(spin_until([&] { return paints.count > 0; }, 1000ms));
  QBackingStore* store = window->frame()->backingStore();
  ASSERT_NE(store, nullptr);
  for (int step = 1; step <= 8; ++step) {
    int before = paints.count;
    steps->update(*app_, [&](Steps& s, Context<Steps>& cx) {
      s.step = step;
      cx.notify();
    });
    ASSERT_TRUE(spin_until([&] { return paints.count > before; }, 1000ms)) << "step " << step;
    EXPECT_FALSE(paints.region.contains(QPoint(310, 190))) << "step " << step << ": the untouched corner was painted";
    auto* shown = dynamic_cast<QImage*>(store->paintDevice());
    ASSERT_NE(shown, nullptr) << "the backing store is no image";
    QPoint at = window->canvas()->mapTo(window->frame(), QPoint(0, 0));
    QImage canvas = shown->copy(QRect(at, window->canvas()->size())).convertToFormat(QImage::Format_RGB32);
    QImage fresh = window->render().convertToFormat(QImage::Format_RGB32);
    EXPECT_TRUE(canvas == fresh) << "step " << step;
  }
  window->canvas()->removeEventFilter(&paints);
}

}  // namespace
}  // namespace velto::ui::qt
