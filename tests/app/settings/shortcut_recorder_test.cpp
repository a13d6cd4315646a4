// The Keyboard rules: keymap.toml after a recording or a Reset, the
// conflict check, what a shortcut cell shows and which strokes a recording
// waits past.
#include <gtest/gtest.h>

#include <string>

#include "app/config/keymap.h"
#include "app/settings/shortcut_recorder.h"
#include "app/config/config_env.h"

namespace velto::testing {
namespace {

// This dereferences without checking, so the name must be a registered command.
Command command(std::string_view name) { return *Command::by_name(name); }

struct RecordCase {
  const char* name;
  std::string text;
  const char* command;
  const char* shortcut;
  std::string expected;
};

// gtest prints a failing parameter with this, so a failure shows the case name instead of the
// struct's bytes.
void PrintTo(const RecordCase& c, std::ostream* os) { *os << c.name; }

class RecordRewrite : public ::testing::TestWithParam<RecordCase> {};

TEST_P(RecordRewrite, LeavesTheStrokeAsTheCommandsOnlyShortcut) {
  const RecordCase& c = GetParam();
  // record rewrites the given keymap text and returns either the new text or an error, which is
  // printed on failure.
  auto rewritten = shortcut_recorder::record(c.text, command(c.command), c.shortcut);
  ASSERT_TRUE(rewritten) << rewritten.error();
  EXPECT_EQ(*rewritten, c.expected);
  // What the main window will make of it.
  Resolved resolved = keymap::resolve(*rewritten);
  EXPECT_TRUE(resolved.errors.empty());
  EXPECT_EQ(keymap::shortcuts_of(resolved, command(c.command)), std::vector<std::string>{c.shortcut});
}

const std::string T(keymap::TEMPLATE);

// In each case every default shortcut of the command gets an unbind line, followed by the new
// binding, at the end. For example, quick_open's ctrl-p and ctrl-e are both unbound before
// ctrl-shift-o. An empty text starts from a bare [bindings] header, not from the template.
INSTANTIATE_TEST_SUITE_P(
    Keymap, RecordRewrite,
    ::testing::Values(
        RecordCase{"NewBindingUnbindsTheDefaults", T, "quick_open", "ctrl-shift-o",
                   T + "\"ctrl-p\" = \"unbind\"\n\"ctrl-e\" = \"unbind\"\n\"ctrl-shift-o\" = \"quick_open\"\n"},
        RecordCase{"TwoDefaultsAreBothUnbound", "", "command_palette", "ctrl-alt-p",
                   "[bindings]\n\"ctrl-shift-p\" = \"unbind\"\n\"f1\" = \"unbind\"\n\"ctrl-alt-p\" = \"command_palette\"\n"},
        RecordCase{"OwnDefaultWritesNoBindingLine", "", "command_palette", "f1",
                   "[bindings]\n\"ctrl-shift-p\" = \"unbind\"\n"},
        RecordCase{"ReplacingAnEarlierRecording",
                   "[bindings]\n\"ctrl-shift-o\" = \"quick_open\" # mine\n\"ctrl-p\" = \"unbind\"\n\"f5\" = \"save\"\n",
                   "quick_open", "ctrl-alt-o",
                   "[bindings]\n\"f5\" = \"save\"\n\"ctrl-p\" = \"unbind\"\n\"ctrl-e\" = \"unbind\"\n\"ctrl-alt-o\" = \"quick_open\"\n"},
        RecordCase{"ATwoStrokeBindingIsReplaced", "[bindings]\n\"ctrl-k ctrl-q\" = \"quick_open\"\n", "quick_open",
                   "f6", "[bindings]\n\"ctrl-p\" = \"unbind\"\n\"ctrl-e\" = \"unbind\"\n\"f6\" = \"quick_open\"\n"},
        RecordCase{"ADefaultTakenByAnotherCommandBecomesUnbound", "[bindings]\n\"ctrl-p\" = \"go_to_line\"\n",
                   "quick_open", "ctrl-alt-o",
                   "[bindings]\n\"ctrl-p\" = \"unbind\"\n\"ctrl-e\" = \"unbind\"\n\"ctrl-alt-o\" = \"quick_open\"\n"},
        // A file in the macOS form: its "cmd-n" is the same shortcut as the default "ctrl-n".
        RecordCase{"MacFormLinesAreFoundByTheirShortcut", "[bindings]\n\"cmd-n\" = \"go_to_line\"\n", "new_file", "f7",
                   "[bindings]\n\"ctrl-n\" = \"unbind\"\n\"f7\" = \"new_file\"\n"},
        RecordCase{"CrlfBecomesLfAndCommentsStay", "# mine\r\n[bindings]\r\n\"f5\" = \"save\"\r\n", "new_file", "f7",
                   "# mine\n[bindings]\n\"f5\" = \"save\"\n\"ctrl-n\" = \"unbind\"\n\"f7\" = \"new_file\"\n"}),
    [](const ::testing::TestParamInfo<RecordCase>& info) { return info.param.name; });

// A stroke held by another command gives the refusal message. A free stroke, or the command's own
// default, gives nullopt.
TEST(ShortcutRecorder, AStrokeHeldByAnotherCommandConflicts) {
  std::vector<KeyPair> keys = keymap::resolve(std::nullopt).pairs;
  EXPECT_EQ(shortcut_recorder::conflict(keys, command("quick_open"), "ctrl-shift-p"),
            "Ctrl+Shift+P is already assigned to Command Palette\xE2\x80\xA6 Choose another shortcut.");
  EXPECT_EQ(shortcut_recorder::conflict(keys, command("new_file"), "ctrl-w"),
            "Ctrl+W is already assigned to Close Editor. Choose another shortcut.");
  EXPECT_EQ(shortcut_recorder::conflict(keys, command("close_editor"), "ctrl-w"), std::nullopt) << "its own";
  EXPECT_EQ(shortcut_recorder::conflict(keys, command("quick_open"), "ctrl-alt-shift-f9"), std::nullopt);
}

TEST(ShortcutRecorder, CellsShowTheShortcutsAndWhetherTheyDifferFromTheDefaults) {
  std::vector<KeyPair> defaults = keymap::resolve(std::nullopt).pairs;
  Command palette = command("command_palette");
  // Cell text joins all the command's shortcuts with ", ". A cell being recorded shows the prompt
  // instead.
  EXPECT_EQ(shortcut_recorder::cell_text(defaults, palette, false), "Ctrl+Shift+P, F1");
  EXPECT_EQ(shortcut_recorder::cell_text(defaults, palette, true), "Press shortcut\xE2\x80\xA6");
  EXPECT_FALSE(shortcut_recorder::customised(defaults, palette));
  EXPECT_EQ(shortcut_recorder::cell_text(defaults, command("check_for_updates"), false), "Not assigned");
  EXPECT_FALSE(shortcut_recorder::customised(defaults, command("check_for_updates")));

  // Unbinding every default shows "Not assigned" and counts as customised. The check compares with
  // the defaults, not with whether any shortcut is left.
  std::vector<KeyPair> unbound = keymap::resolve("[bindings]\n\"ctrl-shift-p\" = \"unbind\"\n\"f1\" = \"unbind\"\n").pairs;
  EXPECT_EQ(shortcut_recorder::cell_text(unbound, palette, false), "Not assigned");
  EXPECT_TRUE(shortcut_recorder::customised(unbound, palette));
  // The default spelled in another modifier order is no customisation.
  std::vector<KeyPair> respelled = keymap::resolve("[bindings]\n\"alt-shift-up\" = \"copy_line_up\"\n").pairs;
  EXPECT_FALSE(shortcut_recorder::customised(respelled, command("copy_line_up")));
}

TEST(ShortcutRecorder, ModifiersAloneAreNotShortcuts) {
  for (const char* lone : {"shift", "alt", "ctrl", "cmd", "super", "fn", "ctrl-shift", "alt-ctrl"}) {
    // Each string must parse as a Keystroke. std::get throws if it does not.
    auto stroke = std::get<ui::Keystroke>(ui::Keystroke::parse(lone));
    EXPECT_TRUE(shortcut_recorder::is_lone_modifier(stroke)) << lone;
  }
  // "ctrl--" is Ctrl with the minus key. A key after the modifiers, even escape, makes a real
  // shortcut.
  for (const char* real : {"shift-a", "f1", "ctrl--", "escape", "alt-f", "super-g"}) {
    auto stroke = std::get<ui::Keystroke>(ui::Keystroke::parse(real));
    EXPECT_FALSE(shortcut_recorder::is_lone_modifier(stroke)) << real;
  }
}

class RecorderFiles : public ConfigEnv {};

TEST_F(RecorderFiles, AMissingKeymapStartsFromTheTemplate) {
  // Reset with no keymap.toml writes the template.
  ASSERT_TRUE(shortcut_recorder::save_reset(command("quick_open")));
  EXPECT_EQ(read("keymap.toml"), keymap::TEMPLATE);

  write("keymap.toml",
        "[bindings]\n\"ctrl-alt-o\" = \"quick_open\"\n\"ctrl-p\" = \"unbind\"\n\"cmd-e\" = \"unbind\"\n\"f5\" = \"save\"\n");
  ASSERT_TRUE(shortcut_recorder::save_reset(command("quick_open")));
  // Reset removes quick_open's binding and both its unbinds, the cmd-e form included. Lines for
  // other commands stay.
  EXPECT_EQ(read("keymap.toml"), "[bindings]\n\"f5\" = \"save\"\n");

  std::filesystem::remove(config_dir() / "keymap.toml");
  // A missing file gives save_recorded the template as its starting point, unlike record on empty
  // text.
  ASSERT_TRUE(shortcut_recorder::save_recorded(command("save"), "f5"));
  EXPECT_EQ(read("keymap.toml"), T + "\"ctrl-s\" = \"unbind\"\n\"f5\" = \"save\"\n");
}

}  // namespace
}  // namespace velto::testing
