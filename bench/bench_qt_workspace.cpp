// Whole-editor figures: the real workspace, launched as the program
// launches it (configuration, actions, the main window with a folder open),
// in a temporary HOME and XDG folders, on the Qt platform offscreen. It is
// driven by real key and wheel events posted to the window's canvas, and
// each one is timed from posting it until the canvas has painted the frame
// that shows it.
//
//   keystroke     an x typed into a function body in the middle of a
//                 100,000-line Rust file, highlighted, with the scripted
//                 language server attached and answering every didChange
//                 with diagnostics; one key every 30 ms (a fast typist), so
//                 keys land while the file's reparse runs. Median and 99th
//                 percentile of 1,000 keys after 50 unmeasured ones. Then,
//                 once idle, the visible lines' highlights must equal those
//                 of a fresh parse.
//   quick open    a 100 MB source file chosen in quick open (Enter) to the
//                 first painted frame of its editor, against loading the
//                 same file into a Document as bench_document does (the
//                 document load figure); medians of 5 each, alternating,
//                 after one unmeasured open.
//   memory        resident memory with that file open, against the empty
//                 editor's own (the same workspace before any file was
//                 opened, measured in the same run) plus 1.5 times the
//                 file's size.
//   scrolling     the 100,000-line file scrolled from the top to the end by
//                 one page per frame with wheel events; the longest frame,
//                 each frame counted with its best of three passes.
//
// Run with QT_QPA_PLATFORM=offscreen (bench/run sets it).
#include <QApplication>
#include <QKeyEvent>
#include <QWheelEvent>
#include <QWidget>

#include <malloc.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/config/actions.h"
#include "app/workspace/launch.h"
#include "app/workspace/workspace.h"
#include "core/document.h"
#include "core/language.h"
#include "figures.h"
#include "inputs.h"
#include "ui/app.h"
#include "ui/frame.h"
#include "ui/qt/qt_platform.h"
#include "ui/qt/window.h"

using namespace velto;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

constexpr size_t kLines = 100'000;
constexpr size_t kBodyLine = 50'002;  // `    let name = …` inside a function
constexpr size_t kBodyColumn = 12;    // after `let name`
constexpr int kKeys = 1000;
constexpr auto kKeyInterval = std::chrono::milliseconds(30);
constexpr size_t kHugeBytes = 100'000'000;
constexpr int kOpens = 5;
constexpr int kScrollPasses = 3;

void check(bool ok, const char* what) {
  if (ok) return;
  std::fprintf(stderr, "bench_qt_workspace: %s\n", what);
  std::exit(1);
}

double ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

double percentile(std::vector<double> v, double p) {
  std::sort(v.begin(), v.end());
  size_t i = static_cast<size_t>(p * static_cast<double>(v.size() - 1) + 0.5);
  return v[std::min(i, v.size() - 1)];
}

size_t resident_bytes() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind("VmRSS:", 0) == 0) return std::stoull(line.substr(6)) * 1024;
  return 0;
}

// Loading the file into a Document as bench_document does: mapped, copied
// into the rope.
double document_load_ms(const fs::path& path) {
  auto start = Clock::now();
  bench::MappedFile file(path.string());
  check(!file.bytes().empty(), "can't map the 100 MB file");
  Document doc(file.bytes(), language::for_path(path), 4, false);
  benchmark::DoNotOptimize(doc.rope.len_lines());
  return ms(Clock::now() - start);
}

// Counts the canvas's paint events; a paint seen by the filter has finished
// by the time the event loop call that delivered it returns.
class PaintCounter final : public QObject {
 public:
  size_t count = 0;

 protected:
  bool eventFilter(QObject*, QEvent* event) override {
    if (event->type() == QEvent::Paint) ++count;
    return false;
  }
};

class Bench {
 public:
  explicit Bench(const fs::path& project) {
    platform_ = std::make_shared<ui::qt::QtPlatform>("velto-bench");
    app_ = std::make_unique<ui::App>(platform_);
    actions::register_all(app_->actions());
    launch::Start start;
    start.args = {project.string()};
    start.cwd = project;
    auto [tx, rx] = ui::unbounded<std::vector<fs::path>>();
    opened_tx_.emplace(std::move(tx));
    app_->update([&, rx = std::move(rx)](ui::App& a) mutable { launch::launched(a, std::move(start), std::move(rx)); });
    check(!app_->windows().empty(), "the main window did not open");
    id_ = app_->windows().front();
    canvas_ = platform_->window(id_)->canvas();
    canvas_->installEventFilter(&paints_);
    pump_until([&] { return paints_.count > 0; }, "the first frame was never painted");
    pump_until([&] { return scan_done(); }, "the project scan did not finish");
    pump_for(std::chrono::milliseconds(300));
  }
  ~Bench() {
    if (auto ws = workspace()) ws->read(*app_).lsp.read(*app_).terminate_all();
    canvas_->removeEventFilter(&paints_);
    app_.reset();
  }

