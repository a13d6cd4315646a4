// The updater's application global and its start. For now it holds the
// restart flag, which a quit asked for by "restart to update" sets and the
// updater's quit hook reads; checking, staging and installing build on it.
#pragma once

namespace velto::ui {
class App;
}

namespace velto::update {

struct Updater {
  // The quit was asked for to install an update and start again.
  bool restart = false;
};

// Sets the `Updater` global to its default and registers the updater's
// quit hook. Call before anything else registers a quit hook: the updater's
// runs first at quit.
void init(ui::App& app);

}  // namespace velto::update
