// Completion against the scripted server: what typing asks for, the reply
// opening a filtered and sorted list, incomplete lists asked for again,
// moving through the list, accepting an entry with its text edit and extra
// edits (given at once or resolved afterwards), and cancelling.
#include "app/editor/completion.h"

#include <functional>

#include "app/config/actions.h"
#include "editor_fixture.h"

namespace velto::testing {
namespace {

// An empty filter or sort text falls back to the label, e.g. entry("v1", "value", "b") filters on
// "value" and sorts on "b". The label is moved only after both fallbacks have copied it.
CompletionItem entry(std::string label, std::string filter = "", std::string sort = "") {
  CompletionItem item;
  item.filter_text = filter.empty() ? label : filter;
  item.sort_text = sort.empty() ? label : sort;
  item.label = std::move(label);
  return item;
}

// Labels of the ranked rows in row order, each row pointing at its item by index.
std::vector<std::string> labels(const std::vector<CompletionItem>& items, const std::vector<CompletionMatch>& rows) {
  std::vector<std::string> out;
  for (const CompletionMatch& m : rows) out.push_back(items[m.item].label);
  return out;
}

TEST(CompletionRank, ScoreThenSortTextThenServerOrder) {
  struct Case {
    std::string name;
    std::string word;
    std::vector<CompletionItem> items;
    std::vector<std::string> order;
  };
  // In the first case "zz" does not match "val" and is dropped, and v2 and v3 tie on sort text
  // "a", so server order puts v2 first. In the third case b2 and b1 tie on "2" and keep their
  // server order.
  std::vector<Case> cases{
      {"equal scores: sort text, then the server's order",
       "val",
       {entry("v1", "value", "b"), entry("v2", "value", "a"), entry("v3", "value", "a"), entry("zz")},
       {"v2", "v3", "v1"}},
      {"a better match wins over the sort text", "ab", {entry("xaxb", "", "a"), entry("ab", "", "z")}, {"ab", "xaxb"}},
      {"an empty word keeps everything, by sort text alone",
       "",
       {entry("c", "", "3"), entry("a", "", "1"), entry("b2", "", "2"), entry("b1", "", "2")},
       {"a", "b2", "b1", "c"}},
  };
  for (const Case& c : cases) EXPECT_EQ(labels(c.items, completion::rank(c.items, c.word)), c.order) << c.name;

  // Highlights come from the label: none when only the filter text matched.
  std::vector<CompletionItem> items{entry("v1", "value"), entry("value")};
  // "v1" matches only through its filter text "value", so its row has no positions, while the
  // label "value" gets 0, 1, 2. The order of the two rows is left open, so the check takes
  // whichever row has positions.
  std::vector<CompletionMatch> rows = completion::rank(items, "val");
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].positions.empty() ? rows[1].positions : rows[0].positions, (std::vector<size_t>{0, 1, 2}));
  EXPECT_TRUE(rows[0].positions.empty() != rows[1].positions.empty());
}

TEST(CompletionRows, KindsAndLabelRuns) {
  EXPECT_EQ(completion::kind_label(3), "fn");
  EXPECT_EQ(completion::kind_label(22), "type");
  EXPECT_EQ(completion::kind_label(15), "") << "snippets have no label";
  EXPECT_EQ(completion::kind_label(std::nullopt), "");
  using Run = completion::Run;
  // Positions count chars, not bytes: "é" is two bytes but one position, so 0 and 1 highlight
  // "éc", 4 highlights "i", and the gaps become unhighlighted runs.
  EXPECT_EQ(completion::label_runs("éclair", {0, 1, 4}),
            (std::vector<Run>{{"éc", true}, {"la", false}, {"i", true}, {"r", false}}));
  EXPECT_EQ(completion::label_runs("ab", {}), (std::vector<Run>{{"ab", false}}));
}

class EditorCompletion : public EditorTest {
 protected:
  // An editor of `text` with a path, the caret at `at`, attached to the
  // running scripted server that offers completion.
  void start(FakeServer& server, std::string_view text, size_t at, ServerCapabilities capabilities = {}) {
    // Completion support is switched on over whatever capabilities the caller passes, so tests
    // only set the extras such as trigger characters or resolve.
    capabilities.completion = true;
    open(text, folder.path() / "a.rs");
    caret(at);
    attach_running(server, capabilities);
  }
  // Labels in the order shown, or an empty list when no menu is open, so a closed menu compares
  // equal to an empty vector.
  std::vector<std::string> shown() { return ed().completion ? labels(ed().completion->items, ed().completion->matches) : std::vector<std::string>{}; }

