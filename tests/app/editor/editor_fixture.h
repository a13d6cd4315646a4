// Shared by the editor's tests: an app on the test platform with one window,
// a language-server manager and editors built in it; the editor's action
// listeners as the editor area registers them; a recorder of EditorEvents;
// temporary folders; and a scripted language server whose received messages
// the tests read back.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "app/config/actions.h"
#include "app/editor/editor.h"
#include "app/lsp/lsp.h"
#include "core/lsp/client.h"
#include "ui/test/test_platform.h"
#include "ui/window.h"

namespace velto::testing {

namespace fs = std::filesystem;

struct Root {};

class TempFolder {
 public:
  TempFolder() {
    char pattern[] = "/tmp/velto-editor-XXXXXX";
    path_ = ::mkdtemp(pattern);
  }
  ~TempFolder() {
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;
  const fs::path& path() const { return path_; }
  fs::path write(const std::string& name, const std::string& text) const {
    fs::path p = path_ / name;
    std::ofstream(p, std::ios::binary) << text;
    return p;
  }

 private:
  fs::path path_;
};

inline std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// A running scripted server; `messages` reads back what it received.
struct FakeServer {
  fs::path log;
  std::shared_ptr<Client> client;
  std::optional<Receiver<Event>> events;

  explicit FakeServer(const TempFolder& folder) : log(folder.path() / "server.log") {
    fs::path program = fs::read_symlink("/proc/self/exe").parent_path() / "fake_lsp_server";
    auto started = Client::start(program, {"--log", log.string()}, folder.path(), "/usr/bin:/bin");
    if (!started) ADD_FAILURE() << started.error();
    client = started->client;
    events.emplace(std::move(started->events));
  }
  // Waits until the server has read, and answered, everything sent so far.
  void sync() { EXPECT_TRUE(client->request("echo", Json::object()).wait()); }
  // Queues the answer to the next request of `method` (see fake_lsp_server).
  void script(std::string_view method, Json answer) {
    answer["method"] = std::string(method);
    client->notify("fake/script", std::move(answer));
  }
  void answer(std::string_view method, Json result) { script(method, Json{{"result", std::move(result)}}); }
  // Sends the held answers.
  void release() { client->notify("fake/release", Json::object()); }
  // The parameters of every message with `method`, in order of arrival, once
  // everything sent so far has been read.
  std::vector<Json> received(std::string_view method) {
    sync();
    std::vector<Json> out;
    std::istringstream lines(read_file(log));
    std::string line;
    while (std::getline(lines, line)) {
      Json body = Json::parse(line.substr(line.find(' ') + 1));
      if (body.value("method", "") == method) out.push_back(body["params"]);
    }
    return out;
  }
};

class EditorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto [id, root] = cx.open_window<Root>([](ui::Context<Root>&) { return Root{}; });
    window_id = id;
    root_entity = root;
    lsp = cx.app().new_entity<Lsp>([](ui::Context<Lsp>&) { return Lsp{}; });
  }

  ui::App& app() { return cx.app(); }
  ui::Window& window() { return cx.window(window_id); }

  ui::Entity<Editor> open(std::string_view text, std::optional<fs::path> path = std::nullopt,
                          std::optional<FileStamp> stamp = std::nullopt, uint32_t untitled = 1) {
    ui::Entity<Editor> e = app().new_entity<Editor>([&](Editor::Cx& c) {
      return Editor::create(path, text, stamp, untitled, lsp::link(lsp.downgrade()), window(), c);
    });
    subscriptions.push_back(app().subscribe<EditorEvent>(e, [this](ui::Entity<Editor>, const EditorEvent& ev, ui::App&) {
      events.push_back(name_of(ev));
    }));
    editor = e;
    events.clear();
    tree = ui::DispatchTree{};
    tree.push_node();
    Editor::bind_editing(tree, e.downgrade());
    Editor::bind_motion(tree, e.downgrade());
    Editor::bind_language(tree, e.downgrade());
    tree.pop_node();
    return e;
  }

  static std::string name_of(const EditorEvent& ev) {
    if (ev.is<EditorEvent::Edited>()) return "Edited";
    if (ev.is<EditorEvent::Moved>()) return "Moved";
    if (auto* j = std::get_if<EditorEvent::Jumped>(&ev.kind)) return "Jumped " + std::to_string(j->offset);
    if (auto* m = std::get_if<EditorEvent::ContextMenu>(&ev.kind))
      return "ContextMenu " + std::to_string(int(m->x)) + "," + std::to_string(int(m->y));
    if (auto* o = std::get_if<EditorEvent::OpenLocation>(&ev.kind))
      return "OpenLocation " + o->path.string() + " " + std::to_string(o->start_line) + ":" +
             std::to_string(o->start_column) + "-" + std::to_string(o->end_line) + ":" + std::to_string(o->end_column);
    return "?";
  }

