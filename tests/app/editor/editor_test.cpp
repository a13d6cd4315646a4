// The editor entity: file lifecycle, the after-edit and after-move steps,
// jumps and the autoscroll rules.
#include <fcntl.h>
#include <sys/stat.h>

#include "app/editor/editor.h"
#include "core/ops_typing.h"
#include "editor_fixture.h"

namespace velto::testing {
namespace {

TEST_F(EditorTest, TitleNamesTheBufferOrTheLastNormalComponent) {
  struct Case {
    std::optional<fs::path> path;
    uint32_t untitled;
    std::string title;
  };
  // An untitled buffer shows Untitled-N with its number. A path shows its last component. "/" and
  // "/tmp/.." have no normal last component, so the whole path is shown. An invalid UTF-8 byte in
  // the name is replaced in the title.
  for (const Case& c : std::vector<Case>{{std::nullopt, 2, "Untitled-2"},
                                         {"/tmp/a.rs", 1, "a.rs"},
                                         {"/", 1, "/"},
                                         {"/tmp/..", 1, "/tmp/.."},
                                         {fs::path("/tmp/bad\xff.rs"), 1, "bad\xEF\xBF\xBD.rs"}}) {
    open("", c.path, std::nullopt, c.untitled);
    EXPECT_EQ(ed().title(), c.title) << (c.path ? c.path->string() : "untitled");
  }
}

TEST_F(EditorTest, SavingAnUntitledBufferCommitsTheCompositionThenRefuses) {
  // The composition "x" is committed first, which emits Moved and Edited. The save then fails,
  // because an untitled buffer has no path.
  open("ab");
  with([](Editor& e, Editor::Cx&) { e.document.set_marked(std::nullopt, "x", std::nullopt); });
  auto result = with([](Editor& e, Editor::Cx& c) { return e.save(c); });
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "Can't save an untitled file. Use Save As to choose a name and location.");
  EXPECT_FALSE(ed().document.marked);
  EXPECT_EQ(events, (std::vector<std::string>{"Moved", "Edited"}));
}

TEST_F(EditorTest, SaveWritesTheFileAndMakesTheDocumentClean) {
  TempFolder dir;
  fs::path file = dir.write("a.rs", "fn a() {}\r\n");
  open("fn a() {}\r\n", file);
  // Save writes the text exactly as held, keeping the CRLF ending. It marks the document clean,
  // records the new file stamp so changed_on_disk is false, and emits only Edited.
  with([](Editor& e, Editor::Cx&) { ops::insert(e.document, "x"); });
  ASSERT_TRUE(ed().document.dirty());
  ASSERT_TRUE(with([](Editor& e, Editor::Cx& c) { return e.save(c); }));
  EXPECT_EQ(read_file(file), "xfn a() {}\r\n");
  EXPECT_FALSE(ed().document.dirty());
  EXPECT_EQ(ed().stamp, *files::stamp(file));
  EXPECT_FALSE(ed().changed_on_disk());
  EXPECT_EQ(events, (std::vector<std::string>{"Edited"}));
}

TEST_F(EditorTest, AFailedSaveKeepsTheEditsAndTheStamp) {
  TempFolder dir;
  // The parent folder "gone" does not exist, so writing fails. The edits, the dirty state and the
  // old stamp are kept, no event is emitted, and the error starts and ends with the fixed wording.
  fs::path file = dir.path() / "gone" / "a.rs";
  open("x", file, FileStamp{1, FileTime{2, 3}});
  with([](Editor& e, Editor::Cx&) { ops::insert(e.document, "y"); });
  auto result = with([](Editor& e, Editor::Cx& c) { return e.save(c); });
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().rfind("Can't save " + file.string() + ": ", 0), 0u) << result.error();
  EXPECT_TRUE(result.error().ends_with(". Your edits are still in the editor.")) << result.error();
  EXPECT_TRUE(ed().document.dirty());
  EXPECT_EQ(ed().stamp, (FileStamp{1, FileTime{2, 3}}));
  EXPECT_TRUE(events.empty());
}

