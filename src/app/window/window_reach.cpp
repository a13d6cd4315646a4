#include "app/window/window_reach.h"

#include <utility>

namespace velto::window_reach {
namespace {

// Runs the main window's answer `member` at the end of the current update;
// nothing without the global. The answer is copied out first, as it may
// replace the global while it runs.
template <typename F, typename... Args>
void defer_to(ui::App& app, F MainWindow::* member, Args... args) {
  app.defer([member, ... args = std::move(args)](ui::App& a) mutable {
    if (!a.has_global<MainWindow>()) return;
    F answer = a.global<MainWindow>().*member;
    if (answer) answer(a, std::move(args)...);
  });
}

}  // namespace

void reload_config(ui::App& app) { defer_to(app, &MainWindow::reload_config); }

void open_in_window(ui::App& app, std::vector<std::filesystem::path> paths) {
  defer_to(app, &MainWindow::open, std::move(paths));
}

void notice_in_window(ui::App& app, std::string text) { defer_to(app, &MainWindow::notice, std::move(text)); }

void quit_in_window(ui::App& app, BeforeQuit before) {
  app.defer([before = std::move(before)](ui::App& a) {
    if (a.has_global<MainWindow>()) {
      auto quit = a.global<MainWindow>().quit;
      if (quit && quit(a, before)) return;
    }
    if (before) before(a);
    a.quit();
  });
}

}  // namespace velto::window_reach
