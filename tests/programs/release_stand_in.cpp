// A new release's bin/velto for the updater's tests: the program's own
// start-up (`launch::launched`: the updater, the main window, the session)
// on the Qt backend, with the painting of its windows held back, as a
// program whose first frame is slow to come or never comes, or one that
// fails soon after it. `--version` answers as the program does.
// VELTO_STAND_IN says what it does then:
//
//   crash        its main window opens and nothing is painted; 1 s later it aborts
//   hold:PATH    once its main window is open it writes PATH.opened (with the
//                id of its parent, the relaunch helper, then its own); nothing is painted
//                until PATH exists (it ends when PATH's folder goes); once the
//                main window has shown its first frame it writes PATH.painted,
//                and it quits as the Quit command does once PATH.quit exists
//   paint-then-crash:PATH
//                it paints as the program does; once its main window has
//                shown its first frame it writes PATH.painted, and 1 s later
//                it aborts
//
// Its standard error (the log) goes to VELTO_STAND_IN_LOG when that is set:
// the relaunch helper gives it /dev/null.
#include <QApplication>
#include <QEvent>
#include <QTimer>
#include <QWidget>
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <fstream>
#include <memory>
#include <string>
#include <system_error>

#include "app/config/actions.h"
#include "app/update/version.h"
#include "app/workspace/launch.h"
#include "app/workspace/session.h"
#include "core/log.h"
#include "ui/app.h"
#include "ui/channel.h"
#include "ui/qt/qt_platform.h"
#include "ui/window.h"

namespace fs = std::filesystem;
using namespace velto;

namespace {

class HoldPaint final : public QObject {
 public:
  bool held = true;

 protected:
  bool eventFilter(QObject*, QEvent* event) override { return held && event->type() == QEvent::Paint; }
};

void crash_soon() {
  QTimer::singleShot(1000, [] {
    rlimit none{0, 0};
    ::setrlimit(RLIMIT_CORE, &none);
    std::abort();
  });
}

// Calls `fn` every 20 ms until it returns true. The test that started the
// program is gone when `folder` is (it holds the test's files): so is the
// reason to wait.
void poll_until(const fs::path& folder, std::function<bool()> fn) {
  auto* poll = new QTimer(qApp);
  QObject::connect(poll, &QTimer::timeout, [poll, folder, fn = std::move(fn)] {
    if (!fs::exists(folder)) ::_exit(1);
    if (fn()) poll->stop();
  });
  poll->start(20);
}

// Runs `fn` once the main window has shown a frame it drew.
void after_first_frame(ui::Window& window, std::function<void(ui::App&)> fn) {
  window.after_next_present([fn = std::move(fn)](ui::Window& w, ui::App& app) mutable {
    if (w.frame_count() == 0)
      after_first_frame(w, std::move(fn));
    else
      fn(app);
  });
}

void note(const fs::path& path, const std::string& text) {
  std::ofstream(path.string() + ".tmp") << text << "\n";
  fs::rename(path.string() + ".tmp", path);
}

// Lets the windows paint once `go` exists, and quits as the Quit command
// does once `go`.quit exists after the main window's first frame.
void hold_until(const fs::path& go, HoldPaint& hold, ui::App& app) {
  note(go.string() + ".opened", std::to_string(::getppid()) + " " + std::to_string(::getpid()));
  poll_until(go.parent_path(), [go, &hold] {
    if (!fs::exists(go)) return false;
    hold.held = false;
    for (QWidget* widget : QApplication::allWidgets()) widget->update();
    return true;
  });
  after_first_frame(*app.window(app.windows().front()), [go](ui::App& a) {
    note(go.string() + ".painted", "painted");
    poll_until(go.parent_path(), [go, &a] {
      if (!fs::exists(go.string() + ".quit")) return false;
      a.dispatch_action(Quit{});
      return true;
    });
  });
}

void crash_after_first_frame(const fs::path& path, ui::App& app) {
  after_first_frame(*app.window(app.windows().front()), [path](ui::App&) {
    note(path.string() + ".painted", "painted");
    crash_soon();
  });
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && std::string_view(argv[1]) == "--version") {
    std::printf("Velto %.*s\n", static_cast<int>(update::VERSION.size()), update::VERSION.data());
    return 0;
  }
  if (const char* log = std::getenv("VELTO_STAND_IN_LOG")) {
    int fd = ::open(log, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (fd >= 0) ::dup2(fd, 2);
  }
  log::init_from_env();
  const char* mode_variable = std::getenv("VELTO_STAND_IN");
  std::string mode = mode_variable ? mode_variable : "";

  auto platform = std::make_shared<ui::qt::QtPlatform>("velto");
  HoldPaint hold;
  hold.held = !mode.starts_with("paint-then-crash:");
  qApp->installEventFilter(&hold);
  launch::Start start;
  std::error_code error;
  start.cwd = fs::current_path(error);
  start.session_path = session::default_path();
  ui::App app(platform);
  app.set_global(launch::Launched{std::chrono::steady_clock::now()});
  actions::register_all(app.actions());
  auto [opened_tx, opened_rx] = ui::unbounded<std::vector<fs::path>>();
  app.run([&](ui::App& a) {
    launch::launched(a, std::move(start), std::move(opened_rx));
    if (mode == "crash") crash_soon();
    if (mode.starts_with("hold:")) hold_until(mode.substr(5), hold, a);
    if (mode.starts_with("paint-then-crash:")) crash_after_first_frame(mode.substr(17), a);
  });
  return 0;
}
