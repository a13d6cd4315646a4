// A temporary home for one test: HOME and XDG_CONFIG_HOME point into a fresh
// folder and are restored afterwards, so no test touches the real ones.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

namespace velto::testing {

// Remembers a variable's value at construction and restores it at destruction, unsetting the
// variable if it had been unset then.
class ScopedEnv {
 public:
  explicit ScopedEnv(const char* name) : name_(name) {
    if (const char* v = std::getenv(name)) saved_ = v;
  }
  ~ScopedEnv() {
    if (saved_)
      ::setenv(name_, saved_->c_str(), 1);
    else
      ::unsetenv(name_);
  }
  void set(const std::string& value) { ::setenv(name_, value.c_str(), 1); }
  void unset() { ::unsetenv(name_); }

 private:
  // This points at the caller's string, which must outlive the object; the members below pass
  // literals.
  const char* name_;
  std::optional<std::string> saved_;
};

class ConfigEnv : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/velto-config-XXXXXX";
    // `mkdtemp` replaces the X's with a unique suffix and creates the folder.
    root_ = ::mkdtemp(pattern);
    home_.set(root_.string());
    // With XDG_CONFIG_HOME unset, the config folder resolves to HOME/.config/velto, matching
    // `config_dir`.
    xdg_.unset();
  }
  void TearDown() override { std::filesystem::remove_all(root_); }

  std::filesystem::path config_dir() const { return root_ / ".config" / "velto"; }

  void write(const std::string& name, const std::string& text) {
    std::filesystem::create_directories(config_dir());
    std::ofstream(config_dir() / name, std::ios::binary) << text;
  }
  std::string read(const std::string& name) const {
    std::ifstream in(config_dir() / name, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  std::filesystem::path root_;
  // These are destroyed after `TearDown`, so the variables are restored once the folder is gone.
  ScopedEnv home_{"HOME"};
  ScopedEnv xdg_{"XDG_CONFIG_HOME"};
};

}  // namespace velto::testing
