/*
 * Exercises the session record from text to disk and back. The parse cases check that each key is
 * read, that unknown keys are ignored and that the first problem is reported with its line, while
 * out-of-range numbers drop only themselves. The write tests feed the writer's text back to
 * `parse` and check key order, escaping, paths that are not UTF-8 and the active tab index. The
 * fixture tests cover `filter`, `load`, `default_path` and `FileWrites`, which lets an older
 * record arrive after a newer one without overwriting it.
 */
#include "app/workspace/session.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <map>
#include <string>

#include "app/workspace/workspace_fixture.h"

namespace velto::session {
namespace {

using ::testing::HasSubstr;
namespace fs = std::filesystem;

// One parse input. An engaged `expected` must equal the parsed session exactly; otherwise parsing
// must fail with `error` as a substring.
struct ParseCase {
  const char* text;
  std::optional<Session> expected;  // none: an error containing `error`
  const char* error = "";
};

// Starts from a default `Session` and applies `f`, so each case spells out only the fields that
// differ from the defaults.
Session with(std::function<void(Session&)> f) {
  Session s;
  f(s);
  return s;
}

// Walks the table in order. A passing case compares the whole session, so any extra or missing
// field fails the case.
TEST(SessionRead, KeysDefaultsAndTheFirstProblem) {
  const ParseCase cases[] = {
      {"", Session{}},
      {"sidebar = false", with([](Session& s) { s.sidebar = false; })},
      {"folder = \"/p\"\nactive = 1\n[[files]]\npath = \"/p/a\"\nline = 3\ncolumn = 4\n[[files]]\npath = \"/p/b\"\n"
       "[window]\nx = 10.5\ny = 20\nwidth = 800\nheight = 600\nstate = \"maximized\"\n",
       with([](Session& s) {
         // The second file has no line or column keys and reads back with both at 0; `x` keeps its
         // fraction because window numbers are floats.
         s.folder = "/p";
         s.active = 1;
         s.files = {{"/p/a", 3, 4}, {"/p/b", 0, 0}};
         s.window = SavedWindow{10.5f, 20, 800, 600, WindowState::Maximized};
       })},
      // Unknown keys are ignored at every level.
      {"theme = \"x\"\n[window]\nx = 1\ny = 2\nwidth = 3\nheight = 4\nopacity = 0.5\n[other]\nk = 1\n",
       with([](Session& s) { s.window = SavedWindow{1, 2, 3, 4, WindowState::Windowed}; })},
      {"[[files]]\npath = \"/a\"\ncolour = \"red\"\n", with([](Session& s) { s.files = {{"/a", 0, 0}}; })},
      {"active = 7\nfiles = [\"/a\", \"/b\"]\n", std::nullopt, "invalid type: string \"/a\", expected struct SavedFile"},
      {"active = 7\nfiles = [[\"/a\"], [\"/b\", 2]]\n", with([](Session& s) {
         // In the array form, missing trailing elements read as 0, and `active = 7` is kept with
         // only two files because `parse` does no clamping.
         s.active = 7;
         s.files = {{"/a", 0, 0}, {"/b", 2, 0}};
       })},
      {"files = [[\"/a\", 3, 4, \"extra\"]]", with([](Session& s) { s.files = {{"/a", 3, 4}}; })},
      {"window = [1, 2, 300, 400]", with([](Session& s) { s.window = SavedWindow{1, 2, 300, 400, WindowState::Windowed}; })},
      {"window = [1, 2, 300, 400, \"fullscreen\"]",
       with([](Session& s) { s.window = SavedWindow{1, 2, 300, 400, WindowState::Fullscreen}; })},
      {"[window]\nx = 1\ny = 2\nwidth = 3\nheight = 4\nstate = { maximized = {} }\n",
       with([](Session& s) { s.window = SavedWindow{1, 2, 3, 4, WindowState::Maximized}; })},
      {"[window]\nx = 1\ny = 2\nwidth = 1e300\nheight = 4\n", with([](Session& s) {
         // 1e300 is a valid TOML float but is beyond f32, so it becomes infinity rather than an
         // error.
         s.window = SavedWindow{1, 2, std::numeric_limits<float>::infinity(), 4, WindowState::Windowed};
       })},
      // Problems, each rejecting the whole file.
      {"[window]\nx = 1\ny = 2\nwidth = 3\n", std::nullopt, "missing field `height`"},
      {"[[files]]\nline = 2\n", std::nullopt, "missing field `path`"},
      {"[window]\nx = 1\ny = 2\nwidth = 3\nheight = 4\nstate = \"minimized\"\n", std::nullopt,
       "unknown variant `minimized`, expected one of `windowed`, `maximized`, `fullscreen`"},
      {"[window]\nx = 1\ny = 2\nwidth = 3\nheight = 4\nstate = 1\n", std::nullopt, "wanted string or table"},
      {"[[files]]\npath = \"/a\"\nline = 1.5\n", std::nullopt, "invalid type: floating point `1.5`, expected usize"},
      {"folder = 1", std::nullopt, "invalid type: integer `1`, expected path string"},
      // A NUL would cut the path short: "/a\0b" would be checked and opened as "/a".
      {"folder = \"/a\\u0000b\"", std::nullopt,
       "invalid value: string \"/a\\x00b\", expected a path without NUL characters"},
      {"[[files]]\npath = \"/a\\u0000\"\n", std::nullopt, "expected a path without NUL characters"},
      {"files = [[\"/a\\u0000b\", 1, 1]]", std::nullopt, "expected a path without NUL characters"},
      {"sidebar = \"yes\"", std::nullopt, "invalid type: string \"yes\", expected a boolean"},
      {"files = \"a\"", std::nullopt, "invalid type: string \"a\", expected a sequence"},
      {"window = true", std::nullopt, "invalid type: boolean `true`, expected struct SavedWindow"},
      {"[window]\nx = \"1\"\ny = 2\nwidth = 3\nheight = 4\n", std::nullopt, "invalid type: string \"1\", expected f32"},
      {"files = [[]]", std::nullopt, "invalid length 0, expected struct SavedFile with 3 elements"},
      {"window = [1, 2, 3]", std::nullopt, "invalid length 3, expected struct SavedWindow with 5 elements"},
      // The first problem met in the text is the one reported.
      {"sidebar = 1\nfolder = 2\n", std::nullopt, "expected a boolean"},
      {"active = 1\nactive = 2\n", std::nullopt, "redefine"},
      // A number too large for the TOML reader where no count belongs: the reader's own words.
      {"folder = 99999999999999999999", std::nullopt, "'99999999999999999999' is not representable in 64 bits"},
      {"[[files]]\npath = \"/a\"\nline = 1e400\n", std::nullopt, "'1e400' could not be interpreted as a value"},
      {"sidebar = 1\nactive = 99999999999999999999\n", std::nullopt, "expected a boolean"},
      {"active = ", std::nullopt, "line 1"},
  };
  for (const ParseCase& c : cases) {
    SCOPED_TRACE(c.text);
    Result<Session, std::string> read = parse(c.text);
    if (c.expected) {
      ASSERT_TRUE(read.has_value()) << read.error();
      EXPECT_EQ(*read, *c.expected);
    } else {
      ASSERT_FALSE(read.has_value());
      EXPECT_THAT(read.error(), HasSubstr(c.error));
      // Whatever the problem, the error also names where it is, so each failing case checks for a
      // line reference.
      EXPECT_THAT(read.error(), HasSubstr("line "));  // where it is
    }
  }
}

// A count the reader cannot hold (negative, or beyond a TOML integer) and a
// window number beyond f32 drop that one value; the rest of the session stays.
TEST(SessionRead, AnOutOfRangeNumberDropsOnlyItself) {
  // `key` is one of the four substituted numbers and `value` is the text put in its place.
  struct Case {
    std::string key, value;
    std::function<void(Session&)> effect;  // on the session the text holds with the value in range
  };
  // All four numbers start in range and one is replaced. For example, {"line", "-5"} writes `line
  // = -5` for /p/a only, since /p/b's line is fixed at 2.
  auto text_with = [](const Case& c) {
    std::map<std::string, std::string> values{{"active", "1"}, {"line", "3"}, {"column", "4"}, {"x", "10.5"}};
    values[c.key] = c.value;
    // The `# caret` comment after `column` checks that a trailing TOML comment does not disturb
    // the value being tested.
    return fmt::format(
        "folder = \"/p\"\nactive = {}\nsidebar = false\n[[files]]\npath = \"/p/a\"\nline = {}\ncolumn = {} # caret\n"
        "[[files]]\npath = \"/p/b\"\nline = 2\ncolumn = 3\n[window]\nx = {}\ny = 20\nwidth = 800\nheight = 600\n",
        values["active"], values["line"], values["column"], values["x"]);
  };
  constexpr float inf = std::numeric_limits<float>::infinity();
  // 9223372036854775807 (int64 max) is kept, and one more drops the line to 0. Hex, octal and
  // signed forms that overflow also drop to 0. An x beyond f32 becomes plus or minus infinity
  // instead.
  const Case cases[] = {
      {"line", "3", [](Session&) {}},
      {"line", "18446744073709551615", [](Session& s) { s.files[0].line = 0; }},
      {"line", "9223372036854775808", [](Session& s) { s.files[0].line = 0; }},
      {"line", "9223372036854775807", [](Session& s) { s.files[0].line = 9223372036854775807u; }},
      {"line", "-9223372036854775809", [](Session& s) { s.files[0].line = 0; }},
      {"line", "-5", [](Session& s) { s.files[0].line = 0; }},
      {"column", "0xFFFF_FFFF_FFFF_FFFF", [](Session& s) { s.files[0].column = 0; }},
      {"column", "+340282366920938463463374607431768211456", [](Session& s) { s.files[0].column = 0; }},
      {"column", "0o7777777777777777777777", [](Session& s) { s.files[0].column = 0; }},
      {"active", "99999999999999999999", [](Session& s) { s.active = 0; }},
      {"active", "-1", [](Session& s) { s.active = 0; }},
      {"x", "18446744073709551615", [&](Session& s) { s.window->x = inf; }},
      {"x", "-1e400", [&](Session& s) { s.window->x = -inf; }},
      {"x", "1e39", [&](Session& s) { s.window->x = inf; }},
  };
  // `expected` is rebuilt on each pass so that one case's effect does not carry into the next.
  for (const Case& c : cases) {
    std::string text = text_with(c);
    SCOPED_TRACE(text);
    Session expected;
    expected.folder = "/p";
    expected.active = 1;
    expected.sidebar = false;
    expected.files = {{"/p/a", 3, 4}, {"/p/b", 2, 3}};
    expected.window = SavedWindow{10.5f, 20, 800, 600, WindowState::Windowed};
    // Only the substituted field changes; everything else must match the in-range session.
    c.effect(expected);
    Result<Session, std::string> read = parse(text);
    ASSERT_TRUE(read.has_value()) << read.error();
    EXPECT_EQ(*read, expected);
  }

  // The same inside arrays and inline tables, with more than one such number.
  auto inline_forms = parse(
      "files = [[\"/a\", 18446744073709551615, 4], [\"/b\", 2, -1]]\n"
      "window = { x = -99999999999999999999, y = 2, width = 300, height = 400 }\n");
  ASSERT_TRUE(inline_forms.has_value()) << inline_forms.error();
  // /a's line overflows and /b's column is negative, so each becomes 0 while its neighbours in the
  // same array stay.
  EXPECT_EQ(inline_forms->files, (std::vector<SavedFile>{{"/a", 0, 4}, {"/b", 2, 0}}));
  // -99999999999999999999 is an integer beyond int64, and in a window field it reads as negative
  // infinity.
  EXPECT_EQ(inline_forms->window, (SavedWindow{-inf, 2, 300, 400, WindowState::Windowed}));

  // A problem after such a number is still found, where it is.
  auto later = parse("active = 99999999999999999999\nsidebar = 1\n");
  ASSERT_FALSE(later.has_value());
  EXPECT_THAT(later.error(), HasSubstr("line 2"));
  EXPECT_THAT(later.error(), HasSubstr("expected a boolean"));
}

// What the writer writes, its reader takes back: a count beyond what the
// reader holds is left out (it reads as absent), and f32 extremes survive.
TEST(SessionWrite, NumbersAtTheLimitsReadBack) {
  // The largest count the reader takes, stored as `size_t`.
  constexpr size_t most = std::numeric_limits<std::int64_t>::max();
  using floats = std::numeric_limits<float>;
  Session s;
  // /a sits exactly at the limit and must survive. /b's line is one past the limit and its column
  // is `size_t` max; neither is written, so both read back as 0.
  s.files = {{"/a", most, 1}, {"/b", most + 1, std::numeric_limits<size_t>::max()}, {"/c", 0, 0}};
  s.active = 1;
  // Float extremes, denormals, infinities and -0.0 must all come back through the written text bit
  // for bit, as far as `==` can tell.
  for (SavedWindow window : {SavedWindow{floats::max(), floats::lowest(), floats::denorm_min(), floats::min()},
                             SavedWindow{-floats::infinity(), floats::infinity(), -0.0f, 1}}) {
    s.window = window;
    std::string text = write(s).text;
    SCOPED_TRACE(text);
    auto back = parse(text);
    ASSERT_TRUE(back.has_value()) << back.error();
    Session expected = s;
    // The only expected change is /b's two dropped counts.
    expected.files[1] = {"/b", 0, 0};
    EXPECT_EQ(*back, expected);
  }
  // NaN never compares equal, so `isnan` is checked instead of whole-session equality.
  s.window = SavedWindow{floats::quiet_NaN(), 0, 100, 100};
  auto back = parse(write(s).text);
  ASSERT_TRUE(back.has_value()) << back.error();
  EXPECT_TRUE(std::isnan(back->window->x));
}

TEST(SessionWrite, KeysInTheirOrderAndEveryPathReadsBack) {
  Session s;
  s.folder = "/work/my \"project\"";
  // The folder's quotes and this path's backslash, newline and non-ASCII letter all need escaping
  // and must come back unchanged.
  s.files = {{"/work/a.rs", 3, 7}, {"/work/dir\\with\nnewline é.txt", 1, 1}};
  s.active = 1;
  s.sidebar = false;
  s.window = SavedWindow{12.5f, 0, 1200, 780, WindowState::Maximized};
  Written written = write(s);
  // Every path here is UTF-8, so nothing is left out.
  EXPECT_TRUE(written.left_out.empty());
  EXPECT_THAT(written.text, ::testing::StartsWith("folder = \"/work/my \\\"project\\\"\"\nactive = 1\nsidebar = false\n\n"
                                                  "[[files]]\npath = \"/work/a.rs\"\nline = 3\ncolumn = 7\n\n[[files]]\n"));
  EXPECT_THAT(written.text, ::testing::EndsWith("\n[window]\nx = 12.5\ny = 0.0\nwidth = 1200.0\nheight = 780.0\n"
                                                "state = \"maximized\"\n"));
  auto back = parse(written.text);
  ASSERT_TRUE(back.has_value()) << back.error();
  EXPECT_EQ(*back, s);

  Session empty;
  empty.window = SavedWindow{0, 0, 100, 100, WindowState::Windowed};
  // With no folder there is no `folder` key. An empty list is written inline as `files = []`
  // before `active`, not as `[[files]]` tables. Floats always carry a decimal point, so 0 is
  // written as 0.0.
  EXPECT_EQ(write(empty).text,
            "files = []\nactive = 0\nsidebar = true\n\n[window]\nx = 0.0\ny = 0.0\nwidth = 100.0\nheight = 100.0\n"
            "state = \"windowed\"\n");
}

TEST(SessionWrite, APathThatIsNotUtf8IsLeftOutAndTheActiveTabFollowsItsFile) {
  Session s;
  s.folder = fs::path("/work/\xff");
  s.files = {{"/work/a", 1, 1}, {fs::path("/work/b\xc3"), 2, 2}, {"/work/c", 3, 3}};
  s.active = 2;
  Written written = write(s);
  // `left_out` lists the dropped paths in the order they were met: the folder, then /work/b.
  EXPECT_EQ(written.left_out, (std::vector<fs::path>{fs::path("/work/\xff"), fs::path("/work/b\xc3")}));
  auto back = parse(written.text);
  ASSERT_TRUE(back.has_value()) << back.error();
  EXPECT_FALSE(back->folder.has_value());
  EXPECT_EQ(back->files, (std::vector<SavedFile>{{"/work/a", 1, 1}, {"/work/c", 3, 3}}));
  // Active was 2 (/work/c). With /work/b gone, /work/c is at index 1, so the written index follows
  // its file.
  EXPECT_EQ(back->active, 1u);

  s.active = 1;  // the active tab itself is left out
  // When the active file itself is dropped, the index read back is 0.
  EXPECT_EQ(parse(write(s).text)->active, 0u);
}

class SessionFile : public testing::WorkspaceTest {};

// `filter` keeps only files that resolve to regular files, so a symlink to a file stays. It drops
// missing paths, directories and dangling links, and keeps the folder only if it is a directory.
TEST_F(SessionFile, StartFiltersWhatNoLongerExists) {
  fs::path a = write("a.txt", "a");
  fs::path dir = work() / "dir";
  fs::create_directories(dir);
  fs::create_symlink(a, work() / "link");
  fs::create_symlink(work() / "gone", work() / "dangling");
  Session s;
  s.folder = a;  // a file, not a folder
  s.files = {{work() / "missing", 1, 1}, {dir, 1, 1}, {a, 2, 3}, {work() / "link", 0, 0}, {work() / "dangling", 1, 1}};
  s.active = 4;
  Session kept = filter(s);
  EXPECT_FALSE(kept.folder.has_value());
  EXPECT_EQ(kept.files, (std::vector<SavedFile>{{a, 2, 3}, {work() / "link", 0, 0}}));
  // With only two files left, an index of 4 would be out of range, yet it is passed through
  // unchanged.
  EXPECT_EQ(kept.active, 4u);  // clamped when the tabs are known

  s.folder = dir;
  EXPECT_EQ(filter(s).folder, dir);
}

TEST_F(SessionFile, LoadTellsAMissingFileFromABrokenOne) {
  // A file that does not exist is a normal first start: a default session and no message.
  Loaded missing = load(work() / "none.toml");
  EXPECT_EQ(missing.session, Session{});
  EXPECT_FALSE(missing.message.has_value());

  Loaded unreadable = load(work());  // a folder cannot be read as a file
  EXPECT_EQ(unreadable.session, Session{});
  ASSERT_TRUE(unreadable.message.has_value());
  // A read error names the path and the OS reason, and it adds a readability hint.
  EXPECT_THAT(*unreadable.message, ::testing::StartsWith("Can't restore the last session from " + work().string() + ": "));
  EXPECT_THAT(*unreadable.message, ::testing::EndsWith(". Check that the file is readable; Velto will start a new session."));

  // `x` is present but `y` is missing, so `y` is the first missing field reported. This message
  // lacks the readability hint.
  fs::path broken = write("session.toml", "[window]\nx = 1\n");
  Loaded invalid = load(broken);
  EXPECT_EQ(invalid.session, Session{});
  ASSERT_TRUE(invalid.message.has_value());
  EXPECT_THAT(*invalid.message, HasSubstr("missing field `y`"));
  EXPECT_THAT(*invalid.message, ::testing::StartsWith("Can't restore the last session from " + broken.string() + ": "));
  EXPECT_THAT(*invalid.message, ::testing::EndsWith(". Velto will start a new session."));
}

TEST_F(SessionFile, ItsPlaceFollowsTheStateFolder) {
  // Without the state folder set, the path falls under HOME. An absolute state folder replaces
  // that base, a relative one is ignored, and with no HOME there is no path at all.
  EXPECT_EQ(default_path(), home() / ".local/state/velto/session.toml");
  state_.set("/state");
  EXPECT_EQ(default_path(), fs::path("/state/velto/session.toml"));
  state_.set("relative");
  EXPECT_EQ(default_path(), home() / ".local/state/velto/session.toml");
  home_.unset();
  EXPECT_EQ(default_path(), std::nullopt);
}

// Timed saves write off the main thread, so a record may reach the file
// after a newer one (written at quit): the newer one stays, whatever the
// order, and an unchanged file is left alone.
TEST_F(SessionFile, AnOlderRecordWrittenLateLeavesTheNewerOne) {
  fs::path path = work() / "state" / "session.toml";
  for (bool newer_first : {true, false}) {
    // Each record made from one `FileWrites` is newer than those made before it, whatever order
    // the returned closures later run in.
    auto writes = std::make_shared<FileWrites>();
    std::function<void()> older = writes->make(path, "older\n");
    std::function<void()> newer = writes->make(path, "newer\n");
    // Both orders are tried, and the newer text must be what remains either way.
    if (newer_first) {
      newer();
      older();
    } else {
      older();
      // Run alone, the older record does reach the file, so the final check shows the newer one
      // overwriting it, not the older one being skipped.
      EXPECT_EQ(testing::read_file(path), "older\n");
      newer();
    }
    EXPECT_EQ(testing::read_file(path), "newer\n") << "newer first: " << newer_first;
  }
}

}  // namespace
}  // namespace velto::session
