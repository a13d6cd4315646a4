/*
 * Tests files::load, files::save, files::temp_name and files::stamp against a real file system,
 * each in a throwaway folder. The load tests check that bytes come back unchanged with a stamp
 * equal to files::stamp, and which inputs are refused and with what message: binary, non-UTF-8,
 * oversized, or not a regular file. The save tests cover two routes. One writes a temporary file
 * and swaps it in, which gives a new inode and keeps the mode, group, extended attributes and ACL.
 * The other writes in place when the file has hard links or its folder refuses new files. Both
 * routes must leave no stray files and keep the original content on failure. Tests that need a
 * tmpfs mount or a privilege change either skip or run the checked part inside a helper.
 */
#include "core/files.h"

#include <acl/libacl.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/acl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <thread>

#include "core/fs_fixture.h"

namespace velto {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;
using testing::read_file;
using testing::write_file;

// Flattens a load result into one string, so expectations can compare against the fixed "(loaded)"
// marker or the error's text alike.
std::string load_error(const fs::path& path) {
  auto loaded = files::load(path);
  return loaded ? std::string("(loaded)") : loaded.error().text();
}

// The stat result is not checked; the zeroed struct then yields inode 0. Comparing inodes tells a
// file that was replaced apart from one written in place.
ino_t inode(const fs::path& path) {
  struct stat st {};
  ::stat(path.c_str(), &st);
  return st.st_ino;
}

// Everything in `dir` but the given names: what a save may have left behind.
std::vector<std::string> leftovers(const fs::path& dir, const std::vector<std::string>& expected) {
  std::vector<std::string> extra;
  for (auto& entry : fs::directory_iterator(dir)) {
    std::string name = entry.path().filename().string();
    // A name not in the expected list is collected, so a temporary file such as ".f.velto-…" left
    // by a save shows up here.
    if (std::find(expected.begin(), expected.end(), name) == expected.end()) extra.push_back(name);
  }
  return extra;
}

TEST(FilesLoad, ReturnsTheBytesAsStoredWithTheirStamp) {
  TempDir dir;
  // A large file is read in stretches side by side; each stretch's bytes
  // must land in its place.
  std::string large;
  // Grows past 9 MB plus 7 bytes, so the size lands on no round boundary; each line carries a
  // two-byte é.
  for (int i = 0; large.size() < 9 * 1024 * 1024 + 7; ++i) large += "line " + std::to_string(i) + " caf\xC3\xA9\n";
  // Cases: an empty file, a byte-order mark with CRLF endings (both must survive untouched), a
  // multi-byte letter, and the large text.
  for (std::string text : {std::string(), std::string("\xEF\xBB\xBFone\r\ntwo\r\n"), std::string("caf\xC3\xA9"), large}) {
    write_file(dir / "f", text);
    auto loaded = files::load(dir / "f");
    ASSERT_TRUE(loaded) << loaded.error().text();
    // EXPECT_TRUE is used instead of EXPECT_EQ so that a mismatch on 9 MB prints only the size,
    // not both strings.
    EXPECT_TRUE(loaded->text == text) << "the " << text.size() << " bytes differ";
    EXPECT_EQ(loaded->stamp, *files::stamp(dir / "f"));
    // The size counts bytes, so "caf\xC3\xA9" gives 5.
    EXPECT_EQ(loaded->stamp.size, text.size());
  }
}

TEST(FilesLoad, RefusesBinaryAndNonUtf8Text) {
  TempDir dir;
  std::string text(9000, 'a');
  // Index 7999 is the last of the first 8000 bytes; a NUL there makes the file binary, while the
  // NUL at index 8000 below is ignored and the file loads.
  text[7999] = '\0';
  write_file(dir / "nul-inside-probe", text);
  text[7999] = 'a';
  text[8000] = '\0';
  write_file(dir / "nul-after-probe", text);
  // 0xE9 alone is a Latin-1 é and has none of the continuation bytes UTF-8 needs after it.
  write_file(dir / "latin1", "caf\xE9");
  // These three bytes encode a UTF-16 surrogate, which strict UTF-8 forbids.
  write_file(dir / "surrogate", "\xED\xA0\x80");

  EXPECT_EQ(load_error(dir / "nul-inside-probe"), "it looks like a binary file");
  EXPECT_EQ(load_error(dir / "nul-after-probe"), "(loaded)");
  EXPECT_EQ(load_error(dir / "latin1"), "it isn't UTF-8 text");
  EXPECT_EQ(load_error(dir / "surrogate"), "it isn't UTF-8 text");
  // A missing file surfaces the system's own text for ENOENT.
  EXPECT_EQ(load_error(dir / "missing"), "No such file or directory");
}

TEST(FilesLoad, RefusesAFileOverTheLimitWithoutReadingIt) {
  TempDir dir;
  int fd = ::open((dir / "big").c_str(), O_WRONLY | O_CREAT, 0644);
  // ftruncate makes a sparse file of limit plus one byte without writing any data, so the refusal
  // must come from the size alone.
  ASSERT_EQ(::ftruncate(fd, files::kMaxLoadBytes + 1), 0);
  ::close(fd);
  // One byte over the limit still prints as the same MB figure as the limit.
  EXPECT_EQ(load_error(dir / "big"), "it is 256 MB, more than the 256 MB Velto opens");
  // Exactly the limit is read, not refused (its zeros then make it binary).
  ASSERT_EQ(::truncate((dir / "big").c_str(), files::kMaxLoadBytes), 0);
  EXPECT_EQ(load_error(dir / "big"), "it looks like a binary file");
}

TEST(FilesLoad, RefusesWhatIsNotARegularFileAtOnce) {
  TempDir dir;
  ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0644), 0);
  // A FIFO without a writer would block a plain open forever; /dev/zero
  // would never end; a folder cannot be read as text.
  auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(load_error(dir / "fifo"), "it isn't a file");
  EXPECT_EQ(load_error("/dev/zero"), "it isn't a file");
  EXPECT_EQ(load_error(dir.path()), "it isn't a file");
  // The time bound turns a blocking open or an endless read into a failure instead of a hang.
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
}

