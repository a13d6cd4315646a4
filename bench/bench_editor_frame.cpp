// Frame cost of the editor on the test platform: one frame (layout,
// prepaint, paint) of a 1200 × 780 editor over a 100,000-line Rust file
// scrolled to the middle, and one keystroke from typing to the next painted
// frame (with the Rust syntax tree reparsed, and without a syntax tree).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>

#include "app/editor.h"
#include "app/theme.h"
#include "figures.h"
#include "ui/test/test_platform.h"

using namespace velto;

namespace {

struct Host {
  std::optional<ui::Entity<Editor>> editor;
  ui::AnyElement render(ui::Window&, ui::Context<Host>&) {
    if (!editor) return ui::AnyElement();
    return ui::AnyElement(*editor);
  }
};

std::string rust_file(size_t lines) {
  std::string s;
  s.reserve(lines * 40);
  for (size_t i = 0; i < lines; ++i) {
    if (i % 5 == 0) s += "// step " + std::to_string(i) + "\n";
    else if (i % 5 == 1) s += "fn step_" + std::to_string(i) + "(x: u32) -> u32 {\n";
    else if (i % 5 == 2) s += "    let name = \"value\"; // \xe4\xb8\xad\n";
    else if (i % 5 == 3) s += "\tx + " + std::to_string(i) + "\n";
    else s += "}\n";
  }
  return s;
}

struct Fixture {
  ui::TestAppContext cx;
  ui::WindowId id = 0;
  ui::Entity<Host> host;
  ui::Entity<Editor> editor;

  // `rust`: named main.rs, so every keystroke also reparses the syntax tree.
  explicit Fixture(bool rust = true) {
    ui::WindowOptions options;
    options.bounds = ui::Bounds{{0, 0}, {1200, 780}};
    auto [wid, h] = cx.open_window<Host>([](ui::Context<Host>&) { return Host{}; }, options);
    id = wid;
    host = h;
    cx.app().set_global(Theme::build(theme::palette(ThemeName::Night)));
    std::string text = rust_file(100000);
    editor = cx.app().new_entity<Editor>([&](Editor::Cx& c) {
      std::optional<std::filesystem::path> path;
      if (rust) path = std::filesystem::path("main.rs");
      return Editor::create(path, text, std::nullopt, 0, ui::WeakEntity<Lsp>(),
                            *c->window(id), c);
    });
    host.update(cx.app(), [&](Host& hst, ui::Context<Host>& c) {
      hst.editor = editor;
      c.notify();
    });
    editor.update(cx.app(), [](Editor& e, Editor::Cx&) {
      size_t middle = e.document.rope.line_to_char(50000);
      e.document.set_selections(Selections::single(Selection::cursor(middle)));
      e.autoscroll = Autoscroll::center(middle);
    });
    cx.run_until_parked();
    cx.window(id).focus(editor.read(cx.app()).focus_handle);
    cx.run_until_parked();
  }
  void frame() {
    editor.update(cx.app(), [](Editor&, Editor::Cx& c) { c.notify(); });
    cx.run_until_parked();
  }
  void keystroke() { cx.simulate_input(id, "x"); }
};

void check(bool ok, const char* what) {
  if (ok) return;
  std::fprintf(stderr, "bench_editor_frame: %s\n", what);
  std::abort();
}

void BM_EditorFrame(benchmark::State& state) {
  Fixture f;
  for (auto _ : state) f.frame();
}
BENCHMARK(BM_EditorFrame)->Unit(benchmark::kMicrosecond);

void BM_EditorKeystroke(benchmark::State& state) {
  Fixture f;
  for (auto _ : state) f.keystroke();
}
BENCHMARK(BM_EditorKeystroke)->Unit(benchmark::kMicrosecond);

void print_figures() {
  Fixture f;
  f.frame();
  check(f.editor.read(f.cx.app()).scroll_top > 40000, "the editor is not scrolled to the middle");
  check(f.cx.frame(f.id).scene().texts().size() > 60, "the frame painted too little text");
  double frame_s = bench::time_best([&] { f.frame(); }, 50);
  bench::figure("editor_frame_100k_lines_headless", frame_s * 1e3, "ms", 2);
  size_t before = f.editor.read(f.cx.app()).document.rope.len_chars();
  double key_s = bench::time_best([&] { f.keystroke(); }, 50);
  check(f.editor.read(f.cx.app()).document.rope.len_chars() == before + 50, "the keystrokes were not typed");
  bench::figure("editor_keystroke_to_frame_headless", key_s * 1e3, "ms", 4);

  // The same without a syntax tree: the editor's own share of a keystroke.
  Fixture plain(false);
  double plain_s = bench::time_best([&] { plain.keystroke(); }, 50);
  bench::figure("editor_keystroke_to_frame_plain_text_headless", plain_s * 1e3, "ms", 4);
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  print_figures();
  return 0;
}
