/*
 * Builds the PATH that language servers get and finds programs against it. login_path runs the
 * user's shell as a login shell and cuts its PATH out from between two markers; it reads on a
 * helper thread so the wait can end at a deadline. server_path merges that PATH with this
 * process's PATH and fixed install folders, comparing folders by components. find_program and
 * find_server then walk such a PATH, and find_server also checks an npm package's major version
 * through major_version.
 */
#include "core/lsp/env.h"

#include "core/lsp/channel.h"
#include "core/lsp/json.h"
#include "core/lsp/process.h"
#include "core/lsp/lossy.h"

#include <fmt/format.h>

#include <signal.h>
#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <limits>
#include <sstream>
#include <thread>
#include <vector>

namespace velto::env {
namespace {

namespace fs = std::filesystem;

std::optional<std::string> variable(const char* name) {
  const char* value = std::getenv(name);
  if (!value) return std::nullopt;
  return std::string(value);
}

// Splits on ':' and keeps empty fields: "a::b" gives "a", "", "b", and an empty text gives one
// empty field, which in_entry reads as the current folder.
std::vector<std::string_view> split(std::string_view text) {
  std::vector<std::string_view> out;
  std::size_t start = 0;
  for (;;) {
    auto colon = text.find(':', start);
    out.push_back(text.substr(start, colon - start));
    if (colon == std::string_view::npos) break;
    start = colon + 1;
  }
  return out;
}

// Path components as comparison sees them: repeated and trailing separators
// and "." after the first component make no difference.
std::vector<std::string> components(std::string_view path) {
  // Example: "/usr//local/./bin/" gives "/", "usr", "local", "bin"; a leading "." as in "./x" is
  // kept, giving ".", "x".
  std::vector<std::string> out;
  if (!path.empty() && path.front() == '/') out.push_back("/");
  std::size_t start = 0;
  while (start <= path.size()) {
    auto slash = path.find('/', start);
    auto part = path.substr(start, slash - start);
    if (!part.empty() && (part != "." || (out.empty() && start == 0))) out.emplace_back(part);
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }
  return out;
}

// stat follows symbolic links, so a link to an executable regular file passes. Any one of the
// three execute bits is enough, whichever user it applies to.
bool executable(const fs::path& candidate) {
  struct stat info {};
  if (::stat(candidate.c_str(), &info) != 0) return false;
  return S_ISREG(info.st_mode) && (info.st_mode & (S_IXUSR | S_IXGRP | S_IXOTH)) != 0;
}

// When the current folder can't be read, the path comes back as given, so a lookup still has
// something to test.
fs::path made_absolute(const fs::path& path) {
  std::error_code ec;
  auto out = fs::absolute(path, ec);
  return ec ? path : out;
}

// An empty PATH field stands for the current folder, so the name alone is made absolute against
// it.
fs::path in_entry(std::string_view entry, std::string_view name) {
  if (entry.empty()) return made_absolute(fs::path(name));
  return made_absolute(fs::path(entry) / name);
}

std::optional<std::string> read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream text;
  text << in.rdbuf();
  if (in.bad()) return std::nullopt;
  return text.str();
}

// Without a package name, or with a minimum of 0, any executable passes. Otherwise the candidate
// is resolved through its links and the folders above the real file are walked toward the root.
// The first folder named after the package that sits directly inside a node_modules folder
// decides, by the major version in its package.json. Example: .bin/srv resolving to
// /p/node_modules/pkg/lib/srv.js stops at /p/node_modules/pkg.
bool passes_server_test(const fs::path& candidate, const ServerSpec& spec) {
  if (!executable(candidate)) return false;
  if (!spec.npm_package || spec.min_major == 0) return true;
  std::error_code ec;
  fs::path canonical = fs::canonical(candidate, ec);
  if (ec) return false;
  for (fs::path folder = canonical;; folder = folder.parent_path()) {
    if (folder.filename() == *spec.npm_package && folder.parent_path().filename() == "node_modules") {
      auto manifest = read_file(folder / "package.json");
      if (!manifest) return false;
      auto major = major_version(*manifest);
      return major && *major >= spec.min_major;
    }
    // The root is its own parent, so the walk ends there without having found the package folder.
    if (folder == folder.parent_path()) return false;
  }
}

}  // namespace

