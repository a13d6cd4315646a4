// The project scan of a generated 100,000-file folder, from the folder
// being set to quick open (already open, as right after opening a folder)
// holding the listing, while the UI thread keeps drawing a frame every 8 ms.
//
// The workspace runs on the test platform with a dispatcher of its own
// here: background jobs go to a real thread pool, foreground jobs run on
// this thread between frames, each one timed. One figure is the longest
// foreground job of the scan (its goal: 4 ms, a frame's budget at 120 Hz
// with room to draw). A second run rescans the unchanged folder, which keeps
// the shared list (the common case on every window activation), and a third
// sets the folder again with a query typed in quick open, whose re-ranking
// of every file is the longest step of all.
//
// The time to quick open is taken over scans from the start (each after the
// folder was set to an empty one), taking turns with a readdir walk of the
// same folders on as many threads (the floor) and `rg --files --hidden` (its
// start-up over an empty folder subtracted); all must list the same files.
//
// Before the listing was dropped, released and ranked off the main thread,
// an unchanged rescan held the main thread 19 ms (freeing 100,000 paths) and
// a typed query 41 ms (ranking them).
#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

#include "app/config/actions.h"
#include "app/workspace/launch.h"
#include "app/workspace/workspace.h"
#include "core/project.h"
#include "../tests/core/fs_fixture.h"  // ScopedEnv
#include "figures.h"
#include "floors.h"
#include "peers.h"
#include "ui/channel.h"
#include "ui/test/test_platform.h"

using namespace velto;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using testing::ScopedEnv;

// Foreground jobs queue here and run when the loop below says; background
// jobs run on real threads; timers use the real clock.
class LiveDispatcher final : public ui::Dispatcher {
 public:
  void post(std::function<void()> job) override {
    std::lock_guard lock(mutex_);
    jobs_.push_back(std::move(job));
    wake_.notify_one();
  }
  void post_after(ui::Duration delay, std::function<void()> job) override {
    std::lock_guard lock(mutex_);
    timers_.emplace(now() + delay, std::move(job));
  }
  void post_background(std::function<void()> job) override { pool_.post(std::move(job)); }
  ui::Instant now() const override { return Clock::now(); }
  bool is_main_thread() const override { return std::this_thread::get_id() == main_; }

  // Runs the foreground jobs that are due, waiting for work until `until`
  // or until `done` holds after a job; returns the durations of the jobs it
  // ran.
  std::vector<Clock::duration> run_until(Clock::time_point until, const std::function<bool()>& done = nullptr) {
    std::vector<Clock::duration> ran;
    for (;;) {
      std::function<void()> job;
      {
        std::unique_lock lock(mutex_);
        wake_.wait_until(lock, until, [&] { return !jobs_.empty() || due_timer(); });
        if (!jobs_.empty()) {
          job = std::move(jobs_.front());
          jobs_.pop_front();
        } else if (due_timer()) {
          job = std::move(timers_.begin()->second);
          timers_.erase(timers_.begin());
        } else {
          return ran;
        }
      }
      Clock::time_point start = Clock::now();
      job();
      ran.push_back(Clock::now() - start);
      if (done && done()) return ran;
    }
  }

 private:
  bool due_timer() const { return !timers_.empty() && timers_.begin()->first <= Clock::now(); }

  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> jobs_;
  std::multimap<ui::Instant, std::function<void()>> timers_;
  std::thread::id main_ = std::this_thread::get_id();
  ui::ThreadPool pool_;
};

