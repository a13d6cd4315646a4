// Attaching editors to the manager's servers and detaching them: candidates,
// project roots, sharing, the size limit, didOpen and didClose.
#include "app/editor/editor.h"
#include "app/config/settings.h"
#include "core/ops_typing.h"
#include "editor_fixture.h"

namespace velto::testing {
namespace {

// The fixture's helpers. attach runs the editor's attach_server with an optional workspace folder,
// and manager reads the Lsp state that holds every server.
class EditorServers : public EditorTest {
 protected:
  void attach(const std::optional<fs::path>& folder) {
    with([&](Editor& e, Editor::Cx& c) { e.attach_server(folder, c); });
  }
  // manager returns a reference into the app's Lsp state, so read it fresh after each step rather
  // than holding it across updates.
  const Lsp& manager() { return lsp.read(app()); }
};

TEST_F(EditorServers, RootsAndSharing) {
  TempFolder dir;
  fs::create_directories(dir.path() / "ws" / "sub" / "src");
  fs::create_directories(dir.path() / "other" / "deep");
  dir.write("ws/sub/Cargo.toml", "");
  dir.write("other/Cargo.toml", "");

  // a.rs sits in ws/sub/src, and ws/sub holds a Cargo.toml marker. Because ws is passed as the
  // workspace folder, the root becomes ws rather than ws/sub. The server starts in WaitingForPath.
  open("fn a() {}", dir.path() / "ws" / "sub" / "src" / "a.rs");
  attach(dir.path() / "ws");
  EXPECT_EQ(ed().server, 0u);
  EXPECT_EQ(manager().servers[0].root, dir.path() / "ws") << "the workspace folder wins over a sub-project";
  EXPECT_EQ(manager().servers[0].status, ServerStatus::WaitingForPath);
  EXPECT_EQ(manager().servers[0].spec->name, "rust-analyzer");

  // A second Rust file under the same workspace gets the existing server index 0, and that server
  // now lists two editors.
  open("fn b() {}", dir.path() / "ws" / "b.rs");
  attach(dir.path() / "ws");
  EXPECT_EQ(ed().server, 0u) << "same language and project: one server";
  EXPECT_EQ(manager().servers[0].editors.size(), 2u);

  // With no workspace folder, the root search walks up from other/deep and stops at other, which
  // holds a Cargo.toml.
  open("", dir.path() / "other" / "deep" / "c.rs");
  attach(std::nullopt);
  EXPECT_EQ(ed().server, 1u);
  EXPECT_EQ(manager().servers[1].root, dir.path() / "other") << "the nearest ancestor with a marker";

  // ws itself has no marker, because its Cargo.toml is in ws/sub. The root therefore falls back to
  // the file's own folder, ws. Only the root is checked here, not which server index was chosen.
  open("", dir.path() / "ws" / "d.rs");
  attach(std::nullopt);
  EXPECT_EQ(manager().servers[ed().server.value()].root, dir.path() / "ws") << "no marker: the file's folder";

  // Server 0 is marked Stopped before e.rs attaches with the same folder. A third server, index 2,
  // is created instead of sharing server 0.
  lsp.update(app(), [](Lsp& l, ui::Context<Lsp>&) { l.servers[0].status.kind = ServerStatus::Stopped; });
  open("", dir.path() / "ws" / "e.rs");
  attach(dir.path() / "ws");
  EXPECT_EQ(ed().server, 2u) << "a stopped server is never reused";
}

TEST_F(EditorServers, NothingToAttachWithoutPathLanguageOrCandidates) {
  TempFolder dir;
  // An untitled buffer with no path, then a .txt file with no language. Neither gets a server, and
  // no server entry is created in the manager.
  open("x");
  attach(dir.path());
  open("x", dir.path() / "notes.txt");
  attach(dir.path());
  EXPECT_FALSE(ed().server);
  EXPECT_TRUE(manager().servers.empty());

  // An empty settings entry keyed "typescript" drops that candidate, leaving
  // typescript-language-server at the front. Once that entry is emptied too, no candidates remain
  // and the editor gets no server.
  Settings settings;
  settings.servers["typescript"] = {};
  app().set_global(settings);
  open("let a", dir.path() / "a.ts");
  attach(dir.path());
  ASSERT_EQ(manager().servers.size(), 1u);
  EXPECT_EQ(manager().servers[0].candidates.front()->name, "typescript-language-server")
      << "an empty [servers] entry leaves the candidate out";
  settings.servers["typescript-language-server"] = {};
  app().set_global(settings);
  open("let a", dir.path() / "b.ts");
  attach(dir.path());
  EXPECT_FALSE(ed().server);
}

TEST_F(EditorServers, TextsAboveEightMebibytesAreNotAttached) {
  TempFolder dir;
  // "#" plus kMaxAttachBytes - 1 letters makes exactly kMaxAttachBytes bytes, which still
  // attaches. One more byte is refused.
  std::string text = "#" + std::string(ServerLink::kMaxAttachBytes - 1, 'a');  // one comment: cheap to parse
  open(text, dir.path() / "a.toml");
  attach(dir.path());
  EXPECT_TRUE(ed().server);
  open(text + "a", dir.path() / "b.toml");
  attach(dir.path());
  EXPECT_FALSE(ed().server);
}

TEST_F(EditorServers, ARunningServerOpensTheDocumentWithoutMarkedText) {
  TempFolder dir;
  FakeServer server(dir);
  // A server entry is built directly in the Running state and wired to the fake server's client,
  // so attaching sends didOpen at once.
  lsp.update(app(), [&](Lsp& l, ui::Context<Lsp>&) {
    Server s;
    s.status.kind = ServerStatus::Running;
    s.client = server.client;
    s.candidates = {language::server("rust-analyzer")};
    s.spec = s.candidates.front();
    s.root = dir.path();
    l.servers.push_back(std::move(s));
  });
  fs::path file = dir.path() / "a.rs";
  open("fn a() {}", file);
  caret(9);
  // lsp_version is set to 5 and the composition "zz" is left uncommitted, to check what didOpen
  // carries.
  with([](Editor& e, Editor::Cx&) {
    e.lsp_version = 5;
    e.document.set_marked(std::nullopt, "zz", std::nullopt);
  });
  attach(dir.path());
  EXPECT_EQ(ed().server, 0u);
  // didOpen carries the committed text only (without "zz"), the editor's current version 5 and the
  // language id.
  auto opens = server.received("textDocument/didOpen");
  ASSERT_EQ(opens.size(), 1u);
  EXPECT_EQ(opens[0]["textDocument"]["text"], "fn a() {}");
  EXPECT_EQ(opens[0]["textDocument"]["version"], 5);
  EXPECT_EQ(opens[0]["textDocument"]["languageId"], "rust");

  // Committing the composition and running the edit step sends didChange with the version bumped
  // from 5 to 6.
  with([](Editor& e, Editor::Cx& c) {
    e.document.commit_marked();
    e.edited(c);
  });
  EXPECT_EQ(server.received("textDocument/didChange")[0]["textDocument"]["version"], 6);

  // Detaching clears the server index and the document's diagnostics, and removes the editor from
  // the server's list. It then sends a didClose that holds only the file's URI.
  with([](Editor& e, Editor::Cx& c) {
    e.document.set_diagnostics({Diagnostic{"bad", std::nullopt, 0, 1, Severity::Error}});
    e.detach_server(c);
  });
  EXPECT_FALSE(ed().server);
  EXPECT_TRUE(ed().document.diagnostics.empty());
  EXPECT_TRUE(manager().servers[0].editors.empty());
  auto closes = server.received("textDocument/didClose");
  ASSERT_EQ(closes.size(), 1u);
  EXPECT_EQ(closes[0], (Json{{"textDocument", {{"uri", protocol::uri_of(file)}}}}));
}

// detach_server clears diagnostics even on an untitled buffer that never had a server.
TEST_F(EditorServers, DetachingEmptiesDiagnosticsEvenWithoutAnAttachment) {
  open("abc");
  with([](Editor& e, Editor::Cx& c) {
    e.document.set_diagnostics({Diagnostic{"bad", std::nullopt, 0, 1, Severity::Error}});
    e.detach_server(c);
  });
  EXPECT_TRUE(ed().document.diagnostics.empty());
}

}  // namespace
}  // namespace velto::testing