TEST(FilesSave, TemporaryNameTakesAtMost100BytesOfTheName) {
  // The hidden name is a dot, the name, ".velto-", then the two numbers in the order given.
  EXPECT_EQ(files::temp_name("notes.txt", 4242, 123), ".notes.txt.velto-4242-123");
  // A 150-byte name is cut to its first 100 bytes.
  EXPECT_EQ(files::temp_name(std::string(150, 'n'), 1, 0), "." + std::string(100, 'n') + ".velto-1-0");
  // A two-byte letter that would straddle the 100th byte is left out whole.
  std::string name = std::string(99, 'n') + "\xC3\xA9";
  EXPECT_EQ(files::temp_name(name, 1, 0), "." + std::string(99, 'n') + ".velto-1-0");
  // The invalid byte 0xFF becomes EF BF BD, the UTF-8 form of U+FFFD.
  EXPECT_EQ(files::temp_name("a\xFF", 1, 0), ".a\xEF\xBF\xBD.velto-1-0");
}

TEST(FilesSave, CreatesANewFileWithTheUmaskModeAndNoLeftovers) {
  TempDir dir;
  // With umask 022, a new file's 0666 becomes 0644. The mask is process-wide, so it is restored
  // right after the save.
  mode_t mask = ::umask(022);
  auto saved = files::save(dir / "new.txt", "hello\n");
  ::umask(mask);
  ASSERT_TRUE(saved) << saved.error().text();
  EXPECT_EQ(read_file(dir / "new.txt"), "hello\n");
  EXPECT_EQ(fs::status(dir / "new.txt").permissions(), fs::perms(0644));
  EXPECT_EQ(*saved, *files::stamp(dir / "new.txt"));
  EXPECT_TRUE(leftovers(dir.path(), {"new.txt"}).empty());

  // A missing parent folder fails the save with ENOENT as its code.
  auto missing = files::save(dir / "no-folder" / "x", "x");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().code, ENOENT);
}

