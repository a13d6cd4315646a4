/*
 * Table-driven tests of language::for_path, language::server, the LANGUAGES rows and
 * Highlight::of_capture. Path cases fix how a path picks its row: exact file names first and
 * case-sensitive, otherwise the last extension lower-cased in ASCII. They also fix that a last
 * component which is not UTF-8 gets no language. Capture cases fix how dotted capture names map to
 * a Highlight by their longest known dotted prefix.
 */
#include "core/language.h"

#include <gtest/gtest.h>

#include <string>

namespace velto {
namespace {

struct PathCase {
  std::string path;
  const char* language;  // display name, or nullptr for none
};

class ForPathTest : public testing::TestWithParam<PathCase> {};

TEST_P(ForPathTest, FindsTheLanguage) {
  const PathCase& c = GetParam();
  const Language* found = language::for_path(c.path);
  if (c.language == nullptr) {
    // The message dereferences found, but it is only built when the expectation fails, that is
    // when found is non-null.
    EXPECT_EQ(found, nullptr) << c.path << " gave " << found->name;
  } else {
    ASSERT_NE(found, nullptr) << c.path;
    EXPECT_EQ(found->name, c.language) << c.path;
  }
}

// "Tsconfig.json" misses the case-sensitive exact name and falls back to its .json extension.
// "d\xff/ok.rs" shows that only the last component must be UTF-8. Trailing "/" and "/." are
// ignored.
INSTANTIATE_TEST_SUITE_P(
    Paths, ForPathTest,
    testing::Values(
        // Extensions are ASCII-lower-cased; exact names are case-sensitive.
        PathCase{"src/main.rs", "Rust"}, PathCase{"main.RS", "Rust"}, PathCase{"/x/Main.Rs", "Rust"},
        PathCase{"Cargo.lock", "TOML"}, PathCase{"CARGO.LOCK", nullptr}, PathCase{"proj/uv.lock", "TOML"},
        PathCase{"poetry.lock", "TOML"}, PathCase{"Cargo.toml", "TOML"},
        // Every row's exact names win over any extension.
        PathCase{"tsconfig.json", "JSON with Comments"}, PathCase{"a/b/jsconfig.json", "JSON with Comments"},
        PathCase{".devcontainer/devcontainer.json", "JSON with Comments"},
        PathCase{".eslintrc.json", "JSON with Comments"}, PathCase{".babelrc", "JSON with Comments"},
        PathCase{".prettierrc", "JSON"}, PathCase{"package.json", "JSON"}, PathCase{"x.jsonc", "JSON with Comments"},
        PathCase{"Tsconfig.json", "JSON"},
        // The last dot counts; a leading dot alone is no extension.
        PathCase{"archive.tar.json", "JSON"}, PathCase{".eslintrc", nullptr}, PathCase{".rs", nullptr},
        PathCase{"Makefile", nullptr}, PathCase{"README", nullptr}, PathCase{"file.", nullptr},
        PathCase{"..", nullptr}, PathCase{"a/..", nullptr}, PathCase{"", nullptr}, PathCase{"/", nullptr},
        PathCase{"dir.rs/", "Rust"}, PathCase{"lib.rs/.", "Rust"},
        PathCase{"a.ts", "TypeScript"}, PathCase{"a.mts", "TypeScript"}, PathCase{"a.cts", "TypeScript"},
        PathCase{"a.tsx", "TypeScript JSX"}, PathCase{"a.js", "JavaScript"}, PathCase{"a.mjs", "JavaScript"},
        PathCase{"a.cjs", "JavaScript"}, PathCase{"a.jsx", "JavaScript JSX"}, PathCase{"a.yaml", "YAML"},
        PathCase{"a.YML", "YAML"}, PathCase{"a.toml", "TOML"},
        // Names that are not UTF-8 have no language, even with a known extension.
        PathCase{"caf\xe9.rs", nullptr}, PathCase{"d\xff/ok.rs", "Rust"}, PathCase{"x.r\xc3\xa9", nullptr}));

TEST(LanguageTable, ServerLookupIsExactAndCaseSensitive) {
  const ServerSpec* typescript = language::server("typescript");
  ASSERT_NE(typescript, nullptr);
  EXPECT_EQ(typescript->program, "tsc");
  // min_major holds the lowest accepted major version, here 7.
  EXPECT_EQ(typescript->min_major, 7u);
  EXPECT_EQ(language::server("Typescript"), nullptr);
  EXPECT_EQ(language::server(""), nullptr);
  const ServerSpec* taplo = language::server("taplo");
  ASSERT_NE(taplo, nullptr);
  // A server may have no npm package; taplo's field is empty.
  EXPECT_FALSE(taplo->npm_package.has_value());
}

TEST(LanguageTable, EveryPreferredServerHasARow) {
  // Each row needs at least one preferred server, and every name it lists must resolve through
  // language::server.
  for (const Language& row : LANGUAGES) {
    ASSERT_FALSE(row.servers.empty()) << row.name;
    for (std::string_view name : row.servers) EXPECT_NE(language::server(name), nullptr) << row.name << " " << name;
  }
}

TEST(LanguageTable, RowsAreComparedByIdentity) {
  // The a.js lookup must return the row at index 3. a.jsx and a.js get different rows, which
  // compare unequal.
  EXPECT_EQ(*language::for_path("a.js"), LANGUAGES[3]);
  EXPECT_FALSE(*language::for_path("a.jsx") == *language::for_path("a.js"));
}

struct CaptureCase {
  const char* name;
  std::optional<Highlight> expected;
};

class OfCaptureTest : public testing::TestWithParam<CaptureCase> {};

TEST_P(OfCaptureTest, TakesTheLongestDottedPrefix) {
  const CaptureCase& c = GetParam();
  std::optional<Highlight> got = Highlight::of_capture(c.name);
  ASSERT_EQ(got.has_value(), c.expected.has_value()) << c.name;
  if (got) {
    // Highlights are compared through value().
    EXPECT_EQ(got->value(), c.expected->value()) << c.name;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Names, OfCaptureTest,
    testing::Values(CaptureCase{"string.special.key", Highlight::Property},
                    CaptureCase{"string.special", Highlight::String},
                    CaptureCase{"string.special.symbol", Highlight::String},
                    CaptureCase{"string.escape", Highlight::Escape}, CaptureCase{"string", Highlight::String},
                    CaptureCase{"punctuation.bracket", Highlight::Punctuation},
                    CaptureCase{"punctuation.delimiter", Highlight::Punctuation},
                    CaptureCase{"punctuation.special", Highlight::Operator},
                    CaptureCase{"variable.parameter", Highlight::Variable},
                    CaptureCase{"variable.builtin", Highlight::VariableBuiltin},
                    CaptureCase{"variable.member", Highlight::Property},
                    CaptureCase{"constant.builtin", Highlight::Constant},
                    CaptureCase{"type.builtin", Highlight::Type}, CaptureCase{"function.method", Highlight::Function},
                    CaptureCase{"function.macro", Highlight::Function},
                    CaptureCase{"keyword.function", Highlight::Keyword},
                    CaptureCase{"constructor", Highlight::Type}, CaptureCase{"label", Highlight::Label},
                    CaptureCase{"comment.", Highlight::Comment}, CaptureCase{"embedded", std::nullopt},
                    CaptureCase{"stringly", std::nullopt}, CaptureCase{"", std::nullopt},
                    CaptureCase{".string", std::nullopt}));

}  // namespace
}  // namespace velto
