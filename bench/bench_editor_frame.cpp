// Frame cost of the editor on the test platform: one frame (layout,
// prepaint, paint) of a 1200 × 780 editor over a 100,000-line Rust file
// scrolled to the middle, and one keystroke from typing to the next painted
// frame: inside a function body (the common case), as a new top-level token,
// and without a syntax tree. A keystroke is timed from the typed key to its
// painted frame; the reparse it leaves to the background finishes untimed
// before the next key, so each key starts from a finished tree, as after a
// pause.
//
// An edit reparses on the spot for at most 250 µs (document::kReparseBudget;
// the parser's progress callback stops it); a longer reparse is left to a
// parse job on a background thread, with the edited old tree on screen until
// the job's tree replaces it. A keystroke's frame therefore holds at most
// that quarter millisecond of parsing besides the plain-text figure's share.
//
// Where an unbounded keystroke's time went with the Rust tree (release build,
// measured while other builds shared the machine, so ranges):
// - Our own share is the plain-text figure's 0.14 ms; the rest is the one
//   incremental reparse per keystroke. `ts_tree_edit` takes 0.02 ms with the right
//   byte and point positions, highlights are asked for the visible lines only
//   (a frame without typing is 0.2 ms), and a bare tree-sitter parser fed the
//   same edit over a std::string takes 115-130 ms, as our Syntax does.
// - The reparse is linear in the number of top-level nodes, wherever the edit
//   is. The file has 40,000 of them (20,000 four-line functions, each after a
//   `// step` comment). Tree-sitter cannot reuse the inner nodes of the
//   top-level repetition (its debug log reports 19,983
//   "cant_reuse_node_is_fragile" for source_file_repeat1 in one reparse), so it
//   shifts every top-level item again and rebuilds the repetition: about
//   2.5 µs per top-level node. Typed at the end of `let name` inside a
//   function: 85-130 ms with 100,000 lines, 11 ms with 10,000 lines (2,000
//   functions). Without the comments and strings: 45-85 ms. A JavaScript
//   file of the same shape: 75-100 ms. A 100,000-line file of larger items
//   (bench_syntax's text, 12,904 top-level nodes): 21-32 ms.
// - Error recovery is not the cost where this benchmark types at top level
//   (an x before a `// step` comment): the 1st, 2nd and 50th x each take
//   96-100 ms, like typing inside a function; 7-11 ms with 2,000 functions.
//   It is where the junk token lands before a `fn`: there each x took
//   1.5-2.6 s and left the top-level repetition a chain 30,010 nodes deep.
// So no change to how we call the parser makes one reparse fit a frame: the
// cost is the library's reuse rule, hence the budget and the background job.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>

#include "app/editor/editor.h"
#include "app/config/theme.h"
#include "figures.h"
#include "inputs.h"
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

// In the middle of the file: the end of `let name` inside a function body,
// and the start of a top-level `// step` comment line.
constexpr size_t kBodyLine = 50002;
constexpr size_t kBodyColumn = 12;
constexpr size_t kTopLevelLine = 50000;

struct Fixture {
  ui::TestAppContext cx;
  ui::WindowId id = 0;
  ui::Entity<Host> host;
  ui::Entity<Editor> editor;

