/*
 * Tests the find bar's free functions (open, close, find_next, replace_one, replace_all, toggle,
 * refresh, status) against a minimal owner entity. The owner builds a find::Host on each call,
 * binding its document, its optional bar, its focus handle and callbacks that count the after-edit
 * and after-move steps. The host's last callback subscribes to the bar's field events and sends
 * each one back through find::field_event with a freshly built host. Each fixture helper runs its
 * operation inside an owner update and then runs until parked, so field events, subscriptions and
 * notifications are all delivered before the test asserts. Matches are recomputed by refresh,
 * which the render helper stands in for.
 */
#include "app/editor/find_bar.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <string>

#include "core/ops_typing.h"
#include "ui/test/test_platform.h"

namespace velto {
namespace {

// The smallest owner of a find bar: a document, the bar, and counters for
// the after-edit and after-move steps an editor would run.
struct Owner {
  Document doc{"", nullptr, 4, false};
  // Empty while the bar is closed; closing resets it, and reopening builds a bar with default
  // options.
  std::optional<FindBar> find_bar;
  ui::FocusHandle focus_handle;
  int edits = 0;
  int moves = 0;

  // The host's callbacks capture `cx` by reference, so a host is only usable during the update
  // that built it and is rebuilt for each operation.
  find::Host host(ui::Context<Owner>& cx) {
    return find::Host{find_bar,
                      doc,
                      cx.app(),
                      [this] { ++edits; },
                      [this] { ++moves; },
                      [&cx] { cx.notify(); },
                      focus_handle,
                      [&cx](FindBar& bar, ui::Window& window) {
                        find::subscribe(bar, cx, window.id(),
                                        [](Owner& me, find::Field field, const FieldEvent& event, ui::Window& w,
                                           ui::Context<Owner>& cx) {
                                          // An event arrives in a later update, so the handler
                                          // builds a new host from the owner and context it is
                                          // handed, rather than reusing the one that subscribed.
                                          find::Host h = me.host(cx);
                                          find::field_event(h, field, event, w);
                                        });
                      }};
  }
};

struct FindTest : ::testing::Test {
  ui::TestAppContext cx;
  ui::WindowId window_id = 0;
  ui::Entity<Owner> owner;

  void SetUp() override {
    auto [id, o] = cx.open_window<Owner>([](ui::Context<Owner>& c) {
      Owner me;
      // The owner's own focus handle is where focus goes back when the bar closes.
      me.focus_handle = c.focus_handle();
      return me;
    });
    window_id = id;
    owner = o;
  }

  void load(std::string_view text, size_t anchor = 0, size_t head = 0) {
    with([&](find::Host& h, ui::Window&) {
      // Replaces the document outright; the bar's matches are only brought up to date at the next
      // refresh or search.
      h.doc = Document(text, nullptr, 4, false);
      select(h, anchor, head);
    });
  }
  static void select(find::Host& h, size_t anchor, size_t head) {
    // A single selection with the given anchor and head.
    h.doc.set_selections(Selections::single(Selection{std::nullopt, anchor, head, 0}));
  }
  // Runs `f` with a host inside an owner update, then delivers everything it caused.
  void with(const std::function<void(find::Host&, ui::Window&)>& f) {
    owner.update(cx.app(), [&](Owner& me, ui::Context<Owner>& c) {
      find::Host h = me.host(c);
      f(h, *c->window(window_id));
    });
    cx.run_until_parked();
  }
  void open(bool replace = false) {
    with([&](find::Host& h, ui::Window& w) { find::open(h, replace, w); });
  }
  void next(find::Direction d = find::Direction::Forward) {
    with([&](find::Host& h, ui::Window& w) { find::find_next(h, d, w); });
  }
  void replace_one() {
    with([](find::Host& h, ui::Window&) { find::replace_one(h); });
  }
  void replace_all() {
    with([](find::Host& h, ui::Window&) { find::replace_all(h); });
  }
  void toggle(find::Option o) {
    with([&](find::Host& h, ui::Window&) { find::toggle(h, o); });
  }
  // Edits a field as the user would: the owner hears of it through events.
  void on_field(const ui::Entity<TextField>& field, const std::function<void(TextField&, TextField::Context&)>& f) {
    // Updates the field entity directly, so the owner learns of the change only through its
    // field-event subscription, just as it would from real input.
    field.update(cx.app(), f);
    cx.run_until_parked();
  }
  void type_query(std::string_view q) {
    on_field(bar().query_field, [&](TextField& t, TextField::Context& c) { t.type_text(q, c); });
  }
  void set_replacement(std::string_view r) {
    on_field(bar().replace_field, [&](TextField& t, TextField::Context& c) { t.set_text(r, c); });
  }
  // For a test about something other than the search's time budget: a
  // busy machine must not cut its searches short.
  void ample_budget() {
    // The search time budget is stored on the bar itself.
    with([](find::Host& h, ui::Window&) { h.bar->budget = std::chrono::minutes(1); });
  }
  void render() {  // what the editor's render does first
    with([](find::Host& h, ui::Window&) { find::refresh(h); });
  }

