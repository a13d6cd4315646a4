// Frame cost of the framework's view half on the test platform: building,
// laying out, prepainting and painting a tree of 10,000 styled boxes, and a
// view with a 100,000-row uniform list scrolled to the middle.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

#include "figures.h"
#include "ui/div.h"
#include "ui/frame.h"
#include "ui/test/test_platform.h"
#include "ui/text.h"
#include "ui/uniform_list.h"

using namespace velto::ui;

namespace {

constexpr int kRows = 100;
constexpr int kCells = 99;  // 100 rows of 99 cells, plus the rows and the root: 10,001 boxes

// The whole tree is rebuilt on each call. Grid::render calls it on every render, and
// layout_and_paint calls it before each timed draw.
AnyElement build_grid() {
  {
    std::vector<AnyElement> rows;
    rows.reserve(kRows);
    for (int r = 0; r < kRows; ++r) {
      std::vector<AnyElement> cells;
      cells.reserve(kCells);
      for (int c = 0; c < kCells; ++c) {
        // Backgrounds vary by column as 0x202020 + c, so column 98 gets 0x202082.
        Div cell = div()
                       .flex_1()
                       .h(px(12))
                       .p(px(1))
                       .m_r(px(1))
                       .bg(rgb(0x202020 + static_cast<uint32_t>(c)))
                       .border(1)
                       .border_color(rgb(0x404040))
                       .rounded(2)
                       .items_center();
        // Columns 0, 10, …, 90 get a text child: 10 labels per row and 1,000 in all, the count
        // print_figures expects among the scene's texts.
        if (c % 10 == 0) cell = std::move(cell).child(std::to_string(c));
        cells.push_back(std::move(cell));
      }
      rows.push_back(div().flex_row().w_full().gap(px(1)).children(std::move(cells)));
    }
    return div().size_full().flex_col().text_size(px(10)).bg(rgb(0x101010)).children(std::move(rows));
  }
}

struct Grid {
  AnyElement render(Window&, Context<Grid>&) { return build_grid(); }
};

struct List {
  // The handle lives in the view's state so the benchmark can scroll it and read its visible
  // range.
  UniformListScrollHandle handle;
  AnyElement render(Window&, Context<List>&) {
    return div().size_full().flex_col().child(
        uniform_list("rows", 100000,
                     [](size_t start, size_t end, Window&, App&) {
                       std::vector<AnyElement> rows;
                       for (size_t i = start; i < end; ++i)
                         rows.push_back(div()
                                            .id(i)
                                            .w_full()
                                            .h(px(24))
                                            .p_x(px(8))
                                            .items_center()
                                            .rounded(6)
                                            .child(div().truncate().child("row " + std::to_string(i))));
                       return rows;
                     })
            .track_scroll(handle)
            .flex_1());
  }
};

template <typename V>
struct Fixture {
  TestAppContext cx;
  Entity<V> view;
  WindowId id;
  Fixture() {
    WindowOptions options;
    options.bounds = Bounds{{0, 0}, {1600, 1200}};
    // open_window returns the window id and the view entity, and the view starts as a default V.
    auto [wid, v] = cx.open_window<V>([](Context<V>&) { return V{}; }, options);
    id = wid;
    view = v;
  }
  // Each call notifies the view within an update. Nothing in V changes between calls, so
  // successive frames repeat the same work.
  void frame() {
    view.update(cx.app(), [](V&, Context<V>& c) { c.notify(); });
  }
};

void BM_Frame10kBoxes(benchmark::State& state) {
  Fixture<Grid> f;
  for (auto _ : state) f.frame();
}
BENCHMARK(BM_Frame10kBoxes)->Unit(benchmark::kMillisecond);

void BM_FrameUniformList100k(benchmark::State& state) {
  Fixture<List> f;
  // Scrolling happens before the timed loop, so every measured frame shows rows around 50,000.
  f.view.read(f.cx.app()).handle.scroll_to_item(50000, ScrollStrategy::Center);
  for (auto _ : state) f.frame();
}
BENCHMARK(BM_FrameUniformList100k)->Unit(benchmark::kMicrosecond);

// The failing condition is printed and the program aborts, so a wrong result never produces a
// figure.
void check(bool ok, const char* what) {
  if (ok) return;
  std::fprintf(stderr, "bench_ui_layout: %s\n", what);
  std::abort();
}

// Layout, prepaint and paint of a tree built beforehand (the view's
// building of the tree is in BM_Frame10kBoxes, not in this figure).
double layout_and_paint(Fixture<Grid>& grid) {
  // -1 marks "no pass yet", so the first pass always sets best.
  double best = -1;
  for (int i = 0; i < 40; ++i) {
    // draw_frame takes the tree by move, so each pass builds a fresh one, outside the timed span.
    AnyElement tree = build_grid();
    grid.cx.app().update_window(grid.id, [&](Window& w, App& app) {
      // The clock starts inside update_window, so looking up the window is not timed.
      auto start = std::chrono::steady_clock::now();
      draw_frame(w, app, std::move(tree));
      double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
      if (best < 0 || s < best) best = s;
    });
  }
  return best;
}

void print_figures() {
  Fixture<Grid> grid;
  double grid_s = layout_and_paint(grid);
  // Checks that the last draw left at least 10,000 scene entries, a floor close to the 10,001
  // boxes.
  check(grid.cx.frame(grid.id).scene().size() >= 10000, "the grid painted too little");
  // 100 rows times 10 labels gives exactly 1,000 texts.
  check(grid.cx.frame(grid.id).scene().texts().size() == kRows * 10, "the grid's labels are missing");
  // Seconds are converted to milliseconds against a goal of 5 ms.
  bench::figure("ui_layout_paint_10k_elements", grid_s * 1e3, "ms", 5);

  Fixture<List> list;
  list.view.read(list.cx.app()).handle.scroll_to_item(50000, ScrollStrategy::Center);
  // One frame is drawn before reading visible_range, so the range reflects the scroll.
  list.frame();
  auto [first, end] = list.view.read(list.cx.app()).handle.visible_range();
  // The range is half-open: row 50,000 is visible when first <= 50,000 < end.
  check(first <= 50000 && end > 50000, "the middle row is not in view");
  // Best of 50 single frames, reported in ms against a 1 ms goal.
  double list_s = bench::time_best([&] { list.frame(); }, 50);
  bench::figure("ui_uniform_list_100k_frame", list_s * 1e3, "ms", 1);
}

}  // namespace

int main(int argc, char** argv) {
  bench::run_registered(argc, argv);
  print_figures();
  return 0;
}