TEST_F(EditorTest, SaveSendsDidSaveOnlyToARunningServer) {
  TempFolder dir;
  FakeServer server(dir);
  fs::path file = dir.write("a.rs", "x");
  open("x", file);
  attach_running(server);
  // The first save happens while the server is Running and sends didSave even though the document
  // is clean. The second happens while the server is Starting and sends nothing. Each save still
  // emits Edited.
  ASSERT_TRUE(with([](Editor& e, Editor::Cx& c) { return e.save(c); }));  // clean, still sent
  lsp.update(app(), [](Lsp& l, ui::Context<Lsp>&) { l.servers[0].status.kind = ServerStatus::Starting; });
  ASSERT_TRUE(with([](Editor& e, Editor::Cx& c) { return e.save(c); }));
  auto saves = server.received("textDocument/didSave");
  ASSERT_EQ(saves.size(), 1u);
  EXPECT_EQ(saves[0], (Json{{"textDocument", {{"uri", protocol::uri_of(file)}}}}));
  EXPECT_EQ(events, (std::vector<std::string>{"Edited", "Edited"}));
}

TEST_F(EditorTest, SaveAsBetweenLanguagesRebuildsTheSyntaxAndKeepsItOtherwise) {
  TempFolder dir;
  fs::path rs = dir.write("a.rs", "fn a() {}");
  open("fn a() {}", rs);
  // Saving as another .rs file keeps the same syntax object. Saving as .json switches the language
  // and writes the text. Saving as .txt leaves no language and no syntax tree.
  const Syntax* tree = &*ed().document.syntax;
  ASSERT_TRUE(with([&](Editor& e, Editor::Cx& c) { return e.save_as(dir.path() / "b.rs", dir.path(), c); }));
  EXPECT_EQ(ed().document.language->name, "Rust");
  EXPECT_EQ(&*ed().document.syntax, tree);
  ASSERT_TRUE(with([&](Editor& e, Editor::Cx& c) { return e.save_as(dir.path() / "c.json", dir.path(), c); }));
  EXPECT_EQ(ed().document.language->name, "JSON");
  EXPECT_EQ(read_file(dir.path() / "c.json"), "fn a() {}");
  ASSERT_TRUE(with([&](Editor& e, Editor::Cx& c) { return e.save_as(dir.path() / "d.txt", dir.path(), c); }));
  EXPECT_EQ(ed().document.language, nullptr);
  EXPECT_FALSE(ed().document.syntax);
}

TEST_F(EditorTest, AFailedSaveAsKeepsTheNewPathWithoutStampOrServer) {
  TempFolder dir;
  FakeServer server(dir);
  fs::path file = dir.write("a.rs", "x");
  open("x", file, files::stamp(file).value());
  attach_running(server);
  // The save to a missing folder fails. The editor still takes the new path and its language,
  // drops the stamp, and detaches from the server, which sends one didClose.
  auto result = with([&](Editor& e, Editor::Cx& c) { return e.save_as(dir.path() / "no" / "b.json", dir.path(), c); });
  ASSERT_FALSE(result);
  EXPECT_EQ(ed().path, dir.path() / "no" / "b.json");
  EXPECT_FALSE(ed().stamp);
  EXPECT_FALSE(ed().server);
  EXPECT_EQ(ed().document.language->name, "JSON");
  EXPECT_EQ(server.received("textDocument/didClose").size(), 1u);
}

