#include "app/update/release.h"

#include <fmt/format.h>

#include "app/config/strict_toml.h"
#include "app/update/signature.h"
#include "update/build_config.h"

namespace velto::update {

std::string ReleaseSource::archive_url(const Version& version) const {
  return base_url + "releases/" + archive_name(version);
}

std::string base_url(std::string_view url) {
  std::string out(url);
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

Result<ReleaseInfo, std::string> parse_release_info(std::string_view text) {
  auto table = strict_toml::parse(text);
  if (!table) return unexpected(std::move(table).error().message);
  static constexpr std::string_view kFields[] = {"version", "sha256"};
  // Problems are reported in the order a reader meets them: the keys in
  // document order, then the keys that never came.
  for (const auto& [key, node] : strict_toml::in_document_order(*table)) {
    if (key->str() != kFields[0] && key->str() != kFields[1])
      return unexpected(strict_toml::unknown_field(*key, kFields).message);
    if (!node->is_string()) return unexpected(strict_toml::invalid_type(*node, "a string").message);
  }
  ReleaseInfo info;
  std::string* values[] = {&info.version, &info.sha256};
  for (int i = 0; i < 2; ++i) {
    const toml::node* node = table->get(kFields[i]);
    if (!node) return unexpected(fmt::format("missing field `{}`", kFields[i]));
    *values[i] = node->as_string()->get();
  }
  return info;
}

std::string format_release_info(const ReleaseInfo& info) {
  return fmt::format("version = \"{}\"\nsha256 = \"{}\"\n", info.version, info.sha256);
}

}  // namespace velto::update