  ui::App& app() { return *app_; }
  std::optional<ui::Entity<Workspace>> workspace() { return app_->window(id_)->root<Workspace>(); }
  const Workspace& ws() { return workspace()->read(*app_); }
  std::optional<ui::Entity<Editor>> active_editor() {
    const Workspace& w = ws();
    if (!w.active || *w.active >= w.editors.size()) return std::nullopt;
    return w.editors[*w.active];
  }
  bool scan_done() { return ws().last_scan && ws().last_scan->finished; }

  void pump_until(const std::function<bool()>& done, const char* what,
                  std::chrono::milliseconds limit = std::chrono::seconds(60)) {
    auto until = Clock::now() + limit;
    while (!done()) {
      check(Clock::now() < until, what);
      QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
  }
  void pump_for(Clock::duration d) {
    auto until = Clock::now() + d;
    while (Clock::now() < until) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
  }

  // Milliseconds from posting `event` to the canvas until a frame is painted.
  double to_painted_frame(QEvent* event) {
    size_t before = paints_.count;
    auto start = Clock::now();
    QCoreApplication::postEvent(canvas_, event);
    while (paints_.count == before) QCoreApplication::processEvents(QEventLoop::AllEvents);
    return ms(Clock::now() - start);
  }
  static QKeyEvent* key(int qt_key, const QString& text = {}, Qt::KeyboardModifiers mods = Qt::NoModifier) {
    return new QKeyEvent(QEvent::KeyPress, qt_key, mods, text);
  }
  void type(int qt_key, const QString& text = {}, Qt::KeyboardModifiers mods = Qt::NoModifier) {
    (void)to_painted_frame(key(qt_key, text, mods));
  }
  double wheel_down(float pixels) {
    QPointF at(canvas_->width() * 0.6, canvas_->height() * 0.5);
    return to_painted_frame(new QWheelEvent(at, canvas_->mapToGlobal(at), QPoint(0, -static_cast<int>(pixels)),
                                            QPoint(0, 0), Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false));
  }

  // Quick open: Ctrl+P, the name typed key by key, then (timed) Enter to the
  // first painted frame of the opened file's editor.
  double quick_open(const std::string& name, const fs::path& expected) {
    type(Qt::Key_P, {}, Qt::ControlModifier);
    check(ws().picker.has_value(), "Ctrl+P did not open quick open");
    for (char c : name) type(c >= 'a' && c <= 'z' ? Qt::Key_A + (c - 'a') : c, QString(QChar(c)));
    pump_until(
        [&] {
          const Picker& p = ws().picker->read(*app_);
          const fs::path* first = p.matches.empty() ? nullptr : p.path_of(p.matches[p.selected].index);
          return first && *first == fs::path(name);
        },
        "quick open did not list the file first");
    double took = to_painted_frame(key(Qt::Key_Return));
    std::optional<ui::Entity<Editor>> editor = active_editor();
    check(editor && editor->read(*app_).path == expected, "Enter did not open the file");
    return took;
  }
  void close_active() {
    type(Qt::Key_W, {}, Qt::ControlModifier);
    pump_for(std::chrono::milliseconds(50));
  }

 private:
  std::shared_ptr<ui::qt::QtPlatform> platform_;
  std::unique_ptr<ui::App> app_;
  std::optional<ui::Sender<std::vector<fs::path>>> opened_tx_;
  ui::WindowId id_ = 0;
  QWidget* canvas_ = nullptr;
  PaintCounter paints_;
};

struct Keystrokes {
  double median_ms = 0, p99_ms = 0;
};

// Keys every kKeyInterval into the middle of the 100,000-line file.
Keystrokes type_keys(Bench& b, const fs::path& file) {
  std::optional<ui::Entity<Editor>> editor = b.active_editor();
  check(editor && editor->read(b.app()).path == file, "the Rust file is not the active editor");
  auto server_running = [&] {
    const Editor& e = editor->read(b.app());
    const Server* s = b.ws().lsp.read(b.app()).server(e.server);
    return s && s->reachable();
  };
  b.pump_until(server_running, "the language server did not start");
  editor->update(b.app(), [](Editor& e, Editor::Cx& c) {
    e.go_to_line(kBodyLine + 1, kBodyColumn + 1, c);
  });
  b.pump_until([&] { return !editor->read(b.app()).document.syntax_pending(); }, "the first parse did not finish");
  b.pump_for(std::chrono::milliseconds(200));

  std::vector<double> samples;
  size_t before = editor->read(b.app()).document.rope.len_chars();
  int warm_up = 50;
  auto next = Clock::now();
  for (int i = 0; i < warm_up + kKeys; ++i) {
    next += kKeyInterval;
    double took = b.to_painted_frame(Bench::key(Qt::Key_X, "x"));
    if (i >= warm_up) samples.push_back(took);
    while (Clock::now() < next) QCoreApplication::processEvents(QEventLoop::AllEvents);
  }
  check(editor->read(b.app()).document.rope.len_chars() == before + warm_up + kKeys, "the keys were not typed");

  // Once idle, the visible lines carry the highlights of a fresh parse.
  b.pump_until([&] { return !editor->read(b.app()).document.syntax_pending(); }, "the reparse did not finish");
  const Editor& e = editor->read(b.app());
  const Document& doc = e.document;
  size_t first = static_cast<size_t>(e.scroll_top);
  size_t end = first + (e.layout ? e.layout->visible_lines + 1 : 60);
  Document fresh(doc.rope.to_string(), doc.language, 4, false);
  fresh.build_syntax(Syntax::unbounded);
  check(doc.highlights(first, end) == fresh.highlights(first, end) && !fresh.highlights(first, end).empty(),
        "the visible lines' highlights differ from a fresh parse once idle");
  return {percentile(samples, 0.5), percentile(samples, 0.99)};
}

// Scrolls from the top to the end by one page per frame; each frame's time.
std::vector<double> scroll_pass(Bench& b, const ui::Entity<Editor>& editor, float page) {
  editor.update(b.app(), [](Editor& e, Editor::Cx& c) {
    e.scroll_top = 0;
    c.notify();
  });
  b.pump_for(std::chrono::milliseconds(100));
  size_t last = editor.read(b.app()).document.rope.len_lines() - 1;
  std::vector<double> frames;
  while (editor.read(b.app()).scroll_top < static_cast<float>(last)) frames.push_back(b.wheel_down(page));
  return frames;
}

// The longest frame of a scroll through the file, one page per frame. The
// scroll is done kScrollPasses times and each frame counts with its best
// time: a frame slow in every pass is slow, while one that the machine
// (shared with other work) stalled once is not.
double scroll_through(Bench& b) {
  ui::Entity<Editor> editor = *b.active_editor();
  b.pump_for(std::chrono::milliseconds(100));
  const LayoutCache& layout = *editor.read(b.app()).layout;
  float page = static_cast<float>(layout.visible_lines) * layout.line_height;
  for (int i = 0; i < 20; ++i) b.wheel_down(page);  // warm up
  std::vector<double> best;
  for (int pass = 0; pass < kScrollPasses; ++pass) {
    std::vector<double> frames = scroll_pass(b, editor, page);
    check(frames.size() > kLines / (layout.visible_lines + 1), "the scroll took too few frames");
    if (pass == 0) {
      best = frames;
      std::printf("scrolling, one pass: %zu frames of one page, median %.3f ms, p99 %.3f ms, longest %.3f ms\n",
                  frames.size(), percentile(frames, 0.5), percentile(frames, 0.99), percentile(frames, 1.0));
    }
    for (size_t i = 0; i < std::min(best.size(), frames.size()); ++i) best[i] = std::min(best[i], frames[i]);
  }
  std::printf("scrolling, each frame's best of %d passes: median %.3f ms, longest %.3f ms\n", kScrollPasses,
              percentile(best, 0.5), percentile(best, 1.0));
  return percentile(best, 1.0);
}

}  // namespace