TEST_F(EditorTest, ReloadReplacesTheTextAsOneUndoableCleanStep) {
  TempFolder dir;
  fs::path file = dir.write("a.txt", "old");
  open("old", file, files::stamp(file).value());
  // The file changes on disk before reload. Reload replaces the text as one undoable step, leaves
  // the document clean and records the new stamp. It emits Moved, Edited, Edited, and a single
  // undo brings back "old".
  dir.write("a.txt", "new text");
  ASSERT_TRUE(with([](Editor& e, Editor::Cx& c) { return e.reload(c); }));
  EXPECT_EQ(text(), "new text");
  EXPECT_FALSE(ed().document.dirty());
  EXPECT_EQ(ed().stamp, *files::stamp(file));
  EXPECT_EQ(events, (std::vector<std::string>{"Moved", "Edited", "Edited"}));
  with([](Editor& e, Editor::Cx&) { e.document.undo(); });
  EXPECT_EQ(text(), "old");
}

TEST_F(EditorTest, ReloadFailuresChangeNothing) {
  open("x");
  // Reloading an untitled buffer is refused. For a deleted file, the system error text sits inside
  // the message, and neither the text nor the stamp changes.
  auto untitled = with([](Editor& e, Editor::Cx& c) { return e.reload(c); });
  EXPECT_EQ(untitled.error(), "Can't reload an untitled file. Save it first.");

  TempFolder dir;
  fs::path file = dir.write("a.txt", "x");
  FileStamp stamp = files::stamp(file).value();
  open("x", file, stamp);
  fs::remove(file);
  auto result = with([](Editor& e, Editor::Cx& c) { return e.reload(c); });
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "Can't reload " + file.string() + ": No such file or directory. The editor's contents are unchanged.");
  EXPECT_EQ(text(), "x");
  EXPECT_EQ(ed().stamp, stamp);
}

TEST_F(EditorTest, ChangedOnDiskComparesSizeAndNanoseconds) {
  TempFolder dir;
  fs::path file = dir.write("a.txt", "abc");
  FileStamp stamp = files::stamp(file).value();
  open("abc", file, stamp);
  EXPECT_FALSE(ed().changed_on_disk());

  // The access time is left alone with UTIME_OMIT, and the modification time gets one more
  // nanosecond (mod 1e9). The same size with a 1 ns difference still counts as changed.
  timespec times[2] = {{0, UTIME_OMIT}, {stamp.modified->seconds, static_cast<long>((stamp.modified->nanos + 1) % 1000000000)}};
  ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), times, 0), 0);
  EXPECT_TRUE(ed().changed_on_disk()) << "only the nanoseconds differ";

  dir.write("a.txt", "abcd");
  EXPECT_TRUE(ed().changed_on_disk());
  // A deleted file and a buffer opened without a stamp both report no change on disk.
  fs::remove(file);
  EXPECT_FALSE(ed().changed_on_disk()) << "a deleted file does not count";

  open("abc", file);  // no stamp
  EXPECT_FALSE(ed().changed_on_disk());
}

TEST_F(EditorTest, CursorPositionCountsCharsFromOne) {
  open("a\nb\n\tx");
  caret(5);  // after the tab on line 3
  EXPECT_EQ(ed().cursor_position(), (std::pair<size_t, size_t>{3, 2}));
}

TEST_F(EditorTest, DiagnosticsOfAnotherVersionAreDropped) {
  open("hello\nworld");
  with([](Editor& e, Editor::Cx&) { e.lsp_version = 5; });
  ServerDiagnostic d{"bad", "src", Position{1, 3}, Position{0, 1}, Severity::Warning};
  with([&](Editor& e, Editor::Cx& c) { e.set_diagnostics({d}, 4, c); });
  EXPECT_TRUE(ed().document.diagnostics.empty());
  with([&](Editor& e, Editor::Cx& c) { e.set_diagnostics({d}, std::nullopt, c); });
  // An end before the start becomes an empty range at the start.
  EXPECT_EQ(ed().document.diagnostics, (std::vector<Diagnostic>{{"bad", "src", 9, 9, Severity::Warning}}));
  // The same problems published again draw nothing anew.
  int redraws = 0;
  // The observer counts notifications. Republishing the same list notifies nobody, and clearing
  // the list notifies once.
  ui::Subscription counting = app().observe(editor, [&](ui::Entity<Editor>, ui::App&) { ++redraws; });
  with([&](Editor& e, Editor::Cx& c) { e.set_diagnostics({d}, std::nullopt, c); });
  EXPECT_EQ(redraws, 0);
  with([&](Editor& e, Editor::Cx& c) { e.set_diagnostics({}, std::nullopt, c); });
  EXPECT_EQ(redraws, 1);
}

