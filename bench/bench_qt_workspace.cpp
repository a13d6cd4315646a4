// Whole-editor figures: the real workspace, launched as the program
// launches it (configuration, actions, the main window with a folder open),
// in a temporary HOME and XDG folders, on the Qt platform offscreen. It is
// driven by real key and wheel events posted to the window's canvas, and
// each one is timed from posting it until the canvas has painted the frame
// that shows it.
//
//   keystroke     keys typed into a function body in the middle of a
//                 100,000-line Rust file, highlighted, with the scripted
//                 language server attached and answering every didChange
//                 with diagnostics; one key every 30 ms (a fast typist), so
//                 keys land while the file's reparse runs. Mostly an
//                 identifier growing, with keys that change the tree's
//                 shape among them (a block, a string, a block comment
//                 opened and taken back). Median and 99th percentile of
//                 1,000 keys after 50 unmeasured ones. Then, once idle, the
//                 visible lines' highlights must equal those of a fresh
//                 parse.
//   highlights    `{`, `"` and `/*` typed after a pause at the start of a
//                 statement (no closing partner is added there), and each
//                 taken back with Backspace: from the key until a painted
//                 frame shows the visible lines with a fresh parse's
//                 highlights, against the bare parser's reparse of the same
//                 edit from the old tree on a thread of its own (the
//                 editor's reparse runs off the UI thread too).
//   quick open    a 100 MB source file chosen in quick open (Enter) to the
//                 first painted frame of its editor, against loading the
//                 same file into a Document as the editor does
//                 (files::load, then the document); medians of 5 each,
//                 alternating, after one unmeasured open.
//   memory        resident memory with that file open, against the empty
//                 editor's own (the same workspace before any file was
//                 opened, measured in the same run) plus 1.5 times the
//                 file's size.
//   scrolling     the 100,000-line file scrolled from the top to the end by
//                 one page per frame with wheel events, three times, the
//                 first pass cold; the 99th percentile of all frames.
//
// The event loop waits for its events between measurements, as the
// program's own loop does, rather than spinning beside the editor's
// background work.
// Run with QT_QPA_PLATFORM=offscreen (bench/run sets it).
#include <QApplication>
#include <QKeyEvent>
#include <QTimer>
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
#include <numeric>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "app/config/actions.h"
#include "app/workspace/launch.h"
#include "app/workspace/workspace.h"
#include "core/document.h"
#include "core/language.h"
#include "core/syntax.h"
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
constexpr size_t kStatementColumn = 4;  // before `let`
constexpr int kKeys = 1000;
constexpr auto kKeyInterval = std::chrono::milliseconds(30);
constexpr size_t kHugeBytes = 100'000'000;
constexpr int kOpens = 5;
constexpr int kScrollPasses = 3;
constexpr int kShapeRounds = 5;
constexpr double kShapeGoal = 1.5;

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

// Loading the file into a Document as the editor opens it (files::load,
// then the document), as bench_document does; what it made is let go of
// untimed.
double document_load_ms(const fs::path& path) {
  auto start = Clock::now();
  std::unique_ptr<bench::LoadedDocument> loaded = bench::load_document(path);
  double took = ms(Clock::now() - start);
  check(loaded && loaded->document.rope.len_bytes() == fs::file_size(path), "can't load the 100 MB file");
  return took;
}

// Counts the canvas's paint events; a paint seen by the filter has finished
// by the time the event loop call that delivered it returns.
// `on_paint`, when set, runs as each paint begins, when the state it
// paints is settled.
class PaintCounter final : public QObject {
 public:
  size_t count = 0;
  std::function<void()> on_paint;