// fmt fills the braces with the marker. The %s is left for the shell's printf, which puts the
// expanded $PATH there, so the markers frame it even when startup files print text of their own.
std::string login_command() {
  return fmt::format("printf '\\n{}%s{}\\n' \"$PATH\"", marker, marker);
}

// Text before the first marker is skipped, and with fewer than two markers there is no result.
// Example, with M as the marker: "hi\nM/a:/bM\n" gives "/a:/b".
std::optional<std::string> path_between_markers(std::string_view output) {
  auto first = output.find(marker);
  if (first == std::string_view::npos) return std::nullopt;
  auto start = first + marker.size();
  auto second = output.find(marker, start);
  if (second == std::string_view::npos) return std::nullopt;
  return std::string(output.substr(start, second - start));
}

// Whichever way the wait ends, the shell's group is killed if still needed, the shell is reaped,
// and the reader is woken and joined before returning.
std::optional<std::string> login_path() {
  process::SpawnOptions options;
  options.program = variable("SHELL").value_or("/bin/zsh");
  options.args = {"-l", "-i", "-c", login_command()};
  options.in = process::Stdio::Null;
  options.err = process::Stdio::Null;
  // A session of its own: no controlling terminal for an interactive shell to grab.
  options.group = process::Group::NewSession;
  auto spawned = process::spawn(options);
  // Standard output was asked for as a pipe, so without it nothing can be read; the child is still
  // reaped so it leaves no zombie.
  if (!spawned || !spawned->out) {
    if (spawned) process::reap(spawned->pid);
    return std::nullopt;
  }
  pid_t pid = spawned->pid;
  // Shared with the reader. Raising it lets a read that is blocked on a pipe still held open by a
  // leftover process come back.
  auto wake = std::make_shared<const process::Wake>();
  auto [tx, rx] = channel<std::string>();
  auto deadline = std::chrono::steady_clock::now() + login_timeout;
  std::thread reader;
  try {
    // The reader owns the pipe and the sending end. It reads until the end of the stream or a
    // failure, then sends the whole text once.
    reader = std::thread([out = process::PipeReader(std::move(spawned->out), wake), tx = std::move(tx)]() mutable {
      process::name_thread("login-path");
      std::string text;
      char buffer[4096];
      long n;
      while ((n = out.read(buffer, sizeof buffer)) > 0) text.append(buffer, static_cast<std::size_t>(n));
      out.close();
      // Output that isn't valid UTF-8 is sent as an empty string, which holds no markers and so
      // gives no PATH.
      tx.send(utf8::valid(text) ? std::move(text) : std::string());
    });
  } catch (const std::system_error&) {
    ::killpg(pid, SIGKILL);
    // The shell was started in a session of its own and leads its group, so killpg on its pid
    // reaches it and whatever it started.
    process::reap(pid);
    return std::nullopt;
  }
  // No value means the reader had not sent anything by the deadline.
  auto text = rx.recv_until(deadline);
  // The shell gets what is left of the same deadline to exit.
  while (text && !process::has_exited(pid) && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  // On a timeout, or with the shell still running, its whole group is killed, and reap then
  // collects the shell itself.
  if (!text || !process::has_exited(pid)) ::killpg(pid, SIGKILL);
  process::reap(pid);
  // The wake is raised only after reaping, so the reader drains whatever was written and stops.
  // This keeps join from hanging on a pipe that some escaped process still holds open.
  wake->raise();
  reader.join();
  if (!text) return std::nullopt;
  return path_between_markers(*text);
}

// Example: login "/a:/b/", own PATH "/b::/c" and HOME /h give
// "/a:/b/:/c:/h/.cargo/bin:/opt/homebrew/bin:…". The empty entry is dropped, and "/b" is dropped
// as the same folder as "/b/", whose first spelling is kept.
std::string server_path(const std::optional<std::string>& login) {
  std::vector<std::string> candidates;
  if (login)
    for (auto entry : split(*login)) candidates.emplace_back(entry);
  if (auto own = variable("PATH"))
    for (auto entry : split(*own)) candidates.emplace_back(entry);
  auto home = variable("HOME");
  // Only called when HOME is set, so the dereference always has a value.
  auto under_home = [&](std::string_view rest) { return (fs::path(*home) / rest).string(); };
  if (home) candidates.push_back(under_home(".cargo/bin"));
  candidates.emplace_back("/opt/homebrew/bin");
  candidates.emplace_back("/usr/local/bin");
  if (home) {
    candidates.push_back(under_home(".local/bin"));
    candidates.push_back(under_home(".bun/bin"));
    candidates.push_back(under_home(".volta/bin"));
  }

  std::vector<std::string> kept;
  std::vector<std::vector<std::string>> seen;
  for (const auto& candidate : candidates) {
    // Only a HOME holding ':' can produce such an entry; it can't be written
    // into PATH, so it alone is left out.
    if (candidate.empty() || candidate.find(':') != std::string::npos) continue;
    auto key = components(candidate);
    bool duplicate = false;
    // Folders are compared by their components, not their text, against every folder already kept.
    for (const auto& other : seen) duplicate = duplicate || other == key;
    if (duplicate) continue;
    kept.push_back(candidate);
    seen.push_back(std::move(key));
  }
  std::string out;
  for (std::size_t i = 0; i < kept.size(); ++i) {
    if (i) out += ':';
    out += kept[i];
  }
  return out;
}

// A name containing '/' is tested as it stands, with no search. A bare name takes the first PATH
// entry, in order, that holds an executable file of that name.
std::optional<fs::path> find_program(std::string_view name, std::string_view path) {
  if (name.find('/') != std::string_view::npos) {
    fs::path candidate;
    // Only the "~/" form is expanded; "~user/x" is taken as a relative path.
    if (name.substr(0, 2) == "~/") {
      auto home = variable("HOME");
      if (!home) return std::nullopt;
      candidate = fs::path(*home) / name.substr(2);
    } else {
      candidate = fs::path(name);
    }
    candidate = made_absolute(candidate);
    if (executable(candidate)) return candidate;
    return std::nullopt;
  }
  for (auto entry : split(path)) {
    auto candidate = in_entry(entry, name);
    if (executable(candidate)) return candidate;
  }
  return std::nullopt;
}

// A project copy that fails the test does not end the search: each PATH entry is tried next, in
// order, under the same test.
std::optional<fs::path> find_server(const ServerSpec& spec, const fs::path& root, std::string_view path) {
  if (spec.npm_package) {
    auto local = made_absolute(root / "node_modules/.bin" / spec.program);
    if (passes_server_test(local, spec)) return local;
  }
  for (auto entry : split(path)) {
    auto candidate = in_entry(entry, spec.program);
    if (passes_server_test(candidate, spec)) return candidate;
  }
  return std::nullopt;
}

// Parsing does not throw, because its third argument is false; bad JSON becomes a discarded value.
// The major version is the digits before the first '.', after at most one leading '+'. Examples:
// "12.3.0" gives 12, "+4.0" gives 4, "7" gives 7, and "v1.0" gives nothing.
std::optional<std::uint32_t> major_version(std::string_view package_json) {
  Json manifest = Json::parse(package_json, nullptr, false);
  if (manifest.is_discarded() || !manifest.is_object()) return std::nullopt;
  auto version = manifest.find("version");
  if (version == manifest.end() || !version->is_string()) return std::nullopt;
  std::string_view text = version->get_ref<const std::string&>();
  text = text.substr(0, text.find('.'));
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
    // The limit is checked after every digit, so even a long run of digits stops well before the
    // 64-bit value could overflow.
    if (value > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
  }
  return static_cast<std::uint32_t>(value);
}

}  // namespace velto::env