// ---- after-edit step

TEST_F(EditorTest, EditsSendNumberedIncrementalChanges) {
  // Each edit step sends one didChange with the next version, starting from 0: first 1, then 2. An
  // incremental change carries only the typed text, "c".
  TempFolder dir;
  FakeServer server(dir);
  fs::path file = dir.write("a.rs", "ab");
  open("ab", file);
  attach_running(server);
  caret(2);
  with([](Editor& e, Editor::Cx& c) {
    ops::type_char(e.document, U'c');
    e.edited(c);
    ops::type_char(e.document, U'd');
    e.edited(c);
  });
  auto changes = server.received("textDocument/didChange");
  ASSERT_EQ(changes.size(), 2u);
  EXPECT_EQ(changes[0]["textDocument"]["version"], 1);
  EXPECT_EQ(changes[0]["contentChanges"].size(), 1u);
  EXPECT_EQ(changes[0]["contentChanges"][0]["text"], "c");
  EXPECT_EQ(changes[1]["textDocument"]["version"], 2);
  EXPECT_EQ(ed().lsp_version, 2);
}

TEST_F(EditorTest, FullSyncServersGetTheWholeTextWithoutMarkedText) {
  TempFolder dir;
  FakeServer server(dir);
  fs::path file = dir.write("a.rs", "ab");
  open("ab", file);
  attach_running(server, /*full_sync=*/true);
  caret(2);
  // A full-sync server gets the whole committed text, "abc", without the composition "zz". A step
  // that only changes the composition sends nothing and leaves the version at 1.
  with([](Editor& e, Editor::Cx& c) {
    ops::type_char(e.document, U'c');
    e.document.set_marked(std::nullopt, "zz", std::nullopt);
    e.edited(c);
  });
  // Composing alone queues nothing for the server.
  with([](Editor& e, Editor::Cx& c) {
    e.document.set_marked(std::nullopt, "zzz", std::nullopt);
    e.edited(c);
  });
  auto changes = server.received("textDocument/didChange");
  ASSERT_EQ(changes.size(), 1u);
  EXPECT_EQ(changes[0]["contentChanges"], (Json::array({{{"text", "abc"}}})));
  EXPECT_EQ(ed().lsp_version, 1);
}

TEST_F(EditorTest, VersionsGrowOnlyWithAPathAndAServer) {
  open("ab");
  // With no path, the version stays 0 even when a server index is set.
  with([](Editor& e, Editor::Cx& c) {
    e.server = 0;  // even an index: an untitled buffer sends nothing
    ops::insert(e.document, "x");
    e.edited(c);
  });
  EXPECT_EQ(ed().lsp_version, 0);

  TempFolder dir;
  FakeServer server(dir);
  open("ab", dir.write("a.rs", "ab"));
  attach_running(server);
  // With the server Starting, the edit still raises the version to 1, but no didChange is sent.
  lsp.update(app(), [](Lsp& l, ui::Context<Lsp>&) { l.servers[0].status.kind = ServerStatus::Starting; });
  with([](Editor& e, Editor::Cx& c) {
    ops::insert(e.document, "x");
    e.edited(c);
  });
  EXPECT_EQ(ed().lsp_version, 1) << "the version grows while the server starts";
  EXPECT_TRUE(server.received("textDocument/didChange").empty());
}

