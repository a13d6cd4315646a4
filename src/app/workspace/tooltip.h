// The small view a tab shows while the pointer rests on it: one text in a
// themed bubble, set below the pointer by the view's own top padding.
#pragma once

#include "app/config/shared_string.h"
#include "ui/app.h"
#include "ui/div.h"
#include "ui/element.h"

namespace velto::workspace {

class Tooltip {
 public:
  SharedString text;

  ui::AnyElement render(ui::Window& window, ui::Context<Tooltip>& cx);
};

// A tooltip builder for `text`: a fresh Tooltip each time the framework
// asks for one.
ui::TooltipFn tooltip_of(SharedString text);

}  // namespace velto::workspace