  // `rust`: named main.rs, so every keystroke also reparses the syntax tree.
  // The caret starts at `column` of `line`.
  explicit Fixture(bool rust = true, size_t line = kBodyLine, size_t column = kBodyColumn) {
    ui::WindowOptions options;
    options.bounds = ui::Bounds{{0, 0}, {1200, 780}};
    auto [wid, h] = cx.open_window<Host>([](ui::Context<Host>&) { return Host{}; }, options);
    id = wid;
    host = h;
    cx.app().set_global(Theme::build(theme::palette(ThemeName::Night)));
    std::string text = bench::rust_functions(100000);
    editor = cx.app().new_entity<Editor>([&](Editor::Cx& c) {
      std::optional<std::filesystem::path> path;
      if (rust) path = std::filesystem::path("main.rs");
      return Editor::create(path, text, std::nullopt, 0, nullptr,
                            *c->window(id), c);
    });
    host.update(cx.app(), [&](Host& hst, ui::Context<Host>& c) {
      hst.editor = editor;
      c.notify();
    });
    editor.update(cx.app(), [&](Editor& e, Editor::Cx&) {
      size_t caret = e.document.rope.line_to_char(line) + column;
      e.document.set_selections(Selections::single(Selection::cursor(caret)));
      e.autoscroll = Autoscroll::center(caret);
    });
    cx.run_until_parked();
    cx.window(id).focus(editor.read(cx.app()).focus_handle);
    cx.run_until_parked();
  }
  void frame() {
    editor.update(cx.app(), [](Editor&, Editor::Cx& c) { c.notify(); });
    cx.run_until_parked();
  }
  // One typed x up to its painted frame: the update that edits also draws.
  // The rest of a reparse the keystroke left pending is not part of it.
  void keystroke() {
    cx.app().update([&](ui::App& app) {
      ui::Window* w = app.window(id);
      if (w && w->input_handler()) w->input_handler()->replace_text_in_range(std::nullopt, "x");
    });
  }
  // The idle time after a key: the reparse left to the background finishes.
  void settle() { cx.run_until_parked(); }
  bool pending() { return editor.read(cx.app()).document.syntax_pending(); }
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

void keystrokes(benchmark::State& state, Fixture& f) {
  for (auto _ : state) {
    f.keystroke();
    state.PauseTiming();
    f.settle();
    state.ResumeTiming();
  }
}

void BM_EditorKeystroke(benchmark::State& state) {
  Fixture f;
  keystrokes(state, f);
}
BENCHMARK(BM_EditorKeystroke)->Unit(benchmark::kMicrosecond);

void BM_EditorKeystrokeTopLevel(benchmark::State& state) {
  Fixture f(true, kTopLevelLine, 0);
  keystrokes(state, f);
}
BENCHMARK(BM_EditorKeystrokeTopLevel)->Unit(benchmark::kMicrosecond);

// The best of `runs` keystrokes, each from a finished tree: the reparse
// each one leaves pending finishes untimed before the next, like a pause
// between keys.
double best_keystroke(Fixture& f, int runs) {
  size_t before = f.editor.read(f.cx.app()).document.rope.len_chars();
  double best = -1;
  for (int i = 0; i < runs; ++i) {
    size_t frames = f.cx.window(f.id).frame_count();
    double s = bench::time_best([&] { f.keystroke(); }, 1);
    check(f.cx.window(f.id).frame_count() > frames, "the keystroke painted no frame");
    f.settle();
    check(!f.pending(), "the reparse did not finish when idle");
    if (best < 0 || s < best) best = s;
  }
  check(f.editor.read(f.cx.app()).document.rope.len_chars() == before + static_cast<size_t>(runs),
        "the keystrokes were not typed");
  return best;
}

void print_figures() {
  Fixture f;
  f.frame();
  check(f.editor.read(f.cx.app()).scroll_top > 40000, "the editor is not scrolled to the middle");
  check(f.cx.frame(f.id).scene().texts().size() > 60, "the frame painted too little text");
  double frame_s = bench::time_best([&] { f.frame(); }, 50);
  bench::figure("editor_frame_100k_lines_headless", frame_s * 1e3, "ms", 2);
  double key_s = best_keystroke(f, 50);
  bench::figure("editor_keystroke_to_frame_headless", key_s * 1e3, "ms", 4);

  // Typing a new top-level token: each x lengthens a junk identifier before
  // a `// step` comment, among the file's 40,000 top-level nodes.
  Fixture top(true, kTopLevelLine, 0);
  double top_s = best_keystroke(top, 50);
  bench::figure("editor_keystroke_to_frame_top_level_token_headless", top_s * 1e3, "ms", 4);

  // The same without a syntax tree: the editor's own share of a keystroke.
  Fixture plain(false);
  double plain_s = best_keystroke(plain, 50);
  bench::figure("editor_keystroke_to_frame_plain_text_headless", plain_s * 1e3, "ms", 4);
}

}  // namespace

int main(int argc, char** argv) {
  bench::run_registered(argc, argv);
  print_figures();
  return 0;
}
