// The builders of window_layout.h: the look the small windows share.
#include "app/window/window_layout.h"

#include <string>
#include <utility>

#include "app/editor/editor_element.h"
#include "ui/text.h"

namespace velto {

WindowColors WindowColors::from(const Theme& theme) {
  // The braces follow the field order, so `toggle_off` takes the theme's active background just as
  // `active_background` does.
  auto c = editor_element::color_of;
  return {c(theme.background), c(theme.hover_background), c(theme.text),
          c(theme.text_muted), c(theme.active_background), c(theme.active_background),
          c(theme.accent),     c(theme.border),           c(theme.error)};
}

WindowColors WindowColors::of(ui::App& app) {
  return from(Theme::current(app));
}

namespace window_layout {

ui::WindowOptions fixed_window(const ui::App& app, std::string title, ui::Size size) {
  ui::WindowOptions options;
  options.bounds = ui::centred_on_primary(app.displays(), size);
  options.title = std::move(title);
  options.focus = true;
  options.show = true;
  options.show_menu_bar = false;
  options.resizable = false;
  options.minimizable = false;
  return options;
}
namespace {

// A radius far above any of these heights, so the toggle track and knob draw as pills and circles.
constexpr float FULL_RADIUS = 9999;
// Computed once when the program starts, not at each render.
const float SMALL_RADIUS = ui::rems(0.375f).value;

// Truncation keeps long labels on one line inside the row's fixed 44 px height.
ui::Div label_line(std::string text) { return ui::div().truncate().child(ui::text(std::move(text))); }

}  // namespace

ui::AnyElement row(std::string label, std::optional<std::string> description, const WindowColors& colors,
                   ui::AnyElement control) {
  // A zero minimum width lets the label column shrink below its text, so it truncates instead of
  // pushing the control out of the row.
  ui::Div left = ui::div().flex_1().min_w(ui::px(0)).flex_col().child(label_line(std::move(label)));
  if (description)
    std::move(left).child(label_line(std::move(*description)).text_size(ui::px(11)).text_color(colors.text_muted));
  // The control's wrapper won't shrink, so only the label side gives way when space is short.
  return ui::div()
      .h(ui::px(44))
      .flex_row()
      .items_center()
      .justify_between()
      .gap(ui::rems(1))
      .child(std::move(left))
      .child(ui::div().flex_shrink_0().child(std::move(control)));
}

ui::Div button(ui::ElementId id, std::string label, const WindowColors& colors) {
  // The colour is captured by value so the hover style needn't hold on to the caller's `colors`.
  ui::Color hover = colors.active_background;
  return ui::div()
                       .id(std::move(id))
                       .h(ui::px(24))
                       .min_w(ui::px(24))
                       .p_x(ui::rems(0.5f))
                       .flex_row()
                       .items_center()
                       .justify_center()
                       .cursor_pointer()
                       .rounded(SMALL_RADIUS)
                       .border(1)
                       .border_color(colors.border)
                       .hover([hover](ui::Style& s) { s.background = hover; })
                       .child(ui::text(std::move(label)));
}

// Inside the 2 px padding the track leaves 30 × 16 px; the 16 px knob fills the height, and
// `justify` puts it at the end when on and at the start when off.
ui::Div toggle(ui::ElementId id, bool on, const WindowColors& colors) {
  return ui::div()
                       .id(std::move(id))
                       .w(ui::px(34))
                       .h(ui::px(20))
                       .p(ui::px(2))
                       .rounded(FULL_RADIUS)
                       .cursor_pointer()
                       .flex_row()
                       .bg(on ? colors.accent : colors.toggle_off)
                       .justify(on ? ui::Justify::End : ui::Justify::Start)
                       .child(ui::div().w(ui::px(16)).h(ui::px(16)).rounded(FULL_RADIUS).bg(colors.text));
}

// The rows sit in one rounded card on the hover background; the title is inset 0.25 rem and the
// rows 0.75 rem.
ui::AnyElement section(std::string title, const WindowColors& colors, std::vector<ui::AnyElement> rows) {
  return ui::div()
      .flex_col()
      .gap(ui::rems(0.25f))
      .child(ui::div()
                 .p_x(ui::rems(0.25f))
                 .text_size(ui::px(11))
                 .text_color(colors.text_muted)
                 .child(ui::text(std::move(title))))
      .child(ui::div()
                 .flex_col()
                 .p_x(ui::rems(0.75f))
                 .rounded(ui::rems(0.5f).value)
                 .bg(colors.hover_background)
                 .children(std::move(rows)));
}

ui::AnyElement stepper(const std::string& id, std::string value, const WindowColors& colors, StepFn step) {
  // Builds the click handler for one direction; each handler holds its own copy of `step`.
  auto click = [step](bool up) {
    return [step, up](const ui::ClickEvent&, ui::Window& window, ui::App& app) { step(up, window, app); };
  };
  // The value sits in a fixed 44 px slot between the buttons, so the "+" button stays put as the
  // value's width changes.
  return ui::div()
      .flex_row()
      .items_center()
      .gap(ui::rems(0.25f))
      .child(button(id + "-less", "\xE2\x88\x92", colors).on_click(click(false)))
      .child(ui::div().w(ui::px(44)).flex_row().justify_center().child(ui::text(std::move(value))))
      .child(button(id + "-more", "+", colors).on_click(click(true)));
}

}  // namespace window_layout
}  // namespace velto
