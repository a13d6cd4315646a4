// The listing check that stands between a downloaded archive and tar
// writing anything: each line below is in the form `tar -tv` prints.
#include <gtest/gtest.h>

#include "app/update/archive.h"

namespace velto::testing {
namespace {

constexpr const char* kGood =
    "drwxr-xr-x 0/0               0 2025-01-01 00:00 Velto/\n"
    "-rw-r--r-- 0/0             372 2025-01-01 00:00 Velto/MANIFEST\n"
    "drwxr-xr-x 0/0               0 2025-01-01 00:00 Velto/bin/\n"
    "-rwxr-xr-x 0/0        18000000 2025-01-01 00:00 Velto/bin/velto\n"
    "lrwxrwxrwx 0/0               0 2025-01-01 00:00 Velto/share/readme -> velto/readme.txt\n"
    "-rw-r--r-- 0/0               4 2025-01-01 00:00 Velto/share/read me.txt\n";

TEST(ArchiveTest, PlainFilesFoldersAndLinksInsideTheReleaseFolderPass) {
  auto checked = update::check_listing(kGood);
  EXPECT_TRUE(checked) << checked.error();
}

TEST(ArchiveTest, EveryOtherMemberIsRefusedBeforeUnpacking) {
  struct Case {
    const char* line;
    const char* error;
  } cases[] = {
      {"-rw-r--r-- 0/0 2 2025-01-01 00:00 Velto/../evil", "Velto/../evil: a path that leaves the release folder"},
      {"-rw-r--r-- 0/0 2 2025-01-01 00:00 Velto/bin/../../evil",
       "Velto/bin/../../evil: a path that leaves the release folder"},
      {"-rw-r--r-- 0/0 2 2025-01-01 00:00 /etc/profile.d/velto.sh", "/etc/profile.d/velto.sh: an absolute path"},
      {"-rw-r--r-- 0/0 2 2025-01-01 00:00 other/file", "other/file: a path outside the release folder"},
      {"-rw-r--r-- 0/0 2 2025-01-01 00:00 Velto/./x", "Velto/./x: a path that isn't plain"},
      {"-rw-r--r-- 0/0 2 2025-01-01 00:00 Velto//x", "Velto//x: a path that isn't plain"},
      {"hrw-r--r-- 0/0 0 2025-01-01 00:00 Velto/x link to /etc/shadow", "Velto/x: a hard link"},
      {"prw-r--r-- 0/0 0 2025-01-01 00:00 Velto/fifo", "Velto/fifo: a special file"},
      {"crw-r--r-- 0/0 1,3 2025-01-01 00:00 Velto/null", "Velto/null: a special file"},
      {"-rwsr-xr-x 0/0 2 2025-01-01 00:00 Velto/bin/su", "Velto/bin/su: setuid, setgid or sticky permissions"},
      {"-rw-r--r-- 0/0 2 2025-01-01 00:00 Velto/a\\nb", "Velto/a\\nb: a name with control characters"},
      {"-rw-r--r-- 0/0 2 2025-01-01 00:00 Velto/bin/velto", "Velto/bin/velto: in the archive twice"},
      {"-rw-r--r-- 0/0 2 2025-01-01 00:00 Velto/share/readme/x", "Velto/share/readme/x: a path through a link"},
      {"--Volume Header-- Velto 0 2025-01-01 00:00", "--Volume Header-- Velto 0 2025-01-01 00:00: an entry Velto can't read"},
  };
  for (const Case& c : cases) {
    auto checked = update::check_listing(std::string(kGood) + c.line + "\n");
    ASSERT_FALSE(checked) << c.line;
    EXPECT_EQ(checked.error(), c.error);
  }
}

TEST(ArchiveTest, ALinkIsRefusedAsAWayIntoTheTreeWhateverTheOrder) {
  // The member below the link comes first in the archive.
  auto checked = update::check_listing(
      "-rw-r--r-- 0/0 2 2025-01-01 00:00 Velto/lib/x\n"
      "lrwxrwxrwx 0/0 0 2025-01-01 00:00 Velto/lib -> /usr/lib\n");
  ASSERT_FALSE(checked);
  EXPECT_EQ(checked.error(), "Velto/lib/x: a path through a link");
}

}  // namespace
}  // namespace velto::testing
