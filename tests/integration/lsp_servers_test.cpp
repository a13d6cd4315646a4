// Real language servers from the npm registry (third_party/npm-servers and
// third_party/npm-tsc) driven by the manager on the Qt backend, offscreen:
// editors attach to a project whose node_modules holds the servers, the
// manager learns the PATH from the login shell, finds each server in the
// project, starts it and opens the documents. Diagnostics reach the editor,
// pushed or pulled; completion, go to definition and formatting work against
// the real servers. Quitting leaves no process of any server's group and no
// pipe behind.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>

#include <cctype>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

#include "app/editor/editor.h"
#include "app/lsp/lsp.h"
#include "core/files.h"
#include "integration/qt_fixture.h"
#include "ui/div.h"
#include "ui/frame.h"

namespace velto::ui::qt {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::QtAppTest;
using testing::spin_until;

// An empty view that fills the window, so the editors have a window to attach to.
struct Host {
  AnyElement render(Window&, Context<Host>&) { return div().size_full(); }
};

// The processes of a group that still run; a zombie waiting for another
// parent (a server's child, handed to init) no longer counts.
std::set<pid_t> members_of_group(pid_t group) {
  // Reads /proc/<pid>/stat for every numeric entry.
  std::set<pid_t> out;
  for (const auto& entry : fs::directory_iterator("/proc")) {
    std::string name = entry.path().filename();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream stat(entry.path() / "stat");
    std::string content;
    if (!std::getline(stat, content)) continue;
    // The command name in parentheses may itself hold spaces or ')', so parsing starts after the
    // last ')'. The "+ 2" skips ") ", which leaves state, parent and group as the next three
    // fields.
    auto close = content.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream rest(content.substr(close + 2));
    std::string state;
    pid_t parent = 0, pgrp = 0;
    rest >> state >> parent >> pgrp;
    // Callers pass a server's pid as the group id.
    if (pgrp == group && state != "Z") out.insert(static_cast<pid_t>(std::stoi(name)));
  }
  return out;
}

// WNOWAIT only peeks and WNOHANG does not block, so a child still running or unreaped is left as
// it is. ECHILD means the pid is no longer a child waitable by this process.
bool reaped(pid_t pid) {
  siginfo_t info{};
  return ::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == -1 && errno == ECHILD;
}

// Counts this process's descriptors whose link reads "pipe:..."; entries that cannot be read are
// skipped.
size_t open_pipes() {
  size_t count = 0;
  for (const auto& entry : fs::directory_iterator("/proc/self/fd")) {
    std::error_code ec;
    fs::path target = fs::read_symlink(entry.path(), ec);
    if (!ec && target.string().rfind("pipe:", 0) == 0) ++count;
  }
  return count;
}

class LspServersTest : public QtAppTest {
 protected:
  void SetUp() override {
    const char* source = std::getenv("VELTO_SOURCE_DIR");
    // Without the source tree the third_party installations cannot be found, so the test is
    // skipped rather than failed.
    if (!source) GTEST_SKIP() << "VELTO_SOURCE_DIR names the source tree (ctest sets it)";
    third_party_ = fs::path(source) / "third_party";
    WindowOptions options;
    options.bounds = Bounds{{0, 0}, {400, 300}};
    // A 400x300 window showing Host; open() hands its id to every editor.
    window_ = *app_->open_window(options, [](Window&, App& app) { return make_view(app.new_entity<Host>([](Context<Host>&) { return Host{}; })); });
    // The one manager that every editor links to through a weak handle.
    lsp_ = app_->new_entity<Lsp>([](Context<Lsp>&) { return Lsp{}; });
  }
  void TearDown() override {
    // The check on valid() covers the quitting test, which resets lsp_ itself.
    if (lsp_.valid()) lsp_.read(*app_).terminate_all();
  }