 protected:
  bool eventFilter(QObject*, QEvent* event) override {
    if (event->type() == QEvent::Paint) {
      ++count;
      if (on_paint) on_paint();
    }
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

  // The event loop runs, waiting for its events as the program's own loop
  // does (a millisecond timer wakes it to look at the clock and `done`):
  // a loop that spun would take a processor from the editor's background
  // work, on a machine shared with other work.
  void pump_until(const std::function<bool()>& done, const char* what,
                  std::chrono::milliseconds limit = std::chrono::seconds(60)) {
    auto until = Clock::now() + limit;
    QTimer tick;
    tick.setTimerType(Qt::PreciseTimer);
    tick.start(1);
    while (!done()) {
      check(Clock::now() < until, what);
      QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    }
  }
  void pump_for(Clock::duration d) {
    auto until = Clock::now() + d;
    pump_until([&] { return Clock::now() >= until; }, "the clock stopped", std::chrono::hours(1));
  }

  // Milliseconds from posting `event` to the canvas until a frame is painted.
  double to_painted_frame(QEvent* event) {
    size_t before = paints_.count;
    auto start = Clock::now();
    QCoreApplication::postEvent(canvas_, event);
    while (paints_.count == before) QCoreApplication::processEvents(QEventLoop::AllEvents);
    return ms(Clock::now() - start);
  }
  PaintCounter& paints() { return paints_; }
  void post(QEvent* event) { QCoreApplication::postEvent(canvas_, event); }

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
          std::optional<fs::path> first;
          if (!p.matches.empty()) first = p.path_of(p.matches[p.selected].index);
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

// One key as typed: '\b' stands for Backspace.
QKeyEvent* typed_key(char c) {
  switch (c) {
    case '\b': return Bench::key(Qt::Key_Backspace);
    case '{': return Bench::key(Qt::Key_BraceLeft, "{");
    case '"': return Bench::key(Qt::Key_QuoteDbl, "\"");
    case '/': return Bench::key(Qt::Key_Slash, "/");
    case '*': return Bench::key(Qt::Key_Asterisk, "*");
    default: return Bench::key(Qt::Key_A + (c - 'a'), QString(QChar(c)));
  }
}

// The keys typed, over and over: mostly an identifier growing, and keys
// that change the tree's shape (a block opened, a string opened, which
// turns the rest of the file inside out, a block comment opened, which runs
// to the file's end), each taken back with Backspace a moment later. Each
// turn leaves eight more x's.
constexpr std::string_view kTyping = "xxxx{x\b\bxx\"x\b\bxx/*x\b\b\b";

// The visible lines of the editor.
std::pair<size_t, size_t> visible_lines(const Editor& e) {
  size_t first = static_cast<size_t>(e.scroll_top);
  return {first, first + (e.layout ? e.layout->visible_lines + 1 : 60)};
}

// The highlights a fresh, whole parse of `text` gives the lines.
std::vector<HighlightRun> fresh_highlights(const std::string& text, const Language* language,
                                           std::pair<size_t, size_t> lines) {
  Document fresh(text, language, 4, false);
  fresh.build_syntax(Syntax::unbounded);
  return fresh.highlights(lines.first, lines.second);
}

// The Rust file's editor with its server running, the caret in the middle
// of the file and the first parse done.
ui::Entity<Editor> start_typing(Bench& b, const fs::path& file) {
  std::optional<ui::Entity<Editor>> editor = b.active_editor();
  check(editor && editor->read(b.app()).path == file, "the Rust file is not the active editor");
  auto server_running = [&] {
    const Editor& e = editor->read(b.app());
    const Server* s = b.ws().lsp.read(b.app()).server(e.server);
    return s && s->reachable();
  };
  b.pump_until(server_running, "the language server did not start");
  editor->update(b.app(), [](Editor& e, Editor::Cx& c) { e.go_to_line(kBodyLine + 1, kBodyColumn + 1, c); });
  b.pump_until([&] { return !editor->read(b.app()).document.syntax_pending(); }, "the first parse did not finish");
  b.pump_for(std::chrono::milliseconds(200));
  return *editor;
}

// Keys every kKeyInterval into the middle of the 100,000-line file.
Keystrokes type_keys(Bench& b, const ui::Entity<Editor>& editor) {
  std::vector<double> samples;
  size_t before = editor.read(b.app()).document.rope.len_chars();
  int warm_up = 50;
  int64_t net = 0;
  auto next = Clock::now();
  for (int i = 0; i < warm_up + kKeys; ++i) {
    next += kKeyInterval;
    char c = kTyping[static_cast<size_t>(i) % kTyping.size()];
    net += c == '\b' ? -1 : 1;
    double took = b.to_painted_frame(typed_key(c));
    if (i >= warm_up) samples.push_back(took);
    b.pump_until([&] { return Clock::now() >= next; }, "the clock stopped");
  }
  check(static_cast<int64_t>(editor.read(b.app()).document.rope.len_chars()) == static_cast<int64_t>(before) + net,
        "the keys were not typed");

  // Once idle, the visible lines carry the highlights of a fresh parse.
  b.pump_until([&] { return !editor.read(b.app()).document.syntax_pending(); }, "the reparse did not finish");
  const Editor& e = editor.read(b.app());
  auto lines = visible_lines(e);
  std::vector<HighlightRun> fresh = fresh_highlights(e.document.rope.to_string(), e.document.language, lines);
  check(e.document.highlights(lines.first, lines.second) == fresh && !fresh.empty(),
        "the visible lines' highlights differ from a fresh parse once idle");
  return {percentile(samples, 0.5), percentile(samples, 0.99)};
}

// The floor of a key's highlights: milliseconds the bare parser takes to
// reparse the text after the same edit, given the tree of the text before
// it (the old tree parsed and edited untimed), over the text in one string,
// on a thread of its own as the editor's reparse runs (the UI thread must
// not wait for it).
double bare_reparse_ms(const Language& language, const std::string& prior, const std::string& after) {
  size_t start = 0;
  while (start < prior.size() && start < after.size() && prior[start] == after[start]) ++start;
  size_t tail = 0;
  while (tail < prior.size() - start && tail < after.size() - start &&
         prior[prior.size() - 1 - tail] == after[after.size() - 1 - tail])
    ++tail;
  auto point = [](const std::string& text, size_t byte) {
    size_t row = static_cast<size_t>(std::count(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(byte), '\n'));
    size_t line_start = text.rfind('\n', byte == 0 ? 0 : byte - 1);
    size_t column = line_start == std::string::npos || byte == 0 ? byte : byte - line_start - 1;
    return TSPoint{static_cast<uint32_t>(row), static_cast<uint32_t>(column)};
  };
  TSParser* parser = ts_parser_new();
  ts_parser_set_language(parser, language.grammar());
  TSTree* old = ts_parser_parse_string(parser, nullptr, prior.data(), static_cast<uint32_t>(prior.size()));
  TSInputEdit edit{static_cast<uint32_t>(start),
                   static_cast<uint32_t>(prior.size() - tail),
                   static_cast<uint32_t>(after.size() - tail),
                   point(prior, start),
                   point(prior, prior.size() - tail),
                   point(after, after.size() - tail)};
  ts_tree_edit(old, &edit);
  TSTree* fresh = nullptr;
  auto begin = Clock::now();
  std::thread([&] { fresh = ts_parser_parse_string(parser, old, after.data(), static_cast<uint32_t>(after.size())); })
      .join();
  double took = ms(Clock::now() - begin);
  check(fresh != nullptr, "the bare parser gave no tree");
  ts_tree_delete(fresh);
  ts_tree_delete(old);
  ts_parser_delete(parser);
  return took;
}

// Milliseconds from each key that changes the tree's shape, typed after a
// pause at the start of a statement (where no closing partner is added),
// until a painted frame shows the visible lines with the highlights of a
// fresh parse of the text it leaves: `{` (the rest of the function nests in
// a new block), `"` (the rest of the file turns inside out) and `*` after a
// `/` (a comment to the file's end), each then taken back with Backspace
// (timed alike), `rounds` times. Each paint's highlights are kept as it
// begins and compared once the parse is done, so that the fresh parse does
// not hold the UI thread meanwhile.
struct ShapeKeys {
  std::vector<double> ours_ms, floor_ms;
};

ShapeKeys shape_keys_to_highlights(Bench& b, const ui::Entity<Editor>& editor, int rounds) {
  auto doc = [&]() -> const Document& { return editor.read(b.app()).document; };
  struct Painted {
    std::pair<size_t, size_t> lines;
    std::vector<HighlightRun> runs;
    std::optional<Clock::time_point> done;  // when the loop call that painted it returned
  };
  ShapeKeys samples;
  auto timed = [&](char c) {
    b.pump_until([&] { return !doc().syntax_pending(); }, "the reparse did not finish");
    b.pump_for(std::chrono::milliseconds(100));
    std::string prior = doc().rope.to_string();
    std::vector<Painted> paints;
    b.paints().on_paint = [&] {
      auto lines = visible_lines(editor.read(b.app()));
      paints.push_back({lines, doc().highlights(lines.first, lines.second), std::nullopt});
    };
    QTimer tick;  // as in Bench::pump_until
    tick.setTimerType(Qt::PreciseTimer);
    tick.start(1);
    auto pump = [&] {
      QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
      for (Painted& p : paints)
        if (!p.done) p.done = Clock::now();
    };
    auto start = Clock::now();
    b.post(typed_key(c));
    auto until = start + std::chrono::seconds(30);
    while ((paints.empty() || doc().syntax_pending()) && Clock::now() < until) pump();
    size_t settled = paints.size();  // a frame after the tree is done, as finishing it asks for one
    auto last = Clock::now() + std::chrono::milliseconds(200);
    while (paints.size() == settled && Clock::now() < last) pump();
    b.paints().on_paint = nullptr;
    check(!doc().syntax_pending(), "the reparse after a key did not finish");
    const Editor& e = editor.read(b.app());
    auto lines = visible_lines(e);
    std::vector<HighlightRun> expected = fresh_highlights(e.document.rope.to_string(), e.document.language, lines);
    auto shown = std::find_if(paints.begin(), paints.end(),
                              [&](const Painted& p) { return p.lines == lines && p.runs == expected; });
    if (shown == paints.end()) {
      std::fprintf(stderr, "bench_qt_workspace: after '%s' no frame showed a fresh parse's highlights (%zu frames)\n",
                   c == '\b' ? "Backspace" : std::string(1, c).c_str(), paints.size());
      std::exit(1);
    }
    samples.ours_ms.push_back(ms(*shown->done - start));
    samples.floor_ms.push_back(bare_reparse_ms(*e.document.language, prior, e.document.rope.to_string()));
  };
  editor.update(b.app(), [](Editor& e, Editor::Cx& c) { e.go_to_line(kBodyLine + 1, kStatementColumn + 1, c); });
  std::string before = doc().rope.to_string();
  for (int round = 0; round < rounds; ++round) {
    for (std::string_view opening : {"{", "\"", "/*"}) {
      if (opening.size() > 1) b.type(Qt::Key_Slash, "/");  // the keys before the last, untimed
      timed(opening.back());
      timed('\b');
      if (opening.size() > 1) b.type(Qt::Key_Backspace);
      check(doc().rope.to_string() == before, "Backspace did not take the keys back");
    }
  }
  return samples;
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

// The frames of kScrollPasses scrolls through the file, one page per frame,
// the first one cold (its lines never laid out or highlighted before).
std::vector<double> scroll_through(Bench& b) {
  ui::Entity<Editor> editor = *b.active_editor();
  b.pump_for(std::chrono::milliseconds(100));
  const LayoutCache& layout = *editor.read(b.app()).layout;
  float page = static_cast<float>(layout.visible_lines) * layout.line_height;
  std::vector<double> all;
  for (int pass = 0; pass < kScrollPasses; ++pass) {
    std::vector<double> frames = scroll_pass(b, editor, page);
    check(frames.size() > kLines / (layout.visible_lines + 1), "the scroll took too few frames");
    std::printf("scrolling, pass %d: %zu frames of one page, median %.3f ms, p99 %.3f ms, longest %.3f ms\n", pass + 1,
                frames.size(), percentile(frames, 0.5), percentile(frames, 0.99), percentile(frames, 1.0));
    all.insert(all.end(), frames.begin(), frames.end());
  }
  return all;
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
  ui::Entity<Editor> editor = start_typing(b, rust);
  Keystrokes keys = type_keys(b, editor);
  std::printf("keystroke to painted frame (100,000-line Rust file, server attached): median %.3f ms, p99 %.3f ms\n",
              keys.median_ms, keys.p99_ms);
  ShapeKeys shapes = shape_keys_to_highlights(b, editor, kShapeRounds);
  std::printf("keys that change the tree's shape, to the frame with a fresh parse's highlights: median %.1f ms, "
              "longest %.1f ms; the bare parser's reparse after the same edits: median %.1f ms, longest %.1f ms "
              "(%zu keys)\n",
              percentile(shapes.ours_ms, 0.5), percentile(shapes.ours_ms, 1.0), percentile(shapes.floor_ms, 0.5),
              percentile(shapes.floor_ms, 1.0), shapes.ours_ms.size());
  std::vector<double> scrolled = scroll_through(b);
  std::printf("scrolling, all %d passes: p99 %.3f ms, longest %.3f ms\n", kScrollPasses, percentile(scrolled, 0.99),
              percentile(scrolled, 1.0));

  bench::figure("workspace_keystroke_to_frame_median", keys.median_ms, "ms", 1);
  bench::figure("workspace_keystroke_to_frame_p99", keys.p99_ms, "ms", 4);
  auto total = [](const std::vector<double>& v) { return std::accumulate(v.begin(), v.end(), 0.0); };
  bench::figure("workspace_shape_keys_to_highlights_vs_reparse", total(shapes.ours_ms) / total(shapes.floor_ms), "x",
                kShapeGoal);
  bench::figure("workspace_quick_open_100mb_to_frame", open_ms, "ms", 2 * load_ms);
  bench::figure("workspace_quick_open_100mb_vs_document_load", open_ms / load_ms, "x", 2);
  double limit = static_cast<double>(empty_rss) + 1.5 * static_cast<double>(huge_size);
  bench::figure("workspace_memory_100mb_open", static_cast<double>(open_rss) / 1e6, "MB", limit / 1e6);
  bench::figure("workspace_memory_100mb_open_growth_vs_file", growth / static_cast<double>(huge_size), "x", 1.5);
  bench::figure("workspace_scroll_page_per_frame_p99", percentile(scrolled, 0.99), "ms", 4);
  return 0;
}
