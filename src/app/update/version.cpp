/*
 * Parses "major.minor.patch" texts into comparable triples, compares a release with the running
 * build, and reads the one `version` key of a release folder's `release.toml` with the strict TOML
 * reader; the version string is returned unparsed.
 */
#include "app/update/version.h"

#include <fmt/format.h>

#include <charconv>

#include "app/config/strict_toml.h"
#include "app/update/disk.h"
#include "update/build_config.h"

namespace velto::update {

const std::string_view VERSION = VELTO_VERSION;

namespace {

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

std::optional<std::uint64_t> number(std::string_view part) {
  // from_chars takes no sign for unsigned types, so one "+" is stripped here; "-1", "++1", values
  // past 2^64−1 and trailing text like "3a" all give nothing.
  if (!part.empty() && part.front() == '+') part.remove_prefix(1);
  if (part.empty()) return std::nullopt;
  std::uint64_t value = 0;
  auto [end, error] = std::from_chars(part.data(), part.data() + part.size(), value);
  if (error != std::errc() || end != part.data() + part.size()) return std::nullopt;
  return value;
}

}  // namespace

std::optional<Version> parse_version(std::string_view text) {
  while (!text.empty() && is_space(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_space(text.back())) text.remove_suffix(1);
  std::optional<std::uint64_t> parts[3];
  for (auto& part : parts) {
    std::size_t dot = text.find('.');
    bool last = &part == &parts[2];
    if (last != (dot == std::string_view::npos)) return std::nullopt;
    part = number(text.substr(0, dot));
    if (!part) return std::nullopt;
    if (!last) text.remove_prefix(dot + 1);
  }
  return Version{*parts[0], *parts[1], *parts[2]};
}

// Fields compare in order, so "1.10.0" is newer than "1.9.5".
bool is_newer(std::string_view release, std::string_view running) {
  auto r = parse_version(release);
  auto current = parse_version(running);
  return r && current && *r > *current;
}

Result<std::string, std::string> read_release_version(const std::filesystem::path& root) {
  auto fail = [](std::string_view what) { return unexpected(fmt::format("release.toml: {}", what)); };
  auto text = read_file(root / "release.toml", 64 * 1024);
  if (!text) return unexpected(std::move(text).error());
  auto table = strict_toml::parse(*text);
  if (!table) return fail(table.error().message);
  static constexpr std::string_view kFields[] = {"version"};
  // Unknown keys are rejected, the first in document order being named, before a missing `version`
  // is reported.
  for (const auto& [key, node] : strict_toml::in_document_order(*table))
    if (key->str() != "version") return fail(strict_toml::unknown_field(*key, kFields).message);
  const toml::node* version = table->get("version");
  if (!version) return fail("missing field `version`");
  if (!version->is_string()) return fail(strict_toml::invalid_type(*version, "a string").message);
  return std::string(version->as_string()->get());
}

}  // namespace velto::update