TEST_F(EditorTest, EveryEditClearsTheNoticeAndHidesTheHoverThenMovesAndReportsTheEdit) {
  open("ab");
  // The edit step clears the notice and the hover, shows the cursor, sets autoscroll to KeepInView
  // and emits Moved, then Edited.
  with([](Editor& e, Editor::Cx& c) {
    e.notice = SharedString::literal("No definition found");
    e.hover = HoverPopup{SharedString::literal("doc"), 0, 1};
    e.autoscroll = Autoscroll{};
    e.cursor_visible = false;
    ops::insert(e.document, "x");
    e.edited(c);
  });
  EXPECT_FALSE(ed().notice);
  EXPECT_FALSE(ed().hover);
  EXPECT_TRUE(ed().cursor_visible);
  EXPECT_EQ(ed().autoscroll.kind, Autoscroll::KeepInView);
  EXPECT_EQ(events, (std::vector<std::string>{"Moved", "Edited"}));
}

TEST_F(EditorTest, TheCompletionListFollowsTheTypedWord) {
  CompletionItem hello;
  hello.label = hello.filter_text = hello.sort_text = "hello";
  // list builds a menu that starts at `start` with the single item "hello". The flag marks the
  // list as incomplete.
  auto list = [&](size_t start, bool incomplete = false) {
    return CompletionMenu{start, incomplete, {hello}, {{0, {}}}, 0, {}};
  };
  struct Case {
    std::string name;
    std::vector<Selection> carets;
    CompletionMenu menu;
    bool open;
  };
  // "..........he|llo": the word "he" starts at 10.
  std::vector<Case> cases{
      {"caret after the word start: refiltered", {Selection::cursor(12)}, list(10), true},
      {"caret before the start: closed", {Selection::cursor(9)}, list(10), false},
      {"the word starts elsewhere: closed", {Selection::cursor(12)}, list(11), false},
      {"two carets: closed", {Selection::cursor(12), Selection::cursor(14, 1)}, list(10), false},
  };
  // The menu survives only with one caret that sits after the menu's start, which must be where
  // the typed word begins (10). The list is then filtered again by the word "he".
  for (const Case& c : cases) {
    open("..........hello");
    set_selections(c.carets);
    with([&](Editor& e, Editor::Cx& cx) {
      e.completion = c.menu;
      e.edited(cx);
    });
    EXPECT_EQ(ed().completion.has_value(), c.open) << c.name;
  }
  // A word nothing matches closes the list; an incomplete list is kept as
  // it is until the server answers again.
  open("..........zz");
  // "zz" matches nothing, so a complete list closes. An incomplete list is kept as it is.
  caret(12);
  with([&](Editor& e, Editor::Cx& cx) {
    e.completion = list(10);
    e.edited(cx);
  });
  EXPECT_FALSE(ed().completion);
  with([&](Editor& e, Editor::Cx& cx) {
    e.completion = list(10, true);
    e.edited(cx);
  });
  ASSERT_TRUE(ed().completion);
}

// ---- jumps

TEST_F(EditorTest, GoToLineClampsAndFindsTheFirstNonBlank) {
  struct Case {
    size_t line;
    std::optional<size_t> column;
    size_t caret;
  };
  // Lines: "  ab", "xyz", "   ", "\tq", "" ...
  const std::string text = "  ab\nxyz\n   \n\tq\nlast";
  for (const Case& c : std::vector<Case>{{0, std::nullopt, 2},
                                         {1, std::nullopt, 2},
                                         {1, 1, 0},
                                         {2, 0, 5},
                                         {2, 99, 8},
                                         {2, SIZE_MAX, 8},  // never wraps to an earlier line
                                         {3, std::nullopt, 12},
                                         {4, std::nullopt, 14},
                                         {1000, 5, 20},
                                         {1000, 2, 17}}) {
    open(text);
    with([&](Editor& e, Editor::Cx& cx) { e.go_to_line(c.line, c.column, cx); });
    EXPECT_EQ(spans(), (std::vector<std::string>{std::to_string(c.caret) + ".." + std::to_string(c.caret)}))
        << c.line << ":" << c.column.value_or(0);
    EXPECT_EQ(ed().autoscroll, Autoscroll::center(c.caret));
  }
}

