// Release versions: the version of this build, reading "major.minor.patch"
// texts, and the version recorded in a release folder's `release.toml`.
#pragma once

#include <compare>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.h"

namespace velto::update {

// The version of this build, compared with every release and shown in the
// update window: CMake's project version, the one source of it.
extern const std::string_view VERSION;

struct Version {
  std::uint64_t major = 0, minor = 0, patch = 0;
  auto operator<=>(const Version&) const = default;
};

// Three dot-separated unsigned decimal numbers (an optional leading "+",
// no overflow) after trimming white space; anything else is no version.
std::optional<Version> parse_version(std::string_view text);

// Whether `release` names a version strictly newer than `running`; a text
// that is no version is never newer.
bool is_newer(std::string_view release, std::string_view running);

// The `version` string of `release.toml` in a release folder (the only key
// that file has). The error names the file and what is wrong with it.
Result<std::string, std::string> read_release_version(const std::filesystem::path& root);

}  // namespace velto::update
