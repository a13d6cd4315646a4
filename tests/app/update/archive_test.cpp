// Reading release archives entry by entry: archives are written here with
// libarchive exactly as each case needs (names, types and bits no tar
// command line would make), then unpacked into an empty folder.
#include <gtest/gtest.h>

#include <archive.h>
#include <archive_entry.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "app/update/archive.h"
#include "tar_bytes.h"

namespace velto::testing {
namespace {

namespace fs = std::filesystem;

// Describes one archive entry to be written by write_archive; content's meaning depends on type
// and hard_link.
struct Member {
  std::string name;
  mode_t type = AE_IFREG;
  mode_t perm = 0644;
  std::string content;  // a file's bytes, a link's target, a hard link's original
  bool hard_link = false;
  std::int64_t hole = 0;  // a file: this many bytes of hole before its content, a sparse file
};

// Folder names in these archives end in "/", as in "Velto/bin/".
Member folder(std::string name, mode_t perm = 0755) { return {std::move(name), AE_IFDIR, perm, ""}; }
Member file(std::string name, std::string content = "x\n", mode_t perm = 0644) {
  return {std::move(name), AE_IFREG, perm, std::move(content)};
}
Member link(std::string name, std::string target) { return {std::move(name), AE_IFLNK, 0777, std::move(target)}; }

// Writes an xz-compressed pax tar. A hard link gets only its original's name, and a symlink only
// its target. A regular file announces hole plus content bytes, e.g. a 200 MiB hole (209715200)
// plus 10 bytes announces 209715210, with one sparse block of the content placed at offset hole.
void write_archive(const fs::path& path, const std::vector<Member>& members) {
  archive* a = archive_write_new();
  archive_write_add_filter_xz(a);
  archive_write_set_format_pax_restricted(a);
  ASSERT_EQ(archive_write_open_filename(a, path.c_str()), ARCHIVE_OK);
  // Members are written in the given order, which the link-order cases below rely on.
  for (const Member& m : members) {
    archive_entry* entry = archive_entry_new();
    archive_entry_set_pathname(entry, m.name.c_str());
    archive_entry_set_filetype(entry, m.type);
    archive_entry_set_perm(entry, m.perm);
    if (m.hard_link) {
      archive_entry_set_hardlink(entry, m.content.c_str());
    } else if (m.type == AE_IFLNK) {
      archive_entry_set_symlink(entry, m.content.c_str());
    } else if (m.type == AE_IFREG) {
      archive_entry_set_size(entry, static_cast<la_int64_t>(m.hole + m.content.size()));
      if (m.hole > 0) archive_entry_sparse_add_entry(entry, m.hole, static_cast<la_int64_t>(m.content.size()));
    }
    ASSERT_EQ(archive_write_header(a, entry), ARCHIVE_OK) << m.name;
    // Only regular files that are not hard links carry data.
    if (m.type == AE_IFREG && !m.hard_link) archive_write_data(a, m.content.data(), m.content.size());
    archive_entry_free(entry);
  }
  // Closing flushes the compressor and ends the archive; without it the file would be incomplete.
  archive_write_close(a);
  archive_write_free(a);
}

// A well-formed release under "Velto/": an executable with 0755, a read-only share folder with
// 0555, a file name with a space, and a relative symlink to that file.
std::vector<Member> release() {
  return {folder("Velto/"),
          folder("Velto/bin/"),
          file("Velto/bin/velto", "#!/bin/sh\n", 0755),
          folder("Velto/share/", 0555),
          file("Velto/share/read me.txt", "read me\n"),
          link("Velto/readme", "share/read me.txt")};
}

class ArchiveTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/velto-archive-XXXXXX";
    root_ = ::mkdtemp(pattern);
    fs::create_directories(into());
  }
  void TearDown() override {
    // An unpacked share folder keeps 0555, so without owner write its contents could not be
    // removed; the error is ignored when the folder was never made.
    fs::permissions(into() / "Velto" / "share", fs::perms::owner_all, fs::perm_options::add,
                    ignored_);
    fs::remove_all(root_);
  }
  fs::path archive() const { return root_ / "release.tar.xz"; }
  fs::path into() const { return root_ / "into"; }
  // The default limit is 1 << 20, i.e. 1048576 bytes of unpacked content.
  Result<void, update::ArchiveError> unpack(std::uint64_t limit = 1 << 20) {
    return update::read_archive(archive(), into(), limit);
  }

