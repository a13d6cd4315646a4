// The platform input method on the framework's input handler. Qt reports
// a composition as QInputMethodEvents (a commit string with an optional
// replacement relative to the cursor, then the new preedit string with its
// cursor) and asks about the text around the caret with inputMethodQuery;
// the handler speaks UTF-16 ranges of the whole text, with the preedit
// inside it as marked text. Qt's own offsets exclude the preedit, so they
// are taken from the marked range's start while a composition is open.
#pragma once

#include <QInputMethodEvent>
#include <QVariant>

#include "ui/window.h"

namespace velto::ui::qt {

void apply_input_method_event(InputHandler& handler, const QInputMethodEvent& event);

QVariant query_input_method(InputHandler& handler, Qt::InputMethodQuery query);

}  // namespace velto::ui::qt
