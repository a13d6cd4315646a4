/*
 * Checks the command table, its default shortcuts, and the keymap functions that normalise,
 * display, resolve and edit keymap.toml text. Command::all() is an ordered table whose index is
 * each command's value, and each row carries a name, a label, an action, a scope and default keys.
 * keymap::resolve merges those defaults with a file's [bindings] entries into KeyPairs plus
 * per-entry errors. set_binding and clear_command rewrite the file line by line, and their output
 * is fed back into resolve to confirm the file now says what was asked. Context bindings are
 * checked against the resolved app and workspace keys.
 */
#include "app/config/keymap.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

#include "app/config/config.h"

namespace velto {
namespace {

// Shorthand for the tests below; every name passed to it is one the table holds, so the optional
// is dereferenced directly.
Command cmd(std::string_view name) { return *Command::by_name(name); }

// Pins the table's shape: 106 rows from new_file to quit, each value() equal to its index. by_name
// matches exactly, so a capitalised or space-padded name gives nullopt. Undo's value of 15 matches
// its position in the row list further down.
TEST(Commands, TableShapeAndLookup) {
  ASSERT_EQ(Command::all().size(), 106u);
  EXPECT_EQ(Command::all().front().name(), "new_file");
  EXPECT_EQ(Command::all().back().name(), "quit");
  for (std::size_t i = 0; i < Command::all().size(); ++i) EXPECT_EQ(Command::all()[i].value(), i);
  EXPECT_EQ(Command::by_name("undo"), Command(15));
  EXPECT_EQ(Command::by_name("Undo"), std::nullopt);
  EXPECT_EQ(Command::by_name("undo "), std::nullopt);
  EXPECT_EQ(cmd("close_editors_to_the_right").action(), "workspace::CloseEditorsToRight");
  EXPECT_EQ(cmd("reveal_in_finder").label(), "Reveal in File Manager");
}

// A set's insert returns false in .second on a repeat, so a duplicate name or label fails and is
// streamed into the message.
TEST(Commands, NamesAndLabelsAreUnique) {
  std::set<std::string_view> names, labels;
  for (Command c : Command::all()) {
    EXPECT_TRUE(names.insert(c.name()).second) << c.name();
    EXPECT_TRUE(labels.insert(c.label()).second) << c.label();
  }
}

// Each stored default must normalise, and no two defaults across all commands may share a
// canonical form. A clash is caught even when the two spellings differ.
TEST(Commands, EveryDefaultShortcutNormalisesAndBelongsToOneCommand) {
  std::set<std::string> seen;
  for (Command c : Command::all()) {
    for (std::string_view key : c.row().default_keys()) {
      auto canonical = keymap::normalize(key);
      ASSERT_TRUE(canonical.has_value()) << key << ": " << canonical.error();
      EXPECT_TRUE(seen.insert(*canonical).second) << *canonical << " is bound twice";
    }
  }
  // The 106 rows, less the nine that have no default, plus eleven extra keys from rows with
  // several defaults (nine rows with two and zoom_in with three), give 108.
  EXPECT_EQ(seen.size(), 108u);
}

// The keys a Linux user already knows, row by row: the defaults as stored
// (", " between shortcuts) and the action each row dispatches.
TEST(Commands, EveryRowHasItsLinuxKeysAndAction) {
  // Holds one expected row: keys are written as stored, joined with ", ", and empty when the
  // command has no default.
  struct Row {
    std::string_view name;
    std::string_view keys;
    std::string_view action;
  };
  // clang-format off
  const Row expected[] = {
      {"new_file", "ctrl-n", "workspace::NewFile"},
      {"open", "ctrl-o", "workspace::Open"},
      {"save", "ctrl-s", "workspace::Save"},
      {"save_as", "ctrl-shift-s", "workspace::SaveAs"},
      {"save_all", "ctrl-k s", "workspace::SaveAll"},
      {"revert_file", "", "workspace::RevertFile"},
      {"reveal_in_finder", "", "workspace::RevealInFinder"},
      {"copy_path", "", "workspace::CopyPath"},
      {"copy_relative_path", "", "workspace::CopyRelativePath"},
      {"close_editor", "ctrl-w", "workspace::CloseEditor"},
      {"close_all_editors", "ctrl-k ctrl-w", "workspace::CloseAllEditors"},
      {"close_other_editors", "", "workspace::CloseOtherEditors"},
      {"close_editors_to_the_right", "", "workspace::CloseEditorsToRight"},
      {"close_saved_editors", "ctrl-k u", "workspace::CloseSavedEditors"},
      {"reopen_closed_editor", "ctrl-shift-t", "workspace::ReopenClosedEditor"},
      {"undo", "ctrl-z", "editor::Undo"},
      {"redo", "ctrl-y, ctrl-shift-z", "editor::Redo"},
      {"cut", "ctrl-x", "editor::Cut"},
      {"copy", "ctrl-c", "editor::Copy"},
      {"paste", "ctrl-v", "editor::Paste"},
      {"find", "ctrl-f", "editor::Find"},
      {"replace", "ctrl-h", "editor::Replace"},
      {"find_next", "f3", "editor::FindNext"},
      {"find_previous", "shift-f3", "editor::FindPrevious"},
      {"toggle_line_comment", "ctrl-/", "editor::ToggleLineComment"},
      {"indent", "ctrl-]", "editor::Indent"},
      {"outdent", "ctrl-[, shift-tab", "editor::Outdent"},
      {"move_line_up", "alt-up", "editor::MoveLineUp"},
      {"move_line_down", "alt-down", "editor::MoveLineDown"},
      {"copy_line_up", "shift-alt-up", "editor::CopyLineUp"},
      {"copy_line_down", "shift-alt-down", "editor::CopyLineDown"},
      {"delete_line", "ctrl-shift-k", "editor::DeleteLine"},
      {"insert_line_below", "ctrl-enter", "editor::InsertLineBelow"},
      {"insert_line_above", "ctrl-shift-enter", "editor::InsertLineAbove"},
      {"newline", "enter, shift-enter", "editor::Newline"},
      {"tab", "tab", "editor::Tab"},
      {"backspace", "backspace, shift-backspace", "editor::Backspace"},
      {"delete", "delete", "editor::Delete"},
      {"delete_word_left", "ctrl-backspace", "editor::DeleteWordLeft"},
      {"delete_word_right", "ctrl-delete", "editor::DeleteWordRight"},
      {"delete_to_line_start", "ctrl-shift-backspace", "editor::DeleteToLineStart"},
      {"delete_to_line_end", "ctrl-shift-delete", "editor::DeleteToLineEnd"},
      {"select_all", "ctrl-a", "editor::SelectAll"},
      {"expand_line_selection", "ctrl-l", "editor::ExpandLineSelection"},
      {"add_next_occurrence", "ctrl-d", "editor::AddNextOccurrence"},
      {"select_all_occurrences", "ctrl-shift-l", "editor::SelectAllOccurrences"},
      {"add_cursor_above", "ctrl-shift-up", "editor::AddCursorAbove"},
      {"add_cursor_below", "ctrl-shift-down", "editor::AddCursorBelow"},
      {"cancel", "escape", "editor::Cancel"},
      {"move_left", "left", "editor::MoveLeft"},
      {"move_right", "right", "editor::MoveRight"},
      {"move_up", "up", "editor::MoveUp"},
      {"move_down", "down", "editor::MoveDown"},
      {"select_left", "shift-left", "editor::SelectLeft"},
      {"select_right", "shift-right", "editor::SelectRight"},
      {"select_up", "shift-up", "editor::SelectUp"},
      {"select_down", "shift-down", "editor::SelectDown"},
      {"move_word_left", "ctrl-left", "editor::MoveWordLeft"},
      {"move_word_right", "ctrl-right", "editor::MoveWordRight"},
      {"select_word_left", "ctrl-shift-left", "editor::SelectWordLeft"},
      {"select_word_right", "ctrl-shift-right", "editor::SelectWordRight"},
      {"move_to_line_start", "home", "editor::MoveToLineStart"},
      {"move_to_line_end", "end", "editor::MoveToLineEnd"},
      {"select_to_line_start", "shift-home", "editor::SelectToLineStart"},
      {"select_to_line_end", "shift-end", "editor::SelectToLineEnd"},
      {"move_to_start", "ctrl-home", "editor::MoveToStart"},
      {"move_to_end", "ctrl-end", "editor::MoveToEnd"},
      {"select_to_start", "ctrl-shift-home", "editor::SelectToStart"},
      {"select_to_end", "ctrl-shift-end", "editor::SelectToEnd"},
      {"page_up", "pageup", "editor::PageUp"},
      {"page_down", "pagedown", "editor::PageDown"},
      {"select_page_up", "shift-pageup", "editor::SelectPageUp"},
      {"select_page_down", "shift-pagedown", "editor::SelectPageDown"},
      {"quick_open", "ctrl-p, ctrl-e", "workspace::QuickOpen"},
      {"go_to_line", "ctrl-g", "workspace::GoToLine"},
      {"go_to_definition", "f12", "editor::GoToDefinition"},
      {"go_back", "ctrl-alt--", "workspace::GoBack"},
      {"go_forward", "ctrl-shift--", "workspace::GoForward"},
      {"next_problem", "f8", "editor::NextProblem"},
      {"previous_problem", "shift-f8", "editor::PreviousProblem"},
      {"next_editor", "ctrl-pagedown, ctrl-tab", "workspace::NextEditor"},
      {"previous_editor", "ctrl-pageup, ctrl-shift-tab", "workspace::PreviousEditor"},
      {"open_editor_1", "alt-1", "workspace::OpenEditor1"},
      {"open_editor_2", "alt-2", "workspace::OpenEditor2"},
      {"open_editor_3", "alt-3", "workspace::OpenEditor3"},
      {"open_editor_4", "alt-4", "workspace::OpenEditor4"},
      {"open_editor_5", "alt-5", "workspace::OpenEditor5"},
      {"open_editor_6", "alt-6", "workspace::OpenEditor6"},
      {"open_editor_7", "alt-7", "workspace::OpenEditor7"},
      {"open_editor_8", "alt-8", "workspace::OpenEditor8"},
      {"open_editor_9", "alt-9", "workspace::OpenEditor9"},
      {"trigger_suggest", "ctrl-space, ctrl-i", "editor::TriggerSuggest"},
      {"show_hover", "ctrl-k ctrl-i", "editor::ShowHover"},
      {"format_document", "ctrl-shift-i", "editor::FormatDocument"},
      {"command_palette", "ctrl-shift-p, f1", "workspace::CommandPalette"},
      {"toggle_sidebar", "ctrl-b", "workspace::ToggleSidebar"},
      {"focus_explorer", "ctrl-shift-e", "workspace::FocusExplorer"},
      {"zoom_in", "ctrl-=, ctrl-shift-=, ctrl-+", "workspace::ZoomIn"},
      {"zoom_out", "ctrl--", "workspace::ZoomOut"},
      {"reset_zoom", "ctrl-0", "workspace::ResetZoom"},
      {"open_settings", "ctrl-,", "velto::OpenSettings"},
      {"open_keymap", "ctrl-k ctrl-s", "velto::OpenKeymap"},
      {"check_for_updates", "", "update::CheckForUpdates"},
      {"hide", "", "velto::Hide"},
      {"hide_others", "", "velto::HideOthers"},
      {"quit", "ctrl-q", "velto::Quit"},
  };
  // clang-format on
  ASSERT_EQ(std::size(expected), Command::all().size());
  // Rows are compared by index, so reordering the table fails even if the set of commands stays
  // the same.
  for (std::size_t i = 0; i < std::size(expected); ++i) {
    Command c = Command::all()[i];
    SCOPED_TRACE(c.name());
    std::string keys;
    // Rebuilds the stored form by joining with ", "; a row with no defaults yields "", as in the
    // expected rows without keys.
    for (std::string_view key : c.row().default_keys()) keys += (keys.empty() ? "" : ", ") + std::string(key);
    EXPECT_EQ(c.name(), expected[i].name);
    EXPECT_EQ(keys, expected[i].keys);
    EXPECT_EQ(c.action(), expected[i].action);
  }
}

// Desktops take Super chords and Ctrl+Alt with an arrow (workspaces, window
// moves), so a default there would never arrive.
bool desktop_takes(const ui::Keystroke& k) {
  // Matches any chord holding Super, or Ctrl and Alt together with an arrow, t, delete or l. Other
  // modifiers are ignored, so ctrl-alt-shift-up still counts.
  const ui::Modifiers& m = k.modifiers;
  bool arrow = k.key == "up" || k.key == "down" || k.key == "left" || k.key == "right";
  return m.super || (m.ctrl && m.alt && (arrow || k.key == "t" || k.key == "delete" || k.key == "l"));
}

// std::get throws std::bad_variant_access if parsing returns its other alternative, so a default
// that fails to parse also fails the test. Every stroke of a sequence is checked, not just the
// first.
TEST(Commands, NoDefaultNeedsAKeyTheDesktopTakes) {
  for (Command c : Command::all()) {
    for (std::string_view key : c.row().default_keys()) {
      auto strokes = std::get<std::vector<ui::Keystroke>>(ui::parse_keystrokes(key));
      for (const ui::Keystroke& k : strokes) EXPECT_FALSE(desktop_takes(k)) << c.name() << ": " << key;
    }
  }
  // These two inputs exercise the predicate itself, so the loop above cannot pass with a predicate
  // that never matches.
  EXPECT_TRUE(desktop_takes(std::get<ui::Keystroke>(ui::Keystroke::parse("ctrl-alt-shift-up"))));
  EXPECT_TRUE(desktop_takes(std::get<ui::Keystroke>(ui::Keystroke::parse("super-g"))));
}

// No fixed binding may hide a command: the application's keys reach every
// window and the workspace's every context of the main window, so none of
// them appears where it would be taken; and none needs a key a Linux desktop
// takes (Super, Ctrl+Alt with an arrow).
TEST(ContextBindings, LeaveEveryWorkspaceAndAppKeyToItsCommand) {
  // The 62 bindings carry only 50 distinct actions, so twelve of them share an action with another
  // binding.
  std::set<std::string> actions;
  for (const ContextBinding& b : CONTEXT_BINDINGS) actions.insert(std::string(b.action));
  EXPECT_EQ(CONTEXT_BINDINGS.size(), 62u);
  EXPECT_EQ(actions.size(), 50u);
  std::set<std::string> app_keys, workspace_keys;
  // With no file, resolve yields the defaults alone, grouped here by their row's scope.
  for (const KeyPair& pair : keymap::resolve(std::nullopt).pairs) {
    if (pair.command.row().scope == Scope::App) app_keys.insert(pair.shortcut);
    if (pair.command.row().scope == Scope::Workspace) workspace_keys.insert(pair.shortcut);
  }
  for (const ContextBinding& b : CONTEXT_BINDINGS) {
    SCOPED_TRACE(std::string(b.context) + " " + std::string(b.keystroke));
    // Both sides are compared in canonical form, so a different spelling of the same chord cannot
    // hide a clash.
    std::string key = *keymap::normalize(b.keystroke);
    // Settings and UpdateWindow live in their own windows, where only the application's keys
    // arrive; every other context must also avoid the workspace's keys.
    bool own_window = b.context == "Settings" || b.context == "UpdateWindow";
    EXPECT_FALSE(app_keys.count(key));
    EXPECT_FALSE(!own_window && workspace_keys.count(key));
    EXPECT_FALSE(desktop_takes(std::get<ui::Keystroke>(ui::Keystroke::parse(b.keystroke))));
  }
}

// The cases show normalize's rules. cmd maps to ctrl and win to super, and a cmd-ctrl pair merges
// into one ctrl. Modifiers are sorted as ctrl, alt, shift. An uppercase letter adds shift and is
// lowercased ("cmd-W" gives "ctrl-shift-w"). Whitespace around and between strokes collapses to
// single spaces, and any "->" suffix is dropped. An unknown single key ("Foo") is kept in
// lowercase. Blank text is refused as empty, and one bad stroke refuses the whole sequence with a
// message naming only that stroke.
TEST(Keymap, Normalize) {
  const std::string invalid =
      "Invalid keystroke \"ctrl-foo-bar\". Expected a sequence of modifiers (`ctrl`, `alt`, `shift`, `fn`, "
      "`cmd`, `super`, or `win`) followed by a key, separated by `-`.";
  struct Case {
    const char* text;
    std::string expected;
    bool ok;
  };
  const Case cases[] = {
      {"shift-cmd-P", "ctrl-shift-p", true},
      {"cmd-alt-s", "ctrl-alt-s", true},
      {" \tcmd-k  CMD-w \n", "ctrl-k ctrl-w", true},
      {"cmd-W", "ctrl-shift-w", true},
      {"ctrl--", "ctrl--", true},
      {"Cmd-Foo", "ctrl-foo", true},
      {"super-g", "super-g", true},
      {"win-g", "super-g", true},
      {"cmd-ctrl-s", "ctrl-s", true},
      {"shift-alt-ctrl-enter", "ctrl-alt-shift-enter", true},
      {"alt-a->å", "alt-a", true},
      {"ctrl-shift", "ctrl-shift", true},
      {"", "shortcut cannot be empty", false},
      {"   ", "shortcut cannot be empty", false},
      {"ctrl-k ctrl-foo-bar", invalid, false},
  };
  // The ASSERT stops a case before it reads the side of the result that is absent.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    auto r = keymap::normalize(c.text);
    ASSERT_EQ(r.has_value(), c.ok);
    EXPECT_EQ(c.ok ? *r : r.error(), c.expected);
  }
}

// display writes Ctrl, Alt, Shift and Super with capitalised keys joined by "+", in a fixed order
// whatever the input order. A stroke that will not parse is shown as typed while the rest of its
// sequence is still formatted. Blank text gives "".
TEST(Keymap, DisplayUsesLinuxWords) {
  struct Case {
    const char* text;
    const char* shown;
  };
  const Case cases[] = {
      {"cmd-shift-p", "Ctrl+Shift+P"},
      {"cmd-k cmd-w", "Ctrl+K Ctrl+W"},
      {"shift-alt-f", "Alt+Shift+F"},
      {"alt-shift-f", "Alt+Shift+F"},
      {"ctrl-space", "Ctrl+Space"},
      {"ctrl-g", "Ctrl+G"},
      {"super-g", "Super+G"},
      {"ctrl--", "Ctrl+-"},
      {"ctrl-alt--", "Ctrl+Alt+-"},
      {"f12", "F12"},
      {"cmd-+", "Ctrl++"},
      {"A", "Shift+A"},
      {"alt-up", "Alt+Up"},
      {"ctrl-foo-bar", "ctrl-foo-bar"},
      {"ctrl-foo-bar cmd-s", "ctrl-foo-bar Ctrl+S"},
      {"", ""},
      {"  \t ", ""},
      {"  cmd-k   cmd-w ", "Ctrl+K Ctrl+W"},
  };
  for (const Case& c : cases) EXPECT_EQ(keymap::display(c.text), c.shown) << c.text;
}

// Returns a command's shortcuts in canonical form, in the order they appear in the resolved pairs.
std::vector<std::string> keys_of(const Resolved& r, std::string_view name) { return keymap::shortcuts_of(r, cmd(name)); }

// Without a file there are no errors, and the 108 pairs equal the default count. copy_line_up is
// stored as "shift-alt-up" but comes back as "alt-shift-up", so resolve returns canonical forms.
// The template's length is pinned, so any edit to its text surfaces here.
TEST(KeymapResolve, DefaultsWithoutFile) {
  Resolved r = keymap::resolve(std::nullopt);
  EXPECT_TRUE(r.errors.empty());
  ASSERT_EQ(r.pairs.size(), 108u);
  EXPECT_EQ(r.pairs.front(), (KeyPair{"ctrl-n", cmd("new_file")}));
  EXPECT_EQ(keys_of(r, "copy_line_up"), std::vector<std::string>{"alt-shift-up"});
  // The template changes nothing.
  Resolved t = keymap::resolve(keymap::TEMPLATE);
  EXPECT_TRUE(t.errors.empty());
  EXPECT_EQ(t.pairs, r.pairs);
  EXPECT_EQ(keymap::TEMPLATE.size(), 586u);
}

// In either spelling, ctrl-p is taken from quick_open, which keeps only ctrl-e, and appended after
// command_palette's defaults at the end of the list. The count stays 108 because a pair moved
// rather than being added.
TEST(KeymapResolve, EntriesReplaceUnbindAndAppend) {
  // A file in the macOS form: "cmd" is read as Ctrl.
  for (const char* text : {"[bindings]\n\"ctrl-p\" = \"command_palette\"\n", "[bindings]\n\"cmd-p\" = \"command_palette\"\n"}) {
    SCOPED_TRACE(text);
    Resolved r = keymap::resolve(text);
    EXPECT_TRUE(r.errors.empty());
    EXPECT_EQ(r.pairs.back(), (KeyPair{"ctrl-p", cmd("command_palette")}));
    EXPECT_EQ(keys_of(r, "command_palette"), (std::vector<std::string>{"ctrl-shift-p", "f1", "ctrl-p"}));
    EXPECT_EQ(keys_of(r, "quick_open"), std::vector<std::string>{"ctrl-e"});
    EXPECT_EQ(r.pairs.size(), 108u);
  }

  // Three defaults are removed: save's only key, close_all_editors' two-stroke sequence, and
  // redo's first key. ctrl-j belongs to no command, so unbinding it is no error and changes
  // nothing: 108 − 3 = 105.
  Resolved unbind = keymap::resolve(
      "[bindings]\n\"cmd-s\" = \"unbind\"\n\"ctrl-j\" = \"unbind\"\n\"cmd-k cmd-w\" = \"unbind\"\n\"cmd-y\" = \"unbind\"\n");
  EXPECT_TRUE(unbind.errors.empty());
  EXPECT_TRUE(keys_of(unbind, "save").empty());
  EXPECT_TRUE(keys_of(unbind, "close_all_editors").empty());
  EXPECT_EQ(keys_of(unbind, "redo"), std::vector<std::string>{"ctrl-shift-z"});
  EXPECT_EQ(unbind.pairs.size(), 105u);  // ctrl-j was bound to nothing
}

// Both keys normalise to ctrl-shift-p. "shift-cmd-p" sorts after "cmd-shift-p" and so wins,
// leaving one pair with that shortcut, placed at the end for command_palette.
TEST(KeymapResolve, LaterSortingKeyWinsOnTheSameShortcut) {
  Resolved r = keymap::resolve("[bindings]\n\"shift-cmd-p\" = \"command_palette\"\n\"cmd-shift-p\" = \"quick_open\"\n");
  EXPECT_TRUE(r.errors.empty());
  EXPECT_EQ(r.pairs.back(), (KeyPair{"ctrl-shift-p", cmd("command_palette")}));
  EXPECT_EQ(std::count_if(r.pairs.begin(), r.pairs.end(), [](auto& p) { return p.shortcut == "ctrl-shift-p"; }), 1);
}

// Each bad entry becomes an error while the others still apply. Errors follow the file's keys in
// sorted order ("", then cmd-y, then ctrl-foo-bar). An error is keyed by the normalised shortcut
// where one exists (cmd-y is reported as ctrl-y) and by the raw text otherwise. The refused cmd-y
// entry leaves redo's defaults in place.
TEST(KeymapResolve, BadEntriesAreSkippedOthersApply) {
  Resolved r = keymap::resolve(
      "[bindings]\n\"cmd-y\" = \"redo_it\"\n\"ctrl-foo-bar\" = \"save\"\n\"cmd-u\" = \"outdent\"\n\"\" = \"save\"\n");
  const std::vector<KeymapError> expected = {
      {"", "shortcut cannot be empty"},
      {"ctrl-y", "unknown command \"redo_it\"; expected a command name or \"unbind\""},
      {"ctrl-foo-bar",
       "Invalid keystroke \"ctrl-foo-bar\". Expected a sequence of modifiers (`ctrl`, `alt`, `shift`, `fn`, "
       "`cmd`, `super`, or `win`) followed by a key, separated by `-`."},
  };
  EXPECT_EQ(r.errors, expected);
  EXPECT_EQ(keys_of(r, "outdent"), (std::vector<std::string>{"ctrl-[", "shift-tab", "ctrl-u"}));
  EXPECT_EQ(keys_of(r, "save"), std::vector<std::string>{"ctrl-s"});
  EXPECT_EQ(keys_of(r, "redo"), (std::vector<std::string>{"ctrl-y", "ctrl-shift-z"}));  // defaults untouched
}

// A fault in the file as a whole gives one error keyed "keymap.toml", with no line position in its
// text, and falls back to the full defaults. The cases cover a wrong section, a non-string value,
// bindings that are not a table, a syntax error and a repeated key; the last two check only the
// key and the missing "line".
TEST(KeymapResolve, WholeFileProblemsFallBackToDefaults) {
  const Resolved defaults = keymap::resolve(std::nullopt);
  struct Case {
    const char* text;
    const char* message;
  };
  const Case cases[] = {
      {"[other]\n", "unknown field `other`, expected `bindings`"},
      {"[bindings]\n\"cmd-s\" = 1\n", "invalid type: integer `1`, expected a string"},
      {"bindings = 3\n", "invalid type: integer `3`, expected a table"},
      {"[bindings]\n\"cmd-s\" = \n", nullptr},
      {"[bindings]\n\"cmd-s\" = \"save\"\n\"cmd-s\" = \"undo\"\n", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    Resolved r = keymap::resolve(c.text);
    ASSERT_EQ(r.errors.size(), 1u);
    EXPECT_EQ(r.errors[0].key, "keymap.toml");
    if (c.message) {
      EXPECT_EQ(r.errors[0].message, c.message);
    }
    EXPECT_EQ(r.errors[0].message.find("line"), std::string::npos) << r.errors[0].message;
    EXPECT_EQ(r.pairs, defaults.pairs);
  }
}

TEST(KeymapLines, Parses) {
  using P = std::optional<std::pair<std::string, std::string>>;
  struct Case {
    const char* line;
    P expected;
  };
  const Case cases[] = {
      {"  \"cmd-s\"   =  \"save\" # mine", P{{"cmd-s", "save"}}},
      {"cmd-s = \"save\"", P{{"cmd-s", "save"}}},
      {"'cmd-\\' = 'save'", P{{"cmd-\\", "save"}}},
      {"\"cmd-\\\\\" = \"save\"", P{{"cmd-\\", "save"}}},
      {"\"cmd-\\\"\" = \"save\"", P{{"cmd-\"", "save"}}},
      {"\"cmd-\\u0079\" = \"redo\"", P{{"cmd-y", "redo"}}},
      {"\"cmd-s\" : \"save\"", std::nullopt},
      {"# \"cmd-s\" = \"save\"", std::nullopt},
      {"\"cmd-s\" = save", std::nullopt},
      {"\"cmd-s = \"save\"", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(keymap::parses(c.line), c.expected) << c.line;
}

// The cases show set_binding's rules. With no [bindings] section it appends one, after a blank
// line if text precedes it, and CRLF becomes LF. A line whose shortcut normalises the same is
// replaced in place with the new spelling, dropping its comment and any later duplicate. Output is
// always double-quoted with escapes. Matching lines in other sections stay, and lines inside
// multi-line strings are never treated as bindings.
TEST(KeymapLines, SetBinding) {
  struct Case {
    const char* text;
    const char* keys;
    const char* name;
    const char* expected;
  };
  const Case cases[] = {
      {"", "cmd-y", "redo", "[bindings]\n\"cmd-y\" = \"redo\"\n"},
      {"# mine", "cmd-y", "redo", "# mine\n\n[bindings]\n\"cmd-y\" = \"redo\"\n"},
      {"[bindings]\r\n\"cmd-u\" = \"outdent\"\r\n", "cmd-y", "redo",
       "[bindings]\n\"cmd-u\" = \"outdent\"\n\"cmd-y\" = \"redo\"\n"},
      {"[bindings]\n\"cmd-y\" = \"undo\" # old\n\"cmd-u\" = \"outdent\"\n", "cmd-y", "redo",
       "[bindings]\n\"cmd-y\" = \"redo\"\n\"cmd-u\" = \"outdent\"\n"},
      {"[bindings]\ncmd-y = 'undo'\n", "cmd-y", "redo", "[bindings]\n\"cmd-y\" = \"redo\"\n"},
      // A matching line outside the section stays; the binding goes into a new section.
      {"[other]\n\"cmd-y\" = \"undo\"\n", "cmd-y", "redo",
       "[other]\n\"cmd-y\" = \"undo\"\n\n[bindings]\n\"cmd-y\" = \"redo\"\n"},
      {"[bindings]\n", "cmd-\\", "save", "[bindings]\n\"cmd-\\\\\" = \"save\"\n"},
      // The same shortcut in another spelling: replaced, and a second spelling dropped.
      {"[bindings]\n\"cmd-y\" = \"undo\"\n", "cMd-y", "redo", "[bindings]\n\"cMd-y\" = \"redo\"\n"},
      {"[bindings]\n\"CMD-y\" = \"undo\"\n\"cmd-u\" = \"outdent\"\n\"cmd-y\" = \"save\"\n", "cmd-y", "redo",
       "[bindings]\n\"cmd-y\" = \"redo\"\n\"cmd-u\" = \"outdent\"\n"},
      {"[bindings]\n\"cmd-k  CMD-w\" = \"undo\"\n", "cmd-k cmd-w", "redo", "[bindings]\n\"cmd-k cmd-w\" = \"redo\"\n"},
      // Headers with spaces, quotes or a comment open the section; others close it.
      {"[ bindings ]\n\"cmd-y\" = \"undo\"\n", "cmd-y", "redo", "[ bindings ]\n\"cmd-y\" = \"redo\"\n"},
      {"[bindings] # mine\n\"cmd-y\" = \"undo\"\n", "cmd-y", "redo", "[bindings] # mine\n\"cmd-y\" = \"redo\"\n"},
      {"[\"bindings\"]\n", "cmd-y", "redo", "[\"bindings\"]\n\"cmd-y\" = \"redo\"\n"},
      // Lines inside multi-line strings are content, never bindings or headers.
      {"[bindings]\n\"cmd-x\" = \"\"\"\n\"cmd-y\" = \"undo\"\n[other]\n\"\"\"\n", "cmd-y", "redo",
       "[bindings]\n\"cmd-x\" = \"\"\"\n\"cmd-y\" = \"undo\"\n[other]\n\"\"\"\n\"cmd-y\" = \"redo\"\n"},
      {"[bindings]\n\"cmd-x\" = '''a\n\"cmd-y\" = \"undo\" '''\n\"cmd-u\" = \"outdent\"\n", "cmd-y", "redo",
       "[bindings]\n\"cmd-x\" = '''a\n\"cmd-y\" = \"undo\" '''\n\"cmd-u\" = \"outdent\"\n\"cmd-y\" = \"redo\"\n"},
      {"[bindings]\n\"cmd-x\" = \"\"\"a \\\"\"\" \"\"\"\n\"cmd-y\" = \"undo\"\n", "cmd-y", "redo",
       "[bindings]\n\"cmd-x\" = \"\"\"a \\\"\"\" \"\"\"\n\"cmd-y\" = \"redo\"\n"},
      {"[bindings]\n", "shift-\"", "save", "[bindings]\n\"shift-\\\"\" = \"save\"\n"},
  };
  // Each output is resolved again, and the normalised shortcut must map to the requested command.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    auto out = keymap::set_binding(c.text, c.keys, c.name);
    ASSERT_TRUE(out.has_value()) << out.error();
    EXPECT_EQ(*out, c.expected);
    // What was asked is what the file now says (where the file reads at all).
    Resolved r = keymap::resolve(*out);
    // A whole-file refusal skips the check, as for the [other] case, which resolve refuses as an
    // unknown section.
    if (!r.errors.empty() && r.errors.front().key == "keymap.toml") continue;
    auto shortcut = keymap::normalize(c.keys);
    ASSERT_TRUE(shortcut.has_value());
    auto pair = std::find_if(r.pairs.begin(), r.pairs.end(), [&](const KeyPair& p) { return p.shortcut == *shortcut; });
    ASSERT_NE(pair, r.pairs.end());
    EXPECT_EQ(pair->command.name(), c.name);
  }
}

// The second call edits the first one's output. The escaped backslash and quote must resolve, and
// each new shortcut comes after the command's defaults.
TEST(KeymapLines, RecordedBackslashAndQuoteResolve) {
  auto text = keymap::set_binding("", "cmd-\\", "save");
  ASSERT_TRUE(text.has_value());
  text = keymap::set_binding(*text, "shift-\"", "undo");
  ASSERT_TRUE(text.has_value());
  Resolved r = keymap::resolve(*text);
  EXPECT_TRUE(r.errors.empty());
  EXPECT_EQ(keys_of(r, "save"), (std::vector<std::string>{"ctrl-s", "ctrl-\\"}));
  EXPECT_EQ(keys_of(r, "undo"), (std::vector<std::string>{"ctrl-z", "shift-\""}));
}

// clear_command removes the [bindings] lines that bind the command or unbind one of its defaults:
// cmd-[ and shift-tab unbind outdent's defaults, and cmd-u names outdent. cmd-j unbinds a key
// outdent does not have and stays. So do the comment and the line above the header, and CRLF
// becomes LF.
TEST(KeymapLines, ClearCommand) {
  const char* text =
      "\"cmd-[\" = \"unbind\"\r\n"
      "[bindings]\r\n"
      "\"cmd-[\" = \"unbind\"\r\n"
      "\"cmd-u\" = \"outdent\"\r\n"
      "\"cmd-j\" = \"unbind\"\r\n"
      "\"cmd-y\" = \"redo\"\r\n"
      "# \"cmd-i\" = \"outdent\"\r\n"
      "shift-tab = 'unbind'\r\n";
  auto out = keymap::clear_command(text, cmd("outdent"));
  ASSERT_TRUE(out.has_value()) << out.error();
  EXPECT_EQ(*out,
            "\"cmd-[\" = \"unbind\"\n"
            "[bindings]\n"
            "\"cmd-j\" = \"unbind\"\n"
            "\"cmd-y\" = \"redo\"\n"
            "# \"cmd-i\" = \"outdent\"\n");
}

// An inline bindings table plus an appended header would define bindings twice, so the edit is
// refused with a message naming keymap.toml. parses likewise refuses a value written as a
// triple-quoted string.
TEST(KeymapLines, EditsThatWouldBreakAValidFileAreRefused) {
  // Appending a [bindings] header after an inline bindings table would define it twice.
  auto set = keymap::set_binding("bindings = { \"cmd-u\" = \"outdent\" }\n", "cmd-y", "redo");
  ASSERT_FALSE(set.has_value());
  EXPECT_NE(set.error().find("keymap.toml"), std::string::npos);
  EXPECT_EQ(keymap::parses("\"cmd-x\" = \"\"\"save\"\"\""), std::nullopt);
}

// The single error is a per-entry one for cmd-x, not a whole-file one, so the file still reads.
// The look-alike line inside the string survives, and a header with spaces and a comment still
// opens the section.
TEST(KeymapLines, ClearCommandLeavesMultiLineStringsAndReadsEveryHeader) {
  // A line that only looks like a binding, inside a multi-line string.
  const char* text = "[bindings]\n\"cmd-x\" = \"\"\"\n\"cmd-y\" = \"outdent\" \"\"\"\n";
  ASSERT_TRUE(keymap::resolve(text).errors.size() == 1u);  // cmd-x names no command, but the file reads
  EXPECT_EQ(keymap::clear_command(text, cmd("outdent")).value(), text);
  EXPECT_EQ(keymap::clear_command("[ bindings ] # mine\n\"cmd-u\" = \"outdent\"\n", cmd("outdent")).value(),
            "[ bindings ] # mine\n");
}

}  // namespace
}  // namespace velto
