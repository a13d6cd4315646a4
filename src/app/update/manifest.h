// The MANIFEST of a release folder: every file, folder and link under it with
// its type, permission bits and SHA-256 or link target. The release tool
// writes it from the folder it builds and signs it (MANIFEST.sig); the update
// engine reads it back and requires the unpacked folder to match it exactly,
// so a file added, removed or changed after signing is found.
//
// Text form, one entry a line after the first, fields separated by tabs,
// sorted by path (byte order), paths relative to the release folder:
//
//   velto-manifest 1
//   dir   0755  bin
//   file  0755  <sha256>  bin/velto
//   link  <target>  lib/libx.so
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"

namespace velto::update {

inline constexpr std::string_view kManifestName = "MANIFEST";
inline constexpr std::string_view kManifestSignatureName = "MANIFEST.sig";

struct ManifestEntry {
  enum Kind : std::uint8_t { Dir, File, Link };
  Kind kind = File;
  std::string path;    // '/'-separated, no empty, "." or ".." component
  unsigned mode = 0;   // Dir and File: permission bits, at most 0777
  std::string sha256;  // File: lower-case hexadecimal
  std::string target;  // Link: the link's text

  bool operator==(const ManifestEntry&) const = default;
};

// Entries sorted by path.
using Manifest = std::vector<ManifestEntry>;

// Reads the folder (links are not followed): every entry under it except
// its own MANIFEST and MANIFEST.sig. A FIFO, socket or device fails with
// "{path}: a special file".
Result<Manifest, std::string> scan_tree(const std::filesystem::path& root);

// The rules a manifest must keep, whoever made it: valid unique paths in
// order, every parent listed as a folder, modes within 0777, and links that
// stay inside the tree: a relative target whose only ".." components lead,
// that climb no higher than the release folder and that name a listed entry.
Result<void, std::string> check_manifest(const Manifest& manifest);

std::string format_manifest(const Manifest& manifest);
// The error names the line ("MANIFEST line 3: ...") or the broken rule.
Result<Manifest, std::string> parse_manifest(std::string_view text);

// The first difference between the signed manifest and what a folder holds:
// "{path}: missing", "{path}: not in MANIFEST", "{path}: changed since it was
// signed", "{path}: mode 0700, not 0755", "{path}: a link, not a file",
// "{path}: points to {}, not {}".
Result<void, std::string> compare_manifests(const Manifest& signed_manifest, const Manifest& found);

}  // namespace velto::update
