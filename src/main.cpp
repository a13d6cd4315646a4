// Process entry: `velto [PATH…]` opens the paths in the main window
// (`velto --version` prints "Velto 0.1.0" and ends). A
// second launch hands its paths to the running instance and ends; the
// first one serves such requests for its whole life. SIGTERM (a logout, a
// `kill`) quits as the Quit command does, asking about unsaved edits first.
#include <QSocketNotifier>
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

#include "app/config/actions.h"
#include "app/lsp/lsp.h"
#include "app/update/version.h"
#include "app/workspace/launch.h"
#include "app/workspace/session.h"
#include "core/log.h"
#include "core/lsp/client.h"
#include "ui/app.h"
#include "ui/channel.h"
#include "ui/qt/qt_platform.h"
#include "ui/qt/single_instance.h"

namespace fs = std::filesystem;
using namespace velto;

namespace {

// The write end of the pipe that turns SIGTERM into an event of the loop.
int quit_pipe = -1;

void on_terminate(int) {
  char byte = 1;
  (void)!::write(quit_pipe, &byte, 1);
}

// SIGTERM dispatches the Quit command on the main thread.
std::unique_ptr<QSocketNotifier> quit_on_terminate(ui::App& app) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) return nullptr;
  quit_pipe = fds[1];
  auto notifier = std::make_unique<QSocketNotifier>(fds[0], QSocketNotifier::Read);
  QObject::connect(notifier.get(), &QSocketNotifier::activated, [&app, fd = fds[0]] {
    char bytes[16];
    while (::read(fd, bytes, sizeof bytes) > 0) {
    }
    app.dispatch_action(Quit{});
  });
  struct sigaction action {};
  action.sa_handler = on_terminate;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  ::sigaction(SIGTERM, &action, nullptr);
  return notifier;
}

// Says on standard error why the running window was not handed the paths;
// the exit status. A relative path is left relative only when the working
// folder can't be read (it was deleted, say), and the running window has a
// working folder of its own.
int refused(ui::qt::Forwarded why, const std::vector<fs::path>& paths, const std::error_code& cwd_error) {
  if (why == ui::qt::Forwarded::TooLarge) {
    std::fprintf(stderr,
                 "velto: Can't hand %zu paths to the running Velto window: together they pass the %zu MiB that one "
                 "request may hold. Open fewer files at a time.\n",
                 paths.size(), ui::qt::MAX_REQUEST >> 20);
    return 1;
  }
  auto relative = std::find_if(paths.begin(), paths.end(), [](const fs::path& p) { return !p.is_absolute(); });
  std::fprintf(stderr,
               "velto: Can't open %s: it is a relative path and the working folder can't be read (%s). Give its "
               "full path, or start velto from a folder that exists.\n",
               relative == paths.end() ? "" : relative->c_str(), cwd_error.message().c_str());
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  // What the release tool asks a program it packs, before anything starts.
  if (argc == 2 && std::string_view(argv[1]) == "--version") {
    std::printf("Velto %.*s\n", static_cast<int>(update::VERSION.size()), update::VERSION.data());
    return 0;
  }
  auto started = std::chrono::steady_clock::now();
  log::init_from_env();
  launch::Start start;
  start.args.assign(argv + 1, argv + argc);
  std::error_code cwd_error;
  start.cwd = fs::current_path(cwd_error);
  if (cwd_error) start.cwd.clear();
  start.session_path = session::default_path();

  auto platform = std::make_shared<ui::qt::QtPlatform>("velto");
  std::optional<fs::path> socket = ui::qt::instance_socket_path("velto");
  if (socket) {
    std::vector<fs::path> paths = launch::argument_paths(start.args, start.cwd);
    ui::qt::Forwarded forwarded = ui::qt::forward_paths(*socket, paths);
    switch (forwarded) {
      case ui::qt::Forwarded::Taken: return 0;
      case ui::qt::Forwarded::NoInstance: break;
      case ui::qt::Forwarded::NotAbsolute:
      case ui::qt::Forwarded::TooLarge: return refused(forwarded, paths, cwd_error);
    }
  }

  StartedServers servers;
  {
    ui::App app(platform);
    app.set_global(launch::Launched{started});
    app.set_global(servers);
    actions::register_all(app.actions());
    auto [opened_tx, opened_rx] = ui::unbounded<std::vector<fs::path>>();
    app.on_open_paths(
        [tx = std::move(opened_tx)](std::vector<fs::path> paths) { launch::send_opened(tx, std::move(paths)); });
    if (socket && !platform->serve_open_requests(*socket))
      log::warn("velto", "another instance serves {}; paths opened from outside go there", socket->string());
    std::unique_ptr<QSocketNotifier> terminate = quit_on_terminate(app);
    app.run([&](ui::App& a) { launch::launched(a, std::move(start), std::move(opened_rx)); });
  }
  // The app took every language-server client with it, which asked its
  // server to end; the client threads that would kill a server that lingers
  // end with this process, so wait for them here, no longer than needed.
  client::await_exit(*servers.processes, client::grace);
  return 0;
}