TEST_F(EditorTest, GoToLineReportsWhereTheCaretWas) {
  open("a\nb\nc");
  caret(3);
  events.clear();
  // Jumped reports the caret's offset before the jump: 3 the first time, 4 on the repeat. It is
  // emitted even when the caret does not move.
  with([](Editor& e, Editor::Cx& cx) { e.go_to_line(3, std::nullopt, cx); });
  EXPECT_EQ(events, (std::vector<std::string>{"Moved", "Jumped 3"}));
  events.clear();
  with([](Editor& e, Editor::Cx& cx) { e.go_to_line(3, std::nullopt, cx); });
  EXPECT_EQ(events, (std::vector<std::string>{"Moved", "Jumped 4"})) << "reported even without a move";
}

TEST_F(EditorTest, SelectAndCenterSelectsBackwardsAndClamps) {
  open(numbered_lines(30));
  // select_and_center sets the anchor at 20 and the head at 5, centres the first argument, 20, and
  // closes the completion menu.
  with([](Editor& e, Editor::Cx& cx) {
    e.completion = CompletionMenu{};
    e.select_and_center(20, 5, cx);
  });
  EXPECT_EQ(spans(), (std::vector<std::string>{"20..5"}));
  EXPECT_EQ(ed().autoscroll, Autoscroll::center(20));
  EXPECT_FALSE(ed().completion);
  size_t len = ed().document.rope.len_chars();
  // Offsets past the end are clamped, so the centring target becomes the text's length.
  with([](Editor& e, Editor::Cx& cx) { e.select_and_center(5000, 6000, cx); });
  EXPECT_EQ(ed().autoscroll, Autoscroll::center(len));
}

// ---- autoscroll

// The first visible line after moving the caret to `line` from scroll top `top`.
float scrolled_to(EditorTest& t, Editor::Cx& cx, Editor& e, size_t line, float top, uint64_t visible) {
  (void)t;
  // The helper sets the top, puts the caret at the start of `line`, and runs moved() to request
  // KeepInView. It then applies the autoscroll to a layout with `visible` lines.
  e.scroll_top = top;
  e.document.set_selections(Selections::single(Selection::cursor(e.document.rope.line_to_char(line))));
  e.moved(cx);
  e.carry_out_autoscroll(layout_of(visible, e.document.rope.len_lines()));
  return e.scroll_top;
}

TEST_F(EditorTest, KeepInViewKeepsAMarginOfUpToTwoLines) {
  open(numbered_lines(200));
  struct Case {
    uint64_t visible;
    float top;
    size_t line;
    float expected;
  };
  for (const Case& c : std::vector<Case>{
           {30, 0, 27, 0},    // inside the view less the margin
           {30, 0, 28, 1},    // two lines must stay visible below
           {30, 0, 29, 2},
           {30, 50, 52, 50},
           {30, 50, 51, 49},  // two lines above
           {6, 0, 4, 0},      // margin 1
           {6, 0, 5, 1},
           {3, 0, 2, 0},      // margin 0
           {3, 0, 3, 1},
           {30, 10, 0, 0},    // clamped at the top
       }) {
    float top = with([&](Editor& e, Editor::Cx& cx) { return scrolled_to(*this, cx, e, c.line, c.top, c.visible); });
    EXPECT_EQ(top, c.expected) << "V " << c.visible << " top " << c.top << " line " << c.line;
  }
  // Once carried out, the autoscroll request is cleared.
  EXPECT_EQ(ed().autoscroll.kind, Autoscroll::None) << "carried out once";
}

TEST_F(EditorTest, CenteringPutsAFarLineAThirdFromTheTop) {
  open(numbered_lines(200));
  auto center = [&](size_t line, float top) {
    return with([&](Editor& e, Editor::Cx&) {
      e.scroll_top = top;
      e.autoscroll = Autoscroll::center(e.document.rope.line_to_char(line));
      e.carry_out_autoscroll(layout_of(30, 200));
      return e.scroll_top;
    });
  };
  EXPECT_EQ(center(100, 0), 90);
  EXPECT_EQ(center(5, 50), 0);
  EXPECT_EQ(center(20, 10), 10) << "a visible line only keeps the margin";
  EXPECT_EQ(center(199, 0), 189);
}

