/*
 * Checks parse_version, is_newer and read_release_version, each against a table of inputs and
 * expected results. A version is exactly three unsigned 64-bit numbers, one version is newer only
 * when it is strictly greater, and release.toml may hold nothing but a string version.
 */
#include <gtest/gtest.h>

#include "app/update/version.h"
#include "release_fixture.h"

namespace velto::testing {
namespace {

using update::Version;

TEST(VersionTest, OnlyThreeUnsignedNumbersAreAVersion) {
  struct Case {
    const char* text;
    std::optional<Version> version;
  } cases[] = {
      {"1.2.3", Version{1, 2, 3}},
      {" 0.0.10\n", Version{0, 0, 10}},
      {"+1.+2.+3", Version{1, 2, 3}},
      {"18446744073709551615.0.0", Version{18446744073709551615ull, 0, 0}},
      {"18446744073709551616.0.0", std::nullopt},  // overflow
      {"1.2", std::nullopt},
      {"1.2.3.4", std::nullopt},
      {"1.2.3-beta", std::nullopt},
      {"1..3", std::nullopt},
      {"1.2.", std::nullopt},
      {"-1.2.3", std::nullopt},
      {"1.2.+", std::nullopt},
      {"1. 2.3", std::nullopt},
      {"", std::nullopt},
  };
  // Worked bounds: 18446744073709551615 is 2^64 − 1, the largest 64-bit value, and one more
  // overflows and is rejected; whitespace around the whole text and a plus before each number
  // pass, while a minus, a bare sign, an empty part or an inner space do not.
  for (const Case& c : cases) EXPECT_EQ(update::parse_version(c.text), c.version) << c.text;
}

TEST(VersionTest, OnlyAStrictlyGreaterVersionIsNewer) {
  EXPECT_TRUE(update::is_newer("0.0.11", "0.0.10"));
  EXPECT_TRUE(update::is_newer("0.1.0", "0.0.99"));
  EXPECT_TRUE(update::is_newer("1.0.0", "0.99.99"));
  EXPECT_FALSE(update::is_newer("0.0.10", "0.0.10"));
  EXPECT_FALSE(update::is_newer("0.0.9", "0.0.10"));
  // The suffix makes the text no version at all, so it is not newer.
  EXPECT_FALSE(update::is_newer("0.0.11-rc1", "0.0.10"));
}

TEST(VersionTest, ReleaseTomlHoldsOnlyTheVersion) {
  char pattern[] = "/tmp/velto-release-toml-XXXXXX";
  // mkdtemp replaces the X's in place and creates the folder.
  fs::path root = ::mkdtemp(pattern);
  struct Case {
    const char* text;  // nothing: no file
    Result<std::string, std::string> version;
  } cases[] = {
      {"version = \"0.0.11\"\n", std::string("0.0.11")},
      {nullptr, unexpected(std::string("release.toml: No such file or directory"))},
      {"version = \"1.0.0\"\nname = \"x\"\n",
       unexpected(std::string("release.toml: unknown field `name`, expected `version`"))},
      {"version = 1\n", unexpected(std::string("release.toml: invalid type: integer `1`, expected a string"))},
      {"", unexpected(std::string("release.toml: missing field `version`"))},
  };
  for (const Case& c : cases) {
    // Removed before each case, so the no-file case finds none.
    fs::remove(root / "release.toml");
    if (c.text) write_text(root / "release.toml", c.text);
    auto version = update::read_release_version(root);
    ASSERT_EQ(version.has_value(), c.version.has_value()) << (c.text ? c.text : "(none)");
    if (version)
      EXPECT_EQ(*version, *c.version);
    else
      EXPECT_EQ(version.error(), c.version.error());
  }
  fs::remove_all(root);
}

}  // namespace
}  // namespace velto::testing