// The test platform with the live dispatcher in place of its own.
class LivePlatform final : public ui::Platform {
 public:
  std::shared_ptr<ui::Dispatcher> dispatcher() override { return dispatcher_; }
  void set_callbacks(ui::PlatformCallbacks callbacks) override { inner_.set_callbacks(std::move(callbacks)); }
  void run(std::function<void()> launched) override { launched(); }
  void quit() override {}
  Result<std::unique_ptr<ui::PlatformWindow>, std::string> open_window(ui::WindowId id,
                                                                       const ui::WindowOptions& options,
                                                                       ui::PlatformWindowCallbacks callbacks) override {
    return inner_.open_window(id, options, std::move(callbacks));
  }
  std::vector<ui::Display> displays() const override { return inner_.displays(); }
  void activate(bool) override {}
  void hide() override {}
  void hide_other_apps() override {}
  void unhide_all() override {}
  void write_to_clipboard(const ui::ClipboardItem& item) override { inner_.write_to_clipboard(item); }
  std::optional<ui::ClipboardItem> read_from_clipboard() override { return inner_.read_from_clipboard(); }
  void prompt_for_paths(const ui::OpenPanelOptions&,
                        std::function<void(std::optional<std::vector<fs::path>>)> answer) override {
    answer(std::nullopt);
  }
  void prompt_for_new_path(const ui::SavePanelOptions&, std::function<void(std::optional<fs::path>)> answer) override {
    answer(std::nullopt);
  }
  void set_menus(const std::vector<ui::Menu>&) override {}
  void reveal_path(const fs::path&, DesktopDone done) override { done({}); }
  void open_with_system(const fs::path&, DesktopDone done) override { done({}); }
  void set_cursor_style(ui::CursorStyle) override {}
  std::shared_ptr<ui::TextSystem> text_system() override { return inner_.text_system(); }

  LiveDispatcher& live() { return *dispatcher_; }

 private:
  ui::TestPlatform inner_;
  std::shared_ptr<LiveDispatcher> dispatcher_ = std::make_shared<LiveDispatcher>();
};

// 100 folders of 10 subfolders of 100 files: 100,000 files, none ignored.
size_t generate(const fs::path& root) {
  size_t made = 0;
  for (int top = 0; top < 100; ++top) {
    for (int sub = 0; sub < 10; ++sub) {
      fs::path dir = root / fmt::format("module{}", top) / fmt::format("part{}", sub);
      fs::create_directories(dir);
      for (int f = 0; f < 100; ++f, ++made) std::ofstream(dir / fmt::format("source_file_{}.rs", f)) << "x\n";
    }
  }
  return made;
}

[[noreturn]] void fail(const char* what) {
  std::fprintf(stderr, "bench_workspace_scan: %s\n", what);
  std::exit(1);
}

struct Run {
  double total_s = 0;                 // the folder set (or the rescan asked) to quick open holding the list
  Clock::duration longest{};          // the longest foreground job meanwhile
  size_t jobs = 0;
  size_t frames = 0;
  Clock::duration longest_frame{};    // the frames themselves, for scale
};

class Bench {
 public:
  explicit Bench(const fs::path& home) : home_("HOME", home.c_str()), platform_(std::make_shared<LivePlatform>()) {
    fs::create_directories(home / ".config/velto");
    std::ofstream(home / ".config/velto/config.toml") << "auto_update = false\ncursor_blink = false\n";
    app_ = std::make_unique<ui::App>(platform_);
    actions::register_all(app_->actions());
    auto [tx, rx] = ui::unbounded<std::vector<fs::path>>();
    sender_ = std::make_unique<ui::Sender<std::vector<fs::path>>>(std::move(tx));
    launch::Start start{{}, home, std::nullopt};
    app_->run([&](ui::App& app) { launch::launched(app, std::move(start), std::move(rx)); });
    settle();
    for (ui::WindowId id : app_->windows())
      if (app_->window(id)->root<Workspace>()) window_ = id;
    if (!window_) fail("no workspace window");
  }
  ~Bench() {
    app_.reset();
    platform_->live().run_until(Clock::now());
  }

  // f(Workspace&, Window&, Cx&) as one update of the main window.
  template <typename F>
  void in_workspace(F f) {
    app_->update_window(*window_, [&](ui::Window& w, ui::App& app) {
      w.root<Workspace>()->update(app, [&](Workspace& ws, Workspace::Cx& cx) { f(ws, w, cx); });
    });
  }

