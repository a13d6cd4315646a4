#include "ui/keystroke.h"

#include <gtest/gtest.h>

namespace velto::ui {
namespace {

std::string canonical(std::string_view text) {
  auto parsed = parse_keystrokes(text);
  if (auto* error = std::get_if<ParseError>(&parsed)) return "error: " + error->message;
  return keystrokes_to_string(std::get<std::vector<Keystroke>>(parsed));
}

constexpr std::string_view kHint =
    ". Expected a sequence of modifiers (`ctrl`, `alt`, `shift`, `fn`, `cmd`, `super`, or `win`) "
    "followed by a key, separated by `-`.";

TEST(Keystroke, ParsesIntoCanonicalText) {
  struct Case {
    std::string_view text;
    std::string expected;
  };
  const Case cases[] = {
      {"shift-cmd-P", "cmd-shift-p"},
      {"cmd-alt-s", "alt-cmd-s"},
      {"shift-alt-up", "alt-shift-up"},
      {"  cmd-k \t CMD-W  ", "cmd-k cmd-w"},
      {"ctrl--", "ctrl--"},
      {"cmd--", "cmd--"},
      {"ctrl-shift--", "ctrl-shift--"},
      {"-", "-"},
      {"Cmd-Foo", "cmd-foo"},
      {"cmd-P", "cmd-shift-p"},
      {"A", "shift-a"},
      {"CMD-W", "cmd-w"},  // capitals throughout: caps lock, not shift
      {"super-p", "cmd-p"},
      {"WIN-p", "cmd-p"},
      {"secondary-x", "cmd-x"},
      {"fn-ctrl-alt-cmd-shift-f12", "fn-ctrl-alt-cmd-shift-f12"},
      {"alt-a->å", "alt-a"},
      {"cmd-shift", "cmd-shift"},  // key "shift" with cmd
      {"shift", "shift"},
      {"ctrl", "control"},
      {"cmd", "platform"},
      {"fn", "function"},
      {"alt-ctrl", "alt-control"},
      {"cmd-+", "cmd-+"},
      {"cmd-,", "cmd-,"},
  };
  for (const Case& c : cases) EXPECT_EQ(canonical(c.text), c.expected) << c.text;
}

TEST(Keystroke, RefusesMalformedStrokesWithTheFullSentence) {
  EXPECT_EQ(canonical("ctrl-foo-bar"), "error: Invalid keystroke \"ctrl-foo-bar\"" + std::string(kHint));
  EXPECT_EQ(canonical("cmd-k ctrl-foo-bar"), "error: Invalid keystroke \"ctrl-foo-bar\"" + std::string(kHint));
  EXPECT_EQ(canonical("cmd-"), "error: Invalid keystroke \"cmd-\"" + std::string(kHint));
  EXPECT_EQ(canonical("a->"), "error: Invalid keystroke \"a->\"" + std::string(kHint));
  EXPECT_EQ(canonical(""), "error: shortcut cannot be empty");
  EXPECT_EQ(canonical(" \t "), "error: shortcut cannot be empty");
}

TEST(Keystroke, TypedCharacterIsKeptButNotPartOfIdentity) {
  auto parsed = std::get<Keystroke>(Keystroke::parse("alt-a->å"));
  EXPECT_EQ(parsed.key, "a");
  EXPECT_EQ(parsed.key_char, "å");
  EXPECT_TRUE(parsed.same_stroke(std::get<Keystroke>(Keystroke::parse("alt-a"))));
  EXPECT_FALSE(parsed.same_stroke(std::get<Keystroke>(Keystroke::parse("alt-shift-a"))));
}

TEST(Keystroke, DisplaysInLinuxWords) {
  struct Case {
    std::string_view text;
    std::string shown;
  };
  const Case cases[] = {
      {"cmd-shift-p", "Ctrl+Shift+P"}, {"ctrl-g", "Super+G"},         {"alt-up", "Alt+Up"},
      {"cmd-k cmd-w", "Ctrl+K Ctrl+W"}, {"ctrl-cmd-alt-shift-x", "Super+Ctrl+Alt+Shift+X"},
      {"enter", "Enter"},               {"cmd-backspace", "Ctrl+Backspace"}, {"pagedown", "PageDown"},
      {"f12", "F12"},                   {"cmd-=", "Ctrl+="},          {"ctrl--", "Super+-"},
      {"cmd-[", "Ctrl+["},              {"ctrl-space", "Super+Space"}, {"escape", "Escape"},
  };
  for (const Case& c : cases) {
    auto strokes = std::get<std::vector<Keystroke>>(parse_keystrokes(c.text));
    EXPECT_EQ(keystrokes_display(strokes), c.shown) << c.text;
  }
}

}  // namespace
}  // namespace velto::ui
