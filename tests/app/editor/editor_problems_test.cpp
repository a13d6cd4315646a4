// Diagnostics pulled from the scripted server, problem navigation and
// formatting: when pulls go out, answers for an older text dropped, the
// wrap-around of next and previous problem, and formatting applied as one
// undo step unless the text changed while the server worked.
#include "app/config/actions.h"
#include "core/ops_typing.h"
#include "editor_fixture.h"

namespace velto::testing {
namespace {

using namespace std::chrono_literals;

Json report(const std::string& message) {
  return {{"kind", "full"}, {"items", Json::array({{{"range", range(0, 0, 0, 1)}, {"message", message}}})}};
}

class EditorProblems : public EditorTest {
 protected:
  // start opens a.rs in the shared folder and attaches it to a running fake server with the given
  // capabilities. It returns the file's path for URI checks.
  fs::path start(FakeServer& server, std::string_view text, ServerCapabilities capabilities) {
    fs::path file = folder.path() / "a.rs";
    open(text, file);
    attach_running(server, capabilities);
    return file;
  }
  // pulling enables only the diagnostic capability, which is what makes the editor send diagnostic
  // pull requests.
  static ServerCapabilities pulling() {
    ServerCapabilities capabilities;
    capabilities.diagnostic = true;
    return capabilities;
  }
  std::vector<std::string> messages() {
    std::vector<std::string> out;
    for (const Diagnostic& d : ed().document.diagnostics) out.push_back(d.message);
    return out;
  }
  // notice returns an empty string when no notice is shown, so tests can compare against ""
  // directly.
  std::string notice() { return ed().notice ? std::string(ed().notice->view()) : ""; }