  // A project folder whose node_modules is the pinned installation in
  // third_party/`npm`; skips the test when that is not installed.
  std::optional<fs::path> project(const std::string& npm, const std::string& program) {
    // node_modules is linked rather than copied, and the same project folder under the fixture's
    // home is reused. The link is therefore made only once.
    fs::path modules = third_party_ / npm / "node_modules";
    if (!fs::exists(modules / ".bin" / program)) return std::nullopt;
    fs::path root = home_.root() / "project";
    fs::create_directories(root);
    if (!fs::exists(root / "node_modules")) fs::create_directory_symlink(modules, root / "node_modules");
    return root;
  }

  Entity<Editor> open(const fs::path& root, const std::string& name, const std::string& text) {
    fs::path file = root / name;
    // The file is written before the stamp is taken, so the editor's stamp matches the disk; a
    // failed stamp becomes nullopt.
    std::ofstream(file) << text;
    auto stamp = files::stamp(file);
    Entity<Editor> editor = app_->new_entity<Editor>([&](Editor::Cx& cx) {
      return Editor::create(file, text, stamp ? std::optional<FileStamp>(*stamp) : std::nullopt, 1,
                            lsp::link(lsp_.downgrade()),
                            *app_->window(window_), cx);
    });
    // The server is attached only after the editor exists, with the project root as its workspace.
    editor.update(*app_, [&](Editor& e, Editor::Cx& cx) { e.attach_server(root, cx); });
    editors_.push_back(editor);
    return editor;
  }

  const Server& server_of(const Entity<Editor>& editor) {
    // .value() throws when the editor has no server assigned.
    return lsp_.read(*app_).servers.at(editor.read(*app_).server.value());
  }
  bool settled(const Entity<Editor>& editor) {
    ServerStatus::Kind kind = server_of(editor).status.kind;
    // Settled covers both success and failure, so callers must still check running().
    return kind != ServerStatus::WaitingForPath && kind != ServerStatus::Starting;
  }
  void expect_running(const Entity<Editor>& editor, std::string_view name) {
    ASSERT_TRUE(spin_until([&] { return settled(editor); }, 60s)) << name << " did not start";
    const Server& s = server_of(editor);
    ASSERT_TRUE(s.running()) << s.status_text();
    EXPECT_EQ(s.spec->name, name);
    // The server's root is the project folder made by project().
    EXPECT_EQ(s.root, home_.root() / "project");
  }

  // Diagnostics pushed into the editor.
  bool shows_diagnostics(const Entity<Editor>& editor) {
    return spin_until([&] { return !editor.read(*app_).document.diagnostics.empty(); }, 60s);
  }

  // Runs `f` on the editor inside an update.
  template <typename F>
  auto with(const Entity<Editor>& editor, F f) {
    // Returns whatever `f` returns, so values can be read out of the update.
    return editor.update(*app_, [&](Editor& e, Editor::Cx& cx) { return f(e, cx); });
  }
  std::string text_of(const Entity<Editor>& editor) { return editor.read(*app_).document.rope.to_string(); }