TEST_F(EditorTest, HorizontalScrollKeepsTheCaretInsideTheTextArea) {
  open(std::string(300, 'x'));
  // Text area: 600 - 50 gutter = 550 px, cell 8.
  auto at = [&](size_t column, float scroll_x) {
    return with([&](Editor& e, Editor::Cx& cx) {
      e.scroll_x = scroll_x;
      e.document.set_selections(Selections::single(Selection::cursor(column)));
      e.moved(cx);
      e.carry_out_autoscroll(layout_of(30, 1));
      return e.scroll_x;
    });
  };
  // Column 10 (80 px) fits. Column 100 (800 px) scrolls so that it sits 4 cells (32 px) inside the
  // right edge: 800 - 550 + 32 = 282. Scrolled 400 px right, column 10 scrolls to 80 - 32 = 48.
  // Column 2 would need -16, so it clamps to 0.
  EXPECT_EQ(at(10, 0), 0);
  EXPECT_EQ(at(100, 0), 800 - 550 + 32);
  EXPECT_EQ(at(10, 400), 80 - 32);
  EXPECT_EQ(at(2, 400), 0);
}

TEST_F(EditorTest, FocusOutEndsDragsAndFocusInShowsTheCaret) {
  open("abc");
  ui::FocusHandle focus = ed().focus_handle;
  focus.focus(window());
  cx.run_until_parked();
  with([](Editor& e, Editor::Cx&) {
    e.drag = SelectionDrag{};
    e.scrollbar_grab = 3;
    e.hover = HoverPopup{};
    e.completion = CompletionMenu{};
    e.cursor_visible = false;
  });
  // Losing focus ends a selection drag and a scrollbar grab, hides the hover and the cursor, and
  // keeps the completion menu. Regaining focus shows the cursor.
  window().blur();
  cx.run_until_parked();
  EXPECT_FALSE(ed().drag);
  EXPECT_FALSE(ed().scrollbar_grab);
  EXPECT_FALSE(ed().hover);
  EXPECT_TRUE(ed().completion) << "the list stays";
  EXPECT_FALSE(ed().cursor_visible);
  focus.focus(window());
  cx.run_until_parked();
  EXPECT_TRUE(ed().cursor_visible);
}

}  // namespace
}  // namespace velto::testing

namespace velto::testing {
namespace {

TEST_F(EditorTest, TheFindBarWorksThroughTheEditorsSteps) {
  open("ab ab");
  // With "ab" selected, the find bar opens and refresh_find finds both matches in "ab ab".
  set_selections({Selection{std::nullopt, 0, 2, 0}});
  with([&](Editor& e, Editor::Cx& c) {
    find::Host host = e.find_host(c);
    find::open(host, true, window());
  });
  with([](Editor& e, Editor::Cx& c) { e.refresh_find(c); });
  ASSERT_TRUE(ed().find_bar);
  EXPECT_EQ(ed().find_bar->matches.size(), 2u);
  // Typing over the selection gives "ab  ab", and refresh_find searches again. Replace-all then
  // removes both matches, leaving two spaces, in a single edit step (Moved, Edited).
  with([](Editor& e, Editor::Cx&) { ops::insert(e.document, "ab "); });  // replaces the selection
  with([](Editor& e, Editor::Cx& c) { e.refresh_find(c); });
  EXPECT_EQ(ed().find_bar->matches.size(), 2u) << "searched again after the change";
  events.clear();
  with([](Editor& e, Editor::Cx& c) {
    find::Host host = e.find_host(c);
    find::replace_all(host);
  });
  EXPECT_EQ(text(), "  ");
  EXPECT_EQ(events, (std::vector<std::string>{"Moved", "Edited"}));
}

}  // namespace
}  // namespace velto::testing
