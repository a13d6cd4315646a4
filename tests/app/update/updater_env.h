// The updater on the test platform: a temporary home with the configuration
// applied (settings, key bindings, menus), `update::init` run, checks whose
// background half is a script of the test, the update window found among
// the windows, and the log records of the test.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/config/config.h"
#include "app/config/config_env.h"
#include "app/update/update_window.h"
#include "app/update/updater.h"
#include "app/log_records.h"
#include "core/log.h"
#include "ui/test/test_platform.h"

namespace velto::testing {

class UpdaterEnv : public ConfigEnv {
 protected:
  using CheckResult = Result<update::Found, std::string>;

  void SetUp() override {
    ConfigEnv::SetUp();
    cache_home_.set((root_ / "cache").string());
    config::apply(app());
    update::init(app());
    script([](update::Progress&) { return CheckResult(update::Found()); });
  }

  ui::App& app() { return cx.app(); }
  update::Updater& updater() { return app().global<update::Updater>(); }

  // The background half of every check from now on; counted in `runs`.
  void script(std::function<CheckResult(update::Progress&)> body) {
    updater().run_check = [this, body = std::move(body)](std::shared_ptr<update::Progress> progress) {
      ++runs;
      return body(*progress);
    };
  }
  // A staged update in the temporary folder (nothing is there: installing
  // it at quit fails and is logged).
  update::StagedUpdate staged(std::string version) {
    return {std::move(version), root_ / "cache" / "velto" / "update" / "Velto", root_ / "opt" / "Velto"};
  }

  std::optional<ui::WindowId> update_window() {
    for (ui::WindowId id : app().windows())
      if (app().window(id)->root<UpdateWindow>()) return id;
    return std::nullopt;
  }
  size_t windows() { return app().windows().size(); }
  const UpdateWindow& view() { return app().window(*update_window())->root<UpdateWindow>()->read(app()); }
  std::string title() { return update_window::texts(view().state, view().step).title; }
  std::string app_menu_update_item() { return cx.platform().menus().at(0).items.at(2).label; }

  ScopedEnv cache_home_{"XDG_CACHE_HOME"};
  ui::TestAppContext cx;
  int runs = 0;
};

}  // namespace velto::testing
