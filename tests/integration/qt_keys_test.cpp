/*
 * Checks keystroke_from_qt, which turns a Qt key code, its modifier flags and the event's text
 * into a Keystroke, against a table of cases: the canonical stroke text, the character it types
 * (key_char) and that fn stays unset. Presses of a modifier alone yield no keystroke. A second
 * test checks the Linux display form of shortcuts, such as Ctrl+Shift+P.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "ui/qt/key_translation.h"

namespace velto::ui::qt {
namespace {

// One row: the key event's key, modifiers and text, the expected to_string form (null when no
// keystroke may result) and the expected key_char.
struct KeyCase {
  int key;
  Qt::KeyboardModifiers modifiers;
  const char* text;
  const char* stroke;               // canonical text; null when no stroke results
  std::optional<std::string> typed; // the key_char
};

constexpr auto kCtrl = Qt::ControlModifier;
constexpr auto kShift = Qt::ShiftModifier;
constexpr auto kAlt = Qt::AltModifier;
// Qt's Meta flag is the one the table expects to read as super.
constexpr auto kSuper = Qt::MetaModifier;
constexpr auto kNone = Qt::NoModifier;
// AltGr as Qt reports it on X11 (ISO_Level3_Shift): the group switch, never Alt.
constexpr auto kAltGr = Qt::GroupSwitchModifier;

// Rows show that chords with Ctrl, Super or Alt type nothing, that shifted symbols are named by
// their unshifted key ("shift-1" for "!"), that keypad plus keeps "+" while shifted plus reads
// "ctrl-shift-=", and that Return and keypad Enter both give "enter".
TEST(QtKeyTranslation, TranslatesKeyEventsWithTheLinuxModifierMapping) {
  const KeyCase cases[] = {
      {Qt::Key_P, kCtrl | kShift, "\x10", "ctrl-shift-p", std::nullopt},
      {Qt::Key_G, kSuper, "g", "super-g", std::nullopt},
      {Qt::Key_BraceLeft, kCtrl | kShift, "\x1b", "ctrl-shift-[", std::nullopt},
      {Qt::Key_BraceRight, kCtrl | kShift, "", "ctrl-shift-]", std::nullopt},
      {Qt::Key_Up, kAlt, "", "alt-up", std::nullopt},
      {Qt::Key_Equal, kCtrl, "=", "ctrl-=", std::nullopt},
      {Qt::Key_Minus, kCtrl, "\x1f", "ctrl--", std::nullopt},
      {Qt::Key_Plus, kCtrl | kShift, "+", "ctrl-shift-=", std::nullopt},
      {Qt::Key_Plus, kCtrl | Qt::KeypadModifier, "+", "ctrl-+", std::nullopt},
      {Qt::Key_K, kCtrl, "\x0b", "ctrl-k", std::nullopt},
      {Qt::Key_A, kCtrl | kSuper, "a", "ctrl-super-a", std::nullopt},
      {Qt::Key_Backtab, kShift, "", "shift-tab", std::nullopt},
      {Qt::Key_Tab, kCtrl | kShift, "", "ctrl-shift-tab", std::nullopt},
      {Qt::Key_Return, kNone, "\r", "enter", std::nullopt},
      {Qt::Key_Enter, Qt::KeypadModifier, "\r", "enter", std::nullopt},
      {Qt::Key_Backspace, kNone, "\x08", "backspace", std::nullopt},
      {Qt::Key_Delete, kNone, "\x7f", "delete", std::nullopt},
      {Qt::Key_Escape, kNone, "\x1b", "escape", std::nullopt},
      {Qt::Key_PageDown, kShift, "", "shift-pagedown", std::nullopt},
      {Qt::Key_F12, kNone, "", "f12", std::nullopt},
      {Qt::Key_Space, kNone, " ", "space", " "},
      {Qt::Key_A, kNone, "a", "a", "a"},
      {Qt::Key_A, kShift, "A", "shift-a", "A"},
      {Qt::Key_Exclam, kShift, "!", "shift-1", "!"},
      {Qt::Key_Question, kShift, "?", "shift-/", "?"},
      {Qt::Key_BracketLeft, kNone, "[", "[", "["},
      {Qt::Key_Adiaeresis, kNone, "ä", "ä", "ä"},
      // Alt is a command modifier: its chords type nothing, with or without Shift.
      {Qt::Key_F, kAlt, "f", "alt-f", std::nullopt},
      {Qt::Key_X, kAlt | kShift, "X", "alt-shift-x", std::nullopt},
      {Qt::Key_Period, kAlt, ".", "alt-.", std::nullopt},
      {Qt::Key_Q, kCtrl | kAlt, "\x11", "ctrl-alt-q", std::nullopt},
      {Qt::Key_At, kAlt | kAltGr, "@", "alt-@", std::nullopt},
      // AltGr types its character (German layout: AltGr+Q, AltGr+E, AltGr+Shift+Q).
      {Qt::Key_At, kAltGr, "@", "@", "@"},
      {0x20ac, kAltGr, "€", "€", "€"},
      {0x3a9, kAltGr | kShift, "Ω", "shift-ω", "Ω"},
      {Qt::Key_AltGr, kAltGr, "", nullptr, std::nullopt},
      {Qt::Key_unknown, kNone, "é", "é", "é"},
      {Qt::Key_Shift, kShift, "", nullptr, std::nullopt},
      {Qt::Key_Control, kCtrl, "", nullptr, std::nullopt},
      {Qt::Key_Meta, kSuper, "", nullptr, std::nullopt},
  };
  for (const KeyCase& c : cases) {
    // Failures are labelled with the expected stroke, or "(none)" for rows that must yield
    // nothing.
    SCOPED_TRACE(c.stroke ? c.stroke : "(none)");
    std::optional<Keystroke> stroke = keystroke_from_qt(c.key, c.modifiers, QString::fromUtf8(c.text));
    // Null-stroke rows are presses of AltGr, Shift, Control or Meta alone.
    if (!c.stroke) {
      EXPECT_FALSE(stroke.has_value());
      continue;
    }
    ASSERT_TRUE(stroke.has_value());
    EXPECT_EQ(stroke->to_string(), c.stroke);
    EXPECT_EQ(stroke->key_char, c.typed);
    // No row carries a modifier that may read as fn.
    EXPECT_FALSE(stroke->modifiers.fn);
  }
}

// The text is empty; the result is dereferenced unchecked, so each key here must yield a stroke.
// Modifiers are capitalised and joined to the key with "+".
TEST(QtKeyTranslation, ShortcutsShowInTheLinuxForm) {
  auto shown = [](int key, Qt::KeyboardModifiers m) { return keystroke_from_qt(key, m, {})->display(); };
  EXPECT_EQ(shown(Qt::Key_P, kCtrl | kShift), "Ctrl+Shift+P");
  EXPECT_EQ(shown(Qt::Key_G, kCtrl), "Ctrl+G");
  EXPECT_EQ(shown(Qt::Key_G, kSuper), "Super+G");
  EXPECT_EQ(shown(Qt::Key_Up, kAlt), "Alt+Up");
}

}  // namespace
}  // namespace velto::ui::qt
