// Tar members written byte by byte, for archives no tar program or
// libarchive writer would make: a pax header with any records (a sparse map
// that lies about the file's size, a name longer than a file system
// takes), and the end of an archive to add them before.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace velto::testing::tar_bytes {

constexpr std::size_t kBlock = 512;

inline std::string padded(std::string bytes) {
  bytes.resize((bytes.size() + kBlock - 1) / kBlock * kBlock, '\0');
  return bytes;
}

// A ustar header: `type` '0' for a file, '5' for a folder, 'x' for pax records.
inline std::string header(std::string_view name, std::uint64_t size, char type) {
  std::string h(kBlock, '\0');
  std::memcpy(h.data(), name.data(), std::min<std::size_t>(name.size(), 100));
  auto octal = [&](std::size_t at, std::size_t width, std::uint64_t value) {
    std::snprintf(h.data() + at, width, "%0*llo", static_cast<int>(width - 1), static_cast<unsigned long long>(value));
  };
  octal(100, 8, type == '5' ? 0755 : 0644);
  octal(108, 8, 0);
  octal(116, 8, 0);
  octal(124, 12, size);
  octal(136, 12, 0);
  h[156] = type;
  std::memcpy(h.data() + 257, "ustar", 6);
  std::memcpy(h.data() + 263, "00", 2);
  std::memset(h.data() + 148, ' ', 8);
  unsigned sum = 0;
  for (char c : h) sum += static_cast<unsigned char>(c);
  std::snprintf(h.data() + 148, 8, "%06o", sum);
  h[155] = ' ';
  return h;
}

// One pax record, "LENGTH KEY=VALUE\n", the length counting itself.
inline std::string record(std::string_view key, std::string_view value) {
  std::size_t body = 1 + key.size() + 1 + value.size() + 1;
  std::size_t length = body + 1;
  while (std::to_string(length).size() + body != length) ++length;
  return std::to_string(length) + " " + std::string(key) + "=" + std::string(value) + "\n";
}

// A file member, after a pax header with `records` when there are any.
inline std::string member(std::string_view name, const std::string& data,
                          const std::vector<std::pair<std::string, std::string>>& records = {}) {
  std::string out;
  if (!records.empty()) {
    std::string pax;
    for (const auto& [key, value] : records) pax += record(key, value);
    out += header("PaxHeader", pax.size(), 'x') + padded(pax);
  }
  return out + header(name, data.size(), '0') + padded(data);
}

// A GNU sparse file (format 1.0) named `name`, of the size `size` its
// records announce, whose one block of `data` lies at `offset`.
inline std::string sparse_member(const std::string& name, std::uint64_t size, std::uint64_t offset,
                                 const std::string& data) {
  std::string map = padded("1\n" + std::to_string(offset) + "\n" + std::to_string(data.size()) + "\n");
  return member("Velto/GNUSparseFile.0/data", map + data,
                {{"GNU.sparse.major", "1"},
                 {"GNU.sparse.minor", "0"},
                 {"GNU.sparse.name", name},
                 {"GNU.sparse.realsize", std::to_string(size)}});
}

inline std::string end_of_archive() { return std::string(2 * kBlock, '\0'); }

// A tar archive with `members` added after its last member.
inline std::string with_members(const std::string& archive, const std::string& members) {
  std::size_t at = 0;
  while (at + kBlock <= archive.size() && archive.compare(at, kBlock, std::string(kBlock, '\0')) != 0) {
    unsigned long long size = std::strtoull(archive.substr(at + 124, 12).c_str(), nullptr, 8);
    at += kBlock + (size + kBlock - 1) / kBlock * kBlock;
  }
  return archive.substr(0, at) + members + end_of_archive();
}

}  // namespace velto::testing::tar_bytes
