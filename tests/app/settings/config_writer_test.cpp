// The one-key rewrite of config.toml: which line is replaced, where a new
// one goes, what stays byte for byte, how values are written, and the
// checked save that refuses a text that would not read as settings.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "app/config/config_env.h"
#include "app/config/keymap.h"
#include "app/config/settings.h"
#include "app/settings/config_writer.h"
#include "app/settings/shortcut_recorder.h"

namespace velto::testing {
namespace {

using config_writer::Value;

// One set_key case: name labels the test instance, text is the file before the edit, key and value
// are what to set, and expected is the whole text after it.
struct SetCase {
  const char* name;
  std::string text;
  std::string key;
  Value value;
  std::string expected;
};

// gtest prints a failing parameter through PrintTo, so it shows the case's name instead of raw
// bytes.
void PrintTo(const SetCase& c, std::ostream* os) { *os << c.name; }

class SetKey : public ::testing::TestWithParam<SetCase> {};

TEST_P(SetKey, RewritesOneTopLevelLine) {
  const SetCase& c = GetParam();
  // set_key works on text alone. Nothing on disk is read or written here.
  EXPECT_EQ(config_writer::set_key(c.text, c.key, c.value), c.expected);
}

// Across these cases, the whole output uses "\n" line ends, and a missing key goes before the
// first table header or at the end. Floats keep a decimal part ("14.0"). A replaced line is
// rewritten in the "key = value" form, which drops its indent and trailing comment. Only the first
// of two top-level duplicates changes, and assignments under a header or in a comment are never
// matched. A multi-line string or array counts as one value, so brackets or headers inside it are
// not structure.
INSTANTIATE_TEST_SUITE_P(
    Lines, SetKey,
    ::testing::Values(
        SetCase{"EmptyFile", "", "font_size", 14.0f, "font_size = 14.0\n"},
        SetCase{"CrlfBecomesLf", "theme = \"paper\"\r\nfont_size=12\r\n[servers]\r\n", "font_size", 13.0f,
                "theme = \"paper\"\nfont_size = 13.0\n[servers]\n"},
        SetCase{"KeyBeforeTheFirstHeaderIsReplaced", "tab_size = 2\n[servers]\nrust = [\"ra\"]\n", "tab_size",
                std::int64_t{3}, "tab_size = 3\n[servers]\nrust = [\"ra\"]\n"},
        SetCase{"MissingKeyGoesBeforeTheFirstHeader", "[servers]\nrust = [\"ra\"]\n", "tab_size", std::int64_t{2},
                "tab_size = 2\n[servers]\nrust = [\"ra\"]\n"},
        SetCase{"AssignmentInsideATableIsNeverTouched", "[servers]\ntab_size = 1\n", "tab_size", std::int64_t{5},
                "tab_size = 5\n[servers]\ntab_size = 1\n"},
        SetCase{"CommentsAndUnrelatedLinesStayByteForByte",
                "# my settings\n  theme = 'night'   # dark\n\n\tinsert_spaces=false\n", "font_family",
                std::string("Fira Code"),
                "# my settings\n  theme = 'night'   # dark\n\n\tinsert_spaces=false\nfont_family = \"Fira Code\"\n"},
        SetCase{"CommentedAssignmentDoesNotMatch", "# tab_size = 2\n", "tab_size", std::int64_t{3},
                "# tab_size = 2\ntab_size = 3\n"},
        SetCase{"LongerNamesDoNotMatch", "font_sizes = 1\nfont_size.x = 2\n", "font_size", 12.5f,
                "font_sizes = 1\nfont_size.x = 2\nfont_size = 12.5\n"},
        SetCase{"IndentedAssignmentMatches", "  cursor_blink   =true # on\n", "cursor_blink", false,
                "cursor_blink = false\n"},
        SetCase{"OnlyTheFirstDuplicateIsReplaced", "font_size = 12\nfont_size = 14\n", "font_size", 13.0f,
                "font_size = 13.0\nfont_size = 14\n"},
        SetCase{"LastLineWithoutLineFeed", "theme = \"dusk\"", "auto_update", true,
                "theme = \"dusk\"\nauto_update = true\n"},
        SetCase{"StringsAreEscaped", "", "font_family", std::string("A \"B\" \\ C"),
                "font_family = \"A \\\"B\\\" \\\\ C\"\n"},
        SetCase{"FloatsInShortestForm", "", "sidebar_opacity", 0.95f, "sidebar_opacity = 0.95\n"},
        // A multi-line string is one value: what it holds is no header and no
        // assignment, and replacing it replaces all its lines.
        SetCase{"HeaderInsideAMultiLineStringIsText", "font_family = \"\"\"\nMono\n[x]\n\"\"\"\ntheme = \"night\"\n",
                "theme", std::string("paper"), "font_family = \"\"\"\nMono\n[x]\n\"\"\"\ntheme = \"paper\"\n"},
        SetCase{"AssignmentInsideAMultiLineStringIsText", "font_family = '''\ntab_size = 2\n'''\n", "tab_size",
                std::int64_t{3}, "font_family = '''\ntab_size = 2\n'''\ntab_size = 3\n"},
        SetCase{"AMultiLineValueIsReplacedWhole", "font_family = \"\"\"Fira \\\"\"\"\n  Code\"\"\" # mine\ntab_size = 2\n",
                "font_family", std::string("Mono"), "font_family = \"Mono\"\ntab_size = 2\n"},
        // A quoted key names the same key as a bare one.
        SetCase{"QuotedKeyIsTheKey", "\"tab_size\" = 2\n'theme' = \"dusk\"\n", "tab_size", std::int64_t{3},
                "tab_size = 3\n'theme' = \"dusk\"\n"},
        SetCase{"EscapedKeyIsTheKey", "\"tab\\u005Fsize\" = 2\n", "tab_size", std::int64_t{3}, "tab_size = 3\n"},
        // A multi-line array is one value too: a line in it that starts with "[" is no header.
        SetCase{"AMultiLineArrayIsReplacedWhole", "font_size = [\n  12, # ]\n  \"]\", [1, [2]],\n]\ntheme = \"dusk\"\n",
                "font_size", 13.0f, "font_size = 13.0\ntheme = \"dusk\"\n"},
        SetCase{"HeaderInsideAMultiLineArrayIsValue", "font_family = [\n[\"Mono\"],\n]\ntab_size = 2\n", "tab_size",
                std::int64_t{3}, "font_family = [\n[\"Mono\"],\n]\ntab_size = 3\n"},
        SetCase{"StringsAndCommentsInAnArrayHideTheirBrackets",
                "font_family = [\"\"\"\n]\n\"\"\", { a = \"]\" },\n['[', \"]\"], # [\n]\ntab_size = 2\n", "tab_size",
                std::int64_t{3}, "font_family = [\"\"\"\n]\n\"\"\", { a = \"]\" },\n['[', \"]\"], # [\n]\ntab_size = 3\n"}),
    [](const ::testing::TestParamInfo<SetCase>& info) { return info.param.name; });

// Every top-level assignment of the key goes, whether it is bare or quoted. A commented line, and
// one under the [t] header, stays. The CRLF of the first case turns into "\n".
TEST(ConfigWriter, RemovesEveryTopLevelAssignmentOfTheKeyOnly) {
  struct Case {
    std::string text, key, expected;
  };
  const Case cases[] = {
      {"sidebar_opacity = 0.5\r\n# sidebar_opacity = 0.1\n sidebar_opacity=0.6\ntheme = \"ember\"\n[t]\n"
       "sidebar_opacity = 1\n",
       "sidebar_opacity", "# sidebar_opacity = 0.1\ntheme = \"ember\"\n[t]\nsidebar_opacity = 1\n"},
      {"\"sidebar_opacity\" = 0.5\ntheme = \"ember\"\n", "sidebar_opacity", "theme = \"ember\"\n"},
      // The name inside a multi-line string is text; the string goes whole with its key.
      {"font_family = '''\ntheme = \"x\"\n'''\ntheme = \"night\"\n", "theme",
       "font_family = '''\ntheme = \"x\"\n'''\n"},
      {"font_family = \"\"\"\nA\n[x]\n\"\"\"\ntheme = \"dusk\"\n", "font_family", "theme = \"dusk\"\n"},
      // A multi-line array goes with all its lines.
      {"sidebar_opacity = [\n  0.5, # ]\n  [\"]\"],\n]\ntheme = \"dusk\"\n", "sidebar_opacity", "theme = \"dusk\"\n"},
  };
  // The input text is printed on failure, since these cases have no names.
  for (const Case& c : cases) EXPECT_EQ(config_writer::remove_key(c.text, c.key), c.expected) << c.text;
}

// Every value the steppers can produce reads back as the very same float.
TEST(ConfigWriter, FloatsReadBackExactly) {
  // tenth runs from 60 to 720 in steps of 5, giving sizes 6.0 to 72.0 in halves. Each one is
  // written by set_key, parsed back and must compare exactly equal.
  for (int tenth = 60; tenth <= 720; tenth += 5) {
    float size = static_cast<float>(tenth) / 10.0f;
    auto parsed = Settings::parse(config_writer::set_key("", "font_size", size));
    ASSERT_TRUE(parsed) << parsed.error();
    EXPECT_EQ(parsed->font_size, size);
  }
  // Opacities run from 0.00 to 1.00 in hundredths. A value such as 0.95f must be written with
  // enough digits to parse back to the same float.
  for (int percent = 0; percent <= 100; ++percent) {
    float opacity = static_cast<float>(percent) / 100.0f;
    auto parsed = Settings::parse(config_writer::set_key("", "sidebar_opacity", opacity));
    ASSERT_TRUE(parsed) << parsed.error();
    EXPECT_EQ(parsed->sidebar_opacity, opacity) << percent;
  }
  // A whole float keeps ".0", so it is written as a float and not as an integer like "16".
  EXPECT_EQ(config_writer::format(72.0f), "72.0");
  EXPECT_EQ(config_writer::format(std::int64_t{16}), "16");
}

// A byte-order mark before the first line: the reader skips it there (and
// only there), so the line editors read past it the same way and write it
// back where it was.
TEST(LineEditors, ReadPastALeadingByteOrderMarkAndKeepIt) {
  using Edited = Result<std::string, std::string>;
  // undo must exist, since the lookup is dereferenced without a check. undo_keys resolves a keymap
  // text and lists the shortcuts undo ends up with.
  const Command undo = *Command::by_name("undo");
  auto settings = [](std::string_view text) { return Settings::parse(text); };
  auto undo_keys = [&](std::string_view text) { return keymap::shortcuts_of(keymap::resolve(text), undo); };
  struct Case {
    const char* name;
    std::string text;
    std::function<Edited(std::string_view)> edit;
    std::string expected;
    std::function<bool(std::string_view)> reads;  // the reader sees what the edit meant
  };
  // In ClearABinding, removing the user's ctrl-u line leaves undo with its default ctrl-z. In
  // RecordAShortcut, the new key is written, ctrl-u goes, and ctrl-z is unbound explicitly.
  const Case cases[] = {
      {"SetTheFirstLine", "\xEF\xBB\xBFtheme = \"night\"\r\ntab_size = 2\n",
       [](std::string_view t) { return Edited(config_writer::set_key(t, "theme", std::string("paper"))); },
       "\xEF\xBB\xBFtheme = \"paper\"\ntab_size = 2\n",
       [&](std::string_view t) { return settings(t) && settings(t)->theme == ThemeName::Paper; }},
      {"SetBeforeAHeaderOnTheFirstLine", "\xEF\xBB\xBF[servers]\njson = []\n",
       [](std::string_view t) { return Edited(config_writer::set_key(t, "tab_size", std::int64_t{3})); },
       "\xEF\xBB\xBFtab_size = 3\n[servers]\njson = []\n",
       [&](std::string_view t) { return settings(t) && settings(t)->tab_size == 3u; }},
      {"ResetTheFirstLine", "\xEF\xBB\xBFsidebar_opacity = 0.5\ntheme = \"night\"\n",
       [](std::string_view t) { return Edited(config_writer::remove_key(t, "sidebar_opacity")); },
       "\xEF\xBB\xBFtheme = \"night\"\n", [&](std::string_view t) { return settings(t) && !settings(t)->sidebar_opacity; }},
      {"ResetTheOnlyLine", "\xEF\xBB\xBFsidebar_opacity = 0.5",
       [](std::string_view t) { return Edited(config_writer::remove_key(t, "sidebar_opacity")); }, "\xEF\xBB\xBF",
       [&](std::string_view t) { return settings(t) && !settings(t)->sidebar_opacity; }},
      // A second mark is no mark to the reader: the line it starts is not `theme`.
      {"OnlyOneMarkIsSkipped", "\xEF\xBB\xBF\xEF\xBB\xBFtheme = \"night\"\n",
       [](std::string_view t) { return Edited(config_writer::set_key(t, "theme", std::string("paper"))); },
       "\xEF\xBB\xBF\xEF\xBB\xBFtheme = \"night\"\ntheme = \"paper\"\n", [&](std::string_view t) { return !settings(t); }},
      {"ClearABinding", "\xEF\xBB\xBF[bindings]\n\"ctrl-u\" = \"undo\"\n",
       [&](std::string_view t) { return keymap::clear_command(t, undo); }, "\xEF\xBB\xBF[bindings]\n",
       [&](std::string_view t) { return undo_keys(t) == std::vector<std::string>{"ctrl-z"}; }},
      {"RecordAShortcut", "\xEF\xBB\xBF[bindings]\n\"ctrl-u\" = \"undo\"\n",
       [&](std::string_view t) { return shortcut_recorder::record(t, undo, "ctrl-alt-u"); },
       "\xEF\xBB\xBF[bindings]\n\"ctrl-z\" = \"unbind\"\n\"ctrl-alt-u\" = \"undo\"\n",
       [&](std::string_view t) { return undo_keys(t) == std::vector<std::string>{"ctrl-alt-u"}; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Every edit must succeed, produce exactly the expected bytes with the mark still first, and
    // be read back by the reader with the meaning the edit intended.
    Edited edited = c.edit(c.text);
    ASSERT_TRUE(edited) << edited.error();
    EXPECT_EQ(*edited, c.expected);
    EXPECT_TRUE(c.reads(*edited));
  }
}

// ---- on disk

class ConfigWrite : public ConfigEnv {};

TEST_F(ConfigWrite, CreatesTheFolderAndTheFile) {
  // With no config folder yet, write creates the folder and the file and returns the settings
  // parsed from the new file.
  auto written = config_writer::write("font_size", 14.0f);
  ASSERT_TRUE(written) << written.error();
  EXPECT_EQ(written->font_size, 14.0f);
  EXPECT_EQ(read("config.toml"), "font_size = 14.0\n");
}

// The result is the whole file parsed, not only the changed key. The new key lands before
// [servers], and every CRLF becomes "\n".
TEST_F(ConfigWrite, ReturnsTheWholeFileAsSettings) {
  write("config.toml", "tab_size = 8\r\n[servers]\r\njson = []\r\n");
  auto written = config_writer::write("theme", std::string("fjord"));
  ASSERT_TRUE(written) << written.error();
  EXPECT_EQ(written->theme, ThemeName::Fjord);
  EXPECT_EQ(written->tab_size, 8u);
  EXPECT_EQ(written->servers.at("json"), std::vector<std::string>{});
  EXPECT_EQ(read("config.toml"), "tab_size = 8\ntheme = \"fjord\"\n[servers]\njson = []\n");
}

// The reported file: before, the theme went inside the string and the save
// still reported success; the quoted key was duplicated and refused.
TEST_F(ConfigWrite, MultiLineStringsAndQuotedKeysSurviveChanges) {
  // The multi-line string holds "[x]", which must stay text. The quoted "tab_size" must be
  // replaced in place instead of being added a second time.
  write("config.toml", "font_family = \"\"\"\nMono\n[x]\n\"\"\"\n\"tab_size\" = 2\ntheme = \"night\"\n");
  auto themed = config_writer::write("theme", std::string("paper"));
  ASSERT_TRUE(themed) << themed.error();
  EXPECT_EQ(themed->theme, ThemeName::Paper);
  EXPECT_EQ(themed->font_family.str(), "Mono\n[x]\n");
  auto tabbed = config_writer::write("tab_size", std::int64_t{3});
  ASSERT_TRUE(tabbed) << tabbed.error();
  EXPECT_EQ(tabbed->tab_size, 3u);
  EXPECT_EQ(read("config.toml"), "font_family = \"\"\"\nMono\n[x]\n\"\"\"\ntab_size = 3\ntheme = \"paper\"\n");
}

TEST_F(ConfigWrite, AChangeThatWouldMakeTheFileInvalidIsRefused) {
  const std::string text = "font_size = 12\n";
  write("config.toml", text);
  // The edited text is checked before saving. A font size of 100.0 fails that check, so nothing is
  // written and the file keeps its old bytes.
  auto written = config_writer::write("font_size", 100.0f);
  ASSERT_FALSE(written);
  EXPECT_TRUE(written.error().starts_with("Can't update config.toml: ")) << written.error();
  EXPECT_EQ(read("config.toml"), text);
}

TEST_F(ConfigWrite, AnInvalidFileBlocksEveryWrite) {
  const std::string duplicated = "font_size = 12\nfont_size = 14\n";
  write("config.toml", duplicated);
  // set_key replaces only the first font_size, so the edited text still defines the key twice. The
  // check fails with the parser's "redefine" message.
  auto written = config_writer::write("font_size", 13.0f);
  ASSERT_FALSE(written);
  EXPECT_TRUE(written.error().starts_with("Can't update config.toml: ")) << written.error();
  EXPECT_NE(written.error().find("redefine"), std::string::npos) << written.error();
  EXPECT_EQ(read("config.toml"), duplicated);

  write("config.toml", "tab_size = 40\n");
  // A setting that is already out of range also fails the check on the edited text, even when the
  // key being written is a different one.
  auto blocked = config_writer::write("cursor_blink", false);
  ASSERT_FALSE(blocked);
  EXPECT_EQ(blocked.error(), "Can't update config.toml: tab_size must be between 1 and 16 (found 40)");
  EXPECT_EQ(read("config.toml"), "tab_size = 40\n");
}

TEST_F(ConfigWrite, RemovingAKeyIsCheckedAndSavedTheSameWay) {
  write("config.toml", "sidebar_opacity = 0.5\nsidebar_opacity = 0.6\n");
  // The check applies to the text after the edit. Removing both duplicates leaves an empty, valid
  // file, so this save goes through where a set on the same file would be refused.
  auto removed = config_writer::remove("sidebar_opacity");
  ASSERT_TRUE(removed) << removed.error();
  EXPECT_FALSE(removed->sidebar_opacity);
  EXPECT_EQ(read("config.toml"), "");
}

TEST_F(ConfigWrite, FailuresNameTheirCause) {
  // A folder at the file's path cannot be read, and the error still carries the common prefix.
  std::filesystem::create_directories(config_dir() / "config.toml");  // a folder where the file should be
  auto unreadable = config_writer::write("tab_size", std::int64_t{2});
  ASSERT_FALSE(unreadable);
  EXPECT_TRUE(unreadable.error().starts_with("Can't update config.toml: ")) << unreadable.error();

  // Without HOME the config folder cannot be found at all. That gives a message of its own rather
  // than the "Can't update" prefix.
  home_.unset();
  auto nowhere = config_writer::write("tab_size", std::int64_t{2});
  ASSERT_FALSE(nowhere);
  EXPECT_EQ(nowhere.error(), "Can't determine the config folder because HOME is not set.");
}

}  // namespace
}  // namespace velto::testing
