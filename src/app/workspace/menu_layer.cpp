/*
 * Builds the open context menu as elements. A layer covering the window tracks the menu's focus
 * handle, occludes what lies beneath and holds the popover anchored at the menu's point. The
 * popover is a fixed-width column in which each item with an action becomes a row and each other
 * item becomes a separator. Row clicks go to click_row through a weak workspace handle.
 * Mouse-downs inside the popover stop propagation, so the layer's handler, which hides the menu,
 * only ever sees presses outside it.
 */
#include "app/workspace/menu_layer.h"

#include <fmt/format.h>

#include "app/workspace/context_menu.h"
#include "app/workspace/view_support.h"
#include "ui/overlay.h"

namespace velto::workspace {
namespace {

using ui::px;
using Weak = ui::WeakEntity<Workspace>;
using Cx = Workspace::Cx;

// One pixel tall with 4px above and below; flex_shrink_0 keeps the line from collapsing when the
// column is squeezed.
ui::AnyElement separator(const Theme& theme) {
  return ui::div().h(px(1)).m_y(px(4)).flex_shrink_0().bg(color(theme.border));
}

// k is the item's index in the whole list, separators included, so each row id is unique per
// position: the item at index 3 gets "context-menu-item-3".
ui::AnyElement item_row(const MenuItem& item, size_t k, const Theme& theme, const Weak& weak) {
  ui::Div row = ui::div()
                    .id(fmt::format("context-menu-item-{}", k))
                    .h(px(24))
                    .flex_shrink_0()
                    .p_x(px(8))
                    .flex_row()
                    .items_center()
                    .rounded(4)
                    .whitespace_nowrap()
                    .child(std::string(item.label));
  // Only enabled rows get a hover background and a pointer cursor. Disabled rows only change their
  // text colour.
  if (item.enabled) {
    ui::Color hover = color(theme.active_background);
    std::move(row).text_color(color(theme.text)).cursor_pointer().hover([hover](ui::Style& s) {
      s.background = hover;
    });
  } else {
    std::move(row).text_color(color(theme.text_muted));
  }
  if (!item.action) return row;
  // The handler copies the action and the enabled flag, so it does not depend on the items vector
  // after rendering. Clicks on disabled rows still reach click_row, with enabled false.
  return std::move(row).on_click(
      [weak, action = *item.action, enabled = item.enabled](const ui::ClickEvent&, ui::Window& w, ui::App& app) {
        click_row(weak, action, enabled, w, app);
      });
}

}  // namespace

ui::Div context_menu_popover(const std::vector<MenuItem>& items, const Theme& theme, const Weak& workspace) {
  // Both shadow layers use black at 10% alpha and differ only in offset, blur and spread.
  ui::Color black = ui::rgb(0x000000).with_alpha(0.1f);
  ui::Div popover = ui::div()
                        .id("context-menu")
                        .w(px(220))
                        .p(px(4))
                        .flex_col()
                        .rounded(6)
                        .border(1)
                        .border_color(color(theme.border))
                        .bg(color(theme.popover_background))
                        .shadow({{black, {0, 10}, 15, -3}, {black, {0, 4}, 6, -4}})
                        .text_size(px(12.5f));
  // Items without an action are drawn as separators, so their labels never appear.
  for (size_t k = 0; k < items.size(); ++k)
    std::move(popover).child(items[k].action ? item_row(items[k], k, theme, workspace) : separator(theme));
  // Presses on the popover stay there: the menu remains open.
  for (ui::MouseButton button : {ui::MouseButton::Left, ui::MouseButton::Right})
    std::move(popover).on_mouse_down(button, [](const ui::MouseDownEvent&, ui::Window& w, ui::App&) {
      // Keeps the layer's mouse-down handler below from closing the menu when the press lands on
      // the popover itself.
      w.stop_propagation();
    });
  return popover;
}

ui::AnyElement context_menu_layer(const OpenMenu& menu, const ui::FocusHandle& focus, const Theme& theme,
                                  const Weak& workspace) {
  // occlude keeps pointer events from reaching the elements beneath the layer while the menu is
  // shown.
  ui::Div layer = ui::div()
                      .id("context-menu-layer")
                      .absolute()
                      .inset(px(0))
                      .key_context("ContextMenu")
                      .track_focus(focus)
                      .occlude()
                      .child(ui::anchored()
                                 .position(menu.anchor)
                                 .anchor(ui::Corner::TopLeft)
                                 .fit_mode(ui::FitMode::SwitchAnchor)
                                 .child(context_menu_popover(menu.items, theme, workspace)));
  // A press beside the popover closes the menu; the focus goes back where
  // the menu found it, not to whatever lies under the pointer.
  for (ui::MouseButton button : {ui::MouseButton::Left, ui::MouseButton::Right})
    std::move(layer).on_mouse_down(button, pressed(workspace, [](const ui::MouseDownEvent&, Workspace& s,
                                                                 ui::Window& w, Cx& c) {
                                     w.prevent_default();
                                     s.hide_context_menu(w, c);
                                   }));
  return layer;
}

}  // namespace velto::workspace
