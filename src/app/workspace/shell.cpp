/*
 * Builds the program's first window around a single editor. open applies the configuration and
 * loads the named file. A missing file opens empty under that path; any other load error opens
 * untitled and records a problem. It then creates the language-server manager and a window whose
 * view is a Shell over the editor, sets the title and focus, and installs the Save and Quit
 * handlers. render paints the theme's background on both the window and the root whenever a Theme
 * global exists.
 */
#include "app/workspace/shell.h"

#include <cerrno>

#include "app/config/actions.h"
#include "app/config/config.h"
#include "app/editor/editor_element.h"
#include "app/lsp/lsp.h"
#include "app/config/theme.h"
#include "core/files.h"
#include "core/log.h"
#include "ui/div.h"
#include "ui/frame.h"

namespace velto {

ui::AnyElement Shell::render(ui::Window& window, ui::Context<Shell>& cx) {
  ui::Div root = ui::div().size_full().flex_col();
  // Without a Theme global, the root draws with default colors.
  if (cx->has_global<Theme>()) {
    const Theme& theme = cx->global<Theme>();
    window.set_background(editor_element::color_of(theme.background));
    std::move(root).bg(editor_element::color_of(theme.background)).text_color(editor_element::color_of(theme.text));
  }
  std::move(root).child(ui::AnyElement(editor));
  return root;
}

namespace shell {
namespace {

void title(ui::Window& window, const Editor& editor) { window.set_title(std::string(editor.title().view()) + " — Velto"); }

}  // namespace

Opened open(ui::App& app, const std::optional<std::filesystem::path>& path, std::vector<SharedString>& problems,
            ui::WindowOptions options) {
  for (SharedString& p : config::apply(app)) problems.push_back(std::move(p));
  std::string text;
  std::optional<FileStamp> stamp;
  std::optional<std::filesystem::path> opened = path;
  if (path) {
    auto loaded = files::load(*path);
    if (loaded) {
      text = std::move(loaded.value().text);
      stamp = loaded.value().stamp;
    } else if (!(loaded.error().kind == LoadError::Kind::Io && loaded.error().io.code == ENOENT)) {
      problems.emplace_back(fmt::format("Could not open {}: {}.", path->string(), loaded.error().text()));
      opened.reset();
    }
  }
  ui::Entity<Lsp> lsp = app.new_entity<Lsp>([](ui::Context<Lsp>&) { return Lsp{}; });
  Opened out;
  if (options.title.empty()) options.title = "Velto";
  auto window = app.open_window(options, [&](ui::Window& window, ui::App& a) {
    out.editor = a.new_entity<Editor>([&](Editor::Cx& c) {
      return Editor::create(opened, text, stamp, 1, lsp.downgrade(), window, c);
    });
    ui::Entity<Editor> editor = out.editor;
    return ui::make_view(a.new_entity<Shell>([&](ui::Context<Shell>&) { return Shell{editor}; }));
  });
  // When the window cannot open, out keeps window 0 and no handlers are installed.
  if (!window) {
    log::error("velto", "failed to open window: {}", window.error());
    app.quit();
    return out;
  }
  out.window = *window;
  ui::WindowId id = out.window;
  ui::Entity<Editor> editor = out.editor;
  if (ui::Window* w = app.window(id)) {
    title(*w, editor.read(app));
    w->focus(editor.read(app).focus_handle);
  }
  // The manager lives as long as the handlers: editors hold it weakly.
  app.on_action<workspace::Save>([editor, id, lsp](const workspace::Save&, ui::App& a) {
    auto saved = editor.update(a, [](Editor& e, Editor::Cx& cx) { return e.save(cx); });
    if (!saved) log::error("velto::shell", "{}", saved.error());
    // The title is refreshed after each save attempt, whether or not it succeeded.
    if (ui::Window* w = a.window(id)) title(*w, editor.read(a));
  });
  app.on_action<Quit>([](const Quit&, ui::App& a) { a.quit(); });
  return out;
}

}  // namespace shell
}  // namespace velto
