/*
 * Tests the files:: operations on real temporary folders: name validation, folder listing,
 * creating, renaming and numbering entries, and moving entries into the user's trash. Each
 * operation returns a result that tests true on success and otherwise carries an error with a
 * user-facing text and an errno code. RenameEntry runs each test both with and without a
 * ForceRenameFallback alive. TrashTest points HOME at a temporary folder and clears XDG_DATA_HOME,
 * so the trash lands under .local/share/Trash there.
 */
#include "core/entries.h"

#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>

#include <optional>

#include "core/fs_fixture.h"

namespace velto {
namespace {

namespace fs = std::filesystem;
using testing::ScopedEnv;
using testing::TempDir;
using testing::read_file;
using testing::write_file;

TEST(ValidateName, RefusesWithTheFirstProblem) {
  struct Case {
    std::string name;
    std::optional<std::string> problem;
  };
  // Names are checked in order and the first failure is reported. A name of only spaces counts as
  // empty, while surrounding spaces and three dots are allowed.
  const Case cases[] = {
      {"", "Enter a name"},
      {"   ", "Enter a name"},
      {"\t\xE3\x80\x80", "Enter a name"},
      {"a/b", "Names can't contain /"},
      {std::string("a\0b", 3), "Names can't contain NUL bytes"},
      {".", "Choose a name other than . or .."},
      {"..", "Choose a name other than . or .."},
      {"...", std::nullopt},
      {" padded ", std::nullopt},
      {std::string(255, 'a'), std::nullopt},
      {std::string(256, 'a'), "Names must be 255 bytes or fewer"},
  };
  for (const Case& c : cases) EXPECT_EQ(files::validate_name(c.name), c.problem) << c.name;
  // The limit counts bytes: 128 two-byte characters make 256 bytes and are refused.
  std::string two_byte;
  for (int i = 0; i < 128; ++i) two_byte += "\xC3\xA9";
  EXPECT_EQ(files::validate_name(two_byte), "Names must be 255 bytes or fewer");
}

TEST(ListDir, FoldersFirstThenByLowerCaseName) {
  TempDir dir;
  for (auto d : {"Zeta", "src", ".git"}) fs::create_directory(dir / d);
  for (auto f : {"b.txt", "C.txt", "a.txt", ".env", ".DS_Store"}) write_file(dir / f, "");
  // The link to a folder is listed as a folder and the broken link as a file.
  fs::create_directory_symlink("src", dir / "link-to-src");
  fs::create_symlink("nowhere", dir / "broken");

  auto listed = files::list_dir(dir.path());
  ASSERT_TRUE(listed);
  std::vector<std::pair<std::string, bool>> got;
  for (auto& e : *listed) {
    got.emplace_back(e.name, e.is_dir);
    EXPECT_EQ(e.path, dir / e.name);
  }
  // Folders come first and each group is sorted ignoring case. Dot names are kept, and their
  // leading dot sorts them before letters.
  std::vector<std::pair<std::string, bool>> want = {
      {"link-to-src", true}, {"src", true},     {"Zeta", true},    {".env", false},
      {"a.txt", false},      {"b.txt", false},  {"broken", false}, {"C.txt", false}};
  EXPECT_EQ(got, want);

  EXPECT_EQ(files::list_dir(dir / "missing").error().code, ENOENT);
}

TEST(ListDir, ReplacesInvalidUtf8InNamesButKeepsTheStoredPath) {
  TempDir dir;
  write_file(dir / "bad\xFFname", "");
  auto listed = files::list_dir(dir.path());
  ASSERT_TRUE(listed);
  ASSERT_EQ(listed->size(), 1u);
  // The shown name has the bad byte replaced, while the stored path keeps the original bytes and
  // so still exists on disk.
  EXPECT_EQ((*listed)[0].name, "bad\xEF\xBF\xBDname");
  EXPECT_TRUE(fs::exists((*listed)[0].path));
}

TEST(CreateEntry, NeverReplacesAnExistingEntry) {
  TempDir dir;
  write_file(dir / "notes.md", "keep");
  auto file = files::create_file(dir.path(), "notes.md");
  // An existing name is refused with a message and the file is left as it was; a folder with that
  // name is refused too.
  ASSERT_FALSE(file);
  EXPECT_EQ(file.error().text(), "notes.md already exists; choose another name");
  EXPECT_EQ(read_file(dir / "notes.md"), "keep");
  EXPECT_EQ(files::create_dir(dir.path(), "notes.md").error().text(), "notes.md already exists; choose another name");
  // Names pass validate_name first, so a blank name gets that message.
  EXPECT_EQ(files::create_file(dir.path(), " ").error().text(), "Enter a name");

  auto made = files::create_file(dir.path(), "new.txt");
  ASSERT_TRUE(made);
  EXPECT_EQ(*made, dir / "new.txt");
  EXPECT_EQ(fs::file_size(*made), 0u);
  auto folder = files::create_dir(dir.path(), "sub");
  ASSERT_TRUE(folder);
  EXPECT_TRUE(fs::is_directory(*folder));
  // A missing parent folder reports the errno ENOENT.
  EXPECT_EQ(files::create_dir(dir / "missing", "x").error().code, ENOENT);
}

// Every rename runs twice: with RENAME_NOREPLACE, and the way taken where
// the file system refuses that flag (NFS, some FUSE).
class RenameEntry : public ::testing::TestWithParam<bool> {
 protected:
  // While a ForceRenameFallback exists, renames take the way used when the file system refuses
  // RENAME_NOREPLACE; as a member it lives for the whole test.
  std::optional<files::ForceRenameFallback> fallback =
      GetParam() ? std::make_optional<files::ForceRenameFallback>() : std::nullopt;
};
INSTANTIATE_TEST_SUITE_P(BothWays, RenameEntry, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Fallback" : "NoReplace"; });

TEST_P(RenameEntry, RefusesEveryTakenTarget) {
  TempDir dir;
  write_file(dir / "a.txt", "a");
  write_file(dir / "b.txt", "b");
  fs::create_symlink("gone", dir / "broken");
  fs::create_symlink("a.txt", dir / "link-to-a");
  fs::create_hard_link(dir / "a.txt", dir / "hard-a");
  // Every kind of existing name is refused, including a broken symlink and a hard link to the very
  // file being renamed.
  for (auto taken : {"b.txt", "broken", "link-to-a", "hard-a"}) {
    auto renamed = files::rename_entry(dir / "a.txt", taken);
    ASSERT_FALSE(renamed) << taken;
    EXPECT_EQ(renamed.error().text(), std::string(taken) + " already exists; choose another name");
  }
  EXPECT_EQ(read_file(dir / "a.txt"), "a");
  EXPECT_EQ(read_file(dir / "b.txt"), "b");
  EXPECT_TRUE(fs::is_symlink(dir / "broken"));

  // A folder is refused every taken name too, an empty folder included.
  fs::create_directories(dir / "src/inner");
  fs::create_directory(dir / "empty");
  for (auto taken : {"b.txt", "empty", "broken"}) {
    auto renamed = files::rename_entry(dir / "src", taken);
    ASSERT_FALSE(renamed) << taken;
    // A folder is refused even an empty folder's name, which plain rename(2) would replace, and
    // the code is EEXIST.
    EXPECT_EQ(renamed.error().code, EEXIST) << taken;
  }
  EXPECT_TRUE(fs::is_directory(dir / "src/inner"));
  EXPECT_TRUE(fs::is_directory(dir / "empty"));
}

TEST_P(RenameEntry, MovesFilesLinksAndFoldersKeepingWhatTheyAre) {
  TempDir dir;
  write_file(dir / "a.txt", "a");
  struct stat before, after;
  ASSERT_EQ(::stat((dir / "a.txt").c_str(), &before), 0);
  EXPECT_EQ(*files::rename_entry(dir / "a.txt", "b.txt"), dir / "b.txt");
  ASSERT_EQ(::stat((dir / "b.txt").c_str(), &after), 0);
  // The inode is kept and the link count stays 1, so the entry was moved, not copied, and no
  // second name remains.
  EXPECT_EQ(after.st_ino, before.st_ino);
  EXPECT_EQ(after.st_nlink, 1u);  // the old name is gone, not left as a second link
  EXPECT_FALSE(fs::exists(dir / "a.txt"));

  fs::create_directories(dir / "src/inner");
  write_file(dir / "src/inner/x.rs", "x");
  EXPECT_EQ(*files::rename_entry(dir / "src", "lib"), dir / "lib");
  EXPECT_EQ(read_file(dir / "lib/inner/x.rs"), "x");
  EXPECT_FALSE(fs::exists(dir / "src"));

  fs::create_symlink("b.txt", dir / "link");
  EXPECT_EQ(*files::rename_entry(dir / "link", "link2"), dir / "link2");
  EXPECT_TRUE(fs::is_symlink(dir / "link2"));
  // Renaming a link moves the link itself; its target b.txt keeps its contents.
  EXPECT_EQ(read_file(dir / "b.txt"), "a");
}

TEST_P(RenameEntry, RenamesWithinTheFolder) {
  TempDir dir;
  write_file(dir / "Notes.md", "n");
  // Renaming to the current name succeeds and returns the same path.
  EXPECT_EQ(*files::rename_entry(dir / "Notes.md", "Notes.md"), dir / "Notes.md");
  auto renamed = files::rename_entry(dir / "Notes.md", "notes.md");  // case only, case-sensitive volume
  ASSERT_TRUE(renamed);
  EXPECT_EQ(*renamed, dir / "notes.md");
  EXPECT_FALSE(fs::exists(dir / "Notes.md"));
  EXPECT_EQ(read_file(dir / "notes.md"), "n");

  fs::create_symlink("gone", dir / "broken");
  EXPECT_EQ(*files::rename_entry(dir / "broken", "still-broken"), dir / "still-broken");
  EXPECT_TRUE(fs::is_symlink(dir / "still-broken"));

  EXPECT_EQ(files::rename_entry(dir / "missing", "x").error().code, ENOENT);
  EXPECT_EQ(files::rename_entry(dir / "notes.md", "a/b").error().text(), "Names can't contain /");
  // The root has no parent folder to rename within.
  EXPECT_EQ(files::rename_entry("/", "x").error().text(), "it doesn't have a folder");
}

TEST(NumberedName, SplitsAtTheLastDot) {
  // The number goes before the last dot, so only the final extension stays after it; a leading dot
  // alone is not an extension.
  EXPECT_EQ(files::numbered_name("report.pdf", 3), "report 3.pdf");
  EXPECT_EQ(files::numbered_name("build", 2), "build 2");
  EXPECT_EQ(files::numbered_name(".env", 2), ".env 2");
  EXPECT_EQ(files::numbered_name("archive.tar.gz", 2), "archive.tar 2.gz");
}

class TrashTest : public ::testing::Test {
 protected:
  TempDir home;
  // HOME is pointed at the temporary folder and XDG_DATA_HOME unset for the duration of each test.
  ScopedEnv home_env{"HOME", home.path().c_str()};
  ScopedEnv data_env{"XDG_DATA_HOME", nullptr};
  fs::path trash = home / ".local/share/Trash";
};

TEST_F(TrashTest, PicksTheNextFreeNameAndRecordsTheOrigin) {
  // report.pdf and report 2.pdf are taken, so the next free name is report 3.pdf.
  write_file(trash / "files/report.pdf", "older");
  write_file(trash / "files/report 2.pdf", "old");
  write_file(home / "work/report.pdf", "new");
  auto moved = files::move_to_trash(home / "work/report.pdf");
  ASSERT_TRUE(moved) << moved.error().text();
  EXPECT_EQ(*moved, trash / "files/report 3.pdf");
  EXPECT_EQ(read_file(*moved), "new");
  EXPECT_FALSE(fs::exists(home / "work/report.pdf"));
  std::string info = read_file(trash / "info/report 3.pdf.trashinfo");
  // The record starts with the Trash Info header, the original path and a deletion date.
  EXPECT_EQ(info.rfind("[Trash Info]\nPath=" + (home / "work/report.pdf").string() + "\nDeletionDate=", 0), 0u) << info;

  fs::create_directory(home / "work/build");
  write_file(trash / "files/build", "");
  // The trailing slash is ignored; build is already taken, so the folder becomes build 2.
  EXPECT_EQ(*files::move_to_trash(home / "work/build/"), trash / "files/build 2");
}

TEST_F(TrashTest, ANameClaimedByARecordIsSkipped) {
  // A record in info claims .env even with no file under files, so the next name, .env 2, is used.
  write_file(trash / "info/.env.trashinfo", "[Trash Info]\n");
  write_file(home / "odd name%.env", "x");
  write_file(home / ".env", "secret");
  EXPECT_EQ(*files::move_to_trash(home / ".env"), trash / "files/.env 2");
  EXPECT_EQ(*files::move_to_trash(home / "odd name%.env"), trash / "files/odd name%.env");
  // The name under files stays as given, while the Path line percent-encodes it: the space as %20
  // and the % as %25.
  EXPECT_NE(read_file(trash / "info/odd name%.env.trashinfo").find("Path=" + home.path().string() + "/odd%20name%25.env\n"),
            std::string::npos);
}

TEST_F(TrashTest, FailsWithoutHomeOrNameAndKeepsTheEntry) {
  write_file(home / "f", "x");
  {
    // HOME is unset only inside this block and comes back when no_home goes out of scope.
    ScopedEnv no_home("HOME", nullptr);
    EXPECT_EQ(files::move_to_trash(home / "f").error().text(), "$HOME isn't set");
  }
  EXPECT_EQ(files::move_to_trash("/").error().text(), "it doesn't have a name");
  auto missing = files::move_to_trash(home / "missing");
  EXPECT_EQ(missing.error().code, ENOENT);
  // None of these failures leaves a record in info, and the file stays in place.
  EXPECT_TRUE(fs::is_empty(trash / "info"));
  EXPECT_EQ(read_file(home / "f"), "x");
}

TEST_F(TrashTest, AcrossVolumesFailsAndNeverDeletes) {
  fs::path mnt = home / "mnt";
  fs::create_directory(mnt);
  // Mounting tmpfs needs privileges, so the test is skipped where the mount fails.
  if (::mount("tmpfs", mnt.c_str(), "tmpfs", 0, "size=64k") != 0)
    GTEST_SKIP() << "mounting a tmpfs is not permitted here";
  write_file(mnt / "f", "x");
  // A rename cannot cross file systems, so the move fails with EXDEV and the file stays where it
  // was.
  auto moved = files::move_to_trash(mnt / "f");
  EXPECT_FALSE(moved);
  if (!moved) {
    EXPECT_EQ(moved.error().code, EXDEV);
  }
  {
    files::ForceRenameFallback fallback;  // a link across volumes fails the same way
    auto linked = files::move_to_trash(mnt / "f");
    ASSERT_FALSE(linked);
    EXPECT_EQ(linked.error().code, EXDEV);
  }
  EXPECT_EQ(read_file(mnt / "f"), "x");
  EXPECT_TRUE(fs::is_empty(trash / "info"));
  ::umount2(mnt.c_str(), MNT_DETACH);
}

TEST_F(TrashTest, WithoutNoReplaceFilesAndFoldersStillTakeAFreeName) {
  files::ForceRenameFallback fallback;
  write_file(trash / "files/notes.md", "older");
  write_file(home / "work/notes.md", "new");
  fs::create_directories(home / "work/build/out");
  fs::create_directory(trash / "files/build");
  // Even without RENAME_NOREPLACE, the existing notes.md is kept and the new file takes notes
  // 2.md.
  EXPECT_EQ(*files::move_to_trash(home / "work/notes.md"), trash / "files/notes 2.md");
  EXPECT_EQ(*files::move_to_trash(home / "work/build"), trash / "files/build 2");
  EXPECT_EQ(read_file(trash / "files/notes 2.md"), "new");
  EXPECT_EQ(read_file(trash / "files/notes.md"), "older");
  EXPECT_TRUE(fs::is_directory(trash / "files/build 2/out"));
  EXPECT_TRUE(fs::is_empty(home / "work"));
  // A folder gets an info record under its new name too.
  EXPECT_TRUE(fs::exists(trash / "info/build 2.trashinfo"));
}

TEST_F(TrashTest, UsesXdgDataHome) {
  ScopedEnv data("XDG_DATA_HOME", (home / "data").c_str());
  write_file(home / "f", "x");
  // With XDG_DATA_HOME set, the trash is the Trash folder inside it rather than the one under
  // HOME.
  EXPECT_EQ(*files::move_to_trash(home / "f"), home / "data/Trash/files/f");
}

}  // namespace
}  // namespace velto
