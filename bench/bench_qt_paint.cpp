// Painting cost of the Qt backend: a 1200×780 window full of styled code
// text (50 lines of 120 columns, several coloured runs each, a few with
// backgrounds and underlines) drawn offscreen. The figure is the paint of
// one frame: the window's scene drawn with QPainter into an image of its
// device pixels, the frame itself built beforehand. Run with
// QT_QPA_PLATFORM=offscreen (bench/run sets it).
#include <QCoreApplication>
#include <QImage>
#include <QPainter>
#include <QRegion>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "figures.h"
#include "ui/app.h"
#include "ui/div.h"
#include "ui/frame.h"
#include "ui/qt/qt_platform.h"
#include "ui/qt/window.h"
#include "ui/text.h"

using namespace velto::ui;

namespace {

constexpr int kLines = 50;
constexpr size_t kColumns = 120;
constexpr Size kWindow{1200, 780};
// 15 px monospace is about 9 px a column: the lines fill the window.
constexpr float kFontSize = 15;
constexpr float kLineHeight = kWindow.height / kLines;

// A line of code-like words, exactly kColumns wide.
std::string code_line(int n) {
  static const char* const words[] = {"auto", "result", "=", "std::move(value);", "if", "(count", ">", "0)",
                                      "return", "buffer.size();", "//", "note:", "const", "char*", "name", "{"};
  std::string line;
  for (size_t w = static_cast<size_t>(n); line.size() < kColumns; ++w) {
    line += words[w % std::size(words)];
    line += ' ';
  }
  line.resize(kColumns);
  return line;
}

// Runs every 8 to 15 bytes in rotating colours; every fifth run bold, every
// seventh with a background, every eleventh underlined (wavy on odd lines).
std::vector<TextHighlight> highlights_for(int n) {
  static const uint32_t colours[] = {0x569cd6, 0xce9178, 0x9cdcfe, 0xdcdcaa, 0x6a9955, 0xc586c0, 0x4ec9b0};
  std::vector<TextHighlight> out;
  size_t start = 0;
  for (int r = 0; start < kColumns; ++r) {
    size_t end = std::min(kColumns, start + 8 + static_cast<size_t>((r * 5 + n) % 8));
    TextHighlight h{start, end, rgb(colours[static_cast<size_t>(r + n) % std::size(colours)]), {}, {}, {}};
    if (r % 5 == 0) h.weight = kBoldWeight;
    if (r % 7 == 3) h.background = rgb(0x264f78);
    if (r % 11 == 5) h.underline = UnderlineStyle{1, rgb(0xf14c4c), n % 2 == 1};
    out.push_back(h);
    start = end;
  }
  return out;
}

struct Code {
  AnyElement render(Window&, Context<Code>&) {
    std::vector<AnyElement> lines;
    lines.reserve(kLines);
    for (int n = 0; n < kLines; ++n)
      lines.push_back(div().h(px(kLineHeight)).w_full().child(text(code_line(n)).highlights(highlights_for(n))));
    return div()
        .size_full()
        .flex_col()
        .bg(rgb(0x1e1e1e))
        .text_color(rgb(0xd4d4d4))
        .font_family("monospace")
        .text_size(px(kFontSize))
        .line_height(px(kLineHeight))
        .children(std::move(lines));
  }
};

void check(bool ok, const char* what) {
  if (ok) return;
  std::fprintf(stderr, "bench_qt_paint: %s\n", what);
  std::exit(1);
}

}  // namespace

int main() {
  auto platform = std::make_shared<qt::QtPlatform>("velto-bench");
  auto app = std::make_unique<App>(platform);
  WindowOptions options;
  options.bounds = Bounds{{0, 0}, kWindow};
  WindowId id = *app->open_window(options, [](Window&, App& a) {
    return make_view(a.new_entity<Code>([](Context<Code>&) { return Code{}; }));
  });
  qt::QtWindow* window = platform->window(id);
  check(window != nullptr, "the window did not open");
  for (int i = 0; i < 50 && window->content_size() != kWindow; ++i)
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
  check(window->content_size() == kWindow, "the window did not reach its size");
  app->refresh_windows();
  app->update([](App&) {});
  check(app->window(id)->frame().scene().texts().size() == kLines, "the frame does not hold the text lines");

  float scale = window->scale_factor();
  QImage image(static_cast<int>(kWindow.width * scale), static_cast<int>(kWindow.height * scale),
               QImage::Format_ARGB32_Premultiplied);
  image.setDevicePixelRatio(scale);
  std::vector<double> ms;
  for (int i = 0; i < 300; ++i) {
    auto start = std::chrono::steady_clock::now();
    {
      QPainter painter(&image);
      window->paint(painter, QRegion(0, 0, static_cast<int>(kWindow.width), static_cast<int>(kWindow.height)));
    }
    ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
  }
  std::sort(ms.begin(), ms.end());
  std::printf("paint of one frame: best %.3f ms, median %.3f ms over %zu frames\n", ms.front(), ms[ms.size() / 2],
              ms.size());
  bench::figure("qt_paint_styled_text_frame", ms[ms.size() / 2], "ms", 8);

  app.reset();
  return 0;
}
