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
#include "ui/qt/window.h"
#include "ui/text.h"
#include "ui/window.h"

namespace velto::ui::qt {
namespace {

using namespace std::chrono_literals;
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
      {"a text", [&](std::vector<Primitive>& s) { s[2] = label("let x = 12;", 100); }, {{20, 105}}, {{20, 20}, {210, 20}}},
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

// Counts the canvas's paint events.
class Paints final : public QObject {
 public:
  int count = 0;
  QRegion region;  // of the last one

 protected:
  bool eventFilter(QObject*, QEvent* event) override {
    if (event->type() != QEvent::Paint) return false;
    ++count;
    region = static_cast<QPaintEvent*>(event)->region();
    return false;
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
