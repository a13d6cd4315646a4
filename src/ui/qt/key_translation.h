// Qt key events to framework keystrokes: the Ctrl key is `ctrl`, Super
// (Meta, Windows) is `super`, Alt is `alt`, Shift is `shift`, and `fn` is
// never set. Shifted punctuation is named by its
// unshifted key plus `shift` (Ctrl+Shift+[ is "ctrl-shift-["), following the
// US layout, since a key event carries only the shifted symbol. Chords with
// Ctrl, Super or Alt never type text; AltGr is not Alt: what it types is
// typed.
#pragma once

#include <QString>
#include <Qt>

#include <optional>

#include "ui/keystroke.h"

namespace velto::ui::qt {

// The stroke of one key press; nothing for presses of a modifier key alone
// and for keys with no name.
std::optional<Keystroke> keystroke_from_qt(int key, Qt::KeyboardModifiers modifiers, const QString& text);

Modifiers modifiers_from_qt(Qt::KeyboardModifiers modifiers);

}  // namespace velto::ui::qt