int main() {
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  bench::ScratchDir scratch;
  fs::path home = scratch.path() / "home", project = scratch.path() / "project";
  fs::path config_dir = home / ".config" / "velto";
  for (const fs::path& p : {home / ".config", home / ".local/state", home / ".local/share", home / ".cache",
                            scratch.path() / "run", project / "src", config_dir})
    fs::create_directories(p);
  fs::permissions(scratch.path() / "run", fs::perms::owner_all);
  setenv("HOME", home.c_str(), 1);
  setenv("XDG_CONFIG_HOME", (home / ".config").c_str(), 1);
  setenv("XDG_STATE_HOME", (home / ".local/state").c_str(), 1);
  setenv("XDG_DATA_HOME", (home / ".local/share").c_str(), 1);
  setenv("XDG_CACHE_HOME", (home / ".cache").c_str(), 1);
  setenv("XDG_RUNTIME_DIR", (scratch.path() / "run").c_str(), 1);
  setenv("SHELL", "/bin/sh", 1);  // the servers' PATH comes from the login shell

  fs::path here = fs::read_symlink("/proc/self/exe").parent_path();
  std::ofstream(config_dir / "config.toml") << "auto_update = false\n\n[servers]\nrust-analyzer = [\""
                                            << (here / "fake_lsp_server").string()
                                            << "\", \"--publish-on-change\"]\n";
  fs::path rust = project / "src" / "main.rs", huge = project / "huge.rs";
  std::ofstream(rust) << bench::rust_functions(kLines);
  std::ofstream(huge) << bench::generated_source(kHugeBytes);
  std::ofstream(project / "Cargo.toml") << "[package]\nname = \"bench\"\n";
  size_t huge_size = fs::file_size(huge);

  Bench b(project);

  // The empty editor: the workspace with its folder and no file open.
  malloc_trim(0);
  size_t empty_rss = resident_bytes();

  // The first open also gives the memory figure; then opens and document
  // loads alternate, so that both see the machine alike.
  (void)b.quick_open("huge.rs", huge);
  b.pump_for(std::chrono::milliseconds(500));  // the file's bytes are freed on a background thread
  size_t open_rss = resident_bytes();
  b.close_active();
  std::vector<double> opens, loads;
  for (int i = 0; i < kOpens; ++i) {
    opens.push_back(b.quick_open("huge.rs", huge));
    b.close_active();
    b.pump_for(std::chrono::milliseconds(200));
    loads.push_back(document_load_ms(huge));
  }
  double open_ms = percentile(opens, 0.5), load_ms = percentile(loads, 0.5);
  for (int i = 0; i < kOpens; ++i) std::printf("  open %.1f ms, document load %.1f ms\n", opens[i], loads[i]);
  std::printf("quick open of a 100 MB file to its first frame: median %.1f ms, loading it into a Document: median %.1f ms (%d each)\n",
              open_ms, load_ms, kOpens);
  double growth = static_cast<double>(open_rss) - static_cast<double>(empty_rss);
  std::printf("resident memory: the empty editor %.1f MB, with the 100 MB file open %.1f MB (+%.1f MB for %.1f MB of file)\n",
              static_cast<double>(empty_rss) / 1e6, static_cast<double>(open_rss) / 1e6, growth / 1e6,
              static_cast<double>(huge_size) / 1e6);

  (void)b.quick_open("src/main.rs", rust);
  Keystrokes keys = type_keys(b, rust);
  std::printf("keystroke to painted frame (100,000-line Rust file, server attached): median %.3f ms, p99 %.3f ms\n",
              keys.median_ms, keys.p99_ms);
  double longest = scroll_through(b);

  bench::figure("workspace_keystroke_to_frame_median", keys.median_ms, "ms", 1);
  bench::figure("workspace_keystroke_to_frame_p99", keys.p99_ms, "ms", 4);
  bench::figure("workspace_quick_open_100mb_to_frame", open_ms, "ms", 2 * load_ms);
  bench::figure("workspace_quick_open_100mb_vs_document_load", open_ms / load_ms, "x", 2);
  double limit = static_cast<double>(empty_rss) + 1.5 * static_cast<double>(huge_size);
  bench::figure("workspace_memory_100mb_open", static_cast<double>(open_rss) / 1e6, "MB", limit / 1e6);
  bench::figure("workspace_memory_100mb_open_growth_vs_file", growth / static_cast<double>(huge_size), "x", 1.5);
  bench::figure("workspace_scroll_page_per_frame_longest", longest, "ms", 4);
  return 0;
}
