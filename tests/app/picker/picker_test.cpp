// The picker's model: modes, line numbers, ranking, typed paths, the
// events of Enter, Escape and leaving the field, and selection steps.
#include "app/picker/picker.h"

#include <gtest/gtest.h>

#include <limits>

#include <fmt/format.h>

#include "core/project.h"

#include "picker_fixture.h"

namespace velto::testing {
namespace {

using picker::LineColumn;
using picker::ModeText;
using picker::PickerMode;

constexpr uint64_t kMax = std::numeric_limits<uint64_t>::max();

// Each case pairs a raw query with the mode and text that mode_of must return. A leading ":" gives
// line mode, which keeps whatever follows even if it looks like a path. A leading ">" gives
// commands, unless the rest starts with "~" or "/", which makes it a typed path. Text that starts
// with "~" or "/" after trimming is a path on its own. "a ~/x" stays a file search because the
// path does not start it.
TEST(PickerModes, ModeOfTheQuery) {
  struct Case {
    std::string_view query;
    PickerMode mode;
    std::string_view text;
  };
  const Case cases[] = {
      {"", PickerMode::Files, ""},
      {"  main rs ", PickerMode::Files, "main rs"},
      {"\u3000abc\u2003", PickerMode::Files, "abc"},  // Unicode white space
      {"a ~/x", PickerMode::Files, "a ~/x"},
      {":", PickerMode::Line, ""},
      {": 12 ", PickerMode::Line, "12"},
      {":~/x", PickerMode::Line, "~/x"},  // line mode is final
      {">", PickerMode::Commands, ""},
      {">  save ", PickerMode::Commands, "save "},  // trailing space kept
      {"> ~/notes.txt ", PickerMode::Path, "~/notes.txt"},
      {">/tmp/x", PickerMode::Path, "/tmp/x"},
      {"~", PickerMode::Path, "~"},
      {"  /etc/hosts  ", PickerMode::Path, "/etc/hosts"},
      {"~~", PickerMode::Path, "~~"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.query));
    // ModeText is compared whole, so the mode and the trimmed text must both match. For example,
    // ">  save " loses its leading spaces but keeps its trailing one.
    EXPECT_EQ(picker::mode_of(c.query), (ModeText{c.mode, c.text}));
  }
}

// The cases set out parse_line's rules. The line is one optional "+" and then digits only. A comma
// or colon may follow, then a column. A column that does not parse drops only the column, while a
// line that does not parse rejects the whole text.
TEST(PickerModes, ParseLine) {
  struct Case {
    std::string_view text;
    std::optional<LineColumn> expected;
  };
  const Case cases[] = {
      {"42", LineColumn{42, {}}},
      {" 42 , 7 ", LineColumn{42, 7}},
      {"12:3", LineColumn{12, 3}},
      {"42:", LineColumn{42, {}}},
      {"42:x", LineColumn{42, {}}},
      {"12:3:4", LineColumn{12, {}}},  // the column text is "3:4"
      {"+3", LineColumn{3, {}}},
      {"0", LineColumn{0, {}}},
      {"x:7", std::nullopt},
      {"", std::nullopt},
      {"+", std::nullopt},
      {"-", std::nullopt},
      {"-3", std::nullopt},
      {"++3", std::nullopt},
      {"1 2", std::nullopt},
      {"\uFF13", std::nullopt},  // a full-width digit is no digit
      // The largest 64-bit number is a line (the editor takes the last one);
      // one more names none, and an overflowing column is no column.
      {"18446744073709551615", LineColumn{kMax, {}}},
      {"18446744073709551616", std::nullopt},
      {"99999999999999999999", std::nullopt},
      {"7,99999999999999999999", LineColumn{7, {}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.text));
    EXPECT_EQ(picker::parse_line(c.text), c.expected);
  }
}

// The expected indexes point into the project listing. Entry 0 "a/c.txt" equals the recent
// "a//c.txt" once paths are compared by components, entry 2 "b.txt" equals "b.txt/", and entry 3
// equals "c.txt". Entry 1 has no recent twin, and "/abs/b.txt" does not equal "b.txt".
TEST(PickerRanking, DuplicatesAreProjectEntriesEqualToRecentOnesByComponents) {
  // "a/c.txt" sorts before "a-b.txt": the project's component order.
  auto project = paths_of({"a/c.txt", "a-b.txt", "b.txt", "c.txt"});
  picker::PickerFiles files{paths_of({"c.txt", "a//c.txt", "/abs/b.txt", "b.txt/", "x.txt"}),
                            listing_of(project), false, true};
  EXPECT_EQ(picker::duplicates(files), (std::vector<size_t>{0, 2, 3}));
}

// Recent files come first in their own order, then project files with f002.txt skipped as a
// duplicate. The 300-row cap leaves 298 project rows: f000 to f298 is 299 names, less f002, so the
// last row is f298.txt.
TEST_F(PickerTest, AnEmptyQueryListsRecentThenProjectFilesInOrderUpTo300) {
  std::vector<fs::path> project;
  for (int i = 0; i < 400; ++i) project.push_back(fmt::format("f{:03}.txt", i));
  open(files(paths_of({"f002.txt", "/elsewhere/n.txt"}), project));
  ASSERT_EQ(pk().matches.size(), 300u);
  Lines r = rows();
  EXPECT_EQ(Lines(r.begin(), r.begin() + 5), (Lines{"f002.txt", "/elsewhere/n.txt", "f000.txt", "f001.txt", "f003.txt"}));
  EXPECT_EQ(r.back(), "f298.txt");
  // With an empty query nothing is matched character by character, so no row carries highlight
  // positions.
  for (const picker::Match& m : pk().matches) EXPECT_TRUE(m.positions.empty());
}

TEST_F(PickerTest, TiesGoToRecentFilesThenProjectOrderAndTheCapFollowsTheSort) {
  std::vector<fs::path> project = paths_of({"a/foo.rs", "b/foo.rs"});
  // All 400 filler names contain f, o, o in order, so they match "foo" too. That gives 403
  // candidates for a 300-row cap.
  for (int i = 0; i < 400; ++i) project.push_back(fmt::format("long/folder/fxoxo_{:03}.txt", i));
  // Because "foo" is pushed last, it survives only if the list is sorted before the cap cuts it.
  project.push_back("foo");  // a better match than a/foo.rs, last in the list
  open(files(paths_of({"c/foo.rs"}), project));
  type("foo");
  ASSERT_EQ(pk().matches.size(), 300u);
  Lines r = rows();
  EXPECT_EQ(Lines(r.begin(), r.begin() + 4), (Lines{"c/foo.rs", "foo", "a/foo.rs", "b/foo.rs"}));
  // For "c/foo.rs" the matched characters f, o, o sit at indexes 2, 3 and 4 of the path text.
  EXPECT_EQ(pk().matches[0].positions, (std::vector<size_t>{2, 3, 4}));
}

TEST(PickerRanking, TheRowsOfALongListAreThoseOfTheWholeRanking) {
  // Long enough to be scored on several threads; many equal scores.
  std::vector<fs::path> project;
  // The 60000 pairs of i % 97 and i % 1013 are all different, since 97 and 1013 share no factor,
  // yet many of them score equally for short queries.
  for (int i = 0; i < 60000; ++i) project.push_back(fmt::format("src/mod{}/item_{}.rs", i % 97, i % 1013));
  // The listing is sorted with files::path_less so that it is in the project order that ties fall
  // back on.
  std::sort(project.begin(), project.end(),
            [](const fs::path& a, const fs::path& b) { return files::path_less(a.native(), b.native()); });
  picker::PickerFiles files{paths_of({"src/mod3/item_5.rs", "notes/todo.md"}),
                            listing_of(project), false, true};
  std::vector<size_t> dups = picker::duplicates(files);
  for (std::string_view query : {"", "i", "m3i5", "itemrs", "zzz"}) {
    SCOPED_TRACE(std::string(query));
    std::vector<picker::Scored> all;
    // The sink keeps every scored entry and returns true for each one, so all gathers the whole
    // uncapped ranking for comparison.
    picker::rank(query, files, dups, [&](picker::Scored&& s) {
      all.push_back(std::move(s));
      return true;
    });
    // best may split the scoring across threads and cap the result. Once ordered sorts both lists
    // they must be equal, which checks the merge and the tie-breaking among equal scores,
    // including for the empty and the unmatched query.
    EXPECT_EQ(picker::ordered(query, picker::best(query, files, dups)), picker::ordered(query, std::move(all)));
  }
}

TEST_F(PickerTest, RecentFilesAreNotListedTwice) {
  open(files(paths_of({"src/main.rs"}), paths_of({"README.md", "src/lib.rs", "src/main.rs"})));
  // src/main.rs is both recent and in the project, so it appears once, in the recent section. It
  // also yields a single row once "main" filters the list.
  EXPECT_EQ(rows(), (Lines{"src/main.rs", "README.md", "src/lib.rs"}));
  type("main");
  EXPECT_EQ(rows(), (Lines{"src/main.rs"}));
}

TEST_F(PickerTest, PathsThatAreNotUtf8AreMatchedThroughTheirLossyTextAndOpenedAsStored) {
  // raw is not valid UTF-8, so matching must work on a lossy text of the path.
  const std::string raw = "caf\xE9/menu.txt";
  open(files({}, {fs::path(raw), fs::path("plain.txt")}));
  type("caf");
  ASSERT_EQ(pk().matches.size(), 1u);
  EXPECT_EQ(pk().matches[0].positions, (std::vector<size_t>{0, 1, 2}));
  type("cafme");  // the replacement character counts as one char
  ASSERT_EQ(pk().matches.size(), 1u);
  // Positions count characters of the lossy text. "caf" takes 0 to 2, the replacement character
  // takes 3 and the "/" takes 4, so "me" lands at 5 and 6.
  EXPECT_EQ(pk().matches[0].positions, (std::vector<size_t>{0, 1, 2, 5, 6}));
  with([](Picker& p, Picker::Context& c) { p.confirm(c); });
  // The open event carries the stored bytes of raw, not the lossy text used for matching.
  EXPECT_EQ(events, (Lines{"open " + raw}));
}

TEST_F(PickerTest, CommandsAreListedByTheirLabels) {
  open(files({}, {}), ">");
  ASSERT_EQ(pk().matches.size(), COMMAND_COUNT);
  EXPECT_EQ(rows().front(), "new_file");
  EXPECT_EQ(rows().back(), "quit");
  type("> save");
  Lines r = rows();
  ASSERT_GE(r.size(), 3u);
  // In this order the exact label "save" outranks the longer "save_as" and "save_all". select_next
  // then moves the selection to row 1, so confirm runs save_as.
  EXPECT_EQ(Lines(r.begin(), r.begin() + 3), (Lines{"save", "save_as", "save_all"}));
  with([](Picker& p, Picker::Context& c) { p.select_next(c); });
  with([](Picker& p, Picker::Context& c) { p.confirm(c); });
  EXPECT_EQ(events, (Lines{"run save_as"}));
}

TEST_F(PickerTest, TypedPathsResolveToExistingRegularFiles) {
  std::ofstream(root_ / ".zshrc") << "x";
  fs::create_directories(root_ / "dir");
  // The fixture's home is root_, as the "~/..." cases show, so "~/.zshrc" names this file and
  // "~/link" names the symlink to it.
  fs::create_symlink(root_ / ".zshrc", root_ / "link");
  // Resolved paths are compared in canonical form, so the expected path is canonicalised as well.
  fs::path zshrc = fs::canonical(root_ / ".zshrc");
  open(files({}, {}));
  struct Case {
    std::string query;
    std::optional<fs::path> resolved;
  };
  const Case cases[] = {
      {"~", std::nullopt},  // the home folder is no regular file
      {"~/.zshrc", zshrc},
      {"~//.zshrc", zshrc},
      {"> ~/.zshrc", zshrc},
      {"~/link", zshrc},  // a link resolves to its target
      {"~/dir", std::nullopt},
      {"~/missing", std::nullopt},
      {"~~", std::nullopt},
      {"~user/.zshrc", std::nullopt},
      {"/etc/../etc/hosts", fs::path("/etc/hosts")},
      {(root_ / "dir/../.zshrc").string(), zshrc},
      {".zshrc", std::nullopt},  // files mode: nothing to resolve
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.query);
    type(c.query);
    // resolved holds a path only for an existing regular file reached through path mode. Folders,
    // missing names, "~~" and "~user" all give nothing.
    EXPECT_EQ(pk().resolved, c.resolved);
  }
  // Without a home, "~" is kept as a literal folder name. The trailing space also checks that
  // trimming runs before resolution.
  home_.unset();  // "~" is then literal, so relative, so nothing
  type("~/.zshrc ");
  EXPECT_FALSE(pk().resolved);
}