  TempFolder folder;
};

TEST_F(EditorCompletion, TypingAsksOnTriggersAndAtTheStartOfAWord) {
  FakeServer server(folder);
  ServerCapabilities capabilities;
  capabilities.trigger_characters = {".", "::"};
  start(server, "ab", 2, capabilities);
  // Held replies keep the first request outstanding while more is typed. "." asks with trigger
  // kind 2 and the character, "x" asks nothing while a request is out, and ":" asks because "::"
  // ends with it. After "ab." the position is character 3.
  server.script("textDocument/completion", {{"hold", true}, {"result", Json::array()}});
  type(".");
  type("x");  // a request is out: a word char asks nothing
  type(":");  // "::" ends with it
  std::vector<Json> sent = server.received("textDocument/completion");
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0]["context"], (Json{{"triggerKind", 2}, {"triggerCharacter", "."}}));
  EXPECT_EQ(sent[0]["position"], (Json{{"line", 0}, {"character", 3}}));
  EXPECT_EQ(sent[1]["context"]["triggerCharacter"], ":");

  // This queued reply belongs to a later request; the two held ones are answered from the script's
  // empty array once released, and they open nothing.
  server.answer("textDocument/completion", Json::array({{{"label", "xyz"}}}));
  server.release();
  settle(server);
  EXPECT_FALSE(ed().completion) << "the empty answers open nothing";
  // With no list and no request pending, a word character after the space asks with trigger kind 1
  // and no trigger character.
  type(" ");
  type("x");  // no list, nothing pending: a word starts
  settle(server);
  sent = server.received("textDocument/completion");
  ASSERT_EQ(sent.size(), 3u);
  EXPECT_EQ(sent[2]["context"], (Json{{"triggerKind", 1}}));
  EXPECT_EQ(shown(), (std::vector<std::string>{"xyz"}));
  type("y");
  EXPECT_EQ(server.received("textDocument/completion").size(), 3u) << "an open list is refiltered, not asked again";
  EXPECT_EQ(shown(), (std::vector<std::string>{"xyz"}));
  type(" ");
  EXPECT_FALSE(ed().completion) << "leaving the word closes the list";
}

// The typed word "al" starts at offset 4. "not an entry" is not an object and is skipped, leaving
// 3 items. "beta" fails the filter, and sortText "1" puts "alpha" before "alpine", highlighted at
// 0 and 1.
TEST_F(EditorCompletion, TheReplyOpensAListFilteredAndSortedByTheTypedWord) {
  FakeServer server(folder);
  start(server, "let al", 6);
  server.answer("textDocument/completion",
                {{"isIncomplete", false},
                 {"items", Json::array({{{"label", "alpine"}, {"sortText", "2"}},
                                        {{"label", "beta"}},
                                        {{"label", "alpha"}, {"sortText", "1"}, {"kind", 6}},
                                        "not an entry"})}});
  run<editor::TriggerSuggest>();
  settle(server);
  ASSERT_TRUE(ed().completion);
  EXPECT_EQ(ed().completion->start, 4u);
  EXPECT_EQ(ed().completion->items.size(), 3u);
  EXPECT_EQ(shown(), (std::vector<std::string>{"alpha", "alpine"}));
  EXPECT_EQ(ed().completion->matches[0].positions, (std::vector<size_t>{0, 1}));
  type("i");
  EXPECT_EQ(shown(), (std::vector<std::string>{"alpine"}));
  run<editor::Backspace>();
  EXPECT_EQ(shown(), (std::vector<std::string>{"alpha", "alpine"})) << "a deletion refilters too";
}

