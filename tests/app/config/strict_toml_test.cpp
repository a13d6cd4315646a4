// Every TOML file the program reads goes through the toml++ headers that the
// build mends: non-ASCII characters where the installed release asked an
// unreachable lookup whether they were whitespace are plain syntax errors,
// and text that uses them correctly still reads. Under the sanitizers a
// fault here stops the test with "execution reached an unreachable program
// point".
#include "app/config/strict_toml.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "app/config/keymap.h"
#include "app/config/settings.h"
#include "app/update/release.h"
#include "app/workspace/session.h"

namespace velto {
namespace {

// The lookup itself, evaluated by the compiler: with the unmended header
// this does not compile (the evaluation reaches __builtin_unreachable).
static_assert(!toml::impl::is_non_ascii_horizontal_whitespace(U'\u00A7'));
static_assert(!toml::impl::is_non_ascii_horizontal_whitespace(U'\u3001'));
static_assert(toml::impl::is_non_ascii_horizontal_whitespace(U'\u3000'));

// Whether each reader of the program takes the text (true) or refuses it
// with its error (false).
struct Reader {
  const char* name;
  std::function<bool(const std::string&)> reads;
};

const Reader kReaders[] = {
    {"strict_toml", [](const std::string& t) { return strict_toml::parse(t).has_value(); }},
    {"config.toml", [](const std::string& t) { return Settings::parse(t).has_value(); }},
    {"keymap.toml", [](const std::string& t) { return keymap::resolve(t).errors.empty(); }},
    {"session.toml", [](const std::string& t) { return session::parse(t).has_value(); }},
    {"latest.toml", [](const std::string& t) { return update::parse_release_info(t).has_value(); }},
};

struct Case {
  std::string text;
  bool valid;  // for every reader whose keys it uses
};

TEST(TomlReading, NonAsciiTextIsReadOrRefusedWithoutUndefinedBehaviour) {
  const Case cases[] = {
      // Reported: a character where a key, a value's end or a line's end belongs.
      {"\u00A7 = 1\n", false},
      {"font_size = 14 \u00A7\n", false},
      {"x = \"a\"\u00E9\n", false},
      {"[bindings]\n\"ctrl-y\" = \"redo\" \u00E9\n", false},
      {"\u3001\n", false},                    // the other range that reached the fault
      {"\xCC\xAA", false},
      // Characters where TOML allows them.
      {"# \u00A7 \u00E9 \u3000\n", true},
      {"\"\u00E9\" = 1\n", true},
      {"s = \"\"\"\\\n\u00A7\"\"\"\n", true},  // first on a line after a line-ending backslash
  };
  for (const Case& c : cases) {
    for (const Reader& reader : kReaders) {
      SCOPED_TRACE(std::string(reader.name) + ": " + c.text);
      bool read = reader.reads(c.text);
      if (!c.valid) {
        EXPECT_FALSE(read);
      }
    }
    EXPECT_EQ(strict_toml::parse(c.text).has_value(), c.valid) << c.text;
  }
  auto family = Settings::parse("font_family = \"Caf\u00E9 \u00A7\"\n");
  ASSERT_TRUE(family) << family.error();
  EXPECT_EQ(family->font_family.str(), "Caf\u00E9 \u00A7");
}

}  // namespace
}  // namespace velto