  // Runs f(Editor&, Cx&) inside an update of the editor.
  template <typename F>
  auto with(F&& f) {
    return editor.update(app(), [&](Editor& e, Editor::Cx& c) { return f(e, c); });
  }
  const Editor& ed() { return editor.read(app()); }
  std::string text() { return ed().document.rope.to_string(); }

  // Dispatches `A` to the listener the editor area registered for it.
  template <typename A>
  void run() {
    const ui::DispatchNode& node = tree.node(0);
    for (const auto& [type, listener] : node.action_listeners) {
      if (type == ui::action_type_id<A>()) {
        listener(A{}, window(), app());
        return;
      }
    }
    ADD_FAILURE() << "no listener for " << A::kName;
  }

  void set_selections(std::vector<Selection> items) {
    with([&](Editor& e, Editor::Cx&) {
      Selections s;
      s.items = std::move(items);
      s.next_id = 0;
      for (const Selection& x : s.items) s.next_id = std::max(s.next_id, x.id + 1);
      e.document.set_selections(std::move(s));
    });
  }
  void caret(size_t at) { set_selections({Selection::cursor(at)}); }
  // Types `text` as the platform's text input does.
  void type(std::string_view text) {
    with([&](Editor& e, Editor::Cx& c) { e.replace_text_in_range(std::nullopt, text, c); });
  }
  // Lets `server` answer what was sent, and the editor take the answers in.
  void settle(FakeServer& server) {
    cx.run_until_parked();
    server.sync();
    cx.run_until_parked();
  }
  std::vector<Selection> selections() { return ed().document.selections.items; }
  // The selections as "anchor..head" texts.
  std::vector<std::string> spans() {
    std::vector<std::string> out;
    for (const Selection& s : selections()) out.push_back(std::to_string(s.anchor) + ".." + std::to_string(s.head));
    return out;
  }

  // Attaches `editor` to a server that is running with `server`'s client.
  void attach_running(FakeServer& server, bool full_sync = false) {
    ServerCapabilities capabilities;
    capabilities.full_sync = full_sync;
    attach_running(server, capabilities);
  }
  void attach_running(FakeServer& server, const ServerCapabilities& capabilities) {
    size_t index = lsp.update(app(), [&](Lsp& l, ui::Context<Lsp>&) {
      Server s;
      s.status.kind = ServerStatus::Running;
      s.client = server.client;
      s.capabilities = capabilities;
      s.candidates = {&SERVERS[0]};
      s.spec = &SERVERS[0];
      l.servers.push_back(std::move(s));
      return l.servers.size() - 1;
    });
    with([&](Editor& e, Editor::Cx&) { e.server = index; });
  }

  ui::TestAppContext cx;
  ui::WindowId window_id = 0;
  ui::Entity<Root> root_entity;
  ui::Entity<Lsp> lsp;
  ui::Entity<Editor> editor;
  ui::DispatchTree tree;
  std::vector<std::string> events;
  std::vector<ui::Subscription> subscriptions;
};

// A frame of `visible` whole lines: line height 20, cell width 8, the text
// starting at x 50, a 600 px wide element at the window's top-left.
inline LayoutCache layout_of(uint64_t visible, size_t line_count) {
  LayoutCache l;
  l.left = 0;
  l.top = 0;
  l.width = 600;
  l.line_height = 20;
  l.height = static_cast<float>(visible) * 20;
  l.cell_width = 8;
  l.gutter_width = 50;
  l.text_left = 50;
  l.visible_lines = visible;
  l.overflow = visible < line_count;
  l.track_left = l.width - 10;
  l.track_top = 0;
  l.track_width = 10;
  l.track_height = l.height;
  return l;
}

// A range as servers send it.
inline Json range(uint32_t l1, uint32_t c1, uint32_t l2, uint32_t c2) {
  return {{"start", {{"line", l1}, {"character", c1}}}, {"end", {{"line", l2}, {"character", c2}}}};
}

// "0\n1\n2\n..." with `n` lines.
inline std::string numbered_lines(size_t n) {
  std::string s;
  for (size_t i = 0; i < n; ++i) s += std::to_string(i) + (i + 1 < n ? "\n" : "");
  return s;
}

}  // namespace velto::testing
