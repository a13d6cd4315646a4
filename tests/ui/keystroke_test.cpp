/*
 * Tests keystroke parsing, canonical text and display. Parsing maps cmd and secondary to ctrl and
 * win to super, merges duplicate modifiers and writes them in the order fn, ctrl, alt, super,
 * shift. A single uppercase letter key adds shift unless the whole stroke is in capitals; other
 * keys are just lowercased. Text after "->" is kept as key_char but dropped from canonical text. A
 * lone modifier names itself as a key (ctrl becomes "control"). Errors quote the bad stroke and
 * append a fixed hint.
 */
#include "ui/keystroke.h"

#include <gtest/gtest.h>

namespace velto::ui {
namespace {

// Returns the canonical space-joined text, or the parse error prefixed with "error: ", so one
// string can be compared either way.
std::string canonical(std::string_view text) {
  auto parsed = parse_keystrokes(text);
  if (auto* error = std::get_if<ParseError>(&parsed)) return "error: " + error->message;
  return keystrokes_to_string(std::get<std::vector<Keystroke>>(parsed));
}

// The fixed hint that follows the quoted stroke in every invalid-keystroke message.
constexpr std::string_view kHint =
    ". Expected a sequence of modifiers (`ctrl`, `alt`, `shift`, `fn`, `cmd`, `super`, or `win`) "
    "followed by a key, separated by `-`.";

TEST(Keystroke, ParsesIntoCanonicalText) {
  struct Case {
    std::string_view text;
    std::string expected;
  };
  // Cases trace the rules: "ctrl--" has key "-", "ctrl-shift" has key "shift", "ctrl-P" gains
  // shift while "CTRL-W" does not, and "cmd-ctrl-s" collapses into one ctrl.
  const Case cases[] = {
      {"shift-cmd-P", "ctrl-shift-p"},
      {"cmd-alt-s", "ctrl-alt-s"},
      {"shift-alt-up", "alt-shift-up"},
      {"  cmd-k \t CMD-W  ", "ctrl-k ctrl-w"},
      {"ctrl--", "ctrl--"},
      {"cmd--", "ctrl--"},
      {"ctrl-shift--", "ctrl-shift--"},
      {"-", "-"},
      {"Cmd-Foo", "ctrl-foo"},
      {"ctrl-P", "ctrl-shift-p"},
      {"A", "shift-a"},
      {"CTRL-W", "ctrl-w"},  // capitals throughout: caps lock, not shift
      {"super-g", "super-g"},
      {"WIN-g", "super-g"},
      {"secondary-x", "ctrl-x"},
      {"cmd-ctrl-s", "ctrl-s"},  // the macOS word and Control are one key here
      {"shift-super-alt-ctrl-fn-f12", "fn-ctrl-alt-super-shift-f12"},
      {"alt-a->å", "alt-a"},
      {"ctrl-shift", "ctrl-shift"},  // key "shift" with ctrl
      {"shift", "shift"},
      {"ctrl", "control"},
      {"cmd", "control"},
      {"super", "platform"},
      {"fn", "function"},
      {"alt-ctrl", "alt-control"},
      {"ctrl-+", "ctrl-+"},
      {"cmd-,", "ctrl-,"},
  };
  for (const Case& c : cases) EXPECT_EQ(canonical(c.text), c.expected) << c.text;
}

TEST(Keystroke, RefusesMalformedStrokesWithTheFullSentence) {
  // Only the bad stroke is quoted, even when an earlier stroke in the sequence was valid.
  EXPECT_EQ(canonical("ctrl-foo-bar"), "error: Invalid keystroke \"ctrl-foo-bar\"" + std::string(kHint));
  EXPECT_EQ(canonical("ctrl-k ctrl-foo-bar"), "error: Invalid keystroke \"ctrl-foo-bar\"" + std::string(kHint));
  EXPECT_EQ(canonical("cmd-"), "error: Invalid keystroke \"cmd-\"" + std::string(kHint));
  EXPECT_EQ(canonical("a->"), "error: Invalid keystroke \"a->\"" + std::string(kHint));
  // Empty or whitespace-only text gets its own message rather than the invalid-keystroke hint.
  EXPECT_EQ(canonical(""), "error: shortcut cannot be empty");
  EXPECT_EQ(canonical(" \t "), "error: shortcut cannot be empty");
}

TEST(Keystroke, TypedCharacterIsKeptButNotPartOfIdentity) {
  auto parsed = std::get<Keystroke>(Keystroke::parse("alt-a->å"));
  EXPECT_EQ(parsed.key, "a");
  EXPECT_EQ(parsed.key_char, "å");
  // same_stroke compares key and modifiers and ignores key_char; an added shift makes the strokes
  // differ.
  EXPECT_TRUE(parsed.same_stroke(std::get<Keystroke>(Keystroke::parse("alt-a"))));
  EXPECT_FALSE(parsed.same_stroke(std::get<Keystroke>(Keystroke::parse("alt-shift-a"))));
}

TEST(Keystroke, DisplaysInLinuxWords) {
  struct Case {
    std::string_view text;
    std::string shown;
  };
  // Display joins with "+", capitalizes names, keeps the canonical modifier order and shows a lone
  // ctrl as "Ctrl", not "control".
  const Case cases[] = {
      {"ctrl-shift-p", "Ctrl+Shift+P"},  {"cmd-shift-p", "Ctrl+Shift+P"}, {"ctrl-g", "Ctrl+G"},
      {"super-g", "Super+G"},            {"alt-up", "Alt+Up"},            {"cmd-k cmd-w", "Ctrl+K Ctrl+W"},
      {"shift-alt-f", "Alt+Shift+F"},    {"alt-shift-f", "Alt+Shift+F"},
      {"shift-super-alt-ctrl-x", "Ctrl+Alt+Super+Shift+X"},
      {"enter", "Enter"},                {"ctrl-backspace", "Ctrl+Backspace"}, {"pagedown", "PageDown"},
      {"f12", "F12"},                    {"ctrl-=", "Ctrl+="},            {"ctrl--", "Ctrl+-"},
      {"cmd-+", "Ctrl++"},               {"ctrl-[", "Ctrl+["},            {"ctrl-space", "Ctrl+Space"},
      {"escape", "Escape"},              {"A", "Shift+A"},                {"ctrl", "Ctrl"},
      {"super", "Super"},
  };
  for (const Case& c : cases) {
    auto strokes = std::get<std::vector<Keystroke>>(parse_keystrokes(c.text));
    EXPECT_EQ(keystrokes_display(strokes), c.shown) << c.text;
  }
}

}  // namespace
}  // namespace velto::ui
