/*
 * Builds the release location's addresses and archive names, and reads, judges and writes the
 * signed latest.toml text. parse_release_info runs the strict TOML parser, rejects unknown or
 * non-string keys in document order, then requires all four fields and converts both times through
 * parse_time. untrusted then judges those times against a caller's clock. format_release_info
 * writes the four keys back with times in the form parse_time reads, and parse_time itself checks
 * a time by formatting it again.
 */
#include "app/update/release.h"

#include <fmt/format.h>

#include <algorithm>
#include <ctime>

#include "app/config/strict_toml.h"
#include "app/update/signature.h"
#include "update/build_config.h"

namespace velto::update {

// Relies on base_url already ending in "/", which base_url() guarantees for any non-empty address.
std::string ReleaseSource::archive_url(const Version& version) const {
  return base_url + "releases/" + archive_name(version);
}

std::string base_url(std::string_view url) {
  std::string out(url);
  // An empty address stays empty, so ReleaseSource::usable() still reports that no location is
  // set.
  if (!out.empty() && out.back() != '/') out += '/';
  return out;
}

ReleaseSource built_in_source() {
  ReleaseSource source;
  source.base_url = base_url(VELTO_RELEASE_URL);
  // CMake accepts only 64 hexadecimal digits or nothing.
  source.public_key = from_hex(VELTO_RELEASE_PUBLIC_KEY).value_or(std::string());
  return source;
}

std::string archive_name(const Version& version) {
  return fmt::format("velto-{}.{}.{}-linux-x86_64.tar.xz", version.major, version.minor, version.patch);
}

std::string format_time(std::int64_t seconds) {
  std::time_t t = static_cast<std::time_t>(seconds);
  std::tm utc{};
  ::gmtime_r(&t, &utc);
  // tm_year counts from 1900 and tm_mon from 0, so tm_year 126 and tm_mon 11 print as 2026-12.
  return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}Z", utc.tm_year + 1900, utc.tm_mon + 1, utc.tm_mday,
                     utc.tm_hour, utc.tm_min, utc.tm_sec);
}

std::optional<std::int64_t> parse_time(std::string_view text) {
  // Each of the 20 positions is checked against the template: a '0' there requires a digit, and
  // any other character must match exactly.
  if (text.size() != 20) return std::nullopt;
  for (std::size_t i = 0; i < text.size(); ++i) {
    bool digit = text[i] >= '0' && text[i] <= '9';
    char fixed = "0000-00-00T00:00:00Z"[i];
    if (fixed == '0' ? !digit : text[i] != fixed) return std::nullopt;
  }
  auto field = [&](std::size_t at, std::size_t length) {
    int value = 0;
    // On "2026-12-31T23:59:59Z", field(5, 2) reads "12" and gives 12.
    for (std::size_t i = at; i < at + length; ++i) value = value * 10 + (text[i] - '0');
    return value;
  };
  std::tm utc{};
  utc.tm_year = field(0, 4) - 1900;
  utc.tm_mon = field(5, 2) - 1;
  utc.tm_mday = field(8, 2);
  utc.tm_hour = field(11, 2);
  utc.tm_min = field(14, 2);
  utc.tm_sec = field(17, 2);
  // timegm reads the fields as UTC, whatever the local time zone is.
  std::int64_t seconds = ::timegm(&utc);
  // timegm normalises 2026-02-30 into March: only a real date round-trips.
  if (format_time(seconds) != text) return std::nullopt;
  return seconds;
}

Result<ReleaseInfo, std::string> parse_release_info(std::string_view text) {
  auto table = strict_toml::parse(text);
  if (!table) return unexpected(std::move(table).error().message);
  static constexpr std::string_view kFields[] = {"version", "sha256", "published", "expires"};
  // Problems are reported in the order a reader meets them: the keys in
  // document order, then the keys that never came.
  for (const auto& [key, node] : strict_toml::in_document_order(*table)) {
    if (std::find(std::begin(kFields), std::end(kFields), key->str()) == std::end(kFields))
      return unexpected(strict_toml::unknown_field(*key, kFields).message);
    if (!node->is_string()) return unexpected(strict_toml::invalid_type(*node, "a string").message);
  }
  std::string values[4];
  // values[i] follows kFields order, so values[2] and values[3] are published and expires.
  for (int i = 0; i < 4; ++i) {
    const toml::node* node = table->get(kFields[i]);
    if (!node) return unexpected(fmt::format("missing field `{}`", kFields[i]));
    values[i] = node->as_string()->get();
  }
  ReleaseInfo info{values[0], values[1]};
  std::int64_t* times[] = {&info.published, &info.expires};
  for (int i = 0; i < 2; ++i) {
    auto time = parse_time(values[2 + i]);
    if (!time) return unexpected(fmt::format("`{}`: not a time of the form 2026-12-31T23:59:59Z", kFields[2 + i]));
    *times[i] = *time;
  }
  return info;
}

std::optional<Untrusted> untrusted(const ReleaseInfo& info, std::int64_t now) {
  // The checks run in this order, so only the first applicable reason is reported.
  if (info.expires <= now) return Untrusted::Expired;
  // A publication 25 hours ahead gives 90000 > 86400: PublishedAhead.
  if (info.published - now > kMaxClockLead) return Untrusted::PublishedAhead;
  if (info.expires <= info.published) return Untrusted::EndsFirst;
  // Both times are within the years 0 to 9999 (`parse_time`): no overflow.
  if (info.expires - info.published > kMaxValidDays * 24 * 3600) return Untrusted::ValidTooLong;
  return std::nullopt;
}

std::string format_release_info(const ReleaseInfo& info) {
  return fmt::format("version = \"{}\"\nsha256 = \"{}\"\npublished = \"{}\"\nexpires = \"{}\"\n", info.version,
                     info.sha256, format_time(info.published), format_time(info.expires));
}

}  // namespace velto::update