  TempFolder folder;
};

TEST_F(EditorProblems, ABurstOfEditsPullsOnce250MillisecondsAfterItsLastEdit) {
  FakeServer server(folder);
  // Five edits land 100 ms apart, the last followed by 100 ms. Another 149 ms puts the clock at
  // 249 ms after the last edit and nothing is sent. The next 1 ms reaches 250 ms, and a single
  // pull goes out carrying only the URI.
  fs::path file = start(server, "", pulling());
  server.answer("textDocument/diagnostic", report("bad"));
  for (int i = 0; i < 5; ++i) {
    type("x");
    cx.advance_clock(100ms);
  }
  cx.advance_clock(149ms);
  EXPECT_TRUE(server.received("textDocument/diagnostic").empty());
  cx.advance_clock(1ms);
  settle(server);
  std::vector<Json> asked = server.received("textDocument/diagnostic");
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(asked[0], (Json{{"textDocument", {{"uri", protocol::uri_of(file)}}}}));
  EXPECT_EQ(messages(), (std::vector<std::string>{"bad"}));
}

TEST_F(EditorProblems, AnAnswerForAnOlderTextIsDropped) {
  FakeServer server(folder);
  start(server, "abc", pulling());
  // The reply is held until release. The text then changes without the edit step, so no new pull
  // is scheduled. The reply that arrives belongs to an older revision and is dropped.
  server.script("textDocument/diagnostic", {{"hold", true}, {"result", report("stale")}});
  with([](Editor& e, Editor::Cx& c) { e.pull_diagnostics(c); });
  cx.advance_clock(250ms);
  server.sync();
  // The text moves on while the request is out, without a new pull.
  with([](Editor& e, Editor::Cx&) { ops::insert(e.document, "y"); });
  server.release();
  settle(server);
  EXPECT_TRUE(messages().empty()) << "revision changed: dropped";

  // An edit after the request went out: its answer is dropped and the
  // edit's own pull asks again.
  with([](Editor& e, Editor::Cx& c) { e.pull_diagnostics(c); });
  cx.advance_clock(250ms);
  server.sync();
  server.answer("textDocument/diagnostic", report("fresh"));
  type("z");
  server.release();
  settle(server);
  EXPECT_TRUE(messages().empty());
  cx.advance_clock(250ms);
  settle(server);
  EXPECT_EQ(server.received("textDocument/diagnostic").size(), 3u);
  EXPECT_EQ(messages(), (std::vector<std::string>{"fresh"}));

  // An unchanged report leaves the diagnostics as they are.
  server.answer("textDocument/diagnostic", {{"kind", "unchanged"}, {"resultId", "1"}});
  type("w");
  cx.advance_clock(250ms);
  settle(server);
  EXPECT_EQ(messages(), (std::vector<std::string>{"fresh"}));
}

TEST_F(EditorProblems, AServerThatDoesNotOfferPullsIsNeverAsked) {
  FakeServer server(folder);
  // Without the diagnostic capability, no pull is sent, whether after an edit or from an explicit
  // pull_diagnostics.
  start(server, "abc", ServerCapabilities{});
  type("x");
  with([](Editor& e, Editor::Cx& c) { e.pull_diagnostics(c); });
  cx.advance_clock(1s);
  settle(server);
  EXPECT_TRUE(server.received("textDocument/diagnostic").empty());
}

TEST_F(EditorProblems, NextAndPreviousProblemWrapAround) {
  // With no diagnostics, NextProblem only shows the "No problems" notice.
  open(std::string(40, '.'));
  run<editor::NextProblem>();
  EXPECT_EQ(notice(), "No problems");
  with([](Editor& e, Editor::Cx&) {
    e.document.set_diagnostics({Diagnostic{"first", "lint", 10, 10, Severity::Error},
                                Diagnostic{"second", std::nullopt, 10, 14, Severity::Error},
                                Diagnostic{"third", std::nullopt, 30, 35, Severity::Error}});
  });
  struct Step {
    bool next;
    std::string hover;
    size_t start, end;
  };
  caret(0);
  // Problems start at 10, 10 and 30. Next from 0 goes to "first": its empty range is widened to
  // 10..11 in the hover, and its source shows in brackets. Next from 10 skips "second", which
  // starts at the same offset, and goes to 30. Next from 30 wraps to 10. Previous from 10 wraps to
  // 30, and previous from 30 lands on "second" (10..14). Each jump puts the caret at the problem's
  // start.
  for (const Step& s : std::vector<Step>{{true, "first (lint)", 10, 11},
                                         {true, "third", 30, 35},
                                         {true, "first (lint)", 10, 11},
                                         {false, "third", 30, 35},
                                         {false, "second", 10, 14}}) {
    if (s.next)
      run<editor::NextProblem>();
    else
      run<editor::PreviousProblem>();
    EXPECT_EQ(spans(), (std::vector<std::string>{std::to_string(s.start) + ".." + std::to_string(s.start)})) << s.hover;
    ASSERT_TRUE(ed().hover);
    EXPECT_EQ(ed().hover->text.view(), s.hover);
    EXPECT_EQ(ed().hover->start, s.start);
    EXPECT_EQ(ed().hover->end, s.end);
  }
}

TEST_F(EditorProblems, FormattingIsOneUndoStepUnlessTheTextChangedMeanwhile) {
  FakeServer server(folder);
  const std::string original = "fn a() {\n\tb();\n}\n";
  fs::path file = start(server, original, ServerCapabilities{});
  server.answer("textDocument/formatting", Json::array({{{"range", range(1, 0, 1, 1)}, {"newText", "    "}},
                                                        {{"range", range(0, 8, 0, 8)}, {"newText", " // a"}}}));
  caret(12);
  run<editor::FormatDocument>();
  settle(server);
  std::vector<Json> asked = server.received("textDocument/formatting");
  ASSERT_EQ(asked.size(), 1u);
  // The formatting options come from the document's tab indentation: tabSize 4 and insertSpaces
  // false.
  EXPECT_EQ(asked[0], (Json{{"textDocument", {{"uri", protocol::uri_of(file)}}},
                            {"options", {{"tabSize", 4}, {"insertSpaces", false}}}}))
      << "the document's own indentation";
  EXPECT_EQ(text(), "fn a() { // a\n    b();\n}\n");
  // A single undo restores the text as it was before formatting.
  run<editor::Undo>();
  EXPECT_EQ(text(), original);

  // While the formatting reply is held, "!" is typed at 12, inside "b()". The late edits no longer
  // match the text, so they are dropped without a notice.
  server.script("textDocument/formatting", {{"hold", true}, {"result", Json::array({{{"range", range(0, 0, 0, 0)}, {"newText", "late"}}})}});
  run<editor::FormatDocument>();
  type("!");
  server.release();
  settle(server);
  EXPECT_EQ(text(), "fn a() {\n\tb(!);\n}\n") << "edits for an older text are dropped";
  EXPECT_EQ(notice(), "");

  // An error reply becomes a "Formatting failed" notice that carries the server's message.
  server.script("textDocument/formatting", {{"error", "no formatter"}});
  run<editor::FormatDocument>();
  settle(server);
  EXPECT_EQ(notice(), "Formatting failed: no formatter");

  // When the server has Failed, formatting is refused at once with a notice. An untitled buffer
  // has no server, so it gets a different notice.
  lsp.update(app(), [](Lsp& l, ui::Context<Lsp>&) { l.servers[0].status.kind = ServerStatus::Failed; });
  run<editor::FormatDocument>();
  EXPECT_EQ(notice(), "Formatting is unavailable because the language server isn't running");

  open(original);
  run<editor::FormatDocument>();
  EXPECT_EQ(notice(), "No language server for this file");
}

}  // namespace
}  // namespace velto::testing
