// Shared by the language-server tests: the scripted fake server, temporary
// folders, scoped environment variables and event helpers.
#pragma once

#include "core/lsp/client.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace velto::test {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

inline fs::path test_dir() { return fs::read_symlink("/proc/self/exe").parent_path(); }
inline fs::path fake_server() { return test_dir() / "fake_lsp_server"; }

class TempDir {
 public:
  TempDir() {
    std::string pattern = (fs::temp_directory_path() / "velto-lsp-XXXXXX").string();
    path_ = ::mkdtemp(pattern.data());
  }
  ~TempDir() {
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

// Sets (or with nothing, unsets) a variable for the scope.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, std::optional<std::string> value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    if (value)
      ::setenv(name, value->c_str(), 1);
    else
      ::unsetenv(name);
  }
  ~ScopedEnv() {
    if (old_)
      ::setenv(name_, old_->c_str(), 1);
    else
      ::unsetenv(name_);
  }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  const char* name_;
  std::optional<std::string> old_;
};

inline std::optional<Event> next_event(Receiver<Event>& events, std::chrono::milliseconds timeout = 5000ms) {
  return events.recv_until(std::chrono::steady_clock::now() + timeout);
}

// The next notification with this method, skipping others; nothing on exit or timeout.
inline std::optional<Event::Notification> next_notification(Receiver<Event>& events, std::string_view method,
                                                            std::chrono::milliseconds timeout = 5000ms) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (auto event = events.recv_until(deadline)) {
    if (auto* note = std::get_if<Event::Notification>(&event->kind); note && note->method == method) return *note;
  }
  return std::nullopt;
}

inline std::optional<Event::Exited> wait_exited(Receiver<Event>& events, std::chrono::milliseconds timeout = 10000ms) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (auto event = events.recv_until(deadline)) {
    if (auto* exited = std::get_if<Event::Exited>(&event->kind)) return *exited;
  }
  return std::nullopt;
}

inline std::string frame(std::string_view body) {
  return "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + std::string(body);
}

// One line per message the fake server received: "{ms} {body}".
struct Received {
  long long ms;
  Json message;
};
inline std::vector<Received> read_log(const fs::path& log) {
  std::vector<Received> out;
  std::ifstream in(log);
  std::string line;
  while (std::getline(in, line)) {
    auto space = line.find(' ');
    out.push_back({std::stoll(line.substr(0, space)), Json::parse(line.substr(space + 1))});
  }
  return out;
}

inline std::size_t open_descriptors() {
  std::size_t count = 0;
  for ([[maybe_unused]] auto& entry : fs::directory_iterator("/proc/self/fd")) ++count;
  return count;
}

inline std::size_t thread_count() {
  std::size_t count = 0;
  for ([[maybe_unused]] auto& entry : fs::directory_iterator("/proc/self/task")) ++count;
  return count;
}

// Gone, or a zombie waiting for a parent that is not us.
inline bool process_gone(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string content;
  if (!std::getline(stat, content)) return true;
  auto close = content.rfind(')');
  return close != std::string::npos && content.size() > close + 2 && content[close + 2] == 'Z';
}

// Reaped by whoever waited for it: our own child that is neither running
// nor a zombie. Asks without reaping it.
inline bool reaped(pid_t pid) {
  siginfo_t info{};
  return ::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == -1 && errno == ECHILD;
}

// Polls `done` until it holds or the time is up.
template <typename F>
bool eventually(F done, std::chrono::milliseconds timeout = 3000ms) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!done() && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(5ms);
  return done();
}

inline bool wait_gone(pid_t pid, std::chrono::milliseconds timeout = 3000ms) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!process_gone(pid) && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(10ms);
  return process_gone(pid);
}

}  // namespace velto::test
