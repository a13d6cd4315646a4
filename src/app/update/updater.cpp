#include "app/update/updater.h"

#include "ui/app.h"

namespace velto::update {

void init(ui::App& app) {
  app.set_global(Updater{});
  // The hook keeps its place first in the quit order; there is nothing
  // staged to install yet.
  app.on_app_quit([](ui::App&) { return ui::Task<void>(); }).detach();
}

}  // namespace velto::update