TEST(FilesSave, ReplacesAnExistingFileThroughANewInode) {
  TempDir dir;
  write_file(dir / "f", "old content that is longer");
  ino_t before = inode(dir / "f");
  ASSERT_TRUE(files::save(dir / "f", "new"));
  EXPECT_EQ(read_file(dir / "f"), "new");
  // A new inode shows the file was replaced, not rewritten.
  EXPECT_NE(inode(dir / "f"), before);
  EXPECT_TRUE(leftovers(dir.path(), {"f"}).empty());
}

TEST(FilesSave, FollowsChainsOfUpTo31Links) {
  TempDir dir;
  write_file(dir / "target", "old");
  // link0 -> link1 -> ... -> link30 -> target: 31 links.
  for (int i = 0; i < 31; ++i) {
    // Link i points to link i+1 and link30 points to target, all as relative names in the same
    // folder.
    std::string next = i == 30 ? "target" : "link" + std::to_string(i + 1);
    fs::create_symlink(next, dir / ("link" + std::to_string(i)));
  }
  auto saved = files::save(dir / "link0", "new");
  ASSERT_TRUE(saved) << saved.error().text();
  EXPECT_EQ(read_file(dir / "target"), "new");
  // Both ends stay symlinks, so the save wrote through to target instead of replacing a link with
  // a file.
  EXPECT_TRUE(fs::is_symlink(dir / "link0"));
  EXPECT_TRUE(fs::is_symlink(dir / "link30"));

  // One more link in front makes 32: too many.
  fs::create_symlink("link0", dir / "link-1");
  // Thirty-two links fail with ELOOP, and target keeps its earlier content.
  auto looped = files::save(dir / "link-1", "newer");
  ASSERT_FALSE(looped);
  EXPECT_EQ(looped.error().code, ELOOP);
  EXPECT_EQ(read_file(dir / "target"), "new");

  // A relative link in another folder resolves against the link's folder.
  fs::create_directory(dir / "sub");
  // "../target" must resolve from sub, not from the current directory.
  fs::create_symlink("../target", dir / "sub" / "up");
  ASSERT_TRUE(files::save(dir / "sub" / "up", "via sub"));
  EXPECT_EQ(read_file(dir / "target"), "via sub");
}

TEST(FilesSave, RefusesFoldersAndReadOnlyFiles) {
  TempDir dir;
  auto folder = files::save(dir.path(), "x");
  ASSERT_FALSE(folder);
  EXPECT_EQ(folder.error().text(), "it isn't a file");

  testing::give_away(dir.path());
  write_file(dir / "ro", "keep");
  testing::give_away(dir / "ro");
  fs::permissions(dir / "ro", fs::perms(0444));
  // The save runs inside testing::unprivileged, and its outcome comes back as a bool.
  bool refused = testing::unprivileged([&] {
    auto saved = files::save(dir / "ro", "lost");
    // True only if the save failed with exactly this message.
    return !saved && saved.error().text() == "it is read-only; make it writable and try again";
  });
  EXPECT_TRUE(refused);
  EXPECT_EQ(read_file(dir / "ro"), "keep");
}

TEST(FilesSave, KeepsHardLinksByWritingInPlace) {
  TempDir dir;
  write_file(dir / "a", "old old old");
  fs::create_hard_link(dir / "a", dir / "b");
  ASSERT_TRUE(files::save(dir / "a", "new"));
  EXPECT_EQ(read_file(dir / "b"), "new");
  // Both names still share one inode, so the bytes were written into the existing file.
  EXPECT_EQ(inode(dir / "a"), inode(dir / "b"));
  EXPECT_TRUE(leftovers(dir.path(), {"a", "b"}).empty());
}