TEST_F(PickerTest, EnterEmitsTheEventOfTheModeOrNothing) {
  std::ofstream(root_ / "notes.txt") << "x";
  struct Case {
    std::string query;
    size_t line_count;
    Lines events;
  };
  const Case cases[] = {
      {"", 10, {"open src/a.rs"}},
      {"zzz", 10, {}},
      {"~/notes.txt", 10, {"open " + fs::canonical(root_ / "notes.txt").string()}},
      {"~/nothing.txt", 10, {}},
      {":12,3", 10, {"jump 12,3"}},
      {": 7", 0, {"jump 7"}},  // with no editor the owner decides
      {":18446744073709551615", 10, {"jump " + std::to_string(kMax)}},
      {":99999999999999999999", 10, {}},
      {":abc", 10, {}},
      {">quit", 10, {"run quit"}},
      {">zzzz", 10, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.query);
    events.clear();
    // Each case reopens the picker so that earlier events and typed text cannot carry over.
    // src/a.rs is the only project file, and line_count stands for the editor's length.
    open(files({}, paths_of({"src/a.rs"})), "", c.line_count);
    type(c.query);
    // Enter is sent through the query field's confirm rather than Picker::confirm, so the field's
    // event path into the picker is covered too. Running until parked lets the emitted event
    // arrive.
    pk().query.update(app(), [](TextField& f, TextField::Context& cx) { f.confirm(cx); });
    cx.run_until_parked();
    EXPECT_EQ(events, c.events);
  }
}

