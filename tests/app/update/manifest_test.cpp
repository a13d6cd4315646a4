/*
 * Tests the manifest rules of a release. check_manifest accepts a link only when its target, read
 * from the link's own folder, names an entry of the release. format_manifest and parse_manifest
 * must round-trip, and each refused text has one exact error message. scan_tree must refuse a FIFO
 * it finds. Each case table runs in a loop, and every expectation names its case, so one failure
 * points to its row.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>

#include "app/update/manifest.h"
#include "app/update/signature.h"

namespace velto::testing {
namespace {

using update::Manifest;
using update::ManifestEntry;

// One checksum is shared by every file entry, because these tests check structure, not contents;
// it only has to be a well-formed SHA-256.
const std::string kSum = update::sha256("x");

Manifest release_with_link(std::string path, std::string target) {
  Manifest m = {
      {ManifestEntry::Dir, "bin", 0755, "", ""},
      {ManifestEntry::File, "bin/velto", 0755, kSum, ""},
      {ManifestEntry::File, "release.toml", 0644, kSum, ""},
      {ManifestEntry::Dir, "share", 0755, "", ""},
      {ManifestEntry::Dir, "share/velto", 0755, "", ""},
      {ManifestEntry::File, "share/velto/readme.txt", 0644, kSum, ""},
  };
  m.push_back({ManifestEntry::Link, std::move(path), 0, "", std::move(target)});
  // The parser demands strictly increasing paths (see "listed twice or out of order"), so the
  // added link must be sorted into place rather than appended.
  std::sort(m.begin(), m.end(), [](const auto& a, const auto& b) { return a.path < b.path; });
  return m;
}

// "share/velto/program" -> "../../bin/velto" climbs from share/velto to the root and lands on a
// listed file, so it passes. "share/mid" -> "velto/../../bin/velto" would reach the same file, yet
// it is refused because a ".." in the middle or a leading "./" is not accepted. A target that
// stays inside the release but names no entry, as in "share/dangling", is refused too.
TEST(ManifestTest, LinksMustLeadToAnEntryInsideTheRelease) {
  struct Case {
    const char* path;
    const char* target;
    bool allowed;
  } cases[] = {
      {"share/readme", "velto/readme.txt", true},
      {"share/velto/program", "../../bin/velto", true},
      {"share/here", "velto", true},
      {"share/up", "..", false},
      {"share/out", "../../etc", false},
      {"out", "../Velto/bin/velto", false},
      {"share/abs", "/usr/bin/velto", false},
      {"share/dot", "./velto/readme.txt", false},
      {"share/mid", "velto/../../bin/velto", false},
      {"share/dangling", "velto/missing", false},
      {"share/empty", "", false},
  };
  for (const Case& c : cases) {
    auto checked = update::check_manifest(release_with_link(c.path, c.target));
    EXPECT_EQ(checked.has_value(), c.allowed) << c.path << " -> " << c.target;
    if (!checked) {
      // Every refused link, whatever the reason, gets this one message naming the link and its
      // target.
      EXPECT_EQ(checked.error(), std::string(c.path) + ": a link that leads outside the release (" + c.target + ")");
    }
  }
}

TEST(ManifestTest, TheTextFormRoundTripsAndIsReadStrictly) {
  Manifest m = release_with_link("share/readme", "velto/readme.txt");
  std::string text = update::format_manifest(m);
  // The text starts with the "velto-manifest 1" line, then has one tab-separated line per entry:
  // kind, four-digit octal mode, the checksum for files only, then the path.
  EXPECT_TRUE(text.starts_with("velto-manifest 1\ndir\t0755\tbin\nfile\t0755\t" + kSum + "\tbin/velto\n"));
  EXPECT_EQ(update::parse_manifest(text).value(), m);

  struct Case {
    std::string text;
    const char* error;
  } cases[] = {
      {"", "MANIFEST: doesn't end with a line feed"},
      {"version = \"0.0.11\"\n", "MANIFEST line 1: expected \"velto-manifest 1\""},
      {"velto-manifest 1\ndir\t755\tbin\n", "MANIFEST line 2: not a manifest entry"},
      {"velto-manifest 1\nfile\t0644\tbin\n", "MANIFEST line 2: not a manifest entry"},
      {"velto-manifest 1\nfile\t0644\tabc\tx\n", "MANIFEST: x: not a SHA-256 checksum"},
      {"velto-manifest 1\nfile\t4755\t" + kSum + "\tsu\n", "MANIFEST: su: mode 4755 isn't allowed"},
      {"velto-manifest 1\nfile\t0644\t" + kSum + "\tbin/velto\n", "MANIFEST: bin/velto: its folder isn't listed"},
      {"velto-manifest 1\nfile\t0644\t" + kSum + "\tb\nfile\t0644\t" + kSum + "\ta\n",
       "MANIFEST: a: listed twice or out of order"},
      {"velto-manifest 1\nfile\t0644\t" + kSum + "\t../x\n", "MANIFEST: ../x: not a valid path"},
      {"velto-manifest 1\nfile\t0644\t" + kSum + "\tMANIFEST\n", "MANIFEST: MANIFEST: not a valid path"},
  };
  for (const Case& c : cases) {
    auto parsed = update::parse_manifest(c.text);
    // ASSERT rather than EXPECT, so error() is never read from a successful result.
    ASSERT_FALSE(parsed) << c.text;
    EXPECT_EQ(parsed.error(), c.error);
  }
}

TEST(ManifestTest, AScanRefusesSpecialFiles) {
  char pattern[] = "/tmp/velto-scan-XXXXXX";
  std::filesystem::path root = ::mkdtemp(pattern);
  std::filesystem::create_directories(root / "bin");
  // scan_tree reports the path relative to the scanned root, not the absolute temporary path.
  ASSERT_EQ(::mkfifo((root / "bin" / "pipe").c_str(), 0644), 0);
  auto scanned = update::scan_tree(root);
  ASSERT_FALSE(scanned);
  EXPECT_EQ(scanned.error(), "bin/pipe: a special file");
  std::filesystem::remove_all(root);
}

}  // namespace
}  // namespace velto::testing