  // Draws frames every 8 ms and runs the foreground jobs between them until
  // quick open holds `expected` project files (the time taken when the job
  // that hands them over ends), or 60 s pass.
  Run drive(Clock::time_point started, size_t expected) {
    Run run;
    const Clock::time_point give_up = started + std::chrono::seconds(60);
    for (Clock::time_point next = Clock::now(); Clock::now() < give_up;) {
      next += std::chrono::milliseconds(8);
      for (Clock::duration job : platform_->live().run_until(next, [&] { return picker_has(expected); })) {
        run.longest = std::max(run.longest, job);
        ++run.jobs;
      }
      if (picker_has(expected)) {
        run.total_s = std::chrono::duration<double>(Clock::now() - started).count();
        return run;
      }
      Clock::time_point frame = Clock::now();
      app_->update_window(*window_, [](ui::Window& w, ui::App&) { w.refresh(); });
      run.longest_frame = std::max(run.longest_frame, Clock::now() - frame);
      ++run.frames;
    }
    fail("quick open never received the listing");
  }

  // Quick open's project files.
  std::vector<std::string> quick_open_paths() {
    const Workspace& ws = app_->window(*window_)->root<Workspace>()->read(*app_);
    return *ws.picker->read(*app_).files.project;
  }

  bool picker_has(size_t expected) {
    const Workspace& ws = app_->window(*window_)->root<Workspace>()->read(*app_);
    if (!ws.picker || !ws.last_scan || !ws.last_scan->finished) return false;
    const PickerFiles& files = ws.picker->read(*app_).files;
    return !files.scanning && files.project->size() == expected;
  }

 private:
  void settle() { platform_->live().run_until(Clock::now() + std::chrono::milliseconds(200)); }

  ScopedEnv home_;
  ScopedEnv config_{"XDG_CONFIG_HOME", nullptr};
  ScopedEnv state_{"XDG_STATE_HOME", nullptr};
  ScopedEnv runtime_{"XDG_RUNTIME_DIR", nullptr};
  std::shared_ptr<LivePlatform> platform_;
  std::unique_ptr<ui::App> app_;
  std::unique_ptr<ui::Sender<std::vector<fs::path>>> sender_;
  std::optional<ui::WindowId> window_;
};

void report(const char* name, const Run& run) {
  std::printf("%s: %.1f ms to quick open, %zu foreground jobs (longest %.3f ms), %zu frames (longest %.3f ms)\n", name,
              run.total_s * 1e3, run.jobs, std::chrono::duration<double, std::milli>(run.longest).count(), run.frames,
              std::chrono::duration<double, std::milli>(run.longest_frame).count());
}

}  // namespace

