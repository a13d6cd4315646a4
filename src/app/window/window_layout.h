// The look shared by the small windows beside the main one (settings and
// software update): nine colours taken from the theme at every render, and
// the element builders of their rows, buttons, switches, titled cards and
// steppers. The builders only draw; callers attach what a click does.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/config/theme.h"
#include "ui/app.h"
#include "ui/div.h"
#include "ui/element.h"

namespace velto {

struct WindowColors {
  ui::Color background;
  ui::Color hover_background;
  ui::Color text;
  ui::Color text_muted;
  ui::Color active_background;
  ui::Color toggle_off;
  ui::Color accent;
  ui::Color border;
  ui::Color error;

  static WindowColors from(const Theme& theme);
  // From the app's Theme global (the night theme before one is set).
  static WindowColors of(ui::App& app);
};

namespace window_layout {

// The options of a small fixed window (settings, software update): centred
// on the primary display, focused, without menu bar, resizing or minimising.
ui::WindowOptions fixed_window(const ui::App& app, std::string title, ui::Size size);

// One 44 px setting row: the label (and a muted description under it),
// each on one line cut with "…", and the control at the right.
ui::AnyElement row(std::string label, std::optional<std::string> description, const WindowColors& colors,
                   ui::AnyElement control);

// A small bordered text button with the id; the caller adds the click.
ui::Div button(ui::ElementId id, std::string label, const WindowColors& colors);

// A 34 × 20 px switch, knob right and accent track when on.
ui::Div toggle(ui::ElementId id, bool on, const WindowColors& colors);

// A muted title over a card holding the rows.
ui::AnyElement section(std::string title, const WindowColors& colors, std::vector<ui::AnyElement> rows);

// "−", the value, "+": the buttons "{id}-less" and "{id}-more" call `step`
// with up false and true.
using StepFn = std::function<void(bool up, ui::Window&, ui::App&)>;
ui::AnyElement stepper(const std::string& id, std::string value, const WindowColors& colors, StepFn step);

}  // namespace window_layout
}  // namespace velto