// The first reply is incomplete, so typing "l" asks again while the old rows stay shown. The
// second reply is complete, so "p" only refilters it. The second request is sent at character 2,
// after "al".
TEST_F(EditorCompletion, AnIncompleteListIsAskedForAgainAfterEachEdit) {
  FakeServer server(folder);
  start(server, "", 0);
  server.answer("textDocument/completion", {{"isIncomplete", true}, {"items", {{{"label", "alpha"}}}}});
  server.answer("textDocument/completion", {{"isIncomplete", false}, {"items", {{{"label", "alps"}}, {{"label", "alt"}}}}});
  type("a");
  settle(server);
  ASSERT_EQ(shown(), (std::vector<std::string>{"alpha"}));
  EXPECT_TRUE(ed().completion->incomplete);
  type("l");
  EXPECT_EQ(shown(), (std::vector<std::string>{"alpha"})) << "kept as it was until the new answer";
  settle(server);
  EXPECT_EQ(shown(), (std::vector<std::string>{"alps", "alt"}));
  type("p");
  std::vector<Json> sent = server.received("textDocument/completion");
  ASSERT_EQ(sent.size(), 2u) << "a complete list is refiltered";
  EXPECT_EQ(sent[1]["context"], (Json{{"triggerKind", 1}}));
  EXPECT_EQ(sent[1]["position"]["character"], 2);
  EXPECT_EQ(shown(), (std::vector<std::string>{"alps"}));
}

TEST_F(EditorCompletion, MovingThroughTheList) {
  open("");
  struct Case {
    size_t from;
    size_t rows;
    std::function<void()> action;
    size_t to;
  };
  auto next = [this] { run<completion::CompletionNext>(); };
  auto previous = [this] { run<completion::CompletionPrevious>(); };
  auto next_page = [this] { run<completion::CompletionNextPage>(); };
  auto previous_page = [this] { run<completion::CompletionPreviousPage>(); };
  // With 8 rows, Next and Previous wrap at the ends, while pages clamp to the first or last row.
  // With 30 rows a page moves ten rows: 2 → 12 and 15 → 5.
  for (const Case& c : std::vector<Case>{{7, 8, next, 0},
                                         {0, 8, previous, 7},
                                         {3, 8, previous_page, 0},
                                         {5, 8, next_page, 7},
                                         {2, 30, next_page, 12},
                                         {15, 30, previous_page, 5}}) {
    with([&](Editor& e, Editor::Cx&) {
      e.completion = CompletionMenu{};
      for (size_t i = 0; i < c.rows; ++i) {
        e.completion->items.push_back(entry("e" + std::to_string(i)));
        e.completion->matches.push_back({i, {}});
      }
      e.completion->selected = c.from;
    });
    c.action();
    EXPECT_EQ(ed().completion->selected, c.to) << c.from << " of " << c.rows;
  }
}

TEST_F(EditorCompletion, AcceptingReplacesUpToTheCaretWithTheExtraEditsInOneStep) {
  FakeServer server(folder);
  // "x\nobj.ba|r": the entry's edit starts at the "." and ends after the caret.
  start(server, "x\nobj.bar", 8);
  server.answer("textDocument/completion",
                Json::array({{{"label", "bazz"},
                              {"textEdit", {{"range", range(1, 3, 1, 7)}, {"newText", ".bazz"}}},
                              {"additionalTextEdits",
                               {{{"range", range(0, 0, 0, 0)}, {"newText", "import z\r\n"}},
                                {{"range", range(1, 8, 1, 8)}, {"newText", "after the caret"}}}}}}));
  run<editor::TriggerSuggest>();
  settle(server);
  ASSERT_EQ(shown(), (std::vector<std::string>{"bazz"}));
  run<completion::CompletionAccept>();
  EXPECT_FALSE(ed().completion);
  EXPECT_EQ(text(), "import z\nx\nobj.bazzr");
  // The caret after "bazz" is 9 ("import z\n") + 2 ("x\n") + 8 ("obj.bazz") = 19.
  EXPECT_EQ(spans(), (std::vector<std::string>{"19..19"})) << "after the insertion, counted after the import";
  run<editor::Undo>();
  EXPECT_EQ(text(), "x\nobj.bar") << "one undo step";
  EXPECT_TRUE(server.received("completionItem/resolve").empty()) << "the entry had its extra edits";
}

