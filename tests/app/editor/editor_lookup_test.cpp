// Hover and go to definition against the scripted server: the popup's
// problems and shaped hover text after the pointer rests, stale hovers, and
// definitions in this file, in another file and nowhere.
#include "app/config/actions.h"
#include "core/ops_typing.h"
#include "editor_fixture.h"

namespace velto::testing {
namespace {

using namespace std::chrono_literals;

// These tests drive hover and go to definition through a fixture that opens the text as a.rs in a
// temporary folder and attaches a running scripted server that offers both features. Each test
// scripts the server's answer first, because the server answers the next request of that method
// with it. It then triggers the editor through an update or a registered action, and settles so
// the request goes out and the answer comes back. It reads the result from the popup text, the
// selections, the recorded events and the notice.
class EditorLookup : public EditorTest {
 protected:
  // Returns the path so a test can name this same file in a definition answer.
  fs::path start(FakeServer& server, std::string_view text) {
    fs::path file = folder.path() / "a.rs";
    open(text, file);
    ServerCapabilities capabilities;
    capabilities.hover = capabilities.definition = true;
    attach_running(server, capabilities);
    return file;
  }
  // "(none)" marks a missing popup, so one string comparison covers both cases.
  std::string popup() { return ed().hover ? std::string(ed().hover->text.view()) : "(none)"; }