// Content handed over in pieces of every size the gathering treats apart:
// empty, tiny, ones that fill its buffer across a boundary, and ones larger
// than a buffer; through a new file and in place over a longer file.
TEST(FilesSave, WritesContentGivenInPiecesByteForByte) {
  // "a" plus the 1,048,575 b's total exactly 1 << 20 bytes, so "cd" starts right after that mark;
  // the whole content is 5,594,308 bytes.
  std::vector<std::string> pieces{"", "a", std::string((1 << 20) - 1, 'b'), "cd", std::string(3 << 20, 'e'), "",
                                   std::string(700'000, 'f'), std::string(700'000, 'g'), "\r\n"};
  std::string expected;
  for (const std::string& p : pieces) expected += p;
  // Content is a callable that pushes each piece, in order, into the Sink it is given.
  files::Content content = [&](const files::Sink& sink) {
    for (const std::string& p : pieces) sink(p);
  };
  TempDir dir;
  write_file(dir / "new", "x");
  ASSERT_TRUE(files::save(dir / "new", content));
  EXPECT_EQ(read_file(dir / "new"), expected);

  // 6 << 20 is 6,291,456 bytes, more than the 5,594,308 written, so the in-place write must also
  // cut off the old tail.
  write_file(dir / "linked", std::string(6 << 20, 'z'));
  fs::create_hard_link(dir / "linked", dir / "other");  // forces the in-place path
  ASSERT_TRUE(files::save(dir / "linked", content));
  EXPECT_EQ(read_file(dir / "other"), expected);
  EXPECT_TRUE(leftovers(dir.path(), {"new", "linked", "other"}).empty());
}

TEST(FilesSave, WritesInPlaceInAFolderThatRefusesNewFiles) {
  TempDir dir;
  fs::create_directory(dir / "locked");
  write_file(dir / "locked" / "f", "old content");
  for (auto p : {dir.path(), dir / "locked", dir / "locked" / "f"}) testing::give_away(p);
  // A 0555 folder refuses the temporary file, so the save must fall back to writing in place,
  // which keeps the inode.
  fs::permissions(dir / "locked", fs::perms(0555));
  ino_t before = inode(dir / "locked" / "f");
  bool saved = testing::unprivileged([&] { return bool(files::save(dir / "locked" / "f", "new")); });
  EXPECT_TRUE(saved);
  EXPECT_EQ(read_file(dir / "locked" / "f"), "new");
  EXPECT_EQ(inode(dir / "locked" / "f"), before);
  EXPECT_TRUE(leftovers(dir / "locked", {"f"}).empty());
}

TEST(FilesSave, KeepsModeGroupExtendedAttributesAndAcl) {
  TempDir dir;
  fs::path f = dir / "f";
  write_file(f, "old");
  ASSERT_EQ(::chmod(f.c_str(), 0640), 0);
  // A non-root process can only chown to one of its own groups, so it uses its effective group;
  // root picks 65534 so the group is not the default 0.
  gid_t group = ::getegid() == 0 ? 65534 : ::getegid();
  ASSERT_EQ(::chown(f.c_str(), static_cast<uid_t>(-1), group), 0);
  // Support for user.* attributes varies by file system; the result decides below whether the
  // check runs or is skipped.
  bool xattrs = ::setxattr(f.c_str(), "user.velto.test", "kept", 4, 0) == 0;
  // A named-user entry with a mask makes an extended ACL that mode bits alone cannot carry.
  acl_t acl = acl_from_text("u::rw-,u:65534:r--,g::r--,m::r--,o::---");
  bool acls = acl != nullptr && acl_set_file(f.c_str(), ACL_TYPE_ACCESS, acl) == 0;
  if (acl) acl_free(acl);

  ino_t before = inode(f);
  auto saved = files::save(f, "new");
  ASSERT_TRUE(saved) << saved.error().text();
  // A new inode proves the temporary-file route, where mode, group, attributes and ACL all had to
  // be copied over.
  EXPECT_NE(inode(f), before) << "expected the temporary-file path";
  EXPECT_EQ(read_file(f), "new");
  struct stat st {};
  ::stat(f.c_str(), &st);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  EXPECT_EQ(st.st_gid, group);

  if (!xattrs) {
    std::printf("skipped: the temporary file system has no user.* extended attributes\n");
  } else {
    char value[16] = {};
    ssize_t got = ::getxattr(f.c_str(), "user.velto.test", value, sizeof value);
    // getxattr returns -1 on failure, so the length is clamped to zero.
    EXPECT_EQ(std::string(value, got > 0 ? got : 0), "kept");
  }
  if (!acls) {
    std::printf("skipped: the temporary file system has no POSIX ACLs\n");
  } else {
    acl_t now = acl_get_file(f.c_str(), ACL_TYPE_ACCESS);
    ASSERT_NE(now, nullptr);
    char* text = acl_to_any_text(now, nullptr, ',', TEXT_NUMERIC_IDS);
    // The text uses long tag names and, through TEXT_NUMERIC_IDS, numeric ids.
    EXPECT_STREQ(text, "user::rw-,user:65534:r--,group::r--,mask::r--,other::---");
    acl_free(text);
    acl_free(now);
  }
}