// The entry comes with no extra edits, so accepting asks completionItem/resolve with the item
// unchanged, "data" included. The resolved edit inserts "use z;\n" (7 chars) at the top and moves
// the caret from 4 to 11, and undo removes only that insertion.
TEST_F(EditorCompletion, ExtraEditsResolvedLaterAreASecondStepUnlessTheTextChanged) {
  FakeServer server(folder);
  ServerCapabilities capabilities;
  capabilities.resolve = true;
  start(server, "ba", 2, capabilities);
  Json item = {{"label", "bazz"}, {"data", 7}};
  server.answer("textDocument/completion", Json::array({item}));
  Json resolved = item;
  resolved["additionalTextEdits"] = {{{"range", range(0, 0, 0, 0)}, {"newText", "use z;\n"}}};
  server.answer("completionItem/resolve", resolved);
  run<editor::TriggerSuggest>();
  settle(server);
  run<completion::CompletionAccept>();
  EXPECT_EQ(text(), "bazz");
  settle(server);
  std::vector<Json> asked = server.received("completionItem/resolve");
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(asked[0], item) << "the entry goes back as it came";
  EXPECT_EQ(text(), "use z;\nbazz");
  EXPECT_EQ(spans(), (std::vector<std::string>{"11..11"}));
  run<editor::Undo>();
  EXPECT_EQ(text(), "bazz") << "the resolved edits are their own step";

  // Typing before the answer comes: the edits are dropped.
  server.script("completionItem/resolve", {{"hold", true}, {"result", resolved}});
  // The resolve reply is held this time; "!" is typed before it arrives, so its extra edits are
  // never applied.
  run<editor::TriggerSuggest>();
  settle(server);
  run<completion::CompletionAccept>();
  type("!");
  server.release();
  settle(server);
  EXPECT_EQ(text(), "bazz!");
}

// The first request is dismissed and the second is dropped when the caret moves. Both still reach
// the server, but neither reply opens a list.
TEST_F(EditorCompletion, DismissingOrMovingTheCaretCancelsTheRequest) {
  FakeServer server(folder);
  start(server, "ab", 2);
  server.script("textDocument/completion", {{"hold", true}, {"result", Json::array({{{"label", "abc"}}})}});
  run<editor::TriggerSuggest>();
  EXPECT_TRUE(ed().completion_task);
  run<completion::CompletionDismiss>();
  EXPECT_FALSE(ed().completion_task);
  run<editor::TriggerSuggest>();
  run<editor::MoveLeft>();
  server.release();
  settle(server);
  EXPECT_EQ(server.received("textDocument/completion").size(), 2u);
  EXPECT_FALSE(ed().completion) << "answers nobody waits for are dropped";
}

TEST_F(EditorCompletion, AReplyForAWordTheCaretHasLeftIsDropped) {
  FakeServer server(folder);
  ServerCapabilities capabilities;
  capabilities.trigger_characters = {"."};
  start(server, "p", 1, capabilities);
  Json at_dot = {{"start", {{"line", 0}, {"character", 2}}}, {"end", {{"line", 0}, {"character", 2}}}};
  Json items = Json::array({{{"label", "x"}, {"textEdit", {{"range", at_dot}, {"newText", "x"}}}}});
  server.script("textDocument/completion", {{"hold", true}, {"result", items}});
  // "." asks; "z" extends the word and ";" ends it before the held reply is released, so the reply
  // is dropped and CompletionAccept leaves the text alone.
  type(".");
  type("z");
  type(";");  // the slow reply lands after the word has ended
  server.release();
  settle(server);
  EXPECT_FALSE(ed().completion);
  run<completion::CompletionAccept>();
  EXPECT_EQ(text(), "p.z;") << "Enter must not replace what was typed since the request";

  // Same held reply, but only "x" is typed before it lands, so the caret is still in the word the
  // request was for.
  server.script("textDocument/completion", {{"hold", true}, {"result", items}});
  type(".");
  type("x");  // still the word the request was for: the reply is filtered by it
  server.release();
  settle(server);
  EXPECT_EQ(shown(), (std::vector<std::string>{"x"}));
}

// Without an attached server TriggerSuggest shows a notice. With a server whose status is set to
// Starting it neither shows one nor sends a request.
TEST_F(EditorCompletion, TriggerSuggestNeedsAnAttachedServer) {
  open("ab");
  run<editor::TriggerSuggest>();
  ASSERT_TRUE(ed().notice);
  EXPECT_EQ(ed().notice->view(), "No language server for this file");
  FakeServer server(folder);
  start(server, "ab", 2);
  lsp.update(app(), [](Lsp& l, ui::Context<Lsp>&) { l.servers[0].status.kind = ServerStatus::Starting; });
  run<editor::TriggerSuggest>();
  EXPECT_FALSE(ed().notice) << "a server that is not running is skipped silently";
  EXPECT_TRUE(server.received("textDocument/completion").empty());
}

}  // namespace
}  // namespace velto::testing
