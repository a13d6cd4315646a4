// Process entry: starts the logger and runs the application on the Qt
// platform with one editor window of the first file argument.
#include <filesystem>
#include <memory>
#include <optional>
#include <vector>

#include "app/config/actions.h"
#include "app/update/updater.h"
#include "app/workspace/shell.h"
#include "core/log.h"
#include "ui/app.h"
#include "ui/qt/qt_platform.h"

int main(int argc, char** argv) {
  velto::log::init_from_env();
  std::optional<std::filesystem::path> path;
  if (argc > 1) path = std::filesystem::path(argv[1]);
  auto platform = std::make_shared<velto::ui::qt::QtPlatform>("velto");
  velto::ui::App app(platform);
  velto::actions::register_all(app.actions());
  // Until the workspace exists, closing the one window ends the program.
  std::optional<velto::ui::Subscription> closing;
  app.run([&](velto::ui::App& a) {
    // The updater's quit hook is registered before any other, so a staged
    // update is installed before anything else happens at quit.
    velto::update::init(a);
    std::vector<velto::SharedString> problems;
    velto::shell::Opened opened = velto::shell::open(a, path, problems);
    closing = a.on_window_should_close(opened.window, [](velto::ui::Window&, velto::ui::App& app) {
      app.quit();
      return true;
    });
    for (const velto::SharedString& p : problems) velto::log::warn("velto::shell", "{}", p.view());
  });
  return 0;
}
