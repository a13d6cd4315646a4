#include "app/workspace/window_reach.h"

#include "app/update/updater.h"

namespace velto::workspace {

// Until the workspace exists there is no workspace window: reloading does
// nothing, opened paths are dropped and quitting quits directly.

void reload_config(ui::App& app) {
  app.defer([](ui::App&) {});
}

void open_in_window(ui::App& app, std::vector<std::filesystem::path> paths) {
  app.defer([paths = std::move(paths)](ui::App&) {});
}

void quit_in_window(ui::App& app, bool restart) {
  app.defer([restart](ui::App& a) {
    if (restart && a.has_global<update::Updater>()) a.global<update::Updater>().restart = true;
    a.quit();
  });
}

}  // namespace velto::workspace
