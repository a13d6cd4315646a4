/*
 * Checks Settings::parse on TOML text: accepted input, range, type and field errors, the defaults,
 * and every key. It also checks config_dir and abbreviate_home under the ConfigEnv fixture, which
 * sets and unsets the XDG and home variables through xdg_ and home_.
 */
#include "app/config/settings.h"

#include <gtest/gtest.h>

#include "config_env.h"

namespace velto {
namespace {

struct ParseCase {
  const char* text;
  const char* error;  // null: accepted; otherwise a piece the message must hold
};

// A range error quotes the value as read, so 100.0 shows as 100 and nan as nan. Range checks run
// after decoding in a fixed order, font_size before tab_size, whatever the document order. Type
// and field errors instead report the first one in the text, as the theme and colour pairs show.
TEST(SettingsParse, AcceptsOrNamesTheFirstProblem) {
  const ParseCase cases[] = {
      {"", nullptr},
      {"# only a comment\n\n", nullptr},
      {"font_size = 14", nullptr},
      {"font_size = 6\ntab_size = 16", nullptr},
      {"font_size = 72.0", nullptr},
      {"sidebar_opacity = 0", nullptr},
      {"sidebar_opacity = 1", nullptr},
      {"font_size = 5.5", "font_size must be between 6 and 72 (found 5.5)"},
      {"font_size = 100.0", "font_size must be between 6 and 72 (found 100)"},
      {"font_size = nan", "font_size must be between 6 and 72 (found nan)"},
      {"tab_size = 0", "tab_size must be between 1 and 16 (found 0)"},
      {"tab_size = 17", "tab_size must be between 1 and 16 (found 17)"},
      {"sidebar_opacity = 1.5", "sidebar_opacity must be between 0 and 1 (found 1.5)"},
      {"tab_size = 0\nfont_size = 2", "font_size must be between 6 and 72 (found 2)"},
      {"tab_size = -1", "invalid value: integer `-1`, expected a non-negative integer"},
      {"tab_size = 4.0", "invalid type: floating point `4.0`, expected a non-negative integer"},
      {"insert_spaces = \"yes\"", "invalid type: string \"yes\", expected a boolean"},
      {"theme = \"Night\"",
       "unknown variant `Night`, expected one of `night`, `paper`, `fjord`, `ember`, `dusk`"},
      {"colour = 1",
       "unknown field `colour`, expected one of `theme`, `font_family`, `font_size`, `tab_size`, "
       "`insert_spaces`, `cursor_blink`, `sidebar_opacity`, `auto_update`, `servers`"},
      {"theme = 3\ncolour = 1", "invalid type: integer `3`, expected a string"},  // document order
      {"colour = 1\ntheme = 3", "unknown field `colour`"},
      {"[servers]\nrust = \"ra\"", "invalid type: string \"ra\", expected a sequence"},
      {"theme = ", "TOML parse error at line 1, column"},
  };
  // A message only has to contain the expected piece, so its surrounding framing can vary.
  for (const ParseCase& c : cases) {
    SCOPED_TRACE(c.text);
    auto parsed = Settings::parse(c.text);
    if (!c.error) {
      EXPECT_TRUE(parsed.has_value()) << (parsed ? "" : parsed.error());
    } else {
      ASSERT_FALSE(parsed.has_value());
      EXPECT_NE(parsed.error().find(c.error), std::string::npos) << parsed.error();
    }
  }
}

// A text holding only a comment equals a default Settings: Menlo font, the Night theme, a
// sidebar_opacity that tests false, and no servers.
TEST(SettingsParse, EmptyTextGivesTheDefaults) {
  auto parsed = Settings::parse("# nothing\n");
  ASSERT_TRUE(parsed.has_value());
  EXPECT_EQ(*parsed, Settings{});
  EXPECT_EQ(parsed->font_family, "Menlo");
  EXPECT_EQ(parsed->theme, ThemeName::Night);
  EXPECT_FALSE(parsed->sidebar_opacity);
  EXPECT_TRUE(parsed->servers.empty());
}

// Sets every key once to a non-default value, including a [servers] table that maps a name to a
// list of strings.
TEST(SettingsParse, TakesEveryKey) {
  auto parsed = Settings::parse(
      "theme = \"ember\"\nfont_family = \"Iosevka\"\nfont_size = 14\ntab_size = 2\n"
      "insert_spaces = false\ncursor_blink = false\nsidebar_opacity = 0.5\nauto_update = false\n"
      "[servers]\nrust-analyzer = [\"/opt/ra\"]\n");
  ASSERT_TRUE(parsed.has_value()) << parsed.error();
  EXPECT_EQ(parsed->theme, ThemeName::Ember);
  EXPECT_EQ(parsed->font_family, "Iosevka");
  EXPECT_EQ(parsed->font_size, 14.0f);
  EXPECT_EQ(parsed->tab_size, 2u);
  EXPECT_FALSE(parsed->insert_spaces);
  EXPECT_FALSE(parsed->cursor_blink);
  EXPECT_EQ(parsed->sidebar_opacity, 0.5f);
  EXPECT_FALSE(parsed->auto_update);
  ASSERT_EQ(parsed->servers.size(), 1u);
  EXPECT_EQ(parsed->servers.at("rust-analyzer"), std::vector<std::string>{"/opt/ra"});
}

// An unknown key's error opens with the parser's position line, then shows the source line with
// carets under the key.
TEST(SettingsParse, ReaderErrorFramesTheFaultySpan) {
  auto parsed = Settings::parse("font_size = 12\nbogus = true\n");
  ASSERT_FALSE(parsed.has_value());
  EXPECT_EQ(parsed.error().substr(0, parsed.error().find('\n')), "TOML parse error at line 2, column 1");
  EXPECT_NE(parsed.error().find("2 | bogus = true\n  | ^^^^^\n"), std::string::npos) << parsed.error();
}

using SettingsFiles = testing::ConfigEnv;

// An XDG directory is used only when absolute; a relative or empty one falls back to .config/velto
// under the fixture's root. With both variables unset there is no directory.
TEST_F(SettingsFiles, ConfigDirFollowsXdgOnlyWhenAbsolute) {
  EXPECT_EQ(settings::config_dir(), root_ / ".config" / "velto");
  xdg_.set("relative/dir");
  EXPECT_EQ(settings::config_dir(), root_ / ".config" / "velto");
  xdg_.set("");
  EXPECT_EQ(settings::config_dir(), root_ / ".config" / "velto");
  xdg_.set("/x");
  EXPECT_EQ(settings::config_dir(), std::filesystem::path("/x/velto"));
  xdg_.unset();
  home_.unset();
  EXPECT_EQ(settings::config_dir(), std::nullopt);
}

// Home is replaced by "~" only on whole path components, so a sibling directory sharing the prefix
// stays as it is, and a trailing slash still gives "~". Bytes that are not valid UTF-8 come back
// replaced, as the last case shows. With home unset, paths are left unchanged.
TEST_F(SettingsFiles, AbbreviateHomeComparesWholeComponents) {
  home_.set("/Users/ann");
  struct Case {
    const char* path;
    const char* shown;
  };
  const Case cases[] = {
      {"/Users/ann", "~"},
      {"/Users/ann/", "~"},
      {"/Users/ann/src/main.rs", "~/src/main.rs"},
      {"/Users/anna/x", "/Users/anna/x"},
      {"/tmp/x", "/tmp/x"},
      {"/Users/ann/bad\xff", "~/bad\xEF\xBF\xBD"},
  };
  for (const Case& c : cases) EXPECT_EQ(settings::abbreviate_home(c.path), c.shown) << c.path;
  home_.unset();
  EXPECT_EQ(settings::abbreviate_home("/Users/ann/x"), "/Users/ann/x");
}

}  // namespace
}  // namespace velto
