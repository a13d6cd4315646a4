// One key press as the keymap sees it: modifiers and a key name, with the
// text the press would type. Shortcut texts ("ctrl-shift-p") parse into
// keystrokes and print back in one canonical order, so shortcuts compare as
// plain text. The modifiers are the keys of a PC keyboard by their own names:
// `ctrl` is Control and `super` the Super (Windows, Meta) key. The macOS
// words "cmd" and "secondary" read as "ctrl", so a file written for that
// keyboard ("cmd-s", "cmd-k cmd-w") keeps its meaning.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace velto::ui {

struct Modifiers {
  bool fn = false;
  bool ctrl = false;
  bool alt = false;
  bool super = false;
  bool shift = false;

  bool any() const { return fn || ctrl || alt || super || shift; }
  // A chord of these is a command and never types text. Alt is one of them:
  // on Linux it is a command modifier, and AltGr, which picks characters, is
  // not Alt.
  bool commands() const { return fn || ctrl || alt || super; }
  friend bool operator==(const Modifiers&, const Modifiers&) = default;
};

// Why a text (a stroke, a context predicate) was refused; `message` is a
// complete sentence.
struct ParseError {
  std::string message;
};

struct Keystroke {
  Modifiers modifiers;
  std::string key;  // lower-case key name ("p", "enter", "-", "f12")
  // The text the press types, when it types any ("P" for shift-p). Not part
  // of the stroke's identity: it only feeds text input.
  std::optional<std::string> key_char;

  // Reads one stroke ("ctrl-shift-p", "ctrl--", "alt-a->å").
  static std::variant<Keystroke, ParseError> parse(std::string_view text);

  // Canonical text: modifiers in the order fn, ctrl, alt, super, shift, then the key.
  std::string to_string() const;

  // The form shown to users: "Ctrl+Shift+P", "Super+G", "Alt+Up".
  std::string display() const;

  // Identity for matching: modifiers and key; the typed text is ignored.
  bool same_stroke(const Keystroke& other) const {
    return modifiers == other.modifiers && key == other.key;
  }
};

// Reads a whitespace-separated sequence of strokes ("ctrl-k ctrl-w"). An
// empty or blank text is refused as well.
std::variant<std::vector<Keystroke>, ParseError> parse_keystrokes(std::string_view text);

// Canonical text of a stroke sequence, strokes joined by one space.
std::string keystrokes_to_string(const std::vector<Keystroke>& strokes);

// User-facing form of a stroke sequence: "Ctrl+K Ctrl+W".
std::string keystrokes_display(const std::vector<Keystroke>& strokes);

}  // namespace velto::ui
