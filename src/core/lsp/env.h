// The environment language servers run in. An editor started from a desktop
// session inherits a minimal PATH, while servers live in folders that only
// the user's shell configuration adds; so the login shell is asked once for
// its PATH, the servers' PATH is built from it, and programs are looked up
// against that PATH (a known server preferring the project's own npm copy).
#pragma once

#include "core/language.h"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace velto::env {

// Brackets the PATH in the login shell's output.
inline constexpr std::string_view marker = "__VELTO_PATH__";
inline constexpr std::chrono::seconds login_timeout{5};

// The fourth argument of the login shell: prints "\n" marker PATH marker "\n".
std::string login_command();
// The PATH between the first two markers of the shell's output.
std::optional<std::string> path_between_markers(std::string_view output);

// Asks $SHELL (default /bin/zsh) as an interactive login shell for its PATH.
// Blocks for as long as the shell runs, at most about 5 seconds; never call
// it on the UI thread.
std::optional<std::string> login_path();

// The login PATH, then this process's PATH, then the usual install folders,
// each folder once.
std::string server_path(const std::optional<std::string>& login);

// A name with '/' is a path ("~/" under HOME); any other is looked up in path.
// The result is absolute and names an executable file.
std::optional<std::filesystem::path> find_program(std::string_view name, std::string_view path);

// The project's node_modules/.bin copy first (for npm servers), then path;
// with a minimum major version, only copies inside that npm package's folder
// whose package.json version is high enough pass.
std::optional<std::filesystem::path> find_server(const ServerSpec& spec, const std::filesystem::path& root,
                                                 std::string_view path);

// The major version in a package.json text: nothing when unreadable.
std::optional<std::uint32_t> major_version(std::string_view package_json);

}  // namespace velto::env
