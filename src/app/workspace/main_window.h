// The main window's side of window_reach.h: the answers that carry the
// other windows' requests into the workspace windows.
#pragma once

#include "ui/app.h"

namespace velto::main_window {

// Installs the `window_reach::MainWindow` global, at start-up before any
// other window can ask.
void install(ui::App& app);

}  // namespace velto::main_window