  fs::path third_party_;
  WindowId window_ = 0;
  Entity<Lsp> lsp_;
  std::vector<Entity<Editor>> editors_;
};

struct ServerCase {
  const char* npm;      // the installation under third_party the project uses
  const char* program;  // what must be installed there
  const char* file;
  const char* text;     // holds an error
  const char* server;   // the server that must serve it
};

class LspServerCases : public LspServersTest, public ::testing::WithParamInterface<ServerCase> {};

TEST_P(LspServerCases, AFileWithAnErrorIsReported) {
  const ServerCase& c = GetParam();
  auto root = project(c.npm, c.program);
  if (!root) GTEST_SKIP() << "scripts/deps installs " << c.program << " in third_party/" << c.npm;
  Entity<Editor> editor = open(*root, c.file, c.text);
  expect_running(editor, c.server);
  ASSERT_TRUE(shows_diagnostics(editor));
  // Each case's text holds an error, so the first diagnostic must be an error.
  EXPECT_EQ(editor.read(*app_).document.diagnostics.front().severity, Severity::Error);
}

// The TypeScript project of npm-servers has a TypeScript 5 tsc, which the
// "typescript" row refuses: the next candidate serves the file there.
INSTANTIATE_TEST_SUITE_P(
    Npm, LspServerCases,
    ::testing::Values(
        ServerCase{"npm-servers", "vscode-json-language-server", "data.json", "{\"a\": 1,, \"b\":[1,2]}\n",
                   "vscode-json-language-server"},
        ServerCase{"npm-servers", "yaml-language-server", "data.yaml", "key: [1, 2\nother: {\n",
                   "yaml-language-server"},
        ServerCase{"npm-servers", "typescript-language-server", "main.ts",
                   "const count: number = \"three\";\nconsole.log(count);\n", "typescript-language-server"},
        ServerCase{"npm-tsc", "tsc", "main.ts", "const count: number = \"three\";\nconsole.log(count);\n",
                   "typescript"}),
    [](const ::testing::TestParamInfo<ServerCase>& info) {
      // Test names may hold only letters, digits and underscores, so "vscode-json-language-server"
      // and "data.json" become "vscode_json_language_server_data_json".
      std::string name = std::string(info.param.server) + "_" + info.param.file;
      for (char& ch : name)
        if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
      return name;
    });

TEST_F(LspServersTest, TypeScriptCompletesALocalNameAndFindsADefinitionInAnotherFile) {
  auto root = project("npm-servers", "typescript-language-server");
  if (!root) GTEST_SKIP() << "scripts/deps installs the servers of third_party/npm-servers";
  std::ofstream(*root / "helpers.ts") << "export function helperFunction(): number {\n  return 1;\n}\n";
  // The text ends with the prefix "localCou" of a name declared just above.
  const std::string text = "import { helperFunction } from \"./helpers\";\nconst localCounter = helperFunction();\nlocalCou";
  Entity<Editor> editor = open(*root, "main.ts", text);
  expect_running(editor, "typescript-language-server");

  // Completion of the local name at the end of the text.
  with(editor, [&](Editor& e, Editor::Cx&) { e.document.set_selections(Selections::single(Selection::cursor(e.document.rope.len_chars()))); });
  // Looks through the filtered matches, each pointing into items by index, for the label
  // "localCounter".
  auto offers = [&] {
    const Editor& e = editor.read(*app_);
    if (!e.completion) return false;
    for (const CompletionMatch& m : e.completion->matches)
      if (e.completion->items[m.item].label == "localCounter") return true;
    return false;
  };
  ASSERT_TRUE(spin_until(
      [&] {
        if (offers()) return true;
        // A new request goes out only when none is pending. The server may answer with nothing
        // until it has loaded the project, so the loop keeps asking for up to 60 seconds.
        if (!editor.read(*app_).completion_task) with(editor, [](Editor& e, Editor::Cx& cx) { e.request_completion(std::nullopt, cx); });
        return false;
      },
      60s))
      << "no completion offered localCounter";
  // Selects the row offering "localCounter"; if several match, the last one wins.
  with(editor, [](Editor& e, Editor::Cx&) {
    const CompletionMenu& menu = *e.completion;
    for (size_t row = 0; row < menu.matches.size(); ++row)
      if (menu.items[menu.matches[row].item].label == "localCounter") e.completion->selected = row;
  });
  with(editor, [](Editor& e, Editor::Cx& cx) { e.accept_completion(cx); });
  // Accepting replaces the typed prefix, so the last line reads the full name.
  EXPECT_TRUE(text_of(editor).ends_with("\nlocalCounter")) << text_of(editor);

  // The definition of the imported function, in the other file.
  std::vector<EditorEvent::OpenLocation> opened;
  // The subscription lives as long as this variable and collects every OpenLocation the editor
  // emits.
  Subscription subscription = app_->subscribe<EditorEvent>(editor, [&](Entity<Editor>, const EditorEvent& event, App&) {
    if (auto* o = std::get_if<EditorEvent::OpenLocation>(&event.kind)) opened.push_back(*o);
  });
  size_t call = text.find("helperFunction()") + 3;
  ASSERT_TRUE(spin_until(
      [&] {
        // Each try waits 3 seconds for an OpenLocation before asking again.
        with(editor, [&](Editor& e, Editor::Cx& cx) { e.go_to_definition_at(call, cx); });
        return spin_until([&] { return !opened.empty(); }, 3s);
      },
      60s));
  EXPECT_EQ(opened.front().path.filename(), "helpers.ts");
  EXPECT_EQ(opened.front().start_line, 0u);
  EXPECT_EQ(opened.front().start_column, 16u) << "the function's name";
}

TEST_F(LspServersTest, JsonFormattingIsOneUndoStep) {
  auto root = project("npm-servers", "vscode-json-language-server");
  if (!root) GTEST_SKIP() << "scripts/deps installs the servers of third_party/npm-servers";
  const std::string text = "{\"a\":1,\"b\":{\"c\":true}}\n";
  Entity<Editor> editor = open(*root, "data.json", text);
  expect_running(editor, "vscode-json-language-server");
  ASSERT_TRUE(spin_until(
      [&] {
        // Formatting is asked again every 3 seconds until the text changes, or 60 seconds pass.
        with(editor, [](Editor& e, Editor::Cx& cx) { e.format_document(cx); });
        return spin_until([&] { return text_of(editor) != text; }, 3s);
      },
      60s))
      << (editor.read(*app_).notice ? std::string(editor.read(*app_).notice->view()) : "no change");
  EXPECT_EQ(text_of(editor), "{\n    \"a\": 1,\n    \"b\": {\n        \"c\": true\n    }\n}") << "four spaces: the document's indentation";
  // One undo restores the original text, so all of the server's edits were applied as one step.
  with(editor, [](Editor& e, Editor::Cx&) { e.document.undo(); });
  EXPECT_EQ(text_of(editor), text);
}

TEST_F(LspServersTest, QuittingWithThreeServersLeavesNoProcessAndNoPipe) {
  auto root = project("npm-servers", "typescript-language-server");
  if (!root) GTEST_SKIP() << "scripts/deps installs the servers of third_party/npm-servers";
  // Lets pending events run for 200 ms before the baseline pipe count is taken.
  spin_until([] { return false; }, 200ms);
  size_t pipes = open_pipes();
  open(*root, "data.json", "{}\n");
  open(*root, "data.yaml", "a: 1\n");
  open(*root, "main.ts", "export const a = 1;\n");
  // Every editor must settle before the servers are listed.
  for (const Entity<Editor>& editor : editors_) ASSERT_TRUE(spin_until([&] { return settled(editor); }, 60s));
  std::vector<pid_t> pids;
  for (const Server& s : lsp_.read(*app_).servers) {
    ASSERT_TRUE(s.running()) << s.status_text();
    pids.push_back(s.client->pid());
  }
  // JSON, YAML and TypeScript each get their own server.
  ASSERT_EQ(pids.size(), 3u);

  // The workspace departs: every server is terminated, then the manager goes.
  lsp_.read(*app_).terminate_all();
  editors_.clear();
  lsp_ = Entity<Lsp>();
  EXPECT_TRUE(spin_until(
      [&] {
        // Each server must be reaped with no live process left in its group, and the pipe count
        // must be back to the baseline.
        for (pid_t pid : pids)
          if (!reaped(pid) || !members_of_group(pid).empty()) return false;
        return open_pipes() == pipes;
      },
      10s))
      << "pipes " << open_pipes() << " of " << pipes;
}

}  // namespace
}  // namespace velto::ui::qt
