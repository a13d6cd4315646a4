// Shared by the file tree's tests: a window on the test platform with a
// root view that shows the tree's panel, a tree created for that window,
// a recorder of its events, a temporary folder to list, and the rows
// written as short texts ("  v b" an expanded folder at depth 1, "a.txt" a
// file, "[+]" the create row, "* x" the row being renamed).
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "app/config/config.h"
#include "app/tree/file_tree.h"
#include "app/view_host.h"

namespace velto::testing {

namespace fs = std::filesystem;

using TreeHost = ViewHost<FileTree>;

class TreeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/velto-tree-XXXXXX";
    folder = fs::path(::mkdtemp(pattern));
    auto [id, host] = TreeHost::open(cx, {600, 300}, ui::Size{480, 200});
    window_id = id;
    host_ = host;
    app().update_window(window_id, [&](ui::Window&, ui::App& a) { tree = FileTree::new_(a); });
    subscription = app().subscribe<TreeEvent>(tree, [this](ui::Entity<FileTree>, const TreeEvent& e, ui::App&) {
      events.push_back(describe(e));
    });
    TreeHost::show(cx, host_, tree);
  }
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(folder, ec);
  }

  ui::App& app() { return cx.app(); }
  ui::Window& window() { return cx.window(window_id); }
  const FileTree& t() { return tree.read(app()); }

  // Files and folders under the temporary folder: "a/" makes a folder.
  void make(const std::vector<std::string>& entries) {
    for (const std::string& e : entries) {
      if (e.back() == '/')
        fs::create_directories(folder / e);
      else
        std::ofstream(folder / e) << "x";
    }
  }

  // Runs f(FileTree&, Window&, Context&) on the tree, then delivers effects
  // (and draws). The scroll request `f` made is kept in `requested_scroll`
  // before the next frame carries it out.
  void with(const std::function<void(FileTree&, ui::Window&, FileTree::Context&)>& f) {
    tree.update(app(), [&](FileTree& tr, FileTree::Context& c) {
      tr.scroll.state()->pending.reset();
      f(tr, window(), c);
      requested_scroll = tr.scroll.state()->pending;
    });
    cx.run_until_parked();
  }
  void open_root() {
    with([&](FileTree& tr, ui::Window&, FileTree::Context& c) { tr.set_root(folder, c); });
  }
  void select(std::string_view name) {
    with([&](FileTree& tr, ui::Window&, FileTree::Context&) {
      for (size_t i = 0; i < tr.rows.size(); ++i)
        if (tr.rows[i].name == name) tr.selected = i;
    });
  }
  std::optional<std::string> selected_name() {
    if (!t().selected || *t().selected >= t().rows.size()) return std::nullopt;
    const file_tree::Row& r = t().rows[*t().selected];
    return r.editing && r.name.empty() ? "[+]" : r.name.str();
  }
  std::vector<std::string> shape() {
    std::vector<std::string> out;
    for (const file_tree::Row& r : t().rows) {
      std::string s(r.depth * 2, ' ');
      if (r.editing) s += r.name.empty() ? "[+]" : "* ";
      if (r.is_dir && !r.editing) s += r.expanded ? "v " : "> ";
      s += r.name.str();
      out.push_back(s);
    }
    return out;
  }
  std::optional<std::pair<size_t, ui::ScrollStrategy>> pending_scroll() { return requested_scroll; }

  // The inline field, driven as the user would drive it.
  ui::Entity<TextField> field() { return t().editing->field; }
  void type(std::string_view text) {
    field().update(app(), [&](TextField& f, TextField::Context& c) { f.type_text(text, c); });
    cx.run_until_parked();
  }
  void enter() {
    field().update(app(), [&](TextField& f, TextField::Context& c) { f.confirm(c); });
    cx.run_until_parked();
  }
  void escape() {
    field().update(app(), [&](TextField& f, TextField::Context& c) { f.cancel(c); });
    cx.run_until_parked();
  }
  bool tree_focused() { return t().focus_handle.is_focused(window()); }
  bool field_focused() { return t().editing && t().editing->field.read(app()).focus_handle.is_focused(window()); }

  static std::string describe(const TreeEvent& e) {
    return std::visit(
        [](const auto& k) -> std::string {
          using K = std::decay_t<decltype(k)>;
          if constexpr (std::is_same_v<K, TreeEvent::OpenFile>) return "open " + k.path.filename().string();
          if constexpr (std::is_same_v<K, TreeEvent::Dismissed>) return "dismissed";
          if constexpr (std::is_same_v<K, TreeEvent::CreateEntry>)
            return std::string(k.is_dir ? "create folder " : "create file ") + k.parent.filename().string() + " [" +
                   k.name + "]";
          if constexpr (std::is_same_v<K, TreeEvent::RenameEntry>)
            return "rename " + k.path.filename().string() + " [" + k.name + "]";
          if constexpr (std::is_same_v<K, TreeEvent::TrashEntry>) return "trash " + k.path.filename().string();
          if constexpr (std::is_same_v<K, TreeEvent::ContextMenu>)
            return "menu " + k.path.filename().string() + (k.is_dir ? " folder" : " file") + " at " +
                   std::to_string(int(k.x)) + "," + std::to_string(int(k.y));
          if constexpr (std::is_same_v<K, TreeEvent::InvalidName>) return "invalid " + k.message;
        },
        e.kind);
  }

  ui::TestAppContext cx;
  ui::WindowId window_id = 0;
  ui::Entity<TreeHost> host_;
  ui::Entity<FileTree> tree;
  ui::Subscription subscription;
  std::vector<std::string> events;
  std::optional<std::pair<size_t, ui::ScrollStrategy>> requested_scroll;
  fs::path folder;
};

using Lines = std::vector<std::string>;

}  // namespace velto::testing