// A tiny tmpfs that is full: the temporary file can be created but not
// written, so the save fails midway.
TEST(FilesSave, FailingMidwayKeepsTheOriginalAndLeavesNoTemporaryFile) {
  testing::TinyTmpfs tmpfs;
  // errno is read here to report why the mount failed.
  if (!tmpfs.mounted) GTEST_SKIP() << "mounting a tmpfs is not permitted here: " << std::strerror(errno);
  const fs::path& mnt = tmpfs.mnt;

  write_file(mnt / "f", "original");
  write_file(mnt / "filler", std::string(1 << 20, 'x'));  // fills what is left
  auto saved = files::save(mnt / "f", std::string(100'000, 'y'));
  ASSERT_FALSE(saved);
  // The error code is the ENOSPC from the failed write.
  EXPECT_EQ(saved.error().code, ENOSPC);
  EXPECT_EQ(read_file(mnt / "f"), "original");
  // The half-written temporary file must be removed.
  EXPECT_TRUE(leftovers(mnt, {"f", "filler"}).empty());
}

TEST(FilesSave, InPlaceFailureRestoresTheOldContent) {
  testing::TinyTmpfs tmpfs;
  if (!tmpfs.mounted) GTEST_SKIP() << "mounting a tmpfs is not permitted here: " << std::strerror(errno);
  const fs::path& mnt = tmpfs.mnt;

  write_file(mnt / "f", "original");
  fs::create_hard_link(mnt / "f", mnt / "g");  // forces the in-place path
  write_file(mnt / "filler", std::string(1 << 20, 'x'));
  auto saved = files::save(mnt / "f", std::string(100'000, 'y'));
  ASSERT_FALSE(saved);
  // g shares the inode with f, so reading through it shows the bytes were put back after the
  // failed in-place write.
  EXPECT_EQ(read_file(mnt / "g"), "original");
}

TEST(FilesStamp, ChangesWhenTheFileChanges) {
  TempDir dir;
  write_file(dir / "f", "one");
  auto first = files::stamp(dir / "f");
  ASSERT_TRUE(first);
  EXPECT_EQ(*first, *files::stamp(dir / "f"));
  // modified is optional; a fresh file must have it set.
  ASSERT_TRUE(first->modified.has_value());
  auto second = files::save(dir / "f", "three");
  ASSERT_TRUE(second);
  EXPECT_NE(*first, *second);
  // "three" is 5 bytes.
  EXPECT_EQ(second->size, 5u);
  // A missing file yields an empty result, not a stamp.
  EXPECT_FALSE(files::stamp(dir / "missing"));
}

}  // namespace
}  // namespace velto