int main(int argc, char** argv) {
  bench::ScratchDir scratch;
  fs::path tree = scratch.path() / "project";
  size_t made = generate(tree);
  std::printf("generated %zu files\n", made);
  fs::create_directories(scratch.path() / "home");

  Bench b(scratch.path() / "home");
  // Quick open first, as right after opening a folder; then the folder.
  b.in_workspace([](Workspace& ws, ui::Window& w, Workspace::Cx& cx) { ws.open_picker("", w, cx); });
  Clock::time_point started = Clock::now();
  b.in_workspace([&](Workspace& ws, ui::Window&, Workspace::Cx& cx) { ws.set_folder(tree, cx); });
  Run first = b.drive(started, made);
  report("first scan", first);

  // The same folder listed again with nothing changed, as every window
  // activation 10 s after the last listing does.
  Clock::duration longest_rescan{};
  benchmark::RegisterBenchmark("BM_RescanUnchanged100k", [&](benchmark::State& state) {
    for (auto _ : state) {
      b.in_workspace([](Workspace& ws, ui::Window&, Workspace::Cx& cx) {
        ws.last_scan.reset();
        ws.scan_project(cx);
      });
      Run again = b.drive(Clock::now(), made);
      longest_rescan = std::max(longest_rescan, again.longest);
    }
  })->Unit(benchmark::kMillisecond);
  bench::run_registered(argc, argv);

  // Scans from the start, taking turns with a readdir walk of the same
  // folders and `rg --files` (and rg over an empty folder): each scan
  // follows one of the empty folder, so that it lists every file afresh.
  // All must list the same files.
  fs::path empty = scratch.path() / "empty";
  fs::create_directories(empty);
  std::vector<std::string> listed, walked;
  bench::PeerTimes rg;
  auto rescan = [&] {
    b.in_workspace([&](Workspace& ws, ui::Window&, Workspace::Cx& cx) { ws.set_folder(empty, cx); });
    (void)b.drive(Clock::now(), 0);
    Clock::time_point from = Clock::now();
    b.in_workspace([&](Workspace& ws, ui::Window&, Workspace::Cx& cx) { ws.set_folder(tree, cx); });
    double total = b.drive(from, made).total_s;
    listed = b.quick_open_paths();
    return total;
  };
  std::vector<double> best = bench::best_of_rounds(
      7, {rescan,
          [&] {
            std::vector<std::string>().swap(walked);  // untimed, as the scan lets go of its old list elsewhere
            return bench::time_best(
                [&] { walked = bench::walk_files(tree.string(), [](std::string_view) { return false; }); }, 1);
          },
          [&] {
            return rg.keep_full(bench::run_peer({"rg", "--files", "--hidden", tree.string()}), 0, [&](const std::string& out) {
              std::vector<std::string> lines = bench::lines_of(out), ours = listed;
              std::string prefix = tree.string() + "/";
              for (std::string& line : lines) line = line.starts_with(prefix) ? line.substr(prefix.size()) : "";
              std::sort(lines.begin(), lines.end());
              std::sort(ours.begin(), ours.end());
              return lines == ours ? std::string() : std::string("its listing differs from quick open's");
            });
          },
          [&] { return rg.keep_empty(bench::run_peer({"rg", "--files", "--hidden", empty.string()}), 1); }});
  std::sort(listed.begin(), listed.end());
  std::sort(walked.begin(), walked.end());
  std::printf("scans from the start: best %.1f ms to quick open (%zu files); the walk %.1f ms (%zu files)\n",
              best[0] * 1e3, listed.size(), best[1] * 1e3, walked.size());
  if (listed == walked && listed.size() == made)
    bench::floor_figure("workspace_scan_100k_to_quick_open", {best[0], best[1]}, "readdir_walk", 1e3, "ms", 2.0);
  else
    bench::failed_figure("workspace_scan_100k_to_quick_open_vs_readdir_walk", "x", 2.0);
  bench::peer_figure("workspace_scan_100k_to_quick_open", best[0], "rg_files", rg, 2.0);

  // A query typed before the listing lands: the listing re-ranks it.
  b.in_workspace([](Workspace& ws, ui::Window&, Workspace::Cx& cx) {
    ws.picker->update(cx, [](Picker& p, Picker::Context& pcx) {
      p.query.update(pcx, [](TextField& f, TextField::Context& fcx) { f.type_text("mod7prt3file42", fcx); });
    });
  });
  started = Clock::now();
  b.in_workspace([&](Workspace& ws, ui::Window&, Workspace::Cx& cx) { ws.set_folder(tree, cx); });
  Clock::duration switching = Clock::now() - started;  // lets go of the listed folder's list
  Run typed = b.drive(started, made);
  report("folder set again, with a query", typed);
  std::printf("setting the folder again: %.3f ms\n", std::chrono::duration<double, std::milli>(switching).count());
  typed.longest = std::max(typed.longest, switching);

  std::printf("longest foreground job of an unchanged rescan: %.3f ms\n",
              std::chrono::duration<double, std::milli>(longest_rescan).count());
  bench::figure("workspace_scan_100k_longest_foreground_job",
                std::chrono::duration<double, std::milli>(std::max(first.longest, longest_rescan)).count(), "ms", 4);
  bench::figure("workspace_scan_100k_with_query_longest_foreground_job",
                std::chrono::duration<double, std::milli>(typed.longest).count(), "ms", 4);
  return 0;
}
