// A new release's bin/velto for the updater's tests: the program's own
// start-up (`launch::launched`: the updater, the main window, the session)
// on the Qt backend, with the painting of its windows held back, as a
// program whose first frame is slow to come or never comes. `--version`
// answers as the program does. VELTO_STAND_IN says what it does then:
//
//   crash        its main window opens and nothing is painted; 1 s later it aborts
//   hold:PATH    once its main window is open it writes PATH.opened (with the
//                id of its parent, the relaunch helper); nothing is painted
//                until PATH exists (it ends when PATH's folder goes); once the
//                main window has shown its first frame it writes PATH.painted
//                and ends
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

// Lets the windows paint once `go` exists, and ends after the main window's
// first frame.
void hold_until(const fs::path& go, HoldPaint& hold, ui::App& app) {
  std::ofstream(go.string() + ".tmp") << ::getppid() << "\n";
  fs::rename(go.string() + ".tmp", go.string() + ".opened");
  auto* poll = new QTimer(qApp);
  QObject::connect(poll, &QTimer::timeout, [poll, go, &hold] {
    // The test that holds it back is gone (its folder with it): so is the reason to wait.
    if (!fs::exists(go.parent_path())) ::_exit(1);
    if (!fs::exists(go)) return;
    poll->stop();
    hold.held = false;
    for (QWidget* widget : QApplication::allWidgets()) widget->update();
  });
  poll->start(20);
  ui::Window* window = app.window(app.windows().front());
  window->after_next_present([go](ui::Window&, ui::App&) {
    std::ofstream(go.string() + ".painted") << "painted\n";
    ::_exit(0);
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
  });
  return 0;
}
