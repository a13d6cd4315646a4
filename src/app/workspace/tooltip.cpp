/*
 * Draws a tab's tooltip. tooltip_of returns a builder that makes a new Tooltip entity holding the
 * text each time it is called, and render wraps that text in a bubble with a border, rounded
 * corners, a shadow and the theme's popover colours.
 */
#include "app/workspace/tooltip.h"

#include "app/config/theme.h"
#include "app/workspace/view_support.h"

namespace velto::workspace {

using ui::px;
using ui::rems;

ui::AnyElement Tooltip::render(ui::Window&, ui::Context<Tooltip>& cx) {
  const Theme& theme = theme_of(cx);
  // Black at 10% alpha, shared by both shadow layers.
  ui::Color black = ui::rgb(0x000000).with_alpha(0.1f);
  return ui::div().p_t(rems(1.25)).child(ui::div()
                                             .p_y(rems(0.25))
                                             .p_x(rems(0.5))
                                             .border(1)
                                             .border_color(color(theme.border))
                                             .rounded(rems(0.375).value)
                                             .bg(color(theme.popover_background))
                                             .shadow({{black, {0, 4}, 6, -1}, {black, {0, 2}, 4, -2}})
                                             .text_size(px(12))
                                             .text_color(color(theme.text))
                                             .child(text.str()));
}

ui::TooltipFn tooltip_of(SharedString text) {
  // text is captured by value, so the builder holds its own SharedString.
  return [text](ui::Window&, ui::App& app) { return ui::AnyElement(app.new_entity<Tooltip>([&](ui::Context<Tooltip>&) { return Tooltip{text}; })); };
}

}  // namespace velto::workspace
