// Shared by the workspace's tests: a temporary HOME (the XDG variables
// unset, so configuration and session live under it) and a work folder,
// an app on the test platform with the actions registered, the launch
// callback run as the program runs it, and a log sink to read back.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "app/config/actions.h"
#include "app/config/config_env.h"
#include "app/editor/editor_fixture.h"
#include "app/log_records.h"
#include "app/workspace/launch.h"
#include "app/workspace/workspace.h"
#include "core/log.h"
#include "ui/channel.h"
#include "ui/test/test_platform.h"

namespace velto::testing {

namespace fs = std::filesystem;


class WorkspaceTest : public ::testing::Test {
 protected:
  WorkspaceTest() {
    std::string pattern = (fs::temp_directory_path() / "velto-workspace-XXXXXX").string();
    root_ = ::mkdtemp(pattern.data());
    fs::create_directories(home());
    fs::create_directories(work());
    home_.set(home().string());
    for (ScopedEnv* v : {&config_, &state_, &runtime_}) v->unset();
    actions::register_all(cx_.app().actions());
    // As main does: paths opened from outside wait in a channel for the launch.
    auto [tx, rx] = ui::unbounded<std::vector<fs::path>>();
    opened_ = std::make_shared<ui::Receiver<std::vector<fs::path>>>(std::move(rx));
    cx_.app().on_open_paths(
        [tx = std::move(tx)](std::vector<std::filesystem::path> paths) { launch::send_opened(tx, std::move(paths)); });
  }
  ~WorkspaceTest() override {
    std::error_code ec;
    fs::remove_all(root_, ec);
  }

  fs::path home() const { return root_ / "home"; }
  fs::path work() const { return root_ / "work"; }
  fs::path session_file() const { return home() / ".local/state/velto/session.toml"; }
  fs::path config_file(const std::string& name) const { return home() / ".config/velto" / name; }

  fs::path write(const fs::path& path, const std::string& text) const {
    fs::path p = path.is_absolute() ? path : work() / path;
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << text;
    return p;
  }

  // Runs the launch callback with these arguments, from the work folder.
  void launch(std::vector<std::string> args = {}) {
    launch::Start start{std::move(args), work(), session::default_path()};
    cx_.app().run([&](ui::App& app) { launch::launched(app, std::move(start), std::move(*opened_)); });
    cx_.run_until_parked();
  }

  ui::App& app() { return cx_.app(); }
  std::optional<ui::WindowId> main_window() {
    for (ui::WindowId id : app().windows())
      if (app().window(id)->root<Workspace>()) return id;
    return std::nullopt;
  }
  ui::Entity<Workspace> workspace() { return *app().window(*main_window())->root<Workspace>(); }
  const Workspace& ws() { return workspace().read(app()); }
  const Editor& editor(size_t index) { return ws().editors.at(index).read(app()); }
  ui::TestWindow& test_window() { return cx_.test_window(*main_window()); }
  // The main window losing and regaining the focus, as switching to another
  // program and back does.
  void reactivate() {
    cx_.platform().set_active(nullptr);
    cx_.run_until_parked();
    cx_.platform().set_active(&test_window());
    cx_.run_until_parked();
  }
  // f(Editor&, Editor::Cx&) on tab `index`.
  template <typename F>
  void in_editor(size_t index, F f) {
    in_workspace([&](Workspace& s, ui::Window&, Workspace::Cx& c) { s.editors.at(index).update(c, f); });
  }
  // f(FileTree&, Window&, FileTree::Context&) on the sidebar's tree.
  template <typename F>
  void in_tree(F f) {
    in_workspace([&](Workspace& s, ui::Window& w, Workspace::Cx& c) {
      s.tree.update(c, [&](FileTree& t, FileTree::Context& tc) { f(t, w, tc); });
    });
  }
  std::vector<std::string> notice_texts() {
    std::vector<std::string> out;
    for (const SharedString& n : ws().notices) out.push_back(n.str());
    return out;
  }

  std::vector<fs::path> tab_paths() {
    std::vector<fs::path> out;
    for (const auto& e : ws().editors) out.push_back(e.read(app()).path.value_or(fs::path()));
    return out;
  }
  // Keys pressed and text typed in the main window.
  void keys(std::string_view strokes) {
    cx_.simulate_keystrokes(*main_window(), strokes);
    cx_.run_until_parked();
  }
  void type(std::string_view text) {
    cx_.simulate_input(*main_window(), text);
    cx_.run_until_parked();
  }
  // f(Workspace&, Window&, Cx&) in the main window's workspace.
  template <typename F>
  void in_workspace(F f) {
    ui::WindowId id = *main_window();
    app().update_window(id, [&](ui::Window& w, ui::App& a) {
      workspace().update(a, [&](Workspace& s, Workspace::Cx& c) { f(s, w, c); });
    });
    cx_.run_until_parked();
  }

  // Dispatches an action in the main window, as a menu or the palette does.
  template <typename A>
  void dispatch() {
    app().update_window(*main_window(), [](ui::Window& w, ui::App&) { w.dispatch_action(std::make_shared<const A>()); });
    cx_.run_until_parked();
  }
  std::optional<fs::path> active_path() {
    if (!ws().active) return std::nullopt;
    return editor(*ws().active).path.value_or(fs::path());
  }
  // The editors' titles in tab order.
  std::vector<std::string> titles() {
    std::vector<std::string> out;
    for (const auto& e : ws().editors) out.emplace_back(e.read(app()).title().view());
    return out;
  }

  fs::path root_;
  ScopedEnv home_{"HOME"};
  ScopedEnv config_{"XDG_CONFIG_HOME"};
  ScopedEnv state_{"XDG_STATE_HOME"};
  ScopedEnv runtime_{"XDG_RUNTIME_DIR"};
  ui::TestAppContext cx_;
  std::shared_ptr<ui::Receiver<std::vector<fs::path>>> opened_;
};

}  // namespace velto::testing
