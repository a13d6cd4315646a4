/*
 * Renders the tab bar. tab_bar reads every editor's title, path and dirty state once per frame and
 * computes folder suffixes for colliding titles. It then builds one tab per editor in list order,
 * followed by a filler strip for the rest of the bar. Each tab holds only its index and a weak
 * handle to the workspace, and its listeners call Workspace::activate, close_editor_at or the tab
 * menu through that handle. Left presses call prevent_default, so only the workspace's own methods
 * move the focus.
 */
#include "app/workspace/tab_bar.h"

#include <fmt/format.h>

#include <algorithm>

#include "app/workspace/context_menu.h"
#include "app/workspace/tooltip.h"
#include "app/workspace/view_support.h"
#include "core/files.h"
#include "core/paths.h"

namespace velto::workspace {
namespace {

namespace fs = std::filesystem;
using ui::px;
using Weak = ui::WeakEntity<Workspace>;

// What one tab shows, taken from its editor at the frame.
struct TabView {
  SharedString title;
  // Folder name from tab_suffixes, present only when another tab shares this title.
  std::optional<std::string> suffix;
  // The file path; stays empty for untitled editors.
  std::optional<SharedString> tooltip;
  bool active = false;
  bool dirty = false;
  ui::EntityId editor = 0;  // the tab's identity, whatever its place
};

bool dirty(const Editor& e) { return e.document.dirty(); }

// The "×", visible while the pointer is over the tab, and always on the
// active tab without unsaved changes; a dirty tab shows its dot in its
// place until the pointer comes over the tab.
ui::AnyElement close_button(const TabView& tab, size_t index, const Theme& theme, const Weak& weak) {
  // The close box's id is built from the tab's index, so it follows the tab's place rather than
  // its editor.
  ui::Color text = color(theme.text), hover_bg = color(theme.hover_background);
  ui::Div box = ui::div()
                    .id(fmt::format("close-tab-{}", index))
                    .relative_position()
                    .flex_shrink_0()
                    .w(px(16))
                    .h(px(16))
                    .flex_row()
                    .items_center()
                    .justify_center()
                    .rounded(4)
                    .text_size(px(12))
                    .text_color(color(theme.text_muted))
                    .hover([text, hover_bg](ui::Style& s) {
                      s.background = hover_bg;
                      s.text.color = text;
                    })
                    .on_click([weak, index](const ui::ClickEvent&, ui::Window& w, ui::App& app) {
                      w.stop_propagation();  // the tab under it is not activated
                      // The index is captured when the frame is built; close_editor_at ignores an
                      // index past the end of the list.
                      with_workspace(weak, [index](Workspace& s, ui::Window& win, Workspace::Cx& c) {
                        s.close_editor_at(index, win, c);
                      })(w, app);
                    });
  // Only an active tab without unsaved changes shows the × at rest. Every other tab draws it at
  // opacity 0 until the "tab" group set on the enclosing tab is hovered.
  bool always = tab.active && !tab.dirty;
  std::move(box).child(ui::div()
                           .opacity(always ? 1.0f : 0.0f)
                           .group_hover("tab", [](ui::Style& s) { s.opacity = 1; })
                           .child("×"));
  // The dot sits over the same 16 px box, centred by its 4 px offsets (4 + 8 + 4 = 16). It fades
  // out on hover, so the × underneath shows in its place.
  if (tab.dirty) {
    std::move(box).child(ui::div()
                             .absolute()
                             .left(px(4))
                             .top(px(4))
                             .w(px(8))
                             .h(px(8))
                             .rounded(9999)
                             .bg(color(theme.text_muted))
                             .group_hover("tab", [](ui::Style& s) { s.opacity = 0; }));
  }
  return box;
}

ui::AnyElement tab(const TabView& t, size_t index, const Theme& theme, const Weak& weak) {
  // The id combines the index text with the editor's entity id.
  ui::Div box = ui::div()
                    .id(ui::ElementId::named(fmt::format("tab-{}", index), t.editor))
                    .group("tab")
                    .relative_position()
                    .h_full()
                    .min_w(px(110))
                    .max_w(px(200))
                    .p_l(px(12))
                    .p_r(px(8))
                    .flex_row()
                    .flex_shrink_0()
                    .items_center()
                    .gap(px(8))
                    .border_r(1)
                    .border_color(color(theme.border))
                    .text_size(px(12.5f))
                    .cursor_pointer();
  // The active tab takes the editor's background and a 2 px accent line on top. Inactive tabs get
  // the panel colour and a bottom border, which the active tab lacks so it reads as joined to the
  // editor below.
  if (t.active) {
    std::move(box).bg(color(theme.background)).text_color(color(theme.text));
    std::move(box).child(
        ui::div().absolute().top(px(0)).left(px(0)).right(px(0)).h(px(2)).bg(color(theme.accent)));
  } else {
    ui::Color hover_bg = color(theme.panel_active), text = color(theme.text);
    std::move(box)
        .bg(color(theme.panel_hover))
        .border_b(1)
        .text_color(color(theme.text_muted))
        .hover([hover_bg, text](ui::Style& s) {
          s.background = hover_bg;
          s.text.color = text;
        });
  }
  // The title takes the room a short one leaves, so the close box sits at the tab's right end.
  std::move(box).child(ui::div().flex_grow().min_w(px(0)).truncate().child(t.title.str()));
  if (t.suffix)
    std::move(box).child(
        ui::div().flex_shrink_0().whitespace_nowrap().text_size(px(11)).text_color(color(theme.text_muted)).child(*t.suffix));
  std::move(box).child(close_button(t, index, theme, weak));
  // A tooltip is attached only when the tab has a path.
  if (t.tooltip) std::move(box).tooltip(tooltip_of(*t.tooltip));

  using Cx = Workspace::Cx;
  // Tabs never take the focus themselves: activating one focuses its
  // editor, and closing one leaves the focus with the active editor.
  return std::move(box)
      .on_mouse_down(ui::MouseButton::Left,
                     [](const ui::MouseDownEvent&, ui::Window& w, ui::App&) { w.prevent_default(); })
      .on_click(clicked(weak, [index](Workspace& s, ui::Window& w, Cx& c) { s.activate(index, w, c); }))
      .on_mouse_down(ui::MouseButton::Middle,
                     pressed(weak, [index](const ui::MouseDownEvent&, Workspace& s, ui::Window& w, Cx& c) {
                       w.prevent_default();
                       s.close_editor_at(index, w, c);
                     }))
      .on_mouse_down(ui::MouseButton::Right,
                     pressed(weak, [index](const ui::MouseDownEvent& e, Workspace& s, ui::Window& w, Cx& c) {
                       // The focus stays where it was: the menu hands it back there.
                       w.prevent_default();
                       std::vector<MenuItem> rows = tab_menu(index, s, c);
                       // The menu opens only when tab_menu returns at least one row.
                       if (!rows.empty()) s.show_context_menu(std::move(rows), e.position.x, e.position.y, w, c);
                     }));
}

}  // namespace

ui::Div title_strip(const char* id) {
  // As on a title bar, pressing it leaves the focus where it is.
  return ui::div()
      .id(id)
      .on_mouse_down(ui::MouseButton::Left,
                     [](const ui::MouseDownEvent&, ui::Window& w, ui::App&) { w.prevent_default(); })
      .on_click([](const ui::ClickEvent& e, ui::Window& w, ui::App&) {
        // Only a click count of exactly 2 zooms; single and triple clicks do nothing.
        if (e.click_count() == 2) w.zoom();
      });
}

// Each title is counted against the whole list, so the work grows with the square of the tab
// count. paths is indexed by the same i and must be as long as titles. For example, two "main.cpp"
// tabs at a/src/main.cpp and b/lib/main.cpp get "src" and "lib", while a lone "util.h" gets
// nothing.
std::vector<std::optional<std::string>> tab_suffixes(const std::vector<SharedString>& titles,
                                                     const std::vector<std::optional<fs::path>>& paths) {
  std::vector<std::optional<std::string>> out(titles.size());
  for (size_t i = 0; i < titles.size(); ++i) {
    // Unique titles and untitled tabs are skipped. Two same-titled tabs whose folders share a name
    // both get that same suffix.
    if (std::count(titles.begin(), titles.end(), titles[i]) < 2 || !paths[i]) continue;
    fs::path file = paths::normal(*paths[i]);
    if (!file.has_filename()) continue;
    fs::path folder = file.parent_path().filename();
    // A file directly under a root, or a parent named "." or "..", gives no name, so that tab
    // keeps no suffix.
    if (folder.empty() || folder == "." || folder == "..") continue;
    // lossy_utf8 turns any native folder name into a string, even one that is not valid UTF-8.
    out[i] = files::lossy_utf8(folder.native());
  }
  return out;
}

ui::AnyElement tab_bar(const Workspace& ws, const Theme& theme, Workspace::Cx& cx) {
  std::vector<SharedString> titles;
  std::vector<std::optional<fs::path>> paths;
  for (const ui::Entity<Editor>& e : ws.editors) {
    const Editor& editor = e.read(cx);
    titles.push_back(editor.title());
    paths.push_back(editor.path);
  }
  std::vector<std::optional<std::string>> suffixes = tab_suffixes(titles, paths);
  size_t active = ws.active.value_or(ws.editors.size());  // past the tabs: none is active

  Weak weak = cx.weak_entity();
  std::vector<ui::AnyElement> tabs;
  for (size_t i = 0; i < ws.editors.size(); ++i) {
    // Editors are read a second time here for the dirty flag, while title and path come from the
    // first pass.
    TabView t{titles[i], suffixes[i], std::nullopt, i == active, dirty(ws.editors[i].read(cx)), ws.editors[i].id()};
    if (paths[i]) t.tooltip = SharedString(files::lossy_utf8(paths[i]->native()));
    tabs.push_back(tab(t, i, theme, weak));
  }
  ui::Color border = color(theme.border);
  // The tab row scrolls sideways when it overflows. The filler strip takes the remaining width and
  // draws the bottom border under the empty part of the bar.
  return ui::div()
      .id("tab-bar")
      .h(px(kTabBarHeight))
      .flex_shrink_0()
      .flex_row()
      .bg(color(theme.panel_background))
      .child(ui::div().id("tabs").h_full().flex_row().overflow_x_scroll().children(std::move(tabs)))
      .child(title_strip("tab-bar-empty").flex_1().h_full().border_b(1).border_color(border));
}

}  // namespace velto::workspace