  TempFolder folder;
};

TEST_F(EditorLookup, TheHoverShowsTheProblemsThenTheShapedTextOnceThePointerRests) {
  FakeServer server(folder);
  start(server, "let value = 1;");
  with([](Editor& e, Editor::Cx&) {
    // The pointer rests at 9, which lies in 4..9 and in the zero-length problem at 9 but not in
    // 11..12. So two problems lead the popup, and the tool name is added in parentheses when one
    // is given.
    e.document.set_diagnostics({Diagnostic{"mismatched types", "rustc", 4, 9, Severity::Error},
                                Diagnostic{"unused", std::nullopt, 9, 9, Severity::Warning},
                                Diagnostic{"elsewhere", std::nullopt, 11, 12, Severity::Error}});
  });
  // The popup shows the code block as its bare line, drops the rule, unescapes the asterisks and
  // collapses the run of blank lines to one.
  server.answer("textDocument/hover",
                {{"contents",
                  {{"kind", "markdown"}, {"value", "```rust\nlet value: i32\n```\n---\nThe \\*value\\*.\n\n\n\n\nEnd"}}}});
  with([](Editor& e, Editor::Cx& c) { e.hover_at(9, c); });
  // Checking at 349 ms and then at 350 ms pins the resting delay on both sides.
  cx.advance_clock(349ms);
  EXPECT_TRUE(server.received("textDocument/hover").empty()) << "the pointer has not rested long enough";
  cx.advance_clock(1ms);
  settle(server);
  std::vector<Json> asked = server.received("textDocument/hover");
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(asked[0]["position"], (Json{{"line", 0}, {"character", 9}}));
  EXPECT_EQ(popup(), "mismatched types (rustc)\n\nunused\n\nlet value: i32\n\nThe *value*.\n\nEnd");
  EXPECT_EQ(ed().hover->start, 4u);
  EXPECT_EQ(ed().hover->end, 9u) << "anchored over the word";
}

TEST_F(EditorLookup, WithoutAServerTheHoverShowsTheProblemsAlone) {
  // A zero-length problem covers its own offset and the next one.
  for (auto [offset, shown] : std::vector<std::pair<size_t, bool>>{{9, false}, {10, true}, {11, true}, {12, false}}) {
    open("0123456789 12345");
    with([](Editor& e, Editor::Cx&) { e.document.set_diagnostics({Diagnostic{"here", std::nullopt, 10, 10, Severity::Hint}}); });
    caret(offset);
    run<editor::ShowHover>();
    cx.run_until_parked();
    EXPECT_EQ(popup(), shown ? "here" : "(none)") << offset;
    EXPECT_FALSE(ed().notice);
  }
}

TEST_F(EditorLookup, AHoverForAnOlderTextIsNotShown) {
  FakeServer server(folder);
  start(server, "let value = 1;");
  // The held answer is sent only on release, after "x" has been typed, so it belongs to an older
  // text and is dropped.
  server.script("textDocument/hover", {{"hold", true}, {"result", {{"contents", "i32"}}}});
  with([](Editor& e, Editor::Cx& c) { e.request_hover(5, c); });
  type("x");
  server.release();
  settle(server);
  EXPECT_EQ(popup(), "(none)");
}

TEST_F(EditorLookup, ADefinitionInThisFileIsSelected) {
  FakeServer server(folder);
  fs::path file = start(server, "fn target() {}\ntarget();");
  server.answer("textDocument/definition",
                {{"uri", protocol::uri_of(file)}, {"range", range(0, 3, 0, 9)}});
  caret(17);
  run<editor::GoToDefinition>();
  settle(server);
  EXPECT_EQ(server.received("textDocument/definition")[0]["position"], (Json{{"line", 1}, {"character", 2}}));
  EXPECT_EQ(spans(), (std::vector<std::string>{"3..9"}));
  EXPECT_EQ(events.back(), "Jumped 17");
}

TEST_F(EditorLookup, ADefinitionElsewhereIsHandedToTheWorkspace) {
  FakeServer server(folder);
  start(server, "use other;");
  // Links and locations mixed: only the first counts, its selection range winning.
  server.answer("textDocument/definition",
                Json::array({{{"targetUri", "file:///outside/the%20folder/b.rs"},
                              {"targetRange", range(0, 0, 9, 0)},
                              {"targetSelectionRange", range(2, 4, 2, 9)}},
                             {{"uri", "file:///outside/c.rs"}, {"range", range(1, 0, 1, 1)}},
                             {{"uri", "file:///outside/d.rs"}, {"range", range(1, 0, 1, 1)}}}));
  caret(5);
  // Clearing the events here keeps the check to what going to the definition alone emits.
  events.clear();
  run<editor::GoToDefinition>();
  settle(server);
  // The path arrives percent-decoded, and the link's selection range 2:4-2:9 is used rather than
  // its full range.
  EXPECT_EQ(events, (std::vector<std::string>{"Jumped 5", "OpenLocation /outside/the folder/b.rs 2:4-2:9"}));
  EXPECT_EQ(spans(), (std::vector<std::string>{"5..5"})) << "this editor stays where it is";

  struct Case {
    Json answer;
    std::vector<std::string> events;
    const char* notice;
  };
  // A null result and an error both set the notice, while an untitled location emits no event and
  // sets no notice.
  for (const Case& c : std::vector<Case>{
           {Json{{"result", nullptr}}, {}, "No definition found"},
           {Json{{"error", "no index"}}, {}, "No definition found"},
           {Json{{"result", {{"uri", "untitled:1"}, {"range", range(0, 0, 0, 1)}}}}, {}, nullptr},
       }) {
    server.script("textDocument/definition", c.answer);
    events.clear();
    // Resetting the notice makes each case's notice come from its own answer.
    with([](Editor& e, Editor::Cx& cx) { e.notice.reset(); (void)cx; });
    run<editor::GoToDefinition>();
    settle(server);
    EXPECT_EQ(events, c.events) << c.answer.dump();
    EXPECT_EQ(ed().notice ? std::string(ed().notice->view()) : "", c.notice ? c.notice : "") << c.answer.dump();
  }
}

TEST_F(EditorLookup, GoingToADefinitionNeedsAnAttachedServer) {
  open("abc");
  // No settle is needed here, because the notice is set without any request being sent.
  run<editor::GoToDefinition>();
  ASSERT_TRUE(ed().notice);
  EXPECT_EQ(ed().notice->view(), "No language server for this file");
}

}  // namespace
}  // namespace velto::testing
