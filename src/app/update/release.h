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
#include <optional>
#include <string>
#include <string_view>

#include "app/update/version.h"
#include "core/result.h"

namespace velto::update {

struct ReleaseSource {
  std::string base_url;    // ends with "/"
  std::string public_key;  // 32 raw bytes; empty when this build has no release key
  std::uint64_t archive_limit = std::uint64_t{1} << 30;  // a larger download is refused
  // Unpacking stops past this many bytes of content: a release is tens of
  // megabytes, so this is far above one and far below what fills a disk.
  std::uint64_t unpacked_limit = std::uint64_t{256} << 20;
  // A download slower than `min_speed` bytes a second for `slow_seconds`
  // fails, so a stalled server cannot hold a check for long.
  std::uint32_t min_speed = 1024;
  std::uint32_t slow_seconds = 30;
  // The version of the program that checks: this build's own, or a test's.
  std::string running_version = std::string(VERSION);
  // Tests only: the loopback release location is plain http. Redirects
  // still have to lead to https.
  bool allow_http = false;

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

// latest.toml: exactly the string keys `version`, `sha256`, `published`
// and `expires`. The two times are signed with the rest, so a copy replayed
// by a mirror stops being trusted once it expires.
struct ReleaseInfo {
  std::string version;     // as written, not trimmed
  std::string sha256;      // hexadecimal, compared without regard to letter case
  std::int64_t published = 0;  // seconds since the epoch, written "2026-12-13T07:49:06Z"
  std::int64_t expires = 0;

  bool operator==(const ReleaseInfo&) const = default;
};

// How long a latest.toml stays valid unless the release tool is told
// otherwise, and the longest it may be valid: a copy replayed by a mirror
// is trusted for no longer than that.
inline constexpr std::int64_t kDefaultValidDays = 14;
inline constexpr std::int64_t kMaxValidDays = 31;
// How far ahead of the clock `published` may be: clocks are off by minutes
// or a time zone, not by days.
inline constexpr std::int64_t kMaxClockLead = 24 * 3600;

// Why signed release information is not to be trusted at `now`.
enum class Untrusted : std::uint8_t {
  Expired,        // `expires` is not after now
  PublishedAhead, // `published` is more than `kMaxClockLead` after now
  EndsFirst,      // `expires` is not after `published`
  ValidTooLong,   // `expires` - `published` is more than `kMaxValidDays`
};
std::optional<Untrusted> untrusted(const ReleaseInfo& info, std::int64_t now);

// "2026-12-13T07:49:06Z", and back: exactly that form, a real UTC time.
std::string format_time(std::int64_t seconds);
std::optional<std::int64_t> parse_time(std::string_view text);

// The error is the reader's own text: "missing field `version`", "unknown
// field `x`, expected one of ...", a type error, "`expires`: not a time of
// the form 2026-12-31T23:59:59Z" or a TOML syntax error.
Result<ReleaseInfo, std::string> parse_release_info(std::string_view text);
std::string format_release_info(const ReleaseInfo& info);

}  // namespace velto::update
