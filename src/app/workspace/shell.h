// The program's window until the workspace exists: one editor of the file
// named on the command line (or an untitled one) filling a window, the
// configuration applied, and "workspace::Save" and "velto::Quit" handled
// for that editor.
#pragma once

#include <filesystem>
#include <optional>
#include <vector>

#include "app/editor/editor.h"
#include "app/config/shared_string.h"
#include "ui/app.h"

namespace velto {

// The root view: the editor over the theme's background.
struct Shell {
  ui::Entity<Editor> editor;
  ui::AnyElement render(ui::Window& window, ui::Context<Shell>& cx);
};

namespace shell {

struct Opened {
  ui::WindowId window = 0;
  ui::Entity<Editor> editor;
};

// Applies the configuration, opens the window with the editor of `path`
// (untitled when absent or unreadable: the reason is logged), focuses it
// and installs the Save and Quit handlers. Returns the problems met. A
// window the platform cannot open is logged and quits the application
// (`Opened::window` stays 0).
Opened open(ui::App& app, const std::optional<std::filesystem::path>& path, std::vector<SharedString>& problems,
            ui::WindowOptions options = {});

}  // namespace shell
}  // namespace velto