TEST_F(PickerTest, EscapeAndLeavingTheFieldDismiss) {
  open(files({}, {}));
  // Cancelling in the field, as Escape does, must emit exactly one "dismissed".
  pk().query.update(app(), [](TextField& f, TextField::Context& cx) { f.cancel(cx); });
  cx.run_until_parked();
  EXPECT_EQ(events, (Lines{"dismissed"}));
  events.clear();
  open(files({}, {}));
  // Blurring the window makes the field lose focus, which must also dismiss. The picker is
  // reopened first because the first dismissal closed it.
  app().update_window(window_id, [](ui::Window& w, ui::App&) { w.blur(); });
  cx.run_until_parked();
  EXPECT_EQ(events, (Lines{"dismissed"}));
}

TEST_F(PickerTest, SelectionWrapsAndEveryEditReturnsToTheFirstRow) {
  open(files({}, paths_of({"a.txt", "b.txt", "c.txt"})));
  auto step = [&](bool next) {
    with([&](Picker& p, Picker::Context& c) {
      if (next)
        p.select_next(c);
      else
        p.select_previous(c);
      // A step only asks to scroll while rows exist. Moving forward scrolls the selected row into
      // view at the bottom, and moving back scrolls it in at the top.
      if (!p.matches.empty()) {
        EXPECT_EQ(p.scroll.state()->pending,
                  std::make_pair(p.selected, next ? ui::ScrollStrategy::Bottom : ui::ScrollStrategy::Top));
      }
    });
    return pk().selected;
  };
  // With three rows, stepping back from row 0 wraps to row 2, and stepping forward from row 2
  // wraps to row 0.
  EXPECT_EQ(step(false), 2u);
  EXPECT_EQ(step(true), 0u);
  EXPECT_EQ(step(true), 1u);
  // "." matches all three names, so the rows stay the same, but any edit still resets the
  // selection to row 0.
  type(".");  // the same rows stay, the selection does not
  EXPECT_EQ(rows().size(), 3u);
  EXPECT_EQ(pk().selected, 0u);

  type("zzz");
  int notified = 0;
  // Once "zzz" leaves no rows, the stepping below must neither move the selection nor notify
  // observers of the picker.
  ui::Subscription watch = app().observe(p, [&](ui::Entity<Picker>, ui::App&) { ++notified; });
  step(true);
  step(false);
  EXPECT_EQ(pk().selected, 0u);
  EXPECT_EQ(notified, 0);
}

