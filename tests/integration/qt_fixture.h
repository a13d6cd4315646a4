// Shared pieces of the Qt backend tests: a temporary HOME and XDG folders,
// an app on the Qt platform, and a way to spin the Qt loop until something
// has happened.
#pragma once

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEvent>
#include <QObject>
#include <QPaintEvent>
#include <QRegion>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <functional>
#include <memory>
#include <string>

#include "ui/app.h"
#include "ui/qt/qt_platform.h"

namespace velto::ui::qt::testing {

// Points HOME and the XDG folders at a fresh temporary folder for the
// test's life.
class TempHome {
 public:
  TempHome() {
    std::string pattern = (std::filesystem::temp_directory_path() / "velto-qt-XXXXXX").string();
    root_ = mkdtemp(pattern.data());
    for (const char* name : {"HOME", "XDG_RUNTIME_DIR", "XDG_CONFIG_HOME", "XDG_STATE_HOME", "XDG_CACHE_HOME",
                             "XDG_DATA_HOME"}) {
      const char* old = std::getenv(name);
      saved_.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
      std::filesystem::path dir = root_ / name;
      std::filesystem::create_directories(dir);
      std::filesystem::permissions(dir, std::filesystem::perms::owner_all);
      setenv(name, dir.c_str(), 1);
    }
  }
  ~TempHome() {
    for (auto& [name, value] : saved_) {
      if (value) setenv(name.c_str(), value->c_str(), 1);
      else unsetenv(name.c_str());
    }
    std::error_code ec;
    std::filesystem::remove_all(root_, ec);
  }
  const std::filesystem::path& root() const { return root_; }

 private:
  std::filesystem::path root_;
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

// Runs the Qt event loop until `done` holds or `timeout` passes; reports whether it held.
inline bool spin_until(const std::function<bool()>& done,
                       std::chrono::milliseconds timeout = std::chrono::milliseconds(5000)) {
  QElapsedTimer clock;
  clock.start();
  while (!done()) {
    if (clock.elapsed() > timeout.count()) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
  }
  return true;
}

// The whole content of a file; empty when it can't be read.
// Counts the paint events of the widget it filters and keeps the region of
// the last one.
class Paints final : public QObject {
 public:
  int count = 0;
  QRegion region;

 protected:
  bool eventFilter(QObject*, QEvent* event) override {
    if (event->type() != QEvent::Paint) return false;
    ++count;
    region = static_cast<QPaintEvent*>(event)->region();
    return false;
  }
};

inline std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

class QtAppTest : public ::testing::Test {
 protected:
  QtAppTest() : platform_(std::make_shared<QtPlatform>("velto-test")), app_(std::make_unique<App>(platform_)) {}
  ~QtAppTest() override {
    app_.reset();
    QCoreApplication::processEvents();
  }

  TempHome home_;
  std::shared_ptr<QtPlatform> platform_;
  std::unique_ptr<App> app_;
};

}  // namespace velto::ui::qt::testing