  fs::path root_;
  std::error_code ignored_;
};

TEST_F(ArchiveTest, AReleaseUnpacksWithItsBitsAndLinks) {
  write_archive(archive(), release());
  // With no destination, read_archive only reads the archive through and reports the result, which
  // the refusal cases compare against the unpacking result.
  EXPECT_TRUE(update::read_archive(archive(), std::nullopt, 1 << 20));
  auto done = unpack();
  ASSERT_TRUE(done) << done.error().text;
  std::ifstream in(into() / "Velto" / "share" / "read me.txt");
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "read me\n");
  EXPECT_EQ(fs::status(into() / "Velto" / "bin" / "velto").permissions(), fs::perms(0755));
  EXPECT_EQ(fs::status(into() / "Velto" / "share").permissions(), fs::perms(0555));
  // The link is recreated as a link with its relative target unchanged, not as a copy of the file.
  EXPECT_EQ(fs::read_symlink(into() / "Velto" / "readme"), "share/read me.txt");
}

// Each case adds one bad member to a valid release, so the refusal must name that member; the text
// is "name: reason".
TEST_F(ArchiveTest, EveryOtherEntryIsRefusedBeforeItIsWritten) {
  struct Case {
    Member member;
    std::string error;
  } cases[] = {
      {file("Velto/../evil"), "Velto/../evil: a path that leaves the release folder"},
      {file("Velto/bin/../../evil"), "Velto/bin/../../evil: a path that leaves the release folder"},
      {file("/etc/profile.d/velto.sh"), "/etc/profile.d/velto.sh: an absolute path"},
      {file("other/file"), "other/file: a path outside the release folder"},
      {file("Velto/./x"), "Velto/./x: a path that isn't plain"},
      {file("Velto//x"), "Velto//x: a path that isn't plain"},
      {{"Velto/x", AE_IFREG, 0644, "Velto/bin/velto", true}, "Velto/x: a hard link"},
      {{"Velto/fifo", AE_IFIFO, 0644, ""}, "Velto/fifo: a special file"},
      {{"Velto/null", AE_IFCHR, 0644, ""}, "Velto/null: a special file"},
      {file("Velto/bin/su", "x", 04755), "Velto/bin/su: setuid, setgid or sticky permissions"},
      {file("Velto/a\nb"), "Velto/a\nb: a name with control characters"},
      {file("Velto/bin/velto"), "Velto/bin/velto: in the archive twice"},
      {file("Velto/readme/x"), "Velto/readme/x: a path through a link"},
  };
  // Each case is run both checking only and unpacking, and both must give the same text.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.error);
    std::vector<Member> members = release();
    members.push_back(c.member);
    write_archive(archive(), members);
    auto checked = update::read_archive(archive(), std::nullopt, 1 << 20);
    ASSERT_FALSE(checked);
    EXPECT_EQ(checked.error().kind, update::ArchiveError::Refused);
    EXPECT_EQ(checked.error().text, c.error);
    // A fresh folder per case means the release's own files from the previous unpack can't affect
    // this one.
    fs::remove_all(into());
    fs::create_directories(into());
    auto unpacked = unpack();
    ASSERT_FALSE(unpacked);
    EXPECT_EQ(unpacked.error().text, c.error);
    // The ".." cases aim at "evil" one level up or in the destination itself; neither may exist.
    EXPECT_FALSE(fs::exists(root_ / "evil"));
    EXPECT_FALSE(fs::exists(into() / "evil"));
  }
}

