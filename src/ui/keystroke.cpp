/*
 * Converts shortcut text into Keystroke values and back. parse_keystrokes splits a shortcut on
 * whitespace and hands each word to Keystroke::parse. Keystroke::parse splits the word into
 * components on "-", reads modifier words until the first other component becomes the key, and
 * accepts a final ">text" as the typed character. to_string writes the canonical form and display
 * the user-facing one, both with modifiers in the order fn, ctrl, alt, super, shift; display also
 * renames keys through kShownKeys.
 */
#include "ui/keystroke.h"

#include <array>
#include <cctype>

namespace velto::ui {
namespace {

constexpr std::string_view kInvalidHint =
    "Expected a sequence of modifiers (`ctrl`, `alt`, `shift`, `fn`, `cmd`, `super`, or `win`) "
    "followed by a key, separated by `-`.";

// The message quotes the whole stroke, not the component that failed.
ParseError invalid(std::string_view text) {
  return {"Invalid keystroke \"" + std::string(text) + "\". " + std::string(kInvalidHint)};
}

std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// Sets the modifier a word names and reports whether the word is one.
bool apply_modifier_word(std::string_view component, Modifiers& mods) {
  // Case-insensitive; each branch returns the assigned true. A repeated word ("ctrl-ctrl-a") is
  // accepted and changes nothing.
  std::string word = ascii_lower(component);
  if (word == "ctrl" || word == "cmd" || word == "secondary") return mods.ctrl = true;
  if (word == "alt") return mods.alt = true;
  if (word == "shift") return mods.shift = true;
  if (word == "fn") return mods.fn = true;
  if (word == "super" || word == "win") return mods.super = true;
  return false;
}

// False for an empty word or for any character that is not an upper-case letter, so "F1" is not
// all upper.
bool is_all_upper(std::string_view word) {
  for (char c : word)
    if (!std::isupper(static_cast<unsigned char>(c))) return false;
  return !word.empty();
}

// Splits a stroke on "-" separators; a "-" where a component starts is the
// key "-" itself ("ctrl--"). A trailing separator yields an empty component.
std::vector<std::string_view> split_components(std::string_view text) {
  std::vector<std::string_view> parts;
  size_t p = 0;
  // Examples: "ctrl--" gives "ctrl" and "-"; "ctrl-" gives "ctrl" and an empty component;
  // "alt-a->å" gives "alt", "a" and ">å".
  while (p < text.size()) {
    size_t end = text[p] == '-' ? p + 1 : text.find('-', p);
    if (end == std::string_view::npos) end = text.size();
    if (text[p] == '>') end = text.size();  // the typed character may itself hold "-"
    parts.push_back(text.substr(p, end - p));
    p = end;
    if (p < text.size()) {
      ++p;  // the separator
      if (p == text.size()) parts.push_back({});
    }
  }
  return parts;
}

// A stroke of modifier words only: one modifier becomes the key.
void key_from_modifiers(Keystroke& stroke) {
  // Only the first set modifier in the order shift, ctrl, alt, super, fn becomes the key and the
  // rest stay held, so "ctrl-shift" gives key "shift" with ctrl, and "cmd" alone gives key
  // "control".
  Modifiers& m = stroke.modifiers;
  if (m.shift) { m.shift = false; stroke.key = "shift"; }
  else if (m.ctrl) { m.ctrl = false; stroke.key = "control"; }
  else if (m.alt) { m.alt = false; stroke.key = "alt"; }
  else if (m.super) { m.super = false; stroke.key = "platform"; }
  else if (m.fn) { m.fn = false; stroke.key = "function"; }
}

struct KeyName {
  std::string_view key;
  std::string_view shown;
};

constexpr std::array<KeyName, 16> kShownKeys{{
    {"up", "Up"}, {"down", "Down"}, {"left", "Left"}, {"right", "Right"},
    {"enter", "Enter"}, {"tab", "Tab"}, {"backspace", "Backspace"}, {"delete", "Delete"},
    {"escape", "Escape"}, {"space", "Space"}, {"home", "Home"}, {"end", "End"},
    {"pageup", "PageUp"}, {"pagedown", "PageDown"}, {"control", "Ctrl"}, {"platform", "Super"},
}};

std::string shown_key(const std::string& key) {
  for (const KeyName& k : kShownKeys)
    if (k.key == key) return std::string(k.shown);
  // Keys outside the table: a single character is upper-cased ("p" to "P", "-" unchanged). A
  // longer name starting with a letter gets a capital ("shift" to "Shift"), and one starting with
  // f is written all in capitals ("f12" to "F12").
  std::string out = key;
  if (out.size() == 1) {
    out[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(out[0])));
  } else if (!out.empty() && std::isalpha(static_cast<unsigned char>(out[0]))) {
    out[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(out[0])));
    if (out[0] == 'F') {  // "F12": function keys are shown in capitals
      for (char& c : out) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
  }
  return out;
}

std::vector<std::string_view> split_whitespace(std::string_view text) {
  std::vector<std::string_view> out;
  size_t p = 0;
  // Runs of whitespace act as one separator and leading or trailing whitespace adds nothing, so a
  // blank text gives no words.
  while (p < text.size()) {
    while (p < text.size() && std::isspace(static_cast<unsigned char>(text[p]))) ++p;
    size_t start = p;
    while (p < text.size() && !std::isspace(static_cast<unsigned char>(text[p]))) ++p;
    if (p > start) out.push_back(text.substr(start, p - start));
  }
  return out;
}

}  // namespace

