// The status bar at the bottom of the main column. It describes the active
// editor: on the left its error and warning counts (a click moves the
// editor to its next problem), the state of its language server and its
// one-line notice; on the right the caret position, the indentation, the
// line endings and the language. Without an active editor it is empty.
#pragma once

#include "app/config/theme.h"
#include "app/workspace/workspace.h"
#include "core/document.h"
#include "ui/div.h"
#include "ui/element.h"

namespace velto::workspace {

// The error and warning counts of `document`, as the "problems" element.
ui::Div problems(const Document& document, const Theme& theme);

ui::AnyElement status_bar(const Workspace& ws, const Theme& theme, ui::App& app);

}  // namespace velto::workspace