  const Owner& me() { return owner.read(cx.app()); }
  const FindBar& bar() { return *me().find_bar; }
  const TextField& query() { return bar().query_field.read(cx.app()); }
  const TextField& replacement() { return bar().replace_field.read(cx.app()); }
  // The status line the bar would show, such as "1 of 2" or "No results".
  std::string status() { return find::status(bar(), cx.app()); }
  CharRange selected() {
    const Selection& s = me().doc.selections.primary();
    // The primary selection in document order, whatever its direction.
    return {s.start(), s.end()};
  }
  std::string text() { return me().doc.rope.to_string(); }
  std::optional<ui::FocusId> focused() { return cx.window(window_id).focused(); }
};

TEST_F(FindTest, OpeningSeedsTheQueryFromASingleLineSelection) {
  load("foo bar foo", 8, 11);
  open();
  EXPECT_EQ(query().text, "foo");
  EXPECT_EQ(query().placeholder, "Find");
  EXPECT_EQ(replacement().placeholder, "Replace");
  EXPECT_EQ(query().anchor, 0u);
  EXPECT_EQ(query().head, 3u);
  EXPECT_EQ(focused(), query().focus_handle.id());
  // Occurrences of "foo" start at 0 and 8; the seeded selection 8..11 is the second one.
  EXPECT_EQ(status(), "2 of 2");  // the selection is itself the current match
  EXPECT_EQ(selected(), (CharRange{8, 11}));
  EXPECT_FALSE(bar().show_replace);

  // A selection over two lines seeds nothing; an open bar keeps its query.
  load("foo\nbar", 0, 5);
  // The bar is still open here, so the two-line selection is ignored and "foo" stays; only a close
  // and a reopen clear it.
  open();
  EXPECT_EQ(query().text, "foo");
  with([&](find::Host& h, ui::Window& w) { find::close(h, w); });
  open();
  EXPECT_EQ(query().text, "");
  EXPECT_EQ(status(), "Type to find");
}

TEST_F(FindTest, ReplaceFocusesTheReplacementOnlyWithAQuery) {
  load("foo foo", 0, 0);
  // With an empty query, opening for replace still focuses the query field.
  open(true);
  EXPECT_TRUE(bar().show_replace);
  EXPECT_EQ(focused(), query().focus_handle.id());

  set_replacement("bar");
  // Selecting 4..7 seeds "foo", and with a query present the replacement field takes focus with
  // its text "bar" selected as 0..3.
  with([&](find::Host& h, ui::Window&) { select(h, 4, 7); });
  open(true);
  EXPECT_EQ(query().text, "foo");
  EXPECT_EQ(focused(), replacement().focus_handle.id());
  EXPECT_EQ(replacement().anchor, 0u);
  EXPECT_EQ(replacement().head, 3u);

  open(false);  // Find keeps the replacement row
  EXPECT_TRUE(bar().show_replace);
  EXPECT_EQ(focused(), query().focus_handle.id());
  with([](find::Host& h, ui::Window&) { find::toggle_replace_row(h); });
  EXPECT_FALSE(bar().show_replace);
}

TEST_F(FindTest, TypingAQueryKeepsTheOccurrenceWhileItMatches) {
  // With the caret at 3, the occurrence there grows with each prefix typed; "foox" has no match,
  // so the selection stays where it was and no match is current.
  load("fa foo fox foo", 3, 3);
  open();
  type_query("f");
  EXPECT_EQ(selected(), (CharRange{3, 4}));
  type_query("fo");
  EXPECT_EQ(selected(), (CharRange{3, 5}));
  type_query("foo");
  EXPECT_EQ(selected(), (CharRange{3, 6}));
  // "fox" at 7 does not match, so the matches are 3 and 11, and 3 is the first.
  EXPECT_EQ(status(), "1 of 2");
  type_query("foox");
  EXPECT_EQ(selected(), (CharRange{3, 6}));
  EXPECT_EQ(status(), "No results");
  EXPECT_FALSE(bar().current);
}

TEST_F(FindTest, NextAndPreviousWrap) {
  // Occurrences start at 0, 4 and 8; the selection begins on the middle one.
  load("foo foo foo", 4, 7);
  open();
  int moves = me().moves;
  next();
  EXPECT_EQ(selected(), (CharRange{8, 11}));
  // Forward from the last occurrence wraps to the first, and backward from the first wraps to the
  // last.
  next();
  EXPECT_EQ(selected(), (CharRange{0, 3}));
  EXPECT_EQ(bar().current, 0u);
  next(find::Direction::Backward);
  EXPECT_EQ(selected(), (CharRange{8, 11}));
  EXPECT_EQ(status(), "3 of 3");
  EXPECT_EQ(me().moves, moves + 3);  // each step runs the after-move step

  // A caret at an occurrence's start selects it; one inside it skips it.
  with([&](find::Host& h, ui::Window&) { select(h, 4, 4); });
  next();
  EXPECT_EQ(selected(), (CharRange{4, 7}));
  with([&](find::Host& h, ui::Window&) { select(h, 5, 5); });
  next();
  EXPECT_EQ(selected(), (CharRange{8, 11}));

  // Enter in the query steps forward too.
  on_field(bar().query_field, [](TextField& t, TextField::Context& c) { t.confirm(c); });
  EXPECT_EQ(selected(), (CharRange{0, 3}));
}

TEST_F(FindTest, NextOnAClosedBarOpensIt) {
  load("foo foo", 0, 3);
  // Calling next on a closed bar opens it and seeds the query from the selection.
  next();
  ASSERT_TRUE(me().find_bar);
  EXPECT_EQ(selected(), (CharRange{0, 3}));  // opening never moves the selection
  EXPECT_EQ(status(), "1 of 2");
}

TEST_F(FindTest, ReplaceSelectsFirstThenReplacesAsOneUndoStep) {
  load("foo foo foo", 0, 0);
  open(true);
  type_query("foo");
  set_replacement("x");
  // After typing, the occurrence under the caret at 0 is the current match.
  EXPECT_EQ(bar().current, 0u);
  // An edit leaves the caret off every match: no current match at the next refresh.
  with([](find::Host& h, ui::Window&) { ops::replace_range(h.doc, 3, 3, " "); });
  render();
  EXPECT_FALSE(bar().current);
  // With no current match, replace_one only selects the next match and leaves the text alone.
  replace_one();
  EXPECT_EQ(text(), "foo  foo foo");
  EXPECT_EQ(selected(), (CharRange{5, 8}));

  int edits = me().edits;
  // Enter in the replacement field is Replace.
  on_field(bar().replace_field, [](TextField& t, TextField::Context& c) { t.confirm(c); });
  EXPECT_EQ(text(), "foo  x foo");
  EXPECT_EQ(selected(), (CharRange{7, 10}));
  EXPECT_EQ(me().edits, edits + 1);
  EXPECT_EQ(status(), "2 of 2");

  // The replacement is undone in a single step.
  with([](find::Host& h, ui::Window&) { h.doc.undo(); });
  EXPECT_EQ(text(), "foo  foo foo");
}

TEST_F(FindTest, ReplaceAllIsOneUndoStep) {
  load("a a a", 0, 0);
  open(true);
  type_query("a");
  set_replacement("bb");
  replace_all();
  EXPECT_EQ(text(), "bb bb bb");
  // Not one "a" is left to match.
  EXPECT_EQ(status(), "No results");
  with([](find::Host& h, ui::Window&) { h.doc.undo(); });
  EXPECT_EQ(text(), "a a a");
}

TEST_F(FindTest, AtMostTenThousandMatchesPerCall) {
  std::string many;
  // That makes 10,001 occurrences of "a", one more than a single search call collects.
  for (int i = 0; i < 10'001; ++i) many += "a ";
  load(many);
  open(true);
  ample_budget();
  // ample_budget ensures the only limit is the count, so partial stays false.
  type_query("a");
  ASSERT_FALSE(bar().partial);
  EXPECT_EQ(status(), "1 of 10000+");
  // Byte 1 is a space, so no match is current after the re-search.
  with([&](find::Host& h, ui::Window&) { select(h, 1, 1); });
  toggle(find::Option::Word);  // searches again: the caret is no match
  EXPECT_EQ(status(), "10000+ found");
  next();
  EXPECT_EQ(status(), "2 of 10000+");

  set_replacement("b");
  // Replace All changes only the 10,000 collected matches, so the last "a" survives; a second call
  // catches it.
  replace_all();
  std::string after = text();
  EXPECT_EQ(std::count(after.begin(), after.end(), 'a'), 1);
  EXPECT_EQ(after.substr(after.size() - 4), "b a ");
  EXPECT_EQ(status(), "1 found");
  replace_all();
  after = text();
  EXPECT_EQ(std::count(after.begin(), after.end(), 'a'), 0);

  std::string exact;
  // Exactly 10,000 matches still show "10000+", since reaching the cap cannot tell whether more
  // follow.
  for (int i = 0; i < 10'000; ++i) exact += "c ";
  load(exact);
  type_query("c");
  ASSERT_FALSE(bar().partial);
  EXPECT_EQ(status(), "1 of 10000+");
}

// A pattern that would take seconds over this text: the search stops at its
// budget and the status says that the list is cut.
TEST_F(FindTest, ASearchThatStoppedEarlySaysSo) {
  // Only the leading "ab;" matches before the budget runs out over the run of a's.
  load("ab;" + std::string(200'000, 'a'));
  open();
  toggle(find::Option::Regex);
  type_query("\\w{0,100}\\w{0,100}[^a]");
  EXPECT_TRUE(bar().partial);
  EXPECT_EQ(bar().matches, (std::vector<CharRange>{{0, 3}}));
  EXPECT_EQ(status(), "1 of 1+ (search stopped early)");
  // Byte 5 lies inside the run of a's, so no match is current.
  with([&](find::Host& h, ui::Window&) { select(h, 5, 5); });
  toggle(find::Option::Case);  // searches again: the caret is no match
  EXPECT_EQ(status(), "1+ found (search stopped early)");

  // Turning Case back off re-searches the new text, and the search again stops before it finds
  // anything.
  load(std::string(200'000, 'a'));
  toggle(find::Option::Case);
  EXPECT_EQ(status(), "No results (search stopped early)");
  ample_budget();
  // Typing replaces the selected query; with the budget raised, the search finishes.
  type_query("a;");  // replaces the selected query: an ordinary search
  ASSERT_EQ(query().text, "a;");
  EXPECT_FALSE(bar().partial);
  EXPECT_EQ(status(), "No results");
}

TEST_F(FindTest, RegexReplacementsExpandOnlyWithRegexOn) {
  load("a=1 b=2");
  open(true);
  type_query("(\\w+)=(\\w+)");
  // The replacement refers to capture groups, which only mean something when the query is a
  // regular expression.
  set_replacement("$2=$1");
  EXPECT_EQ(status(), "No results");  // literal text: nothing matches
  toggle(find::Option::Regex);
  EXPECT_EQ(status(), "2 found");
  // Both pairs are swapped: "a=1" becomes "1=a" and "b=2" becomes "2=b".
  replace_all();
  EXPECT_EQ(text(), "1=a 2=b");

  load("x.y");
  // This toggle turns Regex off, so "." matches only the literal dot and the replacement is
  // inserted literally, "$" signs included.
  toggle(find::Option::Regex);
  type_query(".");
  replace_all();
  EXPECT_EQ(text(), "x$2=$1y");
}

TEST_F(FindTest, AnInvalidExpressionShowsItsErrorAndReplacesNothing) {
  load("(a) (b)", 0, 3);
  open(true);
  toggle(find::Option::Regex);
  // A lone "(" does not compile as an expression.
  type_query("(");
  EXPECT_TRUE(bar().error);
  // The status shows the error's own text, on one line, and not a generic word.
  EXPECT_EQ(status(), bar().error->str());
  EXPECT_EQ(status().find('\n'), std::string::npos);
  EXPECT_NE(status(), "invalid");
  EXPECT_TRUE(bar().matches.empty());
  set_replacement("z");
  // With an error, neither replacement touches the text or the selection, and replacement_for
  // yields nothing.
  replace_one();
  replace_all();
  EXPECT_EQ(text(), "(a) (b)");
  EXPECT_EQ(selected(), (CharRange{0, 3}));
  with([](find::Host& h, ui::Window&) { EXPECT_FALSE(find::replacement_for(h, 0, 1)); });
}

TEST_F(FindTest, OptionTogglesResearchWithoutMovingTheSelection) {
  load("Foo foo", 0, 3);
  open();
  EXPECT_EQ(query().text, "Foo");
  // Case-insensitively, "foo" matches both 0..3 and 4..7, and the selected "Foo" is the current
  // one.
  type_query("foo");
  EXPECT_EQ(selected(), (CharRange{0, 3}));
  EXPECT_EQ(status(), "1 of 2");
  // Case-sensitively only 4..7 matches; the selection stays on 0..3, so no match is current.
  toggle(find::Option::Case);
  EXPECT_EQ(selected(), (CharRange{0, 3}));
  EXPECT_EQ(status(), "1 found");
  toggle(find::Option::Word);
  EXPECT_TRUE(bar().whole_word);
  EXPECT_EQ(status(), "1 found");
}

TEST_F(FindTest, EscapeClosesAndReopeningStartsAfresh) {
  load("foo");
  open(true);
  toggle(find::Option::Case);
  // Cancelling either field closes the bar and returns focus to the owner's handle.
  on_field(bar().replace_field, [](TextField& t, TextField::Context& c) { t.cancel(c); });
  EXPECT_FALSE(me().find_bar);
  EXPECT_EQ(focused(), me().focus_handle.id());
  open();
  // The reopened bar starts with Case off again.
  EXPECT_FALSE(bar().case_sensitive);
  on_field(bar().query_field, [](TextField& t, TextField::Context& c) { t.cancel(c); });
  EXPECT_FALSE(me().find_bar);
  // Operations on a closed bar do nothing.
  with([](find::Host& h, ui::Window&) {
    find::refresh(h);
    find::select_match(h, find::Direction::Forward, find::From::Start);
    find::replace_all(h);
    EXPECT_FALSE(find::replacement_for(h, 0, 1));
  });
  EXPECT_EQ(text(), "foo");
}

TEST_F(FindTest, MatchesFollowTheDocumentAtTheNextRefresh) {
  load("ab ab", 0, 2);
  open();
  EXPECT_EQ(status(), "1 of 2");
  // Inserting "ab " at 0 gives "ab ab ab".
  with([](find::Host& h, ui::Window&) { ops::replace_range(h.doc, 0, 0, "ab "); });
  EXPECT_EQ(bar().matches.size(), 2u);  // nothing searched before the next frame
  render();
  EXPECT_EQ(bar().matches.size(), 3u);
  EXPECT_EQ(status(), "3 found");  // the caret after the insertion is no match
  // 3..5 is a match, but a selection change alone neither re-searches nor picks a current match.
  with([&](find::Host& h, ui::Window&) { select(h, 3, 5); });
  render();
  EXPECT_EQ(status(), "3 found");  // a move alone searches nothing again

  // Marked text counts as a change of its own.
  with([](find::Host& h, ui::Window&) { h.doc.set_marked(CharRange{8, 8}, "ab", std::nullopt); });
  render();
  EXPECT_EQ(bar().matches.size(), 4u);
  EXPECT_FALSE(bar().current);
}

}  // namespace
}  // namespace velto
