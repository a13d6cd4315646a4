/*
 * Tests the syntax layer: highlighters built from each language row's queries over tree-sitter
 * grammars, the runs a Syntax paints over a rope, query predicates, and reparsing after edits.
 * Helpers build throwaway Language rows over the JSON grammar (json_runs), record what is logged
 * while a LogCapture lives, and map painted runs back to tokens (class_of). The edit tests drive a
 * Syntax the way a document does: each change is told to the tree through edit before the rope
 * changes, then reparse runs, sometimes with a budget so small that the parse stays pending and is
 * finished by more slices or by take_job, run and finish_job. Each result is compared against the
 * runs of a fresh parse of the same text.
 */
#include "core/syntax.h"

#include "core/log.h"
#include "embedded_queries.h"

#include <chrono>
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <thread>
#include <vector>

// Declared with C linkage so the tests can build their own Language rows and Highlighters over the
// JSON grammar.
extern "C" const TSLanguage* tree_sitter_json(void);

namespace velto {

// Declared ahead so that failed EXPECT_EQs on runs inside the anonymous namespace print as {start,
// end, Class}; it is defined at the end of the file, where it reads class_names.
void PrintTo(const HighlightRun& run, std::ostream* out);

namespace {

// The entry at each Highlight index names that class, both in what class_of returns and in printed
// runs, so the expected strings in the fixtures must match these names exactly.
constexpr const char* class_names[Highlight::count] = {
    "Comment", "Keyword",  "String",          "Escape",   "Number",   "Constant",    "Function",  "Type",
    "Property", "VariableBuiltin", "Variable", "Operator", "Punctuation", "Attribute", "Tag", "Label"};

// A log sink that keeps each message as "target message" in a vector it does not own; the level is
// dropped.
struct Recorder final : log::Sink {
  // Points at LogCapture::lines, so the sink must be uninstalled before that vector goes away,
  // which LogCapture's destructor does.
  std::vector<std::string>* lines;
  explicit Recorder(std::vector<std::string>* out) : lines(out) {}
  void write(log::Level, std::string_view target, std::string_view message) override {
    lines->push_back(fmt::format("{} {}", target, message));
  }
};

// Captures what is logged while it lives.
struct LogCapture {
  std::vector<std::string> lines;
  // The filter parsed from "warn" decides which lines reach the Recorder; tests that expect no
  // lines rely on nothing passing it.
  LogCapture() { log::install(log::Filter::parse("warn"), std::make_unique<Recorder>(&lines)); }
  // Puts back a default filter with no sink, so later tests do not write through a pointer to a
  // destroyed vector.
  ~LogCapture() { log::install(log::Filter{}, nullptr); }
};

// Looks a row up by its table name; throwing instead of returning some default makes a misspelt
// name fail the test at once.
const Language& row(std::string_view name) {
  for (const Language& language : LANGUAGES) {
    if (language.name == name) return language;
  }
  throw std::runtime_error("no such language");
}

// The class painted over every byte of the token's nth occurrence, "none"
// when no byte is painted, "mixed" when the bytes differ.
std::string class_of(const std::vector<HighlightRun>& runs, std::string_view text, std::string_view token,
                     int occurrence = 0) {
  // Finds the token's first occurrence; the loop below steps to the nth.
  std::size_t at = text.find(token);
  // Searching again from one past the previous hit counts overlapping occurrences: "aa" in "aaa"
  // with occurrence 1 lands at byte 1.
  for (int i = 0; i < occurrence && at != std::string_view::npos; ++i) at = text.find(token, at + 1);
  if (at == std::string_view::npos) return "missing token";
  std::string result;
  for (std::size_t byte = at; byte < at + token.size(); ++byte) {
    // A byte that no run covers reads as "none"; if runs overlapped, the last run covering the
    // byte would decide.
    std::string here = "none";
    for (const HighlightRun& run : runs) {
      if (run.start <= byte && byte < run.end) here = class_names[run.highlight.index()];
    }
    // The first byte sets the class and any later byte that differs returns "mixed", so a token
    // half inside a string and half outside never passes as either class.
    if (result.empty()) result = here;
    if (result != here) return "mixed";
  }
  return result;
}

// Every table row's highlighter must build, hold one class slot per capture and one predicate list
// per pattern, and log nothing while doing so.
TEST(Highlighter, EveryLanguagesQueryCompilesForItsGrammar) {
  LogCapture log;
  for (const Language& language : LANGUAGES) {
    std::shared_ptr<const Highlighter> highlighter = language.highlighter();
    ASSERT_NE(highlighter, nullptr) << language.name;
    EXPECT_EQ(highlighter->classes.size(), ts_query_capture_count(highlighter->query.get()));
    EXPECT_EQ(highlighter->predicates.size(), ts_query_pattern_count(highlighter->query.get()));
  }
  // The message is streamed only when the expectation fails, so front() is read only when lines is
  // not empty.
  EXPECT_TRUE(log.lines.empty()) << log.lines.front();
}

// Rows compose their highlight query from several sources in the order listed: the JSX and
// TypeScript rows all start from the JavaScript queries, and "TypeScript JSX" adds JSX before
// TypeScript.
TEST(Highlighter, QueriesAreComposedInTheTablesOrder) {
  using Sources = std::vector<std::string_view>;
  auto sources = [](std::string_view name) {
    const Language& language = row(name);
    return Sources(language.highlight_queries.begin(), language.highlight_queries.end());
  };
  EXPECT_EQ(sources("Rust"), Sources{queries::rust_highlights});
  EXPECT_EQ(sources("JavaScript"), (Sources{queries::javascript_highlights, queries::jsx_highlights}));
  EXPECT_EQ(sources("JavaScript JSX"), (Sources{queries::javascript_highlights, queries::jsx_highlights}));
  EXPECT_EQ(sources("TypeScript"), (Sources{queries::javascript_highlights, queries::typescript_highlights}));
  EXPECT_EQ(sources("TypeScript JSX"), (Sources{queries::javascript_highlights, queries::jsx_highlights,
                                                queries::typescript_highlights}));
  EXPECT_EQ(sources("JSON"), Sources{queries::json_highlights});
  EXPECT_EQ(sources("JSON with Comments"), Sources{queries::json_highlights});
  EXPECT_EQ(sources("YAML"), Sources{queries::yaml_highlights});
  EXPECT_EQ(sources("TOML"), Sources{queries::toml_highlights});
}

// Capture names decide the class: "string.special.key" gives Property, "string" gives String and
// "embedded" gives none, while the capture nested inside the pair pattern gets priority 3 and the
// two captured at their pattern's top get 1.
TEST(Highlighter, CapturesGetClassesAndDepthPriorities) {
  auto built = Highlighter::compile(tree_sitter_json(), "(pair key: (_) @string.special.key) (string) @string "
                                                        "(number) @embedded");
  ASSERT_TRUE(built) << built.error();
  const Highlighter& h = **built;
  ASSERT_EQ(h.classes.size(), 3u);
  EXPECT_EQ(h.classes[0]->value(), Highlight::Property);
  EXPECT_EQ(h.classes[1]->value(), Highlight::String);
  EXPECT_FALSE(h.classes[2].has_value());
  EXPECT_EQ(h.priorities, (std::vector<std::uint32_t>{3, 1, 1}));
}

// Rows and columns in the message count from 1: "no_such_node" starts after two spaces and "(" on
// the second line, so row 2, column 4.
TEST(Highlighter, ReportsWhereAQueryIsWrong) {
  auto bad_node = Highlighter::compile(tree_sitter_json(), "(string) @string\n  (no_such_node) @x");
  ASSERT_FALSE(bad_node);
  EXPECT_EQ(bad_node.error(), "Invalid node type at row 2, column 4: no_such_node) @x");
  // A #match? pattern is compiled when the highlighter is built, so a broken regex fails the build
  // itself rather than a later highlight call.
  auto bad_regex = Highlighter::compile(tree_sitter_json(), "((string) @s (#match? @s \"[a-\"))");
  ASSERT_FALSE(bad_regex);
  EXPECT_NE(bad_regex.error().find("Invalid regular expression \"[a-\""), std::string::npos) << bad_regex.error();
}

// Eight threads ask the same row at once; all of them must receive one and the same non-null
// highlighter.
TEST(Highlighter, IsBuiltOnceWhenManyThreadsAskAtOnce) {
  const Language& language = row("TypeScript JSX");
  std::vector<std::shared_ptr<const Highlighter>> seen(8);
  std::vector<std::thread> threads;
  for (std::size_t i = 0; i < seen.size(); ++i) {
    threads.emplace_back([&, i] { seen[i] = language.highlighter(); });
  }
  for (std::thread& t : threads) t.join();
  for (const auto& h : seen) EXPECT_EQ(h, seen.front());
  EXPECT_NE(seen.front(), nullptr);
}

// A table row of our own with a query that cannot compile.
constexpr std::string_view json_extension[] = {"json"};
// The second pattern names a node type the JSON grammar lacks, so building fails with the column
// counted as above: "(not_a_node)" opens at byte 17, making 'n' column 19.
constexpr std::string_view broken_query[] = {"(string) @string (not_a_node) @x"};

TEST(Highlighter, ABrokenQueryIsLoggedOnceAndLeavesTheTextUnpainted) {
  // A row of its own, so the failure remembered for it cannot leak into the shared table rows used
  // by other tests.
  const Language broken{"Broken", "broken", json_extension, {}, "\"", "{[", {}, tree_sitter_json,
                        broken_query, ""};
  LogCapture log;
  Rope rope("{\"a\": \"b\"}");
  // Three Syntaxes from the same broken row: each is still created and paints nothing, and the
  // failure reaches the log only once.
  for (int i = 0; i < 3; ++i) {
    std::optional<Syntax> syntax = Syntax::create(broken, rope);
    ASSERT_TRUE(syntax.has_value());
    EXPECT_TRUE(syntax->highlights(rope, 0, rope.len_bytes()).empty());
  }
  ASSERT_EQ(log.lines.size(), 1u);
  // The Recorder's "target message" form: the target, then the row name and the query's error.
  EXPECT_EQ(log.lines[0],
            "velto_core::language Broken highlight query: Invalid node type at row 1, column 19: not_a_node) @x");
}

constexpr std::string_view string_query[] = {"(string) @string"};

// While a build is expected elsewhere, create does not block: the Syntax starts without a
// highlighter and paints nothing, and once another thread has built it, the same Syntax paints on
// its next highlights call.
TEST(Highlighter, ASyntaxDoesNotWaitForABuildUnderWayElsewhere) {
  const Language json{"Plain", "plain", json_extension, {}, "\"", "{[", {}, tree_sitter_json, string_query, ""};
  Rope rope("{\"a\": 1}");
  json.expect_highlighter_build();  // as the start-up promises until its first frame is shown
  std::optional<Syntax> syntax = Syntax::create(json, rope);
  ASSERT_TRUE(syntax.has_value());
  EXPECT_EQ(syntax->highlighter(), nullptr);
  EXPECT_TRUE(syntax->highlights(rope, 0, rope.len_bytes()).empty());
  std::thread([&] { (void)json.highlighter(); }).join();
  EXPECT_FALSE(syntax->highlights(rope, 0, rope.len_bytes()).empty());
  EXPECT_EQ(syntax->highlighter(), json.highlighter());
  EXPECT_EQ(json.highlighter_unless_building(), json.highlighter());
}

// Highlights a text with a query of our own over the JSON grammar.
std::vector<HighlightRun> json_runs(std::string_view query, std::string_view text) {
  // Rows hold string_views into their query texts, so texts, view arrays and rows stay alive in
  // statics for the whole run; heap pointers keep their addresses fixed as the vectors grow.
  static std::vector<std::unique_ptr<std::string>> keep;  // rows reference their query texts
  keep.push_back(std::make_unique<std::string>(query));
  static std::vector<std::unique_ptr<std::string_view[]>> views;
  views.push_back(std::make_unique<std::string_view[]>(1));
  views.back()[0] = *keep.back();
  static std::vector<std::unique_ptr<Language>> rows;
  rows.push_back(std::unique_ptr<Language>(new Language{"Test", "test", json_extension, {}, "\"", "{[", {},
                                                        tree_sitter_json, {views.back().get(), 1}, ""}));
  Rope rope(text);
  std::optional<Syntax> syntax = Syntax::create(*rows.back(), rope);
  EXPECT_TRUE(syntax.has_value());
  return syntax ? syntax->highlights(rope, 0, rope.len_bytes()) : std::vector<HighlightRun>{};
}

using Runs = std::vector<HighlightRun>;

TEST(Highlights, PaintInnerOverOuterAndDeeperOverShallower) {
  // "[\"a\\nb\"]": the string spans bytes 1..7, its escape 3..5.
  EXPECT_EQ(json_runs("(string) @string (escape_sequence) @escape", "[\"a\\nb\"]"),
            (Runs{{1, 3, Highlight::String}, {3, 5, Highlight::Escape}, {5, 7, Highlight::String}}));
  // The same node as "variable" and "variable.builtin", in either order.
  EXPECT_EQ(json_runs("(number) @variable (number) @variable.builtin", "[12]"),
            (Runs{{1, 3, Highlight::VariableBuiltin}}));
  // The order of the two patterns does not change the winner here, unlike the equal-depth case
  // below, where the later capture wins.
  EXPECT_EQ(json_runs("(number) @variable.builtin (number) @variable", "[12]"),
            (Runs{{1, 3, Highlight::VariableBuiltin}}));
  // Equal depth: the capture that comes later wins.
  EXPECT_EQ(json_runs("(number) @string (number) @number", "[12]"), (Runs{{1, 3, Highlight::Number}}));
  // Unpainted bytes split runs of the same class.
  EXPECT_EQ(json_runs("(number) @number", "[1, 2]"), (Runs{{1, 2, Highlight::Number}, {4, 5, Highlight::Number}}));
  // Captures without a class are not painted.
  EXPECT_EQ(json_runs("(number) @embedded", "[1]"), Runs{});
}

TEST(Highlights, AreCutToTheTextAndTheRange) {
  const Language& json = row("JSON");
  Rope rope("[\"abc\", 1]");
  std::optional<Syntax> syntax = Syntax::create(json, rope);
  ASSERT_TRUE(syntax);
  EXPECT_EQ(syntax->highlights(rope, 3, 1000), (Runs{{3, 6, Highlight::String}, {8, 9, Highlight::Number}}));
  // An empty range, a reversed one, one past the text and an empty rope all give no runs.
  EXPECT_EQ(syntax->highlights(rope, 8, 8), Runs{});
  EXPECT_EQ(syntax->highlights(rope, 9, 3), Runs{});
  EXPECT_EQ(syntax->highlights(rope, 50, 100), Runs{});
  Rope empty;
  std::optional<Syntax> none = Syntax::create(json, empty);
  ASSERT_TRUE(none);
  EXPECT_EQ(none->highlights(empty, 0, 10), Runs{});
}

struct PredicateCase {
  const char* query;
  const char* text;
  Runs expected;
};

void PrintTo(const PredicateCase& c, std::ostream* out) { *out << c.query; }

class PredicateTest : public testing::TestWithParam<PredicateCase> {};

// Each case paints its query over the JSON grammar and compares every run.
TEST_P(PredicateTest, FiltersMatchesByNodeText) {
  const PredicateCase& c = GetParam();
  EXPECT_EQ(json_runs(c.query, c.text), c.expected) << c.query;
}

INSTANTIATE_TEST_SUITE_P(
    Queries, PredicateTest,
    testing::Values(
        PredicateCase{"((number) @number (#eq? @number \"1\"))", "[1, 11]", Runs{{1, 2, Highlight::Number}}},
        PredicateCase{"((number) @number (#not-eq? @number \"1\"))", "[1, 11]", Runs{{4, 6, Highlight::Number}}},
        // #match? searches anywhere unless anchored.
        PredicateCase{"((number) @number (#match? @number \"2\"))", "[12, 3]", Runs{{1, 3, Highlight::Number}}},
        PredicateCase{"((number) @number (#match? @number \"^2\"))", "[12, 3]", Runs{}},
        PredicateCase{"((number) @number (#not-match? @number \"^1\"))", "[12, 3]",
                      Runs{{5, 6, Highlight::Number}}},
        PredicateCase{"((number) @number (#any-of? @number \"3\" \"4\"))", "[3, 4, 5]",
                      Runs{{1, 2, Highlight::Number}, {4, 5, Highlight::Number}}},
        PredicateCase{"((number) @number (#not-any-of? @number \"3\" \"4\"))", "[3, 4, 5]",
                      Runs{{7, 8, Highlight::Number}}},
        // The text is matched as UTF-8: \\w is one character, not one byte.
        PredicateCase{"((string) @string (#match? @string \"^\\\"\\\\w\\\"$\"))", "[\"\xc3\xa9\", \"ab\"]",
                      Runs{{1, 5, Highlight::String}}},
        // Two captures compared with each other.
        PredicateCase{"((pair key: (string (string_content) @variable) value: (string (string_content) @property))"
                      " (#eq? @variable @property))",
                      "{\"a\": \"a\", \"b\": \"c\"}", Runs{{2, 3, Highlight::Variable}, {7, 8, Highlight::Property}}},
        // Property predicates and directives do not filter.
        PredicateCase{"((number) @number (#is-not? local) (#set! priority 90))", "[7]",
                      Runs{{1, 2, Highlight::Number}}}));

// The content of the long string spans bytes 2..100003, after "[" and the quote; "xy" has one x
// too few and "x" lacks the y, so only the long string matches.
TEST(Predicates, ReadNodeTextsAcrossRopeChunks) {
  // A string longer than any rope chunk is still compared as a whole.
  std::string long_text = std::string(100000, 'x') + "y";
  std::string text = "[\"" + long_text + "\", \"xy\", \"x\"]";
  std::string query = "((string (string_content) @string) (#match? @string \"^x{2,}y$\"))";
  EXPECT_EQ(json_runs(query, text), (Runs{{2, 100003, Highlight::String}}));
}

struct FixtureCase {
  const char* language;
  const char* text;
  std::vector<std::pair<const char*, const char*>> expected;  // token, class
};

void PrintTo(const FixtureCase& c, std::ostream* out) { *out << c.language; }

class FixtureTest : public testing::TestWithParam<FixtureCase> {};

// Each token's first occurrence must be painted whole with the named class; a partly painted token
// reads "mixed".
TEST_P(FixtureTest, PaintsTheTokens) {
  const FixtureCase& c = GetParam();
  Rope rope(c.text);
  std::optional<Syntax> syntax = Syntax::create(row(c.language), rope);
  ASSERT_TRUE(syntax);
  Runs runs = syntax->highlights(rope, 0, rope.len_bytes());
  for (const auto& [token, expected] : c.expected) {
    EXPECT_EQ(class_of(runs, c.text, token), expected) << c.language << ": " << token;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Languages, FixtureTest,
    testing::Values(
        FixtureCase{"Rust",
                    "// note\nfn main() {\n    let s = \"a\\n\";\n    let v: Vec<u8> = Vec::new();\n"
                    "    println!(\"{}\", s);\n    let k = Some(s.len);\n    let n = 42;\n}\n",
                    {{"// note", "Comment"}, {"fn", "Keyword"}, {"main", "Function"}, {"let", "Keyword"},
                     {"\\n", "Escape"}, {"\"a", "String"}, {"42", "Constant"}, {"Vec", "Type"}, {"u8", "Type"},
                     {"println", "Function"}, {"len", "Property"}, {"Some", "Function"}}},
        FixtureCase{"JavaScript",
                    "// c\nconst x = require(\"m\");\nconsole.log(x, consoles, 1.5);\n",
                    {{"// c", "Comment"}, {"const", "Keyword"}, {"require", "Function"}, {"\"m\"", "String"},
                     {"console", "VariableBuiltin"}, {"log", "Function"}, {"consoles", "Variable"},
                     {"1.5", "Number"}}},
        FixtureCase{"JavaScript JSX", "const el = <div className=\"a\">{x}</div>;\n",
                    {{"div", "Tag"}, {"className", "Attribute"}, {"\"a\"", "String"}}},
        FixtureCase{"TypeScript", "interface A { b: number }\nlet n: string = `t`;\n",
                    {{"interface", "Keyword"}, {"A", "Type"}, {"number", "Type"}, {"b", "Property"},
                     {"`t`", "String"}}},
        FixtureCase{"TypeScript JSX", "const e = <Foo bar={1} />;\ntype T = string;\n",
                    {{"Foo", "Type"}, {"bar", "Attribute"}, {"1", "Number"}, {"type", "Keyword"},
                     {"string", "Type"}}},
        FixtureCase{"JSON", "{\"k\": \"v\\n\", \"n\": 1, \"t\": true, \"z\": null}",
                    {{"\"k\"", "Property"}, {"\"v", "String"}, {"\\n", "Escape"}, {"1", "Number"},
                     {"true", "Constant"}, {"null", "Constant"}}},
        FixtureCase{"JSON with Comments", "// c\n{\"a\": [1]}\n",
                    {{"// c", "Comment"}, {"\"a\"", "Property"}, {"1", "Number"}}},
        FixtureCase{"YAML", "# c\nkey: value\nn: 3\nb: true\nr: &anc x\n",
                    {{"# c", "Comment"}, {"key", "Property"}, {"value", "String"}, {"3", "Number"},
                     {"true", "Constant"}, {"anc", "Label"}}},
        FixtureCase{"TOML", "# c\n[table]\nkey = \"v\"\nn = 1.5\nb = true\n",
                    {{"# c", "Comment"}, {"table", "Type"}, {"key", "Type"}, {"\"v\"", "String"},
                     {"1.5", "Number"}, {"true", "Constant"}, {"=", "Operator"}}}),
    [](const testing::TestParamInfo<FixtureCase>& info) {
      // Parameter names may hold only letters and digits, so "JavaScript JSX" becomes
      // "JavaScriptJSX".
      std::string name;
      for (const char* c = info.param.language; *c; ++c) {
        if (std::isalnum(static_cast<unsigned char>(*c))) name += *c;
      }
      return name;
    });

// point turns a character index into a byte and a row with a byte column: char 2 of
// "a\xc3\xa9\n..." sits after "a" and the two-byte "é", so byte 3, column 3.
TEST(Syntax, PointsCountBytesWithinTheLine) {
  Rope rope("a\xc3\xa9\nxyz\n");
  syntax::BytePoint p = syntax::point(rope, 2);
  EXPECT_EQ(p.byte, 3u);
  EXPECT_EQ(p.point.row, 0u);
  EXPECT_EQ(p.point.column, 3u);
  // Char 5 is "z": byte 6, row 1, and column 2 because "x" and "y" take one byte each.
  p = syntax::point(rope, 5);
  EXPECT_EQ(p.byte, 6u);
  EXPECT_EQ(p.point.row, 1u);
  EXPECT_EQ(p.point.column, 2u);
  // The end of a text closing with a line feed is column 0 of the row after it.
  p = syntax::point(rope, rope.len_chars());
  EXPECT_EQ(p.byte, rope.len_bytes());
  EXPECT_EQ(p.point.row, 2u);
  EXPECT_EQ(p.point.column, 0u);
}

// From byte 2 the chunk runs to the end of this one-chunk rope; at or past the end, and on an
// empty rope, nothing is returned.
TEST(Syntax, ReadChunkEndsAtTheChunkAndIsEmptyAtTheEnd) {
  Rope rope("[1, 2]");
  EXPECT_EQ(syntax::read_chunk(rope, 2), ", 2]");
  EXPECT_EQ(syntax::read_chunk(rope, 6), "");
  EXPECT_EQ(syntax::read_chunk(rope, 60), "");
  EXPECT_EQ(syntax::read_chunk(Rope(), 0), "");
}

TEST(Syntax, EditMovesTheTreeByTheInsertedLines) {
  // Four bytes with a line feed after the first, inserted at the start of row 1:
  // the new end is row 2, column 2, byte start + 4.
  Rope rope("[1,\n2]");
  std::optional<Syntax> syntax = Syntax::create(row("JSON"), rope);
  ASSERT_TRUE(syntax);
  EXPECT_EQ(ts_node_end_byte(syntax->root()), 6u);
  // Characters 4..4 is the start of "2]", so this is a pure insertion of "3\n4,".
  syntax->edit(rope, 4, 4, "3\n4,");
  // The root ended two bytes into row 1, after the edit's old end (row 1, column 0).
  TSPoint end = ts_node_end_point(syntax->root());
  // Old end byte 6 plus 4 inserted bytes gives 10; the two bytes "2]" that followed the insertion
  // now come after "4," on row 2, so the column is 2 + 2 = 4.
  EXPECT_EQ(ts_node_end_byte(syntax->root()), 10u);
  EXPECT_EQ(end.row, 2u);
  EXPECT_EQ(end.column, 4u);
}

// Applies one batch of changes the way a document does: last change first,
// each edit told to the tree before the rope changes, then one reparse
// within `budget`.
void apply_batch(Syntax& syntax, Rope& rope, const std::vector<Change>& batch,
                 std::chrono::nanoseconds budget = Syntax::unbounded) {
  // random_batch returns changes sorted by start, so applying them last first leaves the positions
  // of the earlier ones unshifted.
  for (auto it = batch.rbegin(); it != batch.rend(); ++it) {
    // The tree is told of the change while the rope still holds the old text.
    syntax.edit(rope, *it);
    rope.remove(it->start, it->end);
    rope.insert(it->start, it->text);
  }
  // One reparse covers the whole batch; with a small budget it may stop and leave the Syntax
  // pending.
  syntax.reparse(rope, budget);
}

// Random edits drawn from the language's own vocabulary, so that the text
// keeps drifting between valid and broken states.
std::vector<Change> random_batch(std::mt19937& rng, const Rope& rope, const std::vector<std::string>& pieces) {
  // Positions are characters, from 0 to the length inclusive, so an insertion at the very end is
  // possible.
  std::size_t length = rope.len_chars();
  std::uniform_int_distribution<int> count(1, 3);
  std::vector<std::size_t> cuts;
  int changes = count(rng);
  for (int i = 0; i < 2 * changes; ++i) cuts.push_back(std::uniform_int_distribution<std::size_t>(0, length)(rng));
  // Sorted cuts taken in pairs give ordered changes that do not overlap; equal cuts give pure
  // insertions.
  std::sort(cuts.begin(), cuts.end());
  std::vector<Change> batch;
  for (int i = 0; i < changes; ++i) {
    std::size_t start = cuts[2 * i];
    // Three times in four the removed span is capped at three characters, keeping most edits
    // small; otherwise it reaches the paired cut.
    std::size_t end = std::uniform_int_distribution<int>(0, 3)(rng) == 0 ? cuts[2 * i + 1]
                                                                        : std::min(cuts[2 * i + 1], start + 3);
    // One change in five inserts nothing, a pure deletion.
    std::string text = std::uniform_int_distribution<int>(0, 4)(rng) == 0
                           ? ""
                           : pieces[std::uniform_int_distribution<std::size_t>(0, pieces.size() - 1)(rng)];
    batch.push_back({text, start, end});
  }
  return batch;
}

// Runs asked for line by line, and kept between calls, are the runs one
// query over the same bytes gives, whatever edits and parses came between:
// checked over a random window (which the next check may find kept) and the
// whole text.
testing::AssertionResult line_runs_match(const Syntax& syntax, const Rope& rope, std::mt19937& rng) {
  std::size_t lines = rope.len_lines();
  // A line index equal to the line count maps to the end of the text.
  auto byte_of = [&](std::size_t line) { return line >= lines ? rope.len_bytes() : rope.line_to_byte(line); };
  // first falls in [0, lines - 1] and end in [first, lines], so the window may be empty or reach
  // the end.
  std::size_t first = std::uniform_int_distribution<std::size_t>(0, lines - 1)(rng);
  std::size_t end = std::uniform_int_distribution<std::size_t>(first, lines)(rng);
  for (auto [a, b] : {std::pair{first, end}, std::pair{std::size_t{0}, lines}}) {
    // line_highlights may answer from runs kept by earlier calls, which is why its result is
    // checked against a direct query of the same bytes.
    std::vector<HighlightRun> kept = syntax.line_highlights(rope, a, b);
    std::vector<HighlightRun> queried = syntax.highlights(rope, byte_of(a), byte_of(b));
    if (kept != queried)
      return testing::AssertionFailure() << "lines " << a << " to " << b << " differ (" << kept.size() << " runs kept, "
                                         << queried.size() << " queried) in:\n"
                                         << rope.to_string();
  }
  return testing::AssertionSuccess();
}

struct PropertyCase {
  const char* language;
  const char* seed_text;
  std::vector<std::string> pieces;
};

void PrintTo(const PropertyCase& c, std::ostream* out) { *out << c.language; }

class IncrementalTest : public testing::TestWithParam<PropertyCase> {};

TEST_P(IncrementalTest, ReparseAfterRandomEditsMatchesAFreshParse) {
  const PropertyCase& c = GetParam();
  const Language& language = row(c.language);
  // A fixed seed makes every failing step replay exactly.
  std::mt19937 rng(20261212);
  for (int run = 0; run < 8; ++run) {
    Rope rope(c.seed_text);
    std::optional<Syntax> syntax = Syntax::create(language, rope);
    ASSERT_TRUE(syntax);
    for (int step = 0; step < 40; ++step) {
      std::vector<Change> batch = random_batch(rng, rope, c.pieces);
      apply_batch(*syntax, rope, batch);
      // An unbounded reparse always finishes, leaving nothing pending.
      ASSERT_FALSE(syntax->pending());
      ASSERT_TRUE(line_runs_match(*syntax, rope, rng)) << c.language << " run " << run << " step " << step;
      std::optional<Syntax> fresh = Syntax::create(language, rope);
      ASSERT_TRUE(fresh);
      // The incrementally reparsed tree must paint exactly as a parse from scratch of the same
      // text.
      ASSERT_EQ(syntax->highlights(rope, 0, rope.len_bytes()), fresh->highlights(rope, 0, rope.len_bytes()))
          << c.language << " run " << run << " step " << step << " text:\n"
          << rope.to_string();
    }
  }
}

// The batch that undoes `batch` on `before` (the rope it was applied to).
std::vector<Change> inverse(const Rope& before, const std::vector<Change>& batch) {
  // Each undo change puts back the removed slice over the span its inserted text now occupies,
  // shifted by the net length of the changes before it.
  std::vector<Change> out;
  std::int64_t shift = 0;
  for (const Change& c : batch) {
    std::size_t start = static_cast<std::size_t>(static_cast<std::int64_t>(c.start) + shift);
    std::size_t inserted = Rope(c.text).len_chars();
    out.push_back({before.slice(c.start, c.end), start, start + inserted});
    // For {"xy", 2, 5} then {"", 8, 9}: the first undo is {slice(2, 5), 2, 4} and the shift
    // becomes -1, so the second is {slice(8, 9), 7, 7}.
    shift += static_cast<std::int64_t>(inserted) - static_cast<std::int64_t>(c.end - c.start);
  }
  return out;
}

// Reparses within a budget far below one parse: they halt, and either
// resume on the spot or go to a job on another thread, while further edits
// land: before a resume (which restarts it from the edited old tree) or
// while the job runs (which the job's tree then follows). Each step breaks
// the text with a random batch, undoes it and lets the parse finish, so
// that the finished tree is compared on a text without syntax errors. (On a
// text with errors the library's error recovery may settle differently once
// a parse has been halted.)
TEST_P(IncrementalTest, HaltedReparsesFinishedHereOrByJobsMatchAFreshParse) {
  const PropertyCase& c = GetParam();
  const Language& language = row(c.language);
  // One microsecond is far below a parse of twenty copies of the seed text, so these reparses halt
  // part way.
  constexpr std::chrono::nanoseconds tiny = std::chrono::microseconds(1);
  std::string seed;
  // Twenty copies make the text long enough that a parse cannot finish within the tiny budget.
  for (int i = 0; i < 20; ++i) seed += c.seed_text;
  Rope rope(seed);
  std::optional<Syntax> syntax = Syntax::create(language, rope);
  ASSERT_TRUE(syntax);
  const std::vector<HighlightRun> expected = syntax->highlights(rope, 0, rope.len_bytes());
  std::mt19937 rng(20261213);
  std::size_t halts = 0, jobs = 0;
  auto finish = [&] {
    while (syntax->pending()) {
      // A bound on the slices, so a parse that never progresses fails instead of spinning forever.
      ASSERT_LT(++halts, 10'000'000u) << "the parse makes no progress";
      // Even turns resume here with the tiny budget; odd turns take a job and run it on this
      // thread, and take_job may return none, in which case the loop just goes round again.
      if (halts % 2 == 0) {
        syntax->reparse(rope, tiny);
      } else if (std::optional<ParseJob> job = syntax->take_job(rope)) {
        ++jobs;
        job->run();
        syntax->finish_job(std::move(*job));
      }
    }
  };
  for (int step = 0; step < 60; ++step) {
    std::vector<Change> batch = random_batch(rng, rope, c.pieces);
    std::vector<Change> undo = inverse(rope, batch);
    apply_batch(*syntax, rope, batch, tiny);
    ASSERT_TRUE(line_runs_match(*syntax, rope, rng)) << c.language << " step " << step << ", edited";
    // Every third step hands the parse out as a job on another thread before the undo lands.
    if (step % 3 == 0) {
      // The undo lands while a job parses the broken text on another thread.
      std::optional<ParseJob> job = syntax->take_job(rope);
      std::thread parsing;
      if (job) parsing = std::thread([&] { job->run(); });
      apply_batch(*syntax, rope, undo, tiny);
      testing::AssertionResult while_out = line_runs_match(*syntax, rope, rng);
      if (job) {
        // While a job is out, nothing is parsed here, so the Syntax must stay pending until
        // finish_job.
        EXPECT_TRUE(syntax->pending()) << "nothing is parsed here while a job is out";
        parsing.join();
        ++jobs;
        syntax->finish_job(std::move(*job));
        ASSERT_TRUE(line_runs_match(*syntax, rope, rng)) << c.language << " step " << step << ", job back";
      }
      // Checked only after the thread is joined, so a failed ASSERT cannot leave a joinable thread
      // behind.
      ASSERT_TRUE(while_out) << c.language << " step " << step << ", job out";
    } else {
      // Steps that are 1 mod 3 run one slice and steps that are 2 mod 3 up to two, before the undo
      // lands on a half-finished parse.
      for (int slice = step % 3; slice > 0 && syntax->pending(); --slice) syntax->reparse(rope, tiny);
      apply_batch(*syntax, rope, undo, tiny);
    }
    finish();
    ASSERT_TRUE(line_runs_match(*syntax, rope, rng)) << c.language << " step " << step << ", parsed";
    // After the undo the text is the seed again, so the runs must equal those of the very first
    // parse.
    ASSERT_EQ(rope.to_string(), seed);
    ASSERT_EQ(syntax->highlights(rope, 0, rope.len_bytes()), expected) << c.language << " step " << step;
  }
  // At least one job must have been taken, or the job path went untested.
  EXPECT_GT(jobs, 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Languages, IncrementalTest,
    testing::Values(
        PropertyCase{"Rust", "fn main() {\n    let s = \"h\u00e9llo\\n\";\n    // c\n    let v: Vec<u8> = Vec::new();\n}\n",
                     {"fn f() {}", "\"", "\\n", "let x = 1;", "\n", "}", "{", "// x\n", "Foo::bar", "'a'", "\u00e9", "/*"}},
        PropertyCase{"TypeScript JSX", "const a = <div id=\"x\">{b}</div>;\ninterface I { n: number }\n",
                     {"<", ">", "</div>", "`t${", "}", "\"", "let y: string = 'q';", "\n", "/* c */", "\u4e2d"}},
        PropertyCase{"TypeScript", "type T<A> = { a: A[] };\nfunction f(x: number): string { return `${x}`; }\n",
                     {"<", ">", "`", "${", "}", "=>", "(", ")", ": T", "\n", "/** d */", "'s'"}},
        PropertyCase{"JavaScript", "// c\nconst r = /a+b/g;\nclass K extends B { m() { return this.x; } }\n",
                     {"/", "\\", "{", "}", "\"", "require('m')", "console", "\n", "=> 1", "async "}},
        PropertyCase{"JSON", "{\"a\": [1, 2, {\"b\": \"c\\n\"}], \"d\": null}\n",
                     {"{", "}", "[", "]", "\"", ",", ":", "true", "1.5e3", "\\u00e9", "\n"}},
        PropertyCase{"YAML", "a: 1\nb:\n  - x\n  - \"y\"\nc: &r z\n",
                     {"\n", "  ", "- ", "k: v", "#c\n", "'", "\"", "|\n  t\n", "&a ", "*a"}},
        PropertyCase{"TOML", "[t]\na = 1\nb = \"s\"\n[[arr]]\nx = true\n",
                     {"\n", "[", "]", "=", "\"", "k = 2", "# c\n", "1979-05-27", "'''"}}),
    [](const testing::TestParamInfo<PropertyCase>& info) {
      // Same name rule as for the fixtures: only letters and digits are kept.
      std::string name;
      for (const char* c = info.param.language; *c; ++c) {
        if (std::isalnum(static_cast<unsigned char>(*c))) name += *c;
      }
      return name;
    });

}  // namespace

// Prints a run as {start, end, Class}, naming the class through class_names.
void PrintTo(const HighlightRun& run, std::ostream* out) {
  *out << "{" << run.start << ", " << run.end << ", " << class_names[run.highlight.index()] << "}";
}

}  // namespace velto
