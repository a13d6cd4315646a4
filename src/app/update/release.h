// Where releases come from and what the release location says about the
// newest one. The location serves, under one base address:
//
//   releases/latest.toml        version and SHA-256 of the newest archive
//   releases/latest.toml.sig    its Ed25519 signature (64 raw bytes)
//   releases/velto-VERSION-linux-x86_64.tar.xz
//
// The base address and the public key are fixed when the program is built
// (VELTO_RELEASE_URL, VELTO_RELEASE_PUBLIC_KEY); tests make their own.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "app/update/version.h"
#include "core/result.h"

namespace velto::update {

struct ReleaseSource {
  std::string base_url;    // ends with "/"
  std::string public_key;  // 32 raw bytes; empty when this build has no release key
  std::uint64_t archive_limit = std::uint64_t{1} << 30;  // a larger download is refused

  std::string manifest_url() const { return base_url + "releases/latest.toml"; }
  std::string signature_url() const { return manifest_url() + ".sig"; }
  std::string archive_url(const Version& version) const;
  // Both the location and the key are set: this build can update itself.
  bool usable() const { return !base_url.empty() && !public_key.empty(); }
};

// The release location and key this program was built with.
ReleaseSource built_in_source();
// `url` with a "/" appended when it has none; empty stays empty.
std::string base_url(std::string_view url);

// "velto-0.0.11-linux-x86_64.tar.xz"
std::string archive_name(const Version& version);

// latest.toml: exactly the string keys `version` and `sha256`.
struct ReleaseInfo {
  std::string version;  // as written, not trimmed
  std::string sha256;   // hexadecimal, compared without regard to letter case
};

// The error is the reader's own text: "missing field `version`", "unknown
// field `x`, expected `version` or `sha256`", a type error or a TOML syntax
// error.
Result<ReleaseInfo, std::string> parse_release_info(std::string_view text);
std::string format_release_info(const ReleaseInfo& info);

}  // namespace velto::update
