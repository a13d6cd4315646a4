#include "core/project.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <set>

#include "core/fs_fixture.h"
#include "core/ignore.h"

namespace velto {
namespace {

namespace fs = std::filesystem;
using testing::ScopedEnv;
using testing::TempDir;
using testing::write_file;

std::vector<std::string> listed(const fs::path& root, size_t limit = 200'000) {
  std::vector<std::string> out;
  for (auto& p : files::list_project(root, limit)) out.push_back(p.string());
  return out;
}

TEST(Glob, GitPatternSyntax) {
  struct Case {
    const char* pattern;
    const char* text;
    bool match;
  };
  const Case cases[] = {
      {"*.log", "a.log", true},          {"*.log", "dir/a.log", false},  // "*" stops at "/"
      {"a?c", "abc", true},              {"a?c", "a/c", false},
      {"a?c", "a\xC3\xA9" "c", true},    // "?" is one character, not one byte
      {"[Tt]emp", "temp", true},         {"[!a-c]x", "dx", true},
      {"[!a-c]x", "bx", false},          {"[]]", "]", true},
      {"\\#hash", "#hash", true},        {"\\*", "*", true},
      {"\\*", "a", false},               {"**/foo", "foo", true},
      {"**/foo", "a/b/foo", true},       {"a/**/b", "a/b", true},
      {"a/**/b", "a/x/y/b", true},       {"a/**/b", "ab", false},
      {"a/**", "a/x/y", true},           {"a/**", "a", false},
      {"a**b", "axxb", true},            {"a**b", "a/b", false},  // not between slashes: one "*"
      {"docs/**/*.tmp", "docs/c.tmp", true}, {"[a-", "[a-", true},  // an open class is literal
  };
  for (const Case& c : cases) EXPECT_EQ(ignore::glob_match(c.pattern, c.text), c.match) << c.pattern << " ~ " << c.text;
}

TEST(IgnoreRules, LastMatchingRuleDecides) {
  auto rules = ignore::Rules::parse("# comment\n\n*.log\n!keep.log\nbuild/\n/top.txt\nspace\\ \ntrail   \r\n");
  EXPECT_EQ(rules.decide("x/a.log", "a.log", false), true);
  EXPECT_EQ(rules.decide("x/keep.log", "keep.log", false), false);
  EXPECT_EQ(rules.decide("build", "build", false), std::nullopt);  // directory-only
  EXPECT_EQ(rules.decide("x/build", "build", true), true);
  EXPECT_EQ(rules.decide("top.txt", "top.txt", false), true);
  EXPECT_EQ(rules.decide("x/top.txt", "top.txt", false), std::nullopt);  // anchored
  EXPECT_EQ(rules.decide("space ", "space ", false), true);
  EXPECT_EQ(rules.decide("trail", "trail", false), true);
  EXPECT_EQ(rules.decide("# comment", "# comment", false), std::nullopt);
}

TEST(PathOrder, ComparesComponentByComponent) {
  std::vector<std::string> paths = {"a-b", "a/b", "a.txt", "a", "B", "a/b/c"};
  std::sort(paths.begin(), paths.end(), files::path_less);
  EXPECT_EQ(paths, (std::vector<std::string>{"B", "a", "a/b", "a/b/c", "a-b", "a.txt"}));
}

class ProjectTest : public ::testing::Test {
 protected:
  TempDir home;
  TempDir dir;
  ScopedEnv home_env{"HOME", home.path().c_str()};
  ScopedEnv xdg_env{"XDG_CONFIG_HOME", nullptr};
};

TEST_F(ProjectTest, HonoursGitignoreOutsideARepositoryAndListsHiddenFiles) {
  write_file(dir / ".gitignore", "*.o\nout/\n");
  write_file(dir / ".env", "");
  write_file(dir / ".github/workflows/ci.yml", "");
  write_file(dir / "main.c", "");
  write_file(dir / "main.o", "");
  write_file(dir / "out/bin", "");
  write_file(dir / ".git/config", "");
  write_file(dir / "sub/.DS_Store", "");
  fs::create_symlink("main.c", dir / "link.c");
  fs::create_directory_symlink("..", dir / "loop");
  EXPECT_EQ(listed(dir.path()), (std::vector<std::string>{".env", ".github/workflows/ci.yml", ".gitignore", "main.c"}));
}

TEST_F(ProjectTest, IgnoreFilesWinOverGitignoreAndParentsCount) {
  write_file(dir / ".gitignore", "*.txt\n");
  write_file(dir / "proj/.ignore", "!keep.txt\nscratch/\n");
  write_file(dir / "proj/keep.txt", "");
  write_file(dir / "proj/drop.txt", "");
  write_file(dir / "proj/scratch/a.c", "");
  write_file(dir / "proj/src/b.c", "");
  // Listing the subfolder still applies the parent's rules.
  EXPECT_EQ(listed(dir / "proj"), (std::vector<std::string>{".ignore", "keep.txt", "src/b.c"}));
}

TEST_F(ProjectTest, StopsAtTheLimit) {
  for (int i = 0; i < 10; ++i) write_file(dir / ("f" + std::to_string(i)), "");
  auto three = listed(dir.path(), 3);
  EXPECT_EQ(three, (std::vector<std::string>{"f0", "f1", "f2"}));
  EXPECT_TRUE(listed(dir / "missing").empty());
}

// The peer: git's own idea of the files that are not ignored.
std::vector<std::string> git_files(const fs::path& repo) {
  std::string command = "git -C '" + repo.string() + "' ls-files -z --cached --others --exclude-standard";
  std::vector<std::string> out;
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) return out;
  std::string current;
  for (int c; (c = std::fgetc(pipe)) != EOF;) {
    if (c == 0) out.push_back(std::exchange(current, {}));
    else current += static_cast<char>(c);
  }
  ::pclose(pipe);
  std::sort(out.begin(), out.end(), files::path_less);
  return out;
}

TEST_F(ProjectTest, ListsWhatGitListsInARepository) {
  if (std::system("git --version >/dev/null 2>&1") != 0) GTEST_SKIP() << "git is not installed";
  ScopedEnv no_system("GIT_CONFIG_NOSYSTEM", "1");
  fs::path repo = dir / "repo";
  fs::create_directories(repo);
  ASSERT_EQ(std::system(("git init -q '" + repo.string() + "'").c_str()), 0);
  write_file(home / ".config/git/ignore", "*.swp\n");
  write_file(dir / ".gitignore", "*.md\n");  // above the repository: not its rule
  write_file(repo / ".git/info/exclude", "secret.env\n");
  write_file(repo / ".gitignore",
             "*.log\n!keep.log\n/build/\nnode_modules/\ndocs/**/*.tmp\n\\#hash\na/**/z.txt\ncache*\n[Tt]emp/\n?.bak\n");
  write_file(repo / "sub/.gitignore", "!*.log\nlocal.txt\n/only-here.txt\n");
  write_file(repo / "sub/deeper/.gitignore", "*\n!*.md\n!*/\n");
  for (const char* f :
       {".env", ".github/workflows/ci.yml", "build/out.o", "src/build/x.c", "x.log", "keep.log", "sub/a.log",
        "sub/local.txt", "sub/x/local.txt", "sub/only-here.txt", "sub/x/only-here.txt", "sub/deeper/a.txt",
        "sub/deeper/b.md", "sub/deeper/more/c.md", "sub/deeper/more/d.txt", "docs/a/b/c.tmp", "docs/c.tmp",
        "docs/readme.md", "a/z.txt", "a/q/r/z.txt", "a/y.txt", "cache.dat", "mycache", "Temp/t.txt", "temp/t.txt",
        "tEmp/t.txt", "x.bak", "xy.bak", "#hash", "secret.env", "sub/secret.env", "f.swp", "node_modules/pkg/i.js",
        "lib/node_modules/x.js", "name with space.txt", "\xC3\xBCn\xC3\xAF" "code.txt", "a-b", "a.c", "a/b"})
    write_file(repo / f, "x");
  ASSERT_EQ(std::system(("git -C '" + repo.string() + "' add sub src .gitignore 2>/dev/null").c_str()), 0);

  auto git = git_files(repo);
  ASSERT_FALSE(git.empty());
  EXPECT_EQ(listed(repo), git);
  // A folder inside the repository: the rules of the folders above it,
  // anchored ones included, still apply.
  for (const char* sub : {"a", "sub", "sub/deeper"}) EXPECT_EQ(listed(repo / sub), git_files(repo / sub)) << sub;
}

}  // namespace
}  // namespace velto
