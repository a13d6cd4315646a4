/*
 * Turns a release folder and its MANIFEST text into the same list of entries so the two can be
 * compared. scan_tree walks the folder on disk without following links, and parse_manifest reads
 * the signed text and holds it to check_manifest's rules. compare_manifests then reports the first
 * way the folder differs from the signed list. format_manifest writes the text form that
 * parse_manifest reads back.
 */
#include "app/update/manifest.h"

#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <map>
#include <set>
#include <system_error>

#include "app/update/signature.h"
#include "core/files.h"

namespace velto::update {
namespace fs = std::filesystem;
namespace {

constexpr std::string_view kHeader = "velto-manifest 1";

// Gives the kind's word for compare_manifests' messages, as in "a link, not a file".
std::string_view kind_name(ManifestEntry::Kind kind) {
  switch (kind) {
    case ManifestEntry::Dir: return "folder";
    case ManifestEntry::File: return "file";
    case ManifestEntry::Link: return "link";
  }
  // Reached only for a value outside the three kinds.
  return "file";
}

// Keeps empty parts, so the callers can reject them. For example "a//b" gives {"a", "", "b"}, and
// "" gives {""}, never an empty vector.
std::vector<std::string_view> split(std::string_view text, char separator) {
  std::vector<std::string_view> parts;
  for (;;) {
    std::size_t at = text.find(separator);
    parts.push_back(text.substr(0, at));
    if (at == std::string_view::npos) return parts;
    text.remove_prefix(at + 1);
  }
}

bool valid_path(std::string_view path) {
  if (path.empty() || path.find('\0') != std::string_view::npos) return false;
  // The empty parts reject a leading, trailing or doubled '/'.
  for (std::string_view part : split(path, '/'))
    if (part.empty() || part == "." || part == "..") return false;
  return true;
}

// For example "bin/velto" gives "bin", and a top-level "bin" gives an empty view.
std::string_view parent_of(std::string_view path) {
  std::size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? std::string_view() : path.substr(0, slash);
}

// Where a link's target leads inside the tree, or nothing when it would
// leave it or its form is not allowed.
std::optional<std::string> resolve_link(std::string_view link_path, std::string_view target) {
  if (target.empty() || target.front() == '/') return std::nullopt;
  std::vector<std::string_view> base = split(parent_of(link_path), '/');
  // For a link at the top level, split("") gives {""}, which must become an empty base so that a
  // leading ".." is refused there.
  if (base.size() == 1 && base[0].empty()) base.clear();
  std::vector<std::string_view> parts = split(target, '/');
  std::size_t i = 0;
  // The ".." parts are allowed only at the front, and each one drops a folder from the base. For
  // the link "lib/libx.so" with target "../bin/velto", the base {"lib"} becomes {}, and the result
  // is "bin/velto".
  for (; i < parts.size() && parts[i] == ".."; ++i) {
    if (base.empty()) return std::nullopt;
    base.pop_back();
  }
  // A target made only of ".." would name the release folder or a folder above it, never a listed
  // entry.
  if (i == parts.size()) return std::nullopt;
  std::string resolved;
  for (std::string_view part : base) resolved.append(part).push_back('/');
  for (; i < parts.size(); ++i) {
    if (parts[i].empty() || parts[i] == "." || parts[i] == "..") return std::nullopt;
    resolved.append(parts[i]);
    if (i + 1 < parts.size()) resolved.push_back('/');
  }
  return resolved;
}

std::string mode_text(unsigned mode) { return fmt::format("{:04o}", mode); }

// Takes exactly four octal digits, as mode_text writes them. For example "0755" gives 493, and the
// largest is 07777.
std::optional<unsigned> parse_mode(std::string_view text) {
  if (text.size() != 4) return std::nullopt;
  unsigned mode = 0;
  for (char c : text) {
    if (c < '0' || c > '7') return std::nullopt;
    mode = mode * 8 + static_cast<unsigned>(c - '0');
  }
  return mode;
}

bool is_sha256(std::string_view text) {
  // Only lower-case hex counts, the form that format_manifest writes and compare_manifests matches
  // byte for byte.
  return text.size() == 64 && std::all_of(text.begin(), text.end(), [](char c) {
           return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
         });
}

std::string system_text(int code) { return std::generic_category().message(code); }

// Appends entries depth-first, each folder just before its contents, so scan_tree still has to
// sort them.
Result<void, std::string> scan_folder(const fs::path& root, const std::string& prefix, Manifest& out) {
  std::error_code error;
  std::vector<std::string> names;
  for (fs::directory_iterator it(root / prefix, error), end; !error && it != end; it.increment(error))
    names.push_back(it->path().filename().native());
  std::string shown = prefix.empty() ? "." : files::lossy_utf8(prefix);
  if (error) return unexpected(fmt::format("{}: {}", shown, error.message()));
  // Sorting by name fixes the order of the walk, and so its first error, whatever order the file
  // system lists entries in.
  std::sort(names.begin(), names.end());
  for (const std::string& name : names) {
    std::string path = prefix.empty() ? name : prefix + "/" + name;
    // MANIFEST and MANIFEST.sig are skipped only at the top, so files with those names deeper down
    // are still listed.
    if (prefix.empty() && (name == kManifestName || name == kManifestSignatureName)) continue;
    std::string display = files::lossy_utf8(path);
    fs::path full = root / path;
    struct stat st;
    if (::lstat(full.c_str(), &st) != 0) return unexpected(fmt::format("{}: {}", display, system_text(errno)));
    ManifestEntry entry;
    entry.path = path;
    if (S_ISDIR(st.st_mode)) {
      entry.kind = ManifestEntry::Dir;
      // Setuid, setgid and sticky bits are kept here, so such an entry differs from any signed
      // mode, which check_manifest holds within 0777.
      entry.mode = st.st_mode & 07777;
    } else if (S_ISREG(st.st_mode)) {
      entry.kind = ManifestEntry::File;
      entry.mode = st.st_mode & 07777;
      auto sum = sha256_file(full);
      if (!sum) return unexpected(fmt::format("{}: {}", display, sum.error()));
      entry.sha256 = *sum;
    } else if (S_ISLNK(st.st_mode)) {
      entry.kind = ManifestEntry::Link;
      std::error_code link_error;
      entry.target = fs::read_symlink(full, link_error).native();
      if (link_error) return unexpected(fmt::format("{}: {}", display, link_error.message()));
    } else {
      return unexpected(fmt::format("{}: a special file", display));
    }
    out.push_back(std::move(entry));
    if (S_ISDIR(st.st_mode)) {
      auto inner = scan_folder(root, path, out);
      if (!inner) return inner;
    }
  }
  return {};
}

}  // namespace

Result<Manifest, std::string> scan_tree(const fs::path& root) {
  Manifest manifest;
  auto scanned = scan_folder(root, "", manifest);
  if (!scanned) return unexpected(std::move(scanned).error());
  // The depth-first walk is not in byte order. It gives "a", "a/x", "a-b", but '-' sorts before
  // '/', so the list becomes "a", "a-b", "a/x".
  std::sort(manifest.begin(), manifest.end(), [](const auto& a, const auto& b) { return a.path < b.path; });
  return manifest;
}

Result<void, std::string> check_manifest(const Manifest& manifest) {
  // The views point into `manifest`'s own paths, and each entry seen so far is kept.
  std::map<std::string_view, ManifestEntry::Kind> kinds;
  const std::string* previous = nullptr;
  for (const ManifestEntry& entry : manifest) {
    std::string shown = files::lossy_utf8(entry.path);
    if (!valid_path(entry.path) || entry.path == kManifestName || entry.path == kManifestSignatureName ||
        entry.path.find_first_of("\t\n\r") != std::string::npos)
      return unexpected(fmt::format("{}: not a valid path", shown));
    // A strict less-than rejects both duplicates and entries out of order.
    if (previous && !(*previous < entry.path))
      return unexpected(fmt::format("{}: listed twice or out of order", shown));
    previous = &entry.path;
    std::string_view parent = parent_of(entry.path);
    // In byte order a parent sorts before its children, so it must already be in `kinds`, and as a
    // folder.
    if (!parent.empty()) {
      auto found = kinds.find(parent);
      if (found == kinds.end() || found->second != ManifestEntry::Dir)
        return unexpected(fmt::format("{}: its folder isn't listed", shown));
    }
    if (entry.kind != ManifestEntry::Link && entry.mode > 0777)
      return unexpected(fmt::format("{}: mode {} isn't allowed", shown, mode_text(entry.mode)));
    if (entry.kind == ManifestEntry::File && !is_sha256(entry.sha256))
      return unexpected(fmt::format("{}: not a SHA-256 checksum", shown));
    // A tab or line feed in a target or a path would break the one-line, tab-separated text form.
    if (entry.kind == ManifestEntry::Link && entry.target.find_first_of("\t\n\r") != std::string::npos)
      return unexpected(fmt::format("{}: not a valid link target", shown));
    kinds.emplace(entry.path, entry.kind);
  }
  // Links are resolved in a second pass because a target may sort after the link that names it.
  for (const ManifestEntry& entry : manifest) {
    if (entry.kind != ManifestEntry::Link) continue;
    auto resolved = resolve_link(entry.path, entry.target);
    if (!resolved || !kinds.contains(*resolved))
      return unexpected(fmt::format("{}: a link that leads outside the release ({})", files::lossy_utf8(entry.path),
                                    files::lossy_utf8(entry.target)));
  }
  return {};
}

std::string format_manifest(const Manifest& manifest) {
  std::string text(kHeader);
  text += '\n';
  for (const ManifestEntry& entry : manifest) {
    switch (entry.kind) {
      case ManifestEntry::Dir: text += fmt::format("dir\t{}\t{}\n", mode_text(entry.mode), entry.path); break;
      case ManifestEntry::File:
        text += fmt::format("file\t{}\t{}\t{}\n", mode_text(entry.mode), entry.sha256, entry.path);
        break;
      case ManifestEntry::Link: text += fmt::format("link\t{}\t{}\n", entry.target, entry.path); break;
    }
  }
  return text;
}

Result<Manifest, std::string> parse_manifest(std::string_view text) {
  // Exactly one final line feed is removed. A blank line left before it then splits to {""} and
  // fails as "not a manifest entry".
  if (text.empty() || text.back() != '\n') return unexpected(std::string("MANIFEST: doesn't end with a line feed"));
  text.remove_suffix(1);
  std::vector<std::string_view> lines = split(text, '\n');
  if (lines[0] != kHeader) return unexpected(fmt::format("MANIFEST line 1: expected \"{}\"", kHeader));
  Manifest manifest;
  for (std::size_t n = 1; n < lines.size(); ++n) {
    auto bad = [&] { return unexpected(fmt::format("MANIFEST line {}: not a manifest entry", n + 1)); };
    std::vector<std::string_view> fields = split(lines[n], '\t');
    ManifestEntry entry;
    if (fields[0] == "dir" && fields.size() == 3) {
      entry.kind = ManifestEntry::Dir;
    } else if (fields[0] == "file" && fields.size() == 4) {
      entry.kind = ManifestEntry::File;
      entry.sha256 = fields[2];
    } else if (fields[0] == "link" && fields.size() == 3) {
      entry.kind = ManifestEntry::Link;
      entry.target = fields[1];
    } else {
      return bad();
    }
    if (entry.kind != ManifestEntry::Link) {
      auto mode = parse_mode(fields[1]);
      if (!mode) return bad();
      entry.mode = *mode;
    }
    // The path is always the last field, after the mode and checksum, or after a link's target.
    entry.path = fields.back();
    manifest.push_back(std::move(entry));
  }
  // Parsing checks only the shape of each line. Order, parents, mode limits and link targets are
  // left to check_manifest.
  auto checked = check_manifest(manifest);
  if (!checked) return unexpected(fmt::format("MANIFEST: {}", checked.error()));
  return manifest;
}

Result<void, std::string> compare_manifests(const Manifest& signed_manifest, const Manifest& found) {
  std::map<std::string_view, const ManifestEntry*> present;
  // With duplicate found paths, only the first is kept.
  for (const ManifestEntry& entry : found) present.emplace(entry.path, &entry);
  for (const ManifestEntry& want : signed_manifest) {
    std::string shown = files::lossy_utf8(want.path);
    auto it = present.find(want.path);
    if (it == present.end()) return unexpected(fmt::format("{}: missing", shown));
    const ManifestEntry& have = *it->second;
    // Each matched entry is erased, so whatever remains at the end was on disk but not signed.
    present.erase(it);
    // The kind is checked first, so a kind mismatch is reported instead of a checksum or mode
    // difference.
    if (have.kind != want.kind)
      return unexpected(fmt::format("{}: a {}, not a {}", shown, kind_name(have.kind), kind_name(want.kind)));
    if (want.kind == ManifestEntry::Link && have.target != want.target)
      return unexpected(fmt::format("{}: points to {}, not {}", shown, files::lossy_utf8(have.target),
                                    files::lossy_utf8(want.target)));
    if (want.kind == ManifestEntry::File && have.sha256 != want.sha256)
      return unexpected(fmt::format("{}: changed since it was signed", shown));
    if (want.kind != ManifestEntry::Link && have.mode != want.mode)
      return unexpected(fmt::format("{}: mode {}, not {}", shown, mode_text(have.mode), mode_text(want.mode)));
  }
  // The map is sorted, so the extra entry reported is the first in byte order.
  if (!present.empty()) return unexpected(fmt::format("{}: not in MANIFEST", files::lossy_utf8(present.begin()->first)));
  return {};
}

}  // namespace velto::update