// Links are refused when an entry would sit under one, whether the link comes before or after that
// entry.
TEST_F(ArchiveTest, ALinkIsNoWayIntoTheTreeWhateverItsNameOrOrder) {
  struct Case {
    const char* name;
    std::vector<Member> members;
    std::string error;
  } cases[] = {
      // A name with " -> " in it is one name, not a name and a target.
      {"an arrow in the link's name",
       {folder("Velto/"), link("Velto/x -> y", "/etc"), file("Velto/x -> y/passwd")},
       "Velto/x -> y/passwd: a path through a link"},
      {"the entry below the link comes first",
       {folder("Velto/"), folder("Velto/lib/"), file("Velto/lib/x"), link("Velto/lib", "/usr/lib")},
       "Velto/lib: a link above an entry"},
      {"a link over an entry's folder that was never listed",
       {folder("Velto/"), file("Velto/lib/x"), link("Velto/lib", "/usr/lib")}, "Velto/lib: a link above an entry"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(into());
    fs::create_directories(into());
    write_archive(archive(), c.members);
    auto unpacked = unpack();
    ASSERT_FALSE(unpacked);
    EXPECT_EQ(unpacked.error().text, c.error);
    // The file under lib and lib being a symlink must never both exist on disk.
    EXPECT_FALSE(fs::exists(into() / "Velto" / "lib" / "x") && fs::is_symlink(into() / "Velto" / "lib"));
  }
}

// An archive that unpacks to far more than it weighs stops at the limit,
// whether its entries announce their size or only their data tells.
TEST_F(ArchiveTest, UnpackingStopsAtTheLimit) {
  // Three megabytes of zeros compress to a few kilobytes, so the announced total far exceeds the
  // archive's size.
  std::string megabyte(1 << 20, '\0');
  std::vector<Member> members = release();
  for (int i = 0; i < 3; ++i) members.push_back(file("Velto/zeros" + std::to_string(i), megabyte));
  write_archive(archive(), members);
  EXPECT_LT(fs::file_size(archive()), 10000u);
  auto checked = update::read_archive(archive(), std::nullopt, 2 << 20);
  ASSERT_FALSE(checked);
  // 2 << 20 is 2097152 bytes, the limit the message repeats.
  EXPECT_EQ(checked.error().text, "the archive unpacks to more than 2097152 bytes");
  auto unpacked = unpack(2 << 20);
  ASSERT_FALSE(unpacked);
  EXPECT_EQ(unpacked.error().text, "the archive unpacks to more than 2097152 bytes");
  // zeros2 would start past 2 MiB of content, so it must never be created.
  EXPECT_FALSE(fs::exists(into() / "Velto" / "zeros2"));
}

// A release holds no sparse file: one is refused before anything of it is
// written, whether libarchive lists its holes or only its blocks land past
// the size it announced (a sparse map that lies). Its holes would be
// written at their offsets whatever the limit counts.
TEST_F(ArchiveTest, ASparseFileIsRefusedBeforeAnythingOfItIsWritten) {
  // far is 200 MiB (209715200 bytes). The unpack limit below is 256 MiB, so the sparse file's
  // announced size fits under it and only its sparseness can cause the refusal.
  const std::int64_t far = std::int64_t{200} << 20;
  struct Case {
    const char* name;
    std::function<void()> write;
  } cases[] = {
      {"holes listed",
       [&] {
         std::vector<Member> members = release();
         members.push_back({"Velto/zeros", AE_IFREG, 0644, "0123456789", false, far});
         write_archive(archive(), members);
       }},
      {"a map past the announced size",
       [&] {
         // A raw tar with a directory entry (typeflag '5') and a hand-built sparse member, since
         // libarchive's writer would not produce a map that disagrees with the size.
         std::ofstream(archive(), std::ios::binary)
             << tar_bytes::header("Velto/", 0, '5') + tar_bytes::sparse_member("Velto/zeros", 10, far, "0123456789") +
                    tar_bytes::end_of_archive();
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(into());
    fs::create_directories(into());
    c.write();
    auto unpacked = unpack(std::uint64_t{256} << 20);
    ASSERT_FALSE(unpacked);
    EXPECT_EQ(unpacked.error().kind, update::ArchiveError::Refused);
    EXPECT_EQ(unpacked.error().text, "Velto/zeros: a sparse file");
    std::error_code missing;
    auto written = fs::file_size(into() / "Velto" / "zeros", missing);
    // Either the file was never created (missing is set) or it was created with nothing written;
    // both count as refused in time.
    EXPECT_TRUE(missing || written == 0) << written << " bytes written before it was refused";
  }
}

TEST_F(ArchiveTest, AnArchiveCutShortIsUnreadable) {
  write_archive(archive(), release());
  // Cutting the compressed file in half breaks the stream, so the error kind is Unreadable rather
  // than Refused.
  fs::resize_file(archive(), fs::file_size(archive()) / 2);
  auto unpacked = unpack();
  ASSERT_FALSE(unpacked);
  EXPECT_EQ(unpacked.error().kind, update::ArchiveError::Unreadable);
  EXPECT_FALSE(unpacked.error().text.empty());
}

}  // namespace
}  // namespace velto::testing
