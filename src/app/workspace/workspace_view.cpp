// The main window's frame: the root element with its key context, actions
// and drop target; the sidebar with the folder's tree; the main column of
// tab bar, editor area and status bar; and above them the picker, the
// notices and the open context menu. Also keeps the window's title and
// edited mark in step.
#include "app/workspace/workspace.h"

#include <algorithm>

#include <fmt/format.h>

#include <unicode/locid.h>
#include <unicode/unistr.h>

#include "app/config/settings.h"
#include "app/workspace/empty_state.h"
#include "app/workspace/menu_layer.h"
#include "app/workspace/status_bar.h"
#include "app/workspace/tab_bar.h"
#include "app/workspace/view_support.h"
#include "core/paths.h"

namespace velto::workspace {
namespace {

namespace fs = std::filesystem;
using Weak = ui::WeakEntity<Workspace>;

using ui::px;
using Cx = Workspace::Cx;

constexpr float kSidebarWidth = 240;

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

// The folder as the sidebar's header names it: its own name in capitals,
// or, for a folder without one (the root), its path with "~" for HOME.
std::string header_text(const fs::path& folder) {
  fs::path name = paths::normal(folder).filename();
  if (name.empty() || name == "." || name == "..") return settings::abbreviate_home(folder);
  std::string upper;
  icu::UnicodeString::fromUTF8(files::lossy_utf8(name.native())).toUpper(icu::Locale::getRoot()).toUTF8String(upper);
  return upper;
}

ui::AnyElement sidebar_panel(Workspace& ws, const Theme& theme, Cx& cx) {
  ui::Div panel = ui::div()
                      .id("sidebar")
                      .w(px(kSidebarWidth))
                      .h_full()
                      .flex_shrink_0()
                      .flex_col()
                      .bg(color(theme.sidebar_background))
                      .border_r(1)
                      .border_color(color(theme.border))
                      .child(title_strip("sidebar-titlebar").h(px(38)).flex_shrink_0());
  if (ws.folder) {
    ui::LayoutStyle fill;
    fill.direction = ui::FlexDirection::Column;
    fill.grow = 1;
    fill.shrink = 1;
    fill.basis = px(0);
    fill.min_height = px(0);
    return std::move(panel)
        .child(ui::div()
                   .id("folder-header")
                   .h(px(26))
                   .flex_shrink_0()
                   .p_x(px(12))
                   .flex_row()
                   .items_center()
                   .font_weight(600)
                   .text_size(px(11))
                   .text_color(color(theme.text))
                   .child(ui::div().min_w(px(0)).truncate().child(header_text(*ws.folder))))
        .child(ui::cached(ws.tree, fill));
  }
  Weak weak = cx.weak_entity();
  return std::move(panel).child(
      ui::div()
          .p_t(px(8))
          .p_x(px(12))
          .flex_col()
          .gap(px(8))
          .text_size(px(12))
          .text_color(color(theme.text_muted))
          .child("No folder open.")
          .child(ui::div()
                     .id("open-folder")
                     .h(px(28))
                     .p_x(px(12))
                     .flex_row()
                     .items_center()
                     .justify_center()
                     .rounded(6)
                     .bg(color(theme.accent))
                     .text_color(color(theme.background))
                     .cursor_pointer()
                     .child("Open Folder…")
                     .on_click(clicked(weak, [](Workspace& s, ui::Window& w, Cx& c) { s.open(w, c); }))));
}

ui::AnyElement editor_area(Workspace& ws, const Theme& theme) {
  ui::Div area = ui::div().id("editor-area").flex_1().min_h(px(0)).flex_col();
  if (ws.active && *ws.active < ws.editors.size()) {
    ui::LayoutStyle full;
    full.width = ui::relative(1);
    full.height = ui::relative(1);
    return std::move(area).child(ui::cached(ws.editors[*ws.active], full));
  }
  return std::move(area).child(empty_state(theme));
}

// The notices' top edge. The active editor's open find bar stands at the
// same corner and is in use while it is open, unlike the picker: the
// notices go below it, or they would take the clicks meant for its
// controls.
float notices_top(const Workspace& ws, ui::App& app) {
  constexpr float kTop = 48;
  constexpr float kBelowFindBar = 8;
  if (!ws.active || *ws.active >= ws.editors.size()) return kTop;
  std::optional<float> bar = ws.editors[*ws.active].read(app).find_bar_bottom();
  return bar ? std::max(kTop, kTabBarHeight + *bar + kBelowFindBar) : kTop;
}

// Stacked at the top right, oldest first, until a click clears them all;
// the pointer never reaches what lies under them.
ui::AnyElement notices_area(Workspace& ws, const Theme& theme, Cx& cx) {
  ui::Div area = ui::div()
                     .id("notices")
                     .absolute()
                     .top(px(notices_top(ws, cx.app())))
                     .right(px(20))
                     .max_w(px(460))
                     .flex_col()
                     .gap(px(8))
                     .cursor_pointer()
                     .occlude()
                     .on_click(clicked(cx.weak_entity(), [](Workspace& s, ui::Window&, Cx& c) {
                       s.notices.clear();
                       c.notify();
                     }));
  for (const SharedString& notice : ws.notices)
    std::move(area).child(ui::div()
                              .p_y(px(8))
                              .p_x(px(12))
                              .rounded(6)
                              .border(1)
                              .border_color(color(theme.border))
                              .bg(color(theme.popover_translucent))
                              .text_size(px(12))
                              .text_color(color(theme.text))
                              .child(notice.str()));
  return area;
}

}  // namespace

ui::AnyElement Workspace::render(ui::Window& window, Cx& cx) {
  sync_title(*this, window, cx);
  const Theme& theme = theme_of(cx);
  // Under the sidebar's translucent colour lies the theme's background.
  window.set_background(color(theme.background));
  Weak weak = cx.weak_entity();

  ui::Div root = ui::div()
                     .id("workspace")
                     .key_context("Workspace")
                     .track_focus(focus_handle)
                     .relative_position()
                     .size_full()
                     .flex_row()
                     .text_color(color(theme.text))
                     .on_drop([weak](const std::vector<fs::path>& paths, ui::Window& w, ui::App& app) {
                       with_workspace(weak, [paths](Workspace& s, ui::Window& win, Cx& c) {
                         s.open_paths(paths, win, c);
                       })(w, app);
                     });
  root = bind_actions(std::move(root), weak);
  if (sidebar) std::move(root).child(sidebar_panel(*this, theme, cx));
  std::move(root).child(ui::div()
                            .id("main-column")
                            .flex_1()
                            .min_w(px(0))
                            .h_full()
                            .flex_col()
                            .bg(color(theme.background))
                            .child(tab_bar(*this, theme, cx))
                            .child(editor_area(*this, theme))
                            .child(status_bar(*this, theme, cx)));
  if (picker)
    std::move(root).child(
        ui::div().absolute().top(px(44)).left(px(0)).right(px(0)).flex_row().justify_center().child(ui::AnyElement(*picker)));
  // The picker is open only for a moment and holds the typing: the notices
  // wait out of its way (beside it there is seldom room, and below it they
  // would jump with every keystroke that changes its list) and come back
  // unchanged when it closes.
  if (!notices.empty() && !picker) std::move(root).child(notices_area(*this, theme, cx));
  if (context_menu) std::move(root).child(context_menu_layer(*context_menu, menu_focus, theme, weak));
  return root;
}

}  // namespace velto::workspace
