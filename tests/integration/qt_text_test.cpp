#include <gtest/gtest.h>

#include <QImage>
#include <QPainter>

#include <cmath>

#include "integration/qt_fixture.h"
#include "ui/qt/scene_painter.h"
#include "ui/qt/text_system.h"
#include "ui/scene.h"

namespace velto::ui::qt {
namespace {

using testing::QtAppTest;

class QtTextTest : public QtAppTest {
 protected:
  QtTextSystem& ts() { return platform_->qt_text_system(); }
  QImage paint(const Scene& scene, QSize size = {200, 200}) {
    QImage image(size, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::white);
    QPainter painter(&image);
    paint_scene(painter, scene, ts());
    return image;
  }
};

constexpr Bounds kEverywhere{{-1e6f, -1e6f}, {2e6f, 2e6f}};

TextRun run(size_t len, Font font, Color color) {
  TextRun r;
  r.len = len;
  r.font = std::move(font);
  r.color = color;
  return r;
}

TEST_F(QtTextTest, UnknownFamiliesFallBackToTheSystemMonospaceFont) {
  FontId menlo = ts().resolve_font({"Menlo"});
  std::string monospace = ts().resolved_family(ts().resolve_font({"monospace"}));
  EXPECT_NE(monospace, "");
  EXPECT_EQ(ts().resolved_family(menlo), monospace);  // whichever the system's monospace font is
  EXPECT_EQ(ts().resolved_family(ts().resolve_font({"DejaVu Serif"})), "DejaVu Serif");
  EXPECT_EQ(ts().resolve_font({"Menlo"}), menlo);
  EXPECT_NE(ts().resolve_font({"Menlo", kBoldWeight}), menlo);

  float i = ts().advance(menlo, 14, U'i').value();
  EXPECT_GT(i, 0);
  EXPECT_FLOAT_EQ(ts().advance(menlo, 14, U'W').value(), i);
  EXPECT_GT(ts().advance(menlo, 14, U'✓').value_or(0), 0);  // drawn by another font if this one lacks it
  EXPECT_EQ(ts().advance(menlo, 14, U'\U0010FFFD'), std::nullopt);  // no font has it
  float half_size = ts().advance(menlo, 13.5f, U'i').value();
  EXPECT_GT(half_size, ts().advance(menlo, 13, U'i').value());
  EXPECT_LT(half_size, ts().advance(menlo, 14, U'i').value());
  FontMetrics m = ts().metrics(menlo, 14);
  EXPECT_GT(m.ascent, 8);
  EXPECT_GT(m.descent, 1);
}

TEST_F(QtTextTest, ShapedLinesMapByteOffsetsToXAndBack) {
  FontId mono = ts().resolve_font({"monospace"});
  FontId bold = ts().resolve_font({"monospace", kBoldWeight});
  std::string text = "a→bc";  // "→" takes three bytes
  std::vector<TextRun> runs{run(4, {"monospace"}, rgb(0)), run(2, {"monospace", kBoldWeight}, rgb(0xff0000))};
  ShapedLine line = ts().shape_line(text, 16, runs);
  float a = ts().advance(mono, 16, U'a').value();
  float arrow = ts().advance(mono, 16, U'→').value();
  EXPECT_FLOAT_EQ(line.x_for_index(0), 0);
  EXPECT_FLOAT_EQ(line.x_for_index(1), a);
  EXPECT_FLOAT_EQ(line.x_for_index(4), a + arrow);
  EXPECT_FLOAT_EQ(line.width(), a + arrow + ts().advance(bold, 16, U'b').value() + ts().advance(bold, 16, U'c').value());
  EXPECT_EQ(line.index_for_x(a + 0.5f), 1u);
  EXPECT_EQ(line.index_for_x(-1), 0u);
  EXPECT_EQ(line.closest_index_for_x(a + arrow - 0.5f), 4u);
  EXPECT_EQ(line.closest_index_for_x(line.width() + 10), text.size());
}

TEST_F(QtTextTest, TextIsPaintedWhereItWasMeasured) {
  std::string text(24, 'M');
  std::vector<TextRun> runs{run(text.size(), {"monospace"}, rgb(0x000000))};
  ShapedLine line = ts().shape_line(text, 16, runs);
  Scene scene;
  line.paint({10, 10}, 20, scene, kEverywhere);
  QImage image = paint(scene, {400, 40});
  int right = 0, left = 400;
  for (int y = 0; y < 40; ++y)
    for (int x = 0; x < 400; ++x)
      if (qGray(image.pixel(x, y)) < 128) {
        left = std::min(left, x);
        right = std::max(right, x);
      }
  EXPECT_NEAR(left, 10, 2);
  EXPECT_NEAR(right, 10 + line.width(), 3);
}

// Plain Latin is drawn glyph by glyph, anything else through Qt's own
// layout, and a fractional size scaled: every character's ink lands in the
// box measured for it.
TEST_F(QtTextTest, EveryKindOfTextIsPaintedWhereItWasMeasured) {
  struct Case {
    std::string text;
    float size;
  };
  const Case cases[] = {
      {"MMMM\tMMMM", 16},          // plain, with a tab between two stretches
      {"MMMM MMMM", 13.5f},        // scaled from the nearest whole size
      {"M\u00c9M\u00d8", 16},      // Latin-1 letters
      {"M\u2192M\u2192M", 16},     // arrows, laid out by Qt
      {"Me\u0301Me\u0301M", 16},   // combining accents, laid out by Qt
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    std::vector<TextRun> runs{run(c.text.size(), {"monospace"}, rgb(0x000000))};
    ShapedLine line = ts().shape_line(c.text, c.size, runs);
    Scene scene;
    line.paint({10, 10}, 30, scene, kEverywhere);
    QImage image = paint(scene, {400, 40});
    auto inked = [&](float from, float to) {
      for (int y = 0; y < 40; ++y)
        for (int x = static_cast<int>(std::ceil(from)); x < static_cast<int>(to); ++x)
          if (qGray(image.pixel(x, y)) < 160) return true;
      return false;
    };
    EXPECT_FALSE(inked(0, 8));
    EXPECT_FALSE(inked(10 + line.width() + 3, 400));
    for (const ShapedGlyph& g : line.glyphs()) {
      if (g.ch != U'M') continue;
      EXPECT_TRUE(inked(10 + g.x + 1, 10 + g.x + g.advance - 1)) << "at byte " << g.index;
    }
  }
}

TEST_F(QtTextTest, PaintsQuadsShadowsUnderlinesAndClips) {
  Scene scene;
  // A red square whose right half is masked away.
  scene.push(QuadPrimitive{{{0, 0}, {100, 100}}, {{0, 0}, {50, 100}}, rgb(0xff0000), {}, {}, {}});
  // A shadow around a box with a blue border of different widths.
  scene.push(ShadowPrimitive{{{120, 10}, {40, 40}}, kEverywhere, {}, rgba(0x00000080), 8});
  scene.push(QuadPrimitive{{{120, 10}, {40, 40}}, kEverywhere, rgb(0xffffff), {}, {1, 1, 6, 1}, rgb(0x0000ff)});
  scene.push(UnderlinePrimitive{{10, 120}, 100, 2, rgb(0x0000ff), false, kEverywhere});
  scene.push(UnderlinePrimitive{{10, 150}, 100, 1, rgb(0x00aa00), true, kEverywhere});
  QImage image = paint(scene);

  auto at = [&](int x, int y) { return image.pixel(x, y) & 0xffffff; };
  EXPECT_EQ(at(25, 50), 0xff0000u);
  EXPECT_EQ(at(75, 50), 0xffffffu);
  EXPECT_EQ(at(140, 30), 0xffffffu);   // the box itself
  EXPECT_EQ(at(140, 47), 0x0000ffu);   // its thick bottom border
  EXPECT_EQ(at(140, 11), 0xffffffu);   // above the thin top border
  EXPECT_LT(qGray(image.pixel(163, 30)), 250);  // the shadow beside it
  EXPECT_EQ(at(195, 30), 0xffffffu);   // and nothing far away
  EXPECT_EQ(at(50, 121), 0x0000ffu);   // the straight underline
  int wave_rows = 0;
  for (int y = 145; y < 160; ++y) {
    bool green = false;
    for (int x = 10; x < 110; ++x) green = green || qGreen(image.pixel(x, y)) > qRed(image.pixel(x, y)) + 40;
    wave_rows += green;
  }
  EXPECT_GE(wave_rows, 3);  // a wave spans several rows
}

}  // namespace
}  // namespace velto::ui::qt
