#include "app/config/keymap.h"

#include <gtest/gtest.h>

#include <set>

namespace velto {
namespace {

Command cmd(std::string_view name) { return *Command::by_name(name); }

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

TEST(Commands, NamesAndLabelsAreUnique) {
  std::set<std::string_view> names, labels;
  for (Command c : Command::all()) {
    EXPECT_TRUE(names.insert(c.name()).second) << c.name();
    EXPECT_TRUE(labels.insert(c.label()).second) << c.label();
  }
}

TEST(Commands, EveryDefaultShortcutNormalisesAndBelongsToOneCommand) {
  std::set<std::string> seen;
  for (Command c : Command::all()) {
    for (std::string_view key : c.row().default_keys()) {
      auto canonical = keymap::normalize(key);
      ASSERT_TRUE(canonical.has_value()) << key << ": " << canonical.error();
      EXPECT_TRUE(seen.insert(*canonical).second) << *canonical << " is bound twice";
    }
  }
  EXPECT_EQ(seen.size(), 120u);
}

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
      {"shift-cmd-P", "cmd-shift-p", true},
      {"cmd-alt-s", "alt-cmd-s", true},
      {" \tcmd-k  CMD-w \n", "cmd-k cmd-w", true},
      {"cmd-W", "cmd-shift-w", true},
      {"ctrl--", "ctrl--", true},
      {"Cmd-Foo", "cmd-foo", true},
      {"super-a", "cmd-a", true},
      {"alt-a->å", "alt-a", true},
      {"cmd-shift", "cmd-shift", true},
      {"", "shortcut cannot be empty", false},
      {"   ", "shortcut cannot be empty", false},
      {"cmd-k ctrl-foo-bar", invalid, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    auto r = keymap::normalize(c.text);
    ASSERT_EQ(r.has_value(), c.ok);
    EXPECT_EQ(c.ok ? *r : r.error(), c.expected);
  }
}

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
      {"ctrl-space", "Super+Space"},
      {"ctrl-g", "Super+G"},
      {"cmd--", "Ctrl+-"},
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

std::vector<std::string> keys_of(const Resolved& r, std::string_view name) { return keymap::shortcuts_of(r, cmd(name)); }

TEST(KeymapResolve, DefaultsWithoutFile) {
  Resolved r = keymap::resolve(std::nullopt);
  EXPECT_TRUE(r.errors.empty());
  ASSERT_EQ(r.pairs.size(), 120u);
  EXPECT_EQ(r.pairs.front(), (KeyPair{"cmd-n", cmd("new_file")}));
  EXPECT_EQ(keys_of(r, "copy_line_up"), std::vector<std::string>{"alt-shift-up"});
  // The template changes nothing.
  Resolved t = keymap::resolve(keymap::TEMPLATE);
  EXPECT_TRUE(t.errors.empty());
  EXPECT_EQ(t.pairs, r.pairs);
  EXPECT_EQ(keymap::TEMPLATE.size(), 579u);
}

TEST(KeymapResolve, EntriesReplaceUnbindAndAppend) {
  Resolved r = keymap::resolve("[bindings]\n\"cmd-p\" = \"command_palette\"\n");
  EXPECT_TRUE(r.errors.empty());
  EXPECT_EQ(r.pairs.back(), (KeyPair{"cmd-p", cmd("command_palette")}));
  EXPECT_EQ(keys_of(r, "command_palette"), (std::vector<std::string>{"cmd-shift-p", "f1", "cmd-p"}));
  EXPECT_TRUE(keys_of(r, "quick_open").empty());
  EXPECT_EQ(r.pairs.size(), 120u);

  Resolved unbind = keymap::resolve("[bindings]\n\"cmd-s\" = \"unbind\"\n\"cmd-y\" = \"unbind\"\n");
  EXPECT_TRUE(unbind.errors.empty());
  EXPECT_TRUE(keys_of(unbind, "save").empty());
  EXPECT_EQ(unbind.pairs.size(), 119u);
}

TEST(KeymapResolve, LaterSortingKeyWinsOnTheSameShortcut) {
  Resolved r = keymap::resolve("[bindings]\n\"shift-cmd-p\" = \"command_palette\"\n\"cmd-shift-p\" = \"quick_open\"\n");
  EXPECT_TRUE(r.errors.empty());
  EXPECT_EQ(r.pairs.back(), (KeyPair{"cmd-shift-p", cmd("command_palette")}));
  EXPECT_EQ(std::count_if(r.pairs.begin(), r.pairs.end(), [](auto& p) { return p.shortcut == "cmd-shift-p"; }), 1);
}

TEST(KeymapResolve, BadEntriesAreSkippedOthersApply) {
  Resolved r = keymap::resolve(
      "[bindings]\n\"cmd-y\" = \"redo_it\"\n\"ctrl-foo-bar\" = \"save\"\n\"cmd-u\" = \"outdent\"\n\"\" = \"save\"\n");
  const std::vector<KeymapError> expected = {
      {"", "shortcut cannot be empty"},
      {"cmd-y", "unknown command \"redo_it\"; expected a command name or \"unbind\""},
      {"ctrl-foo-bar",
       "Invalid keystroke \"ctrl-foo-bar\". Expected a sequence of modifiers (`ctrl`, `alt`, `shift`, `fn`, "
       "`cmd`, `super`, or `win`) followed by a key, separated by `-`."},
  };
  EXPECT_EQ(r.errors, expected);
  EXPECT_EQ(keys_of(r, "outdent"), (std::vector<std::string>{"cmd-[", "shift-tab", "cmd-u"}));
  EXPECT_EQ(keys_of(r, "save"), std::vector<std::string>{"cmd-s"});
}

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
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    auto out = keymap::set_binding(c.text, c.keys, c.name);
    ASSERT_TRUE(out.has_value()) << out.error();
    EXPECT_EQ(*out, c.expected);
    // What was asked is what the file now says (where the file reads at all).
    Resolved r = keymap::resolve(*out);
    if (!r.errors.empty() && r.errors.front().key == "keymap.toml") continue;
    auto shortcut = keymap::normalize(c.keys);
    ASSERT_TRUE(shortcut.has_value());
    auto pair = std::find_if(r.pairs.begin(), r.pairs.end(), [&](const KeyPair& p) { return p.shortcut == *shortcut; });
    ASSERT_NE(pair, r.pairs.end());
    EXPECT_EQ(pair->command.name(), c.name);
  }
}

TEST(KeymapLines, RecordedBackslashAndQuoteResolve) {
  auto text = keymap::set_binding("", "cmd-\\", "save");
  ASSERT_TRUE(text.has_value());
  text = keymap::set_binding(*text, "shift-\"", "undo");
  ASSERT_TRUE(text.has_value());
  Resolved r = keymap::resolve(*text);
  EXPECT_TRUE(r.errors.empty());
  EXPECT_EQ(keys_of(r, "save"), (std::vector<std::string>{"cmd-s", "cmd-\\"}));
  EXPECT_EQ(keys_of(r, "undo"), (std::vector<std::string>{"cmd-z", "shift-\""}));
}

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

TEST(KeymapLines, EditsThatWouldBreakAValidFileAreRefused) {
  // Appending a [bindings] header after an inline bindings table would define it twice.
  auto set = keymap::set_binding("bindings = { \"cmd-u\" = \"outdent\" }\n", "cmd-y", "redo");
  ASSERT_FALSE(set.has_value());
  EXPECT_NE(set.error().find("keymap.toml"), std::string::npos);
  EXPECT_EQ(keymap::parses("\"cmd-x\" = \"\"\"save\"\"\""), std::nullopt);
}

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
