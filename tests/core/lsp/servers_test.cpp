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

struct ServerCase {
  const char* program;
  const char* language_id;
  const char* file_name;
  const char* text;  // holds an error
  Position hover_at;
};

std::optional<fs::path> installed(const char* program) {
  const char* source = std::getenv("VELTO_SOURCE_DIR");
  if (!source) return std::nullopt;
  auto path = fs::path(source) / "third_party/npm-servers/node_modules/.bin" / program;
  if (!fs::exists(path)) return std::nullopt;
  return path;
}

// Waits for diagnostics of `uri`, pushed or (when the server prefers) pulled.
std::vector<ServerDiagnostic> diagnostics_for(Client& client, Receiver<Event>& events, const std::string& uri) {
  auto deadline = std::chrono::steady_clock::now() + 60s;
  auto next_pull = std::chrono::steady_clock::now();
  while (std::chrono::steady_clock::now() < deadline) {
    if (std::chrono::steady_clock::now() >= next_pull) {
      auto pulled = client.request("textDocument/diagnostic", protocol::document(uri))
                        .wait_until(std::chrono::steady_clock::now() + 10s);
      if (pulled && pulled->has_value())
        if (auto list = protocol::pulled_diagnostics(pulled->value()); list && !list->empty()) return *list;
      next_pull = std::chrono::steady_clock::now() + 1s;
    }
    auto event = events.recv_until(std::chrono::steady_clock::now() + 200ms);
    if (!event) continue;
    auto* note = std::get_if<Event::Notification>(&event->kind);
    if (!note || note->method != "textDocument/publishDiagnostics") continue;
    auto pushed = protocol::diagnostics(note->params);
    if (pushed && pushed->first == uri && !pushed->second.empty()) return pushed->second;
  }
  return {};
}

class ServersTest : public testing::TestWithParam<ServerCase> {};

TEST_P(ServersTest, StartsAnswersAndShutsDown) {
  const ServerCase& c = GetParam();
  auto program = installed(c.program);
  if (!program)
    GTEST_SKIP() << c.program << " is not installed in third_party/npm-servers (scripts/deps installs it)";

  TempDir root;
  auto file = root.path() / c.file_name;
  std::ofstream(file) << c.text;
  const char* own_path = std::getenv("PATH");
  auto started = Client::start(*program, {"--stdio"}, root.path(), env::server_path(own_path ? std::optional<std::string>(own_path) : std::nullopt));
  ASSERT_TRUE(started) << started.error();
  auto& client = *started->client;
  auto& events = started->events;

  auto init = client.request("initialize", protocol::initialize(root.path(), nullptr))
                  .wait_until(std::chrono::steady_clock::now() + 30s);
  ASSERT_TRUE(init);
  ASSERT_TRUE(init->has_value()) << init->error();
  auto caps = protocol::capabilities(init->value());
  EXPECT_TRUE(caps.hover);
  client.notify("initialized", Json::object());

  std::string uri = protocol::uri_of(file);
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
  EXPECT_TRUE(formatting->value().is_array() || formatting->value().is_null());

  auto start = std::chrono::steady_clock::now();
  client.shutdown();
  auto exited = wait_exited(events);
  ASSERT_TRUE(exited);
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  // "exit" at most a second after "shutdown", then at most a second of grace.
  EXPECT_LT(seconds, 2.5);
}

INSTANTIATE_TEST_SUITE_P(
    Npm, ServersTest,
    testing::Values(ServerCase{"vscode-json-language-server", "json", "data.json", "{\"a\": 1,, \"b\":[1,2]}\n", {0, 2}},
                    ServerCase{"yaml-language-server", "yaml", "data.yaml", "key: [1, 2\nother: {\n", {0, 1}},
                    ServerCase{"typescript-language-server", "typescript", "main.ts",
                               "const count: number = \"three\";\nconsole.log(count);\n", {1, 13}}),
    [](const testing::TestParamInfo<ServerCase>& info) {
      std::string name = info.param.language_id;
      return name;
    });

}  // namespace
}  // namespace velto
