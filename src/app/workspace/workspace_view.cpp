// The main window's elements: the sidebar with the file tree, the active
// editor, the notices, and the root element with its key context.
#include "app/workspace/workspace.h"

#include <fmt/format.h>

#include <chrono>

#include "app/config/actions.h"
#include "app/config/theme.h"
#include "app/editor/editor_element.h"
#include "app/workspace/launch.h"
#include "core/log.h"
#include "ui/text.h"

namespace velto::workspace {
namespace {

namespace fs = std::filesystem;
using Weak = ui::WeakEntity<Workspace>;

constexpr float kSidebarWidth = 240;

const Theme& theme_of(ui::App& app) {
  static const Theme fallback = Theme::build(theme::palette(ThemeName::Night));
  return app.has_global<Theme>() ? app.global<Theme>() : fallback;
}

ui::Color c(Hsla h) { return editor_element::color_of(h); }

// "842.613125ms", "1.2045s": the largest unit that leaves a whole part,
// with every significant fractional digit.
std::string elapsed_text(std::chrono::nanoseconds elapsed) {
  struct Unit {
    int64_t nanos;
    const char* suffix;
  };
  constexpr Unit units[] = {{1'000'000'000, "s"}, {1'000'000, "ms"}, {1'000, "µs"}, {1, "ns"}};
  int64_t n = std::max<int64_t>(elapsed.count(), 0);
  for (const Unit& unit : units) {
    if (n < unit.nanos && unit.nanos != 1) continue;
    std::string text = std::to_string(n / unit.nanos);
    if (int64_t rest = n % unit.nanos; rest > 0) {
      std::string fraction = std::to_string(rest);
      fraction.insert(0, std::to_string(unit.nanos).size() - 1 - fraction.size(), '0');
      while (fraction.back() == '0') fraction.pop_back();
      text += "." + fraction;
    }
    return text + unit.suffix;
  }
  return "0ns";
}

void log_first_frame(Workspace& ws, ui::App& app) {
  if (ws.first_frame_logged) return;
  ws.first_frame_logged = true;
  if (!app.has_global<launch::Launched>() || !log::enabled(log::Level::Info, "velto::workspace")) return;
  auto since = std::chrono::steady_clock::now() - app.global<launch::Launched>().at;
  log::info("velto::workspace", "first frame {} after launch",
            elapsed_text(std::chrono::duration_cast<std::chrono::nanoseconds>(since)));
}

// The title names the active file and the folder; the edited mark shows
// while any tab has unsaved changes. The window hears only of changes.
void sync_title(Workspace& ws, ui::Window& window, ui::App& app) {
  const Editor* active = ws.active && *ws.active < ws.editors.size() ? &ws.editors[*ws.active].read(app) : nullptr;
  std::string title = "Velto";
  if (active && ws.folder)
    title = fmt::format("{} — {}", active->title().view(), files::display_name(*ws.folder));
  else if (active)
    title = active->title().str();
  else if (ws.folder)
    title = files::display_name(*ws.folder);
  bool edited = std::any_of(ws.editors.begin(), ws.editors.end(), [&](const ui::Entity<Editor>& e) {
    const Document& d = e.read(app).document;
    return d.revision != d.saved_revision;
  });
  if (title != ws.window_title.view()) {
    window.set_title(title);
    ws.window_title = SharedString(std::move(title));
  }
  if (edited != ws.window_edited) {
    window.set_edited(edited);
    ws.window_edited = edited;
  }
}

ui::AnyElement sidebar_panel(Workspace& ws, const Theme& theme, Workspace::Cx& cx) {
  ui::Div panel = ui::div()
                      .w(ui::px(kSidebarWidth))
                      .h_full()
                      .flex_shrink(0)
                      .flex_col()
                      .bg(c(theme.sidebar_background))
                      .border_r(1)
                      .border_color(c(theme.border));
  if (ws.folder) return std::move(panel).child(ui::AnyElement(ws.tree));
  Weak weak = cx.weak_entity();
  return std::move(panel)
      .p(ui::px(12))
      .gap(ui::px(8))
      .child(ui::text("No folder open."))
      .child(ui::div()
                 .id("open-folder")
                 .p_x(ui::px(8))
                 .p_y(ui::px(4))
                 .rounded(4)
                 .border(1)
                 .border_color(c(theme.border))
                 .cursor_pointer()
                 .child(ui::text("Open Folder…"))
                 .on_click([weak](const ui::ClickEvent&, ui::Window& w, ui::App& app) {
                   with_workspace(weak, [](Workspace& s, ui::Window& win, Workspace::Cx& c) { s.open(win, c); })(w, app);
                 }));
}

ui::AnyElement notices_area(Workspace& ws, const Theme& theme, Workspace::Cx& cx) {
  std::vector<ui::AnyElement> lines;
  for (const SharedString& notice : ws.notices) lines.push_back(ui::text(notice.str()));
  Weak weak = cx.weak_entity();
  return ui::div()
      .id("notices")
      .flex_col()
      .flex_shrink(0)
      .p(ui::px(6))
      .bg(c(theme.panel_background))
      .text_color(c(theme.warning))
      .children(std::move(lines))
      .on_click([weak](const ui::ClickEvent&, ui::Window& w, ui::App& app) {
        with_workspace(weak, [](Workspace& s, ui::Window&, Workspace::Cx& c) {
          s.notices.clear();
          c.notify();
        })(w, app);
      });
}

}  // namespace

ui::AnyElement Workspace::render(ui::Window& window, Cx& cx) {
  log_first_frame(*this, cx);
  sync_title(*this, window, cx);
  const Theme& theme = theme_of(cx);
  window.set_background(c(theme.background));
  Weak weak = cx.weak_entity();

  ui::Div main = ui::div().flex_col().flex_grow().h_full().min_w(ui::px(0));
  if (active && *active < editors.size())
    main = std::move(main).child(ui::div().flex_grow().min_h(ui::px(0)).child(ui::AnyElement(editors[*active])));
  else
    main = std::move(main).child(ui::div().flex_grow());
  if (!notices.empty()) main = std::move(main).child(notices_area(*this, theme, cx));

  ui::Div root = ui::div()
                     .size_full()
                     .flex_row()
                     .bg(c(theme.background))
                     .text_color(c(theme.text))
                     .key_context("Workspace")
                     .track_focus(focus_handle)
                     .on_drop([weak](const std::vector<fs::path>& paths, ui::Window& w, ui::App& app) {
                       with_workspace(weak, [paths](Workspace& s, ui::Window& win, Workspace::Cx& c) {
                         s.open_paths(paths, win, c);
                       })(w, app);
                     });
  root = bind_actions(std::move(root), weak);
  if (sidebar) root = std::move(root).child(sidebar_panel(*this, theme, cx));
  return std::move(root).child(std::move(main));
}

}  // namespace velto::workspace