std::variant<Keystroke, ParseError> Keystroke::parse(std::string_view text) {
  std::vector<std::string_view> parts = split_components(text);
  Keystroke stroke;
  bool have_key = false;
  bool capitals = false;  // a modifier word written in capitals: caps lock was on
  for (size_t i = 0; i < parts.size(); ++i) {
    std::string_view part = parts[i];
    // An empty component comes from a trailing separator, as in "ctrl-".
    if (part.empty()) return invalid(text);
    bool last = i + 1 == parts.size();
    if (!have_key) {
      // A stroke of modifier words only gets its key from key_from_modifiers.
      if (apply_modifier_word(part, stroke.modifiers)) {
        capitals = capitals || is_all_upper(part);
        continue;
      }
      have_key = true;
      // "ctrl-P" means ctrl-shift-p; "CTRL-W", typed in capitals throughout, does not.
      if (part.size() == 1 && std::isupper(static_cast<unsigned char>(part[0])) && !capitals)
        stroke.modifiers.shift = true;
      // The key is stored lower-cased, so "ctrl-P" and "ctrl-shift-p" give equal strokes under
      // same_stroke.
      stroke.key = ascii_lower(part);
      continue;
    }
    // After the key only the typed character may follow.
    if (last && part.size() >= 2 && part[0] == '>') {
      stroke.key_char = std::string(part.substr(1));
      continue;
    }
    return invalid(text);
  }
  // An empty text gives no components and no modifiers, so it is refused here.
  if (!have_key) {
    if (!stroke.modifiers.any()) return invalid(text);
    key_from_modifiers(stroke);
  }
  return stroke;
}

std::string Keystroke::to_string() const {
  // key_char is not written, so parsing the result loses it. Example: "shift-cmd-P" parses to ctrl
  // and shift with key "p" and prints "ctrl-shift-p".
  std::string out;
  if (modifiers.fn) out += "fn-";
  if (modifiers.ctrl) out += "ctrl-";
  if (modifiers.alt) out += "alt-";
  if (modifiers.super) out += "super-";
  if (modifiers.shift) out += "shift-";
  out += key;
  return out;
}

std::string Keystroke::display() const {
  std::string out;
  auto add = [&out](std::string_view word) {
    out += word;
    out += '+';
  };
  if (modifiers.fn) add("Fn");
  if (modifiers.ctrl) add("Ctrl");
  if (modifiers.alt) add("Alt");
  if (modifiers.super) add("Super");
  if (modifiers.shift) add("Shift");
  // Example: ctrl and shift with key "p" give "Ctrl+Shift+P"; key "platform" alone gives "Super".
  out += shown_key(key);
  return out;
}

std::variant<std::vector<Keystroke>, ParseError> parse_keystrokes(std::string_view text) {
  std::vector<std::string_view> words = split_whitespace(text);
  // Every stroke must parse; the first failure's error is returned and the strokes read before it
  // are dropped.
  if (words.empty()) return ParseError{"shortcut cannot be empty"};
  std::vector<Keystroke> strokes;
  for (std::string_view word : words) {
    auto parsed = Keystroke::parse(word);
    if (auto* error = std::get_if<ParseError>(&parsed)) return std::move(*error);
    strokes.push_back(std::move(std::get<Keystroke>(parsed)));
  }
  return strokes;
}

// An empty list gives an empty string.
std::string keystrokes_to_string(const std::vector<Keystroke>& strokes) {
  std::string out;
  for (const Keystroke& s : strokes) {
    if (!out.empty()) out += ' ';
    out += s.to_string();
  }
  return out;
}

std::string keystrokes_display(const std::vector<Keystroke>& strokes) {
  std::string out;
  for (const Keystroke& s : strokes) {
    if (!out.empty()) out += ' ';
    out += s.display();
  }
  return out;
}

}  // namespace velto::ui
