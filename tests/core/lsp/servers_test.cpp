// Real language servers from the npm registry (third_party/npm-servers),
// driven through the client as the editor drives them.
#include "core/lsp/client.h"

#include "core/lsp/env.h"
#include "core/lsp/protocol.h"
#include "core/lsp/support.h"

#include <fstream>

namespace velto {
namespace {

using namespace test;

// One row per server: where it is installed and how it is launched, a document whose text holds an
// error so that diagnostics must appear, and the line and character to hover at.
struct ServerCase {
  const char* folder;  // under third_party
  const char* program;
  std::vector<std::string> args;
  const char* language_id;
  const char* file_name;
  const char* text;  // holds an error
  Position hover_at;
};

// Builds VELTO_SOURCE_DIR/third_party/<folder>/node_modules/.bin/<program> and returns nothing
// when the variable is unset or the file is absent, so callers can skip instead of fail.
std::optional<fs::path> installed(const char* folder, const char* program) {
  const char* source = std::getenv("VELTO_SOURCE_DIR");
  if (!source) return std::nullopt;
  auto path = fs::path(source) / "third_party" / folder / "node_modules/.bin" / program;
  if (!fs::exists(path)) return std::nullopt;
  return path;
}

// Waits for diagnostics of `uri`, pushed or (when the server prefers) pulled.
std::vector<ServerDiagnostic> diagnostics_for(Client& client, Receiver<Event>& events, const std::string& uri) {
  // One 60-second budget covers both styles: a pull at most once a second, each waiting up to 10
  // s, and pushed notifications read in 200 ms slices in between.
  auto deadline = std::chrono::steady_clock::now() + 60s;
  auto next_pull = std::chrono::steady_clock::now();
  while (std::chrono::steady_clock::now() < deadline) {
    if (std::chrono::steady_clock::now() >= next_pull) {
      auto pulled = client.request("textDocument/diagnostic", protocol::document(uri))
                        .wait_until(std::chrono::steady_clock::now() + 10s);
      // A pull counts only if it was answered, succeeded and parsed to a non-empty list; an error
      // reply or an empty list falls through to the pushed notifications.
      if (pulled && pulled->has_value())
        if (auto list = protocol::pulled_diagnostics(pulled->value()); list && !list->empty()) return *list;
      // The next pull is timed from when this reply came back, not from when the request was sent.
      next_pull = std::chrono::steady_clock::now() + 1s;
    }
    auto event = events.recv_until(std::chrono::steady_clock::now() + 200ms);
    if (!event) continue;
    auto* note = std::get_if<Event::Notification>(&event->kind);
    if (!note || note->method != "textDocument/publishDiagnostics") continue;
    auto pushed = protocol::diagnostics(note->params);
    // Pushes for other URIs and empty lists are skipped, so an early empty report does not end the
    // wait.
    if (pushed && pushed->first == uri && !pushed->second.empty()) return pushed->second;
  }
  return {};
}

class ServersTest : public testing::TestWithParam<ServerCase> {};

TEST_P(ServersTest, StartsAnswersAndShutsDown) {
  const ServerCase& c = GetParam();
  auto program = installed(c.folder, c.program);
  // Skipping rather than failing lets the suite pass where the npm packages were never installed.
  if (!program)
    GTEST_SKIP() << c.program << " is not installed in third_party/" << c.folder << " (scripts/deps installs it)";

  TempDir root;
  auto file = root.path() / c.file_name;
  // The file exists on disk under the root before the server starts.
  std::ofstream(file) << c.text;
  const char* own_path = std::getenv("PATH");
  // Endless graces: the server must end by itself on "shutdown" and
  // "exit", however long a busy machine makes it take, not by a kill.
  constexpr client::Graces endless{std::chrono::hours(1), std::chrono::hours(1)};
  // The server's PATH is derived from the test's own PATH; an unset PATH is passed as nothing
  // rather than as an empty string.
  auto started = Client::start(*program, c.args, root.path(),
                               env::server_path(own_path ? std::optional<std::string>(own_path) : std::nullopt),
                               endless);
  ASSERT_TRUE(started) << started.error();
  auto& client = *started->client;
  auto& events = started->events;

  auto init = client.request("initialize", protocol::initialize(root.path(), nullptr))
                  .wait_until(std::chrono::steady_clock::now() + 30s);
  ASSERT_TRUE(init);
  ASSERT_TRUE(init->has_value()) << init->error();
  auto caps = protocol::capabilities(init->value());
  EXPECT_TRUE(caps.hover);
  // Document notifications are sent only after the initialize reply and this "initialized", the
  // order the protocol requires.
  client.notify("initialized", Json::object());

  std::string uri = protocol::uri_of(file);
  // The whole text is sent as version 1 of the document.
  client.notify("textDocument/didOpen", protocol::did_open(uri, c.language_id, 1, c.text));
  auto diagnostics = diagnostics_for(client, events, uri);
  EXPECT_FALSE(diagnostics.empty()) << c.program << " reported no diagnostics";

  auto hover = client.request("textDocument/hover", protocol::document_position(uri, c.hover_at.line, c.hover_at.character))
                   .wait_until(std::chrono::steady_clock::now() + 30s);
  ASSERT_TRUE(hover);
  EXPECT_TRUE(hover->has_value()) << hover->error();

  auto formatting = client.request("textDocument/formatting", protocol::formatting_params(uri, 2, false))
                        .wait_until(std::chrono::steady_clock::now() + 30s);
  ASSERT_TRUE(formatting);
  ASSERT_TRUE(formatting->has_value()) << formatting->error();
  // Only the form of the reply is checked: a list of edits or null, because a server may have
  // nothing to change.
  EXPECT_TRUE(formatting->value().is_array() || formatting->value().is_null());

  // The test waits up to 60 s for the Exited event, and the exit code is not checked.
  client.shutdown();
  // Its exit code is its own affair (tsc says 1).
  EXPECT_TRUE(wait_exited(events, 60s)) << "the server did not end on \"exit\"";
}

INSTANTIATE_TEST_SUITE_P(
    Npm, ServersTest,
    testing::Values(ServerCase{"npm-servers", "vscode-json-language-server", {"--stdio"}, "json", "data.json",
                               "{\"a\": 1,, \"b\":[1,2]}\n", {0, 2}},
                    ServerCase{"npm-servers", "yaml-language-server", {"--stdio"}, "yaml", "data.yaml",
                               "key: [1, 2\nother: {\n", {0, 1}},
                    ServerCase{"npm-servers", "typescript-language-server", {"--stdio"}, "typescript", "main.ts",
                               "const count: number = \"three\";\nconsole.log(count);\n", {1, 13}},
                    ServerCase{"npm-tsc", "tsc", {"--lsp", "--stdio"}, "typescript", "main.ts",
                               "const count: number = \"three\";\nconsole.log(count);\n", {1, 13}}),
    [](const testing::TestParamInfo<ServerCase>& info) {
      // Parameter names may hold only letters, digits and underscores, so "yaml-language-server"
      // becomes "yaml_language_server"; the two TypeScript rows stay distinct as
      // "typescript_language_server" and "tsc".
      std::string name = info.param.program;
      for (char& c : name)
        if (c == '-') c = '_';
      return name;
    });

// The "typescript" row wants TypeScript 7 or later: its native tsc is found in
// a project that has it, and the TypeScript 5 copy is refused.
TEST(ServerLookupTest, TypescriptRowTakesOnlyANativeTsc) {
  const char* source = std::getenv("VELTO_SOURCE_DIR");
  // Both copies of tsc must be present, since the test expects one to be taken and the other
  // refused.
  if (!source || !installed("npm-tsc", "tsc") || !installed("npm-servers", "tsc"))
    GTEST_SKIP() << "the npm packages of third_party are not installed (scripts/deps installs them)";
  const ServerSpec* row = language::server("typescript");
  ASSERT_TRUE(row);
  auto third_party = fs::path(source) / "third_party";
  // Given the npm-tsc project, the lookup returns that project's .bin/tsc; given npm-servers,
  // which has its own tsc, it returns nothing.
  EXPECT_EQ(env::find_server(*row, third_party / "npm-tsc", ""), third_party / "npm-tsc/node_modules/.bin/tsc");
  EXPECT_FALSE(env::find_server(*row, third_party / "npm-servers", ""));
}

}  // namespace
}  // namespace velto
