// Shared by the picker's tests: a window on the test platform whose root
// view shows the picker's panel, a temporary HOME (with XDG_CONFIG_HOME
// unset) for typed paths and keymap.toml, and a recorder of PickerEvents.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "app/config/config_env.h"
#include "app/picker/picker.h"
#include "app/view_host.h"

namespace velto::testing {

namespace fs = std::filesystem;

using PickerHost = ViewHost<Picker>;

inline std::vector<fs::path> paths_of(std::initializer_list<const char*> texts) {
  std::vector<fs::path> out;
  for (const char* t : texts) out.emplace_back(t);
  return out;
}

// A project listing of those paths, as the scan hands it over.
inline std::shared_ptr<const std::vector<std::string>> listing_of(const std::vector<fs::path>& paths) {
  std::vector<std::string> out;
  for (const fs::path& p : paths) out.push_back(p.native());
  return std::make_shared<const std::vector<std::string>>(std::move(out));
}

class PickerTest : public ConfigEnv {
 protected:
  void SetUp() override {
    ConfigEnv::SetUp();
    auto [id, host] = PickerHost::open(cx, {800, 600});
    window_id = id;
    host_ = host;
  }

  ui::App& app() { return cx.app(); }
  ui::Window& window() { return cx.window(window_id); }

  // A picker over these files with the default shortcuts, shown and focused.
  void open(picker::PickerFiles files, std::string_view prefix = "", size_t line_count = 10) {
    subscription = ui::Subscription();
    app().update_window(window_id, [&](ui::Window& w, ui::App& a) {
      p = Picker::new_(std::move(files), picker::shortcuts(keymap::resolve(std::nullopt)), line_count, prefix, w, a);
    });
    subscription = app().subscribe<PickerEvent>(p, [this](ui::Entity<Picker>, const PickerEvent& e, ui::App&) {
      events.push_back(describe(e));
    });
    PickerHost::show(cx, host_, p);
    app().update_window(window_id, [&](ui::Window& w, ui::App&) { w.focus(query_field().focus_handle); });
    cx.run_until_parked();
  }
  static picker::PickerFiles files(std::vector<fs::path> recent, std::vector<fs::path> project, bool scanning = false,
                                   bool has_folder = true) {
    return picker::PickerFiles{std::move(recent), listing_of(project), scanning, has_folder};
  }

  const Picker& pk() { return p.read(app()); }
  const TextField& query_field() { return pk().query.read(app()); }
  // Replaces the query as typing would.
  void type(std::string_view text) {
    pk().query.update(app(), [&](TextField& f, TextField::Context& c) { f.type_text(text, c); });
    cx.run_until_parked();
  }
  void with(const std::function<void(Picker&, Picker::Context&)>& f) {
    p.update(app(), f);
    cx.run_until_parked();
  }
  // The listed rows' candidate texts: files' paths, commands' names.
  std::vector<std::string> rows() {
    std::vector<std::string> out;
    picker::PickerMode mode = picker::mode_of(query_field().text).mode;
    for (const picker::Match& m : pk().matches) {
      if (mode == picker::PickerMode::Commands)
        out.emplace_back(pk().commands[m.index].first.name());
      else
        out.push_back(pk().path_of(m.index)->string());
    }
    return out;
  }

  static std::string describe(const PickerEvent& e) {
    if (auto* o = std::get_if<PickerEvent::OpenPath>(&e.kind)) return "open " + o->path.string();
    if (auto* r = std::get_if<PickerEvent::RunCommand>(&e.kind)) return "run " + std::string(r->command.name());
    if (auto* j = std::get_if<PickerEvent::JumpTo>(&e.kind))
      return "jump " + std::to_string(j->line) + (j->column ? "," + std::to_string(*j->column) : "");
    return "dismissed";
  }

  ui::TestAppContext cx;
  ui::WindowId window_id = 0;
  ui::Entity<PickerHost> host_;
  ui::Entity<Picker> p;
  ui::Subscription subscription;
  std::vector<std::string> events;
};

using Lines = std::vector<std::string>;

}  // namespace velto::testing