TEST_F(PickerTest, NewFilesFromTheOwnerRankAgain) {
  // The picker opens while the listing is still being built, with no files, and the first
  // select_next has nothing to move.
  open(files({}, {}, /*scanning=*/true));
  with([](Picker& p, Picker::Context& c) { p.select_next(c); });
  with([](Picker& p, Picker::Context& c) {
    p.files = files({}, paths_of({"x.txt", "y.txt"}));
    // duplicates has to be recomputed for the new lists before update_matches. Otherwise the stale
    // indexes would hide or keep the wrong project rows.
    p.duplicates = picker::duplicates(p.files);
    p.update_matches(c);
  });
  EXPECT_EQ(rows(), (Lines{"x.txt", "y.txt"}));
  with([](Picker& p, Picker::Context& c) { p.select_next(c); });
  EXPECT_EQ(pk().selected, 1u);
  // Ranking again, even with no change to the files or the query, brings the selection back to row
  // 0.
  with([](Picker& p, Picker::Context& c) { p.update_matches(c); });
  EXPECT_EQ(pk().selected, 0u);
}

TEST_F(PickerTest, ShortcutsAreTheFirstBindingOfEachCommand) {
  auto shortcut_of = [](const std::vector<std::pair<Command, SharedString>>& pairs, std::string_view name) {
    for (const auto& [command, text] : pairs)
      if (command.name() == name) return text.str();
    return std::string("?");
  };
  auto defaults = picker::current_shortcuts();
  // There is one entry per command, in command order, so entry 0 belongs to Command(0). A command
  // with no binding gets an empty text.
  ASSERT_EQ(defaults.size(), COMMAND_COUNT);
  EXPECT_EQ(defaults[0].first, Command(0));
  EXPECT_EQ(shortcut_of(defaults, "command_palette"), "Ctrl+Shift+P");  // the first of two
  EXPECT_EQ(shortcut_of(defaults, "revert_file"), "");

  // The keymap binds revert_file to a new key and unbinds ctrl-shift-p. command_palette then shows
  // its next default binding, F1.
  write("keymap.toml", "[bindings]\n\"ctrl-shift-r\" = \"revert_file\"\n\"ctrl-shift-p\" = \"unbind\"\n");
  auto edited = picker::current_shortcuts();
  EXPECT_EQ(shortcut_of(edited, "revert_file"), "Ctrl+Shift+R");
  EXPECT_EQ(shortcut_of(edited, "command_palette"), "F1");

  // A keymap.toml that cannot be read leaves the defaults.
  fs::remove(config_dir() / "keymap.toml");
  // A folder at the keymap's path cannot be read as a file, and current_shortcuts falls back to
  // the defaults.
  fs::create_directories(config_dir() / "keymap.toml");
  EXPECT_EQ(shortcut_of(picker::current_shortcuts(), "command_palette"), "Ctrl+Shift+P");
}

}  // namespace
}  // namespace velto::testing
