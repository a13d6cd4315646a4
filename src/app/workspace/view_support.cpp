/*
 * Forwards the shared helpers to Theme::current and the editor element's colour conversion.
 */
#include "app/workspace/view_support.h"

#include "app/editor/editor_element.h"

namespace velto::workspace {

const Theme& theme_of(ui::App& app) { return Theme::current(app); }

ui::Color color(Hsla c) { return editor_element::color_of(c); }

}  // namespace velto::workspace
