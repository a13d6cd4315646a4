/*
 * Runs the start-up sequence and its helpers. launched applies the configuration, installs the
 * main window support and the app-level actions, turns the arguments into a session, and opens the
 * main window with a Workspace as its root. Once a drawn frame has been presented, it logs the
 * start-up time, tells the updater, and builds the highlighters on a background thread. That
 * build's oneshot wakes redraw_after_warm_up, which redraws every editor. Alongside, open_later
 * keeps feeding later path lists into a window, and quit_without_workspace ends the program once
 * no window shows a workspace.
 */
#include "app/workspace/launch.h"

#include <chrono>
#include <cmath>
#include <functional>
#include <system_error>

#include "app/config/actions.h"
#include "app/config/config.h"
#include "app/settings/settings_window.h"
#include "app/update/updater.h"
#include "app/window/window_reach.h"
#include "app/workspace/main_window.h"
#include "app/workspace/workspace.h"
#include "core/language.h"
#include "core/log.h"
#include "ui/frame.h"

namespace velto::launch {
namespace {

namespace fs = std::filesystem;

constexpr ui::Size kDefaultSize{1200, 780};
constexpr ui::Size kMinimumSize{520, 320};

// The comparisons are strict, so frames that only touch edges don't overlap. Example: a display
// spanning x 0 to 1920 and a frame starting at x 1920 give 1920 < 1920, which is false.
bool overlaps(const ui::Bounds& a, const ui::Bounds& b) {
  return a.origin.x < b.origin.x + b.size.width && a.origin.x + a.size.width > b.origin.x &&
         a.origin.y < b.origin.y + b.size.height && a.origin.y + a.size.height > b.origin.y;
}

// A saved frame is rejected when any coordinate is NaN or infinite, when a side is under 100 (for
// example, width 80), or when it overlaps no display at all.
bool sane(const session::SavedWindow& w, const std::vector<ui::Display>& displays) {
  if (!std::isfinite(w.x) || !std::isfinite(w.y) || !std::isfinite(w.width) || !std::isfinite(w.height)) return false;
  if (w.width < 100 || w.height < 100) return false;
  ui::Bounds frame{{w.x, w.y}, {w.width, w.height}};
  for (const ui::Display& d : displays)
    if (overlaps(d.bounds, frame)) return true;
  return false;
}

// After any window closes: without a window that shows a workspace, the
// program ends (closing the settings window alone changes nothing).
void quit_without_workspace(ui::WindowId, ui::App& app) {
  // One window with a Workspace root is enough to keep the program running, whatever other windows
  // remain.
  for (ui::WindowId id : app.windows())
    if (ui::Window* w = app.window(id); w && w->root<Workspace>()) return;
  app.quit();
}

// Once every language's highlighter is built, the editors are drawn again
// in colour.
ui::Task<void> redraw_after_warm_up(ui::OneshotReceiver<bool> built, ui::App& app) {
  // The received value is never checked. Whether the build sent true or the channel closed, every
  // editor in every workspace window is redrawn.
  ui::Task<std::optional<bool>> done = built.recv();
  co_await done;
  for (ui::WindowId id : app.windows())
    if (ui::Window* w = app.window(id))
      if (std::optional<ui::Entity<Workspace>> root = w->root<Workspace>())
        for (const ui::Entity<Editor>& editor : root->read(app).editors) app.notify(editor.id());
}

// "842.613125ms", "1.2045s": the largest unit that leaves a whole part,
// with every significant fractional digit.
std::string elapsed_text(std::chrono::nanoseconds elapsed) {
  struct Unit {
    int64_t nanos;
    const char* suffix;
  };
  constexpr Unit units[] = {{1'000'000'000, "s"}, {1'000'000, "ms"}, {1'000, "µs"}, {1, "ns"}};
  // Negative durations are clamped to zero, which comes out as "0ns".
  int64_t n = std::max<int64_t>(elapsed.count(), 0);
  for (const Unit& unit : units) {
    // Units larger than the value are skipped. The 1 ns unit is never skipped, so the loop always
    // returns by then.
    if (n < unit.nanos && unit.nanos != 1) continue;
    std::string text = std::to_string(n / unit.nanos);
    if (int64_t rest = n % unit.nanos; rest > 0) {
      std::string fraction = std::to_string(rest);
      // The remainder is left-padded to the unit's digit count minus one, then trailing zeros are
      // cut. Example: 1000050 ns gives 1 ms with remainder 50, padded to "000050" and trimmed to
      // "00005", so the result is "1.00005ms".
      fraction.insert(0, std::to_string(unit.nanos).size() - 1 - fraction.size(), '0');
      while (fraction.back() == '0') fraction.pop_back();
      text += "." + fraction;
    }
    return text + unit.suffix;
  }
  return "0ns";
}

void log_first_frame(ui::App& app) {
  // Logging needs both the Launched global to be set and Info to be enabled for this target.
  // Otherwise the elapsed time isn't even computed.
  if (!app.has_global<Launched>() || !log::enabled(log::Level::Info, "velto::workspace")) return;
  auto since = std::chrono::steady_clock::now() - app.global<Launched>().at;
  log::info("velto::workspace", "first frame {} after launch",
            elapsed_text(std::chrono::duration_cast<std::chrono::nanoseconds>(since)));
}

// Runs `fn` once the window has shown a frame it drew: a present before
// the first frame was drawn (a window system showing the bare window) is
// not the first frame.
void after_first_frame(ui::Window& window, std::function<void(ui::Window&, ui::App&)> fn) {
  // A present with a frame count of 0 re-registers the same callback for the next present. The
  // callback therefore runs exactly once, after the first drawn frame.
  window.after_next_present([fn = std::move(fn)](ui::Window& w, ui::App& a) mutable {
    if (w.frame_count() == 0)
      after_first_frame(w, std::move(fn));
    else
      fn(w, a);
  });
}

ui::Task<void> open_later(ui::Receiver<std::vector<fs::path>> opened, ui::App& app) {
  // The loop ends only when recv yields nothing, that is, when the channel is closed.
  while (true) {
    ui::Task<std::optional<std::vector<fs::path>>> next = opened.recv();
    std::optional<std::vector<fs::path>> paths = co_await next;
    if (!paths) co_return;
    window_reach::open_in_window(app, std::move(*paths));
  }
}

}  // namespace

std::vector<fs::path> argument_paths(const std::vector<std::string>& args, const fs::path& cwd) {
  std::vector<fs::path> out;
  for (const std::string& arg : args) {
    // The dash test looks at the lossy UTF-8 form, so an option such as "--wait" is skipped
    // whatever its encoding.
    if (files::lossy_utf8(arg).starts_with('-')) continue;
    // An absolute argument replaces cwd under std::filesystem's operator/, so "/tmp/x" stays
    // "/tmp/x".
    fs::path joined = cwd / fs::path(arg);
    std::error_code ec;
    fs::path canonical = fs::canonical(joined, ec);
    // When canonical fails, for example for a path that doesn't exist yet, the joined path is kept
    // so the file can still be opened.
    out.push_back(ec ? joined : canonical);
  }
  return out;
}

session::Session start_session(const std::vector<fs::path>& paths, const std::optional<fs::path>& session_path,
                               std::vector<SharedString>& notices) {
  // Without paths, the session file is used. Without a session path, the result is an empty
  // default session.
  if (paths.empty()) {
    if (!session_path) return {};
    session::Loaded loaded = session::load(*session_path);
    if (loaded.message) notices.emplace_back(std::move(*loaded.message));
    return std::move(loaded.session);
  }
  session::Session start;
  for (const fs::path& path : paths) {
    std::error_code ec;
    // An error from is_directory counts as "not a directory", so the path is opened as a file.
    if (fs::is_directory(path, ec)) {
      if (!start.folder) start.folder = path;
      continue;
    }
    start.files.push_back({path, 1, 1});
  }
  return start;
}

ui::WindowOptions main_window_options(const std::optional<session::SavedWindow>& saved,
                                      const std::vector<ui::Display>& displays) {
  ui::WindowOptions options;
  options.title = "Velto";
  options.min_size = kMinimumSize;
  // The saved bounds and window state are used together, and only when sane approves them.
  if (saved && sane(*saved, displays)) {
    options.bounds = ui::Bounds{{saved->x, saved->y}, {saved->width, saved->height}};
    options.state = saved->state;
    return options;
  }
  ui::Point origin{0, 0};
  // The default frame is centred on the first primary display. Example: a 1920 × 1080 primary at
  // 0,0 gives origin 360,150. With no primary display, the origin stays 0,0.
  for (const ui::Display& d : displays) {
    if (!d.primary) continue;
    origin = {d.bounds.origin.x + d.bounds.size.width / 2 - kDefaultSize.width / 2,
              d.bounds.origin.y + d.bounds.size.height / 2 - kDefaultSize.height / 2};
    break;
  }
  options.bounds = ui::Bounds{origin, kDefaultSize};
  return options;
}

void register_app_actions(ui::App& app) {
  app.on_action<OpenSettings>([](const OpenSettings&, ui::App& a) { settings_window::open(a); });
  app.on_action<OpenKeymap>([](const OpenKeymap&, ui::App& a) {
    auto path = config::keymap_file();
    if (!path) {
      log::error("velto", "{}", path.error());
      return;
    }
    window_reach::open_in_window(a, {std::move(*path)});
  });
  app.on_action<Hide>([](const Hide&, ui::App& a) { a.hide(); });
  app.on_action<HideOthers>([](const HideOthers&, ui::App& a) { a.hide_other_apps(); });
  app.on_action<ShowAll>([](const ShowAll&, ui::App& a) { a.unhide_all(); });
  app.on_action<Quit>([](const Quit&, ui::App& a) { window_reach::quit_in_window(a); });
}

void send_opened(const ui::Sender<std::vector<fs::path>>& sender, std::vector<fs::path> paths) {
  // Empty lists are never sent, and the result of send is ignored.
  if (!paths.empty()) (void)sender.send(std::move(paths));
}

void launched(ui::App& app, Start start, ui::Receiver<std::vector<fs::path>> opened) {
  // The highlighters are built on the background threads once the main
  // window has shown its first frame: a thread busy beside the start-up
  // slows it down. Until they are in, editors show their text without
  // colours (and do not build a highlighter themselves).
  for (const Language& language : LANGUAGES) language.expect_highlighter_build();
  auto [built_tx, built_rx] = ui::oneshot<bool>();
  // Holding the sender in a shared_ptr makes `build` copyable. That is required because it is
  // later captured inside the std::function that after_first_frame stores.
  auto build = [tx = std::make_shared<ui::OneshotSender<bool>>(std::move(built_tx))] {
    for (const Language& language : LANGUAGES) (void)language.highlighter();
    (void)std::move(*tx).send(true);
  };
  app.spawn([rx = std::move(built_rx)](ui::App& a) mutable { return redraw_after_warm_up(std::move(rx), a); })
      .detach();
  // The configuration's notices are collected first. start_session may then append the session
  // file's problem, and the workspace receives them all.
  std::vector<SharedString> notices = config::apply(app);
  main_window::install(app);
  register_app_actions(app);
  update::init(app);

  std::vector<fs::path> paths = argument_paths(start.args, start.cwd);
  session::Session session = start_session(paths, start.session_path, notices);
  // The window-closed observer is registered before the main window opens, so every later close is
  // checked.
  app.on_window_closed(quit_without_workspace).detach();

  ui::WindowOptions options = main_window_options(session.window, app.displays());
  auto window = app.open_window(options, [&](ui::Window& w, ui::App& a) {
    return ui::make_view(Workspace::new_(session, std::move(notices), start.session_path, w, a));
  });
  // If the main window can't open, the program quits. No first-frame work, and so no highlighter
  // build, is ever scheduled.
  if (!window) {
    log::error("velto", "failed to open window: {}", window.error());
    app.quit();
    return;
  }
  // The session was restored as the window opened, so its first frame
  // shows it: only now has this release started, as the relaunch helper
  // that may be watching it understands the word.
  after_first_frame(*app.window(*window), [build = std::move(build)](ui::Window&, ui::App& a) {
    log_first_frame(a);
    update::started(a);
    a.dispatcher()->post_background(build);
  });
  // open_later starts only once the main window exists, so the first path list it receives already
  // has a window to open into.
  app.spawn([opened = std::move(opened)](ui::App& a) mutable { return open_later(std::move(opened), a); }).detach();
  app.activate(true);
}

}  // namespace velto::launch
