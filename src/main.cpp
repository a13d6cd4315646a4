// Process entry: `velto [PATH…]` opens the paths in the main window. A
// second launch hands its paths to the running instance and ends; the
// first one serves such requests for its whole life. SIGTERM (a logout, a
// `kill`) quits as the Quit command does, asking about unsaved edits first.
#include <QSocketNotifier>
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

#include "app/config/actions.h"
#include "app/lsp/lsp.h"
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

}  // namespace

int main(int argc, char** argv) {
  auto started = std::chrono::steady_clock::now();
  log::init_from_env();
  launch::Start start;
  start.args.assign(argv + 1, argv + argc);
  std::error_code ec;
  start.cwd = fs::current_path(ec);
  if (ec) start.cwd.clear();
  start.session_path = session::default_path();

  auto platform = std::make_shared<ui::qt::QtPlatform>("velto");
  std::optional<fs::path> socket = ui::qt::instance_socket_path("velto");
  if (socket && ui::qt::forward_paths(*socket, launch::argument_paths(start.args, start.cwd))) return 0;

  StartedServers servers;
  {
    ui::App app(platform);
    app.set_global(launch::Launched{started});
    app.set_global(servers);
    actions::register_all(app.actions());
    auto [opened_tx, opened_rx] = ui::unbounded<std::vector<fs::path>>();
    app.on_open_urls([tx = std::move(opened_tx)](std::vector<std::string> urls) { launch::send_opened(tx, urls); });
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
