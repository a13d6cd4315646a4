/*
 * Tests the gitignore-style matching and the project listing. Glob patterns are checked against
 * tables, including patterns that would be costly to backtrack, and Rules::parse and decide are
 * checked on one rule file. The test also covers the path_less order and list_project on temporary
 * directory trees. Two fixture tests compare the listing with the installed git, using
 * check-ignore for single rules and ls-files for a whole repository, and are skipped when git is
 * missing.
 */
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

// The default limit is large enough that no test here reaches it; only StopsAtTheLimit passes a
// smaller one.
std::vector<std::string> listed(const fs::path& root, size_t limit = 200'000) {
  return files::list_project(root, limit);
}

TEST(Glob, GitPatternSyntax) {
  struct Case {
    const char* pattern;
    const char* text;
    bool match;
  };
  // Rows marked "matches nothing" show that a malformed pattern is rejected whole rather than read
  // in part, so it never ignores a file.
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
      {"docs/**/*.tmp", "docs/c.tmp", true}, {"[a-", "[a-", false},  // an open class matches nothing
      {"[[:digit:]]x", "7x", true},      {"[[:digit:]]x", "ax", false},
      {"[[:bogus:]]x", "bx", false},     {"foo\\", "foo\\", false},  // malformed: matches nothing
      {"a[!/]b", "axb", true},           {"a[/]b", "a/b", false},  // a class never matches "/"
      {"a\\/b", "a/b", true},           {"***/x", "a/b/x", true},
      {"**", "a/b", true},               {"a/**/**/b", "a/b", true},
  };
  // Both the pattern and the text are printed so a failing row can be found among the many in the
  // table.
  for (const Case& c : cases) EXPECT_EQ(ignore::glob_match(c.pattern, c.text), c.match) << c.pattern << " ~ " << c.text;
}

// Rules that make a backtracking matcher take exponential time; these finish
// in time bounded by the product of the lengths (bench_files measures them).
TEST(Glob, PathologicalPatternsMatchCorrectly) {
  // as is 100 letters and deep is 60 folders of "a/", long enough that a naive backtracking
  // matcher would not finish in test time.
  std::string as(100, 'a');
  std::string deep;
  for (int i = 0; i < 60; ++i) deep += "a/";
  struct Case {
    std::string pattern;
    std::string text;
    bool match;
  };
  const Case cases[] = {
      {"*a*a*a*a*a*a*b", as, false},
      {"*a*a*a*a*a*a*b", as + "b", true},
      {"*a*a*a*a*a*a*a*a*a*a*a*a*a*a*a*a*a*a*a*a*b", as + as, false},
      {"a*a*a*a*a*a*a*a*a*a*a*", as, true},
      {"?*?*?*?*?*?*?*?*?*b", as, false},
      {"**/a/**/a/**/a/**/a/**/b", deep + "c", false},
      {"**/a/**/a/**/a/**/a/**/b", deep + "b", true},
      {"**/*a*a*a*a*/**/*a*a*b/**/c", deep + as + "/" + as + "/c", false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(ignore::glob_match(c.pattern, c.text), c.match) << c.pattern << " ~ " << c.text.size() << " bytes";
}

TEST(IgnoreRules, LastMatchingRuleDecides) {
  // The rule file exercises a comment, a blank line, a negation, a directory-only rule, an
  // anchored rule, an escaped trailing space and a line ending in spaces plus CR.
  auto rules = ignore::Rules::parse("# comment\n\n*.log\n!keep.log\nbuild/\n/top.txt\nspace\\ \ntrail   \r\n");
  // decide takes the full path, the last name and whether the path is a directory. It returns true
  // for ignored, false for re-included by a "!" rule, and nullopt when no rule matched.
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
  // Comparing whole strings would put "a-b" first, because '-' (0x2D) sorts below '/' (0x2F).
  // Comparing component by component keeps "a" and everything under it together. Bytes still
  // decide within a component, so "B" comes before "a".
  EXPECT_EQ(paths, (std::vector<std::string>{"B", "a", "a/b", "a/b/c", "a-b", "a.txt"}));
}

// HOME points at an empty temporary folder and XDG_CONFIG_HOME is cleared, so a global git ignore
// file in the real home directory cannot change what a test lists.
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
  // No rule names .git, sub/.DS_Store or the two symlinks, yet none of them is listed, and the
  // link back to the parent is not followed. The .gitignore is honoured even though dir holds no
  // repository.
  EXPECT_EQ(listed(dir.path()), (std::vector<std::string>{".env", ".github/workflows/ci.yml", ".gitignore", "main.c"}));
}

// The .ignore in proj re-includes keep.txt against the parent's "*.txt" and drops the scratch
// folder.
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
  // The listing stops after three files in path order, and a folder that does not exist gives an
  // empty list rather than an error.
  auto three = listed(dir.path(), 3);
  EXPECT_EQ(three, (std::vector<std::string>{"f0", "f1", "f2"}));
  EXPECT_TRUE(listed(dir / "missing").empty());
}

// The peer: git's own idea of the files that are not ignored.
std::vector<std::string> git_files(const fs::path& repo) {
  // -z separates names with NUL, so names with spaces or non-ASCII bytes come back unquoted.
  // --cached with --others lists tracked files as well as untracked files that are not ignored.
  std::string command = "git -C '" + repo.string() + "' ls-files -z --cached --others --exclude-standard";
  std::vector<std::string> out;
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) return out;
  std::string current;
  for (int c; (c = std::fgetc(pipe)) != EOF;) {
    // Each name ends with a NUL, so the last one is pushed too and nothing is left in current.
    if (c == 0) out.push_back(std::exchange(current, {}));
    else current += static_cast<char>(c);
  }
  ::pclose(pipe);
  // Sorted with path_less so the vector compares equal to list_project's order. If popen fails,
  // the empty result trips the caller's ASSERT_FALSE.
  std::sort(out.begin(), out.end(), files::path_less);
  return out;
}

// One rule per row, each in a folder of its own: whether the path is ignored,
// as git check-ignore answers and as the listing does.
TEST_F(ProjectTest, IgnoresWhatGitCheckIgnoreIgnores) {
  if (std::system("git --version >/dev/null 2>&1") != 0) GTEST_SKIP() << "git is not installed";
  // GIT_CONFIG_NOSYSTEM keeps the machine-wide git configuration, and any excludes file it names,
  // out of git's answers.
  ScopedEnv no_system("GIT_CONFIG_NOSYSTEM", "1");
  std::string as(100, 'a');
  std::string deep;
  for (int i = 0; i < 30; ++i) deep += "a/";
  struct Case {
    std::string rules;
    std::string path;
    bool ignored;
  };
  const Case cases[] = {
      // POSIX classes
      {"[[:digit:]]*.log", "7days.log", true},
      {"[[:digit:]]*.log", "days.log", false},
      {"[[:alpha:]]x", "qx", true},
      {"[[:alpha:]]x", "1x", false},
      {"[[:alnum:]_]*.tmp", "_a.tmp", true},
      {"[[:alnum:]_]*.tmp", "-a.tmp", false},
      {"[[:upper:]][[:lower:]]*", "Readme", true},
      {"[[:upper:]][[:lower:]]*", "README", false},
      {"[[:space:]]x", " x", true},
      {"[[:blank:]]y", "\ty", true},
      {"[[:space:]]x", "_x", false},
      {"[[:xdigit:]][[:xdigit:]]", "fA", true},
      {"[[:xdigit:]][[:xdigit:]]", "fg", false},
      {"[[:punct:]]p", "!p", true},
      {"[[:punct:]]p", "ap", false},
      {"[[:graph:]]g", "~g", true},
      {"[[:print:]]r", " r", true},
      {"[![:digit:]]*.c", "a1.c", true},
      {"[![:digit:]]*.c", "1a.c", false},
      {"[[:digit:][:upper:]]z", "Qz", true},
      {"[[:digit:]-z]", "-", true},  // no range after a class: "-" is a member
      {"[[:digit:]-z]", "q", false},
      {"[[:digit]]", "d]", true},  // no ":]": a plain "[" and a class of letters
      {"[[:bogus:]]x", "bx", false},
      // classes, escapes and malformed rules
      {"[!a-c]x", "dx", true},
      {"[!a-c]x", "bx", false},
      {"[]]", "]", true},
      {"[\\]]z", "]z", true},
      {"[a-]m", "-m", true},
      {"[a-", "[a-", false},
      {"f\\[x", "f[x", true},
      {"\\#hash", "#hash", true},
      {"back\\", "back\\", false},
      // stars
      {"*a*a*a*a*a*a*b", as, false},
      {"*a*a*a*a*a*a*b", as + "b", true},
      {"a*b*c", "axxbyyc", true},
      {"a**b", "axxb", true},
      {"a**b", "a/b", false},
      {"?", "q", true},
      {"?", "qq", false},
      {"**/foo", "x/y/foo", true},
      {"**/foo", "foo", true},
      {"a/**/b", "a/b", true},
      {"a/**/b", "a/x/y/b", true},
      {"a/**", "a/x/y", true},
      {"a/**", "a", false},
      {"a/***/b", "a/b", true},
      {"**", "x/y", true},
      {"**/a/**/a/**/a/**/b", deep + "c", false},
      {"**/a/**/a/**/a/**/b", "x/a/a/y/a/b", true},
      // anchoring, folders and negation
      {"/*/x", "y/x", true},
      {"/*/x", "y/z/x", false},
      {"docs/*.md", "docs/a.md", true},
      {"docs/*.md", "docs/sub/b.md", false},
      {"*.txt/", "d.txt/f", true},
      {"*.txt/", "e.txt", false},
      {"*.log\n!keep.log", "keep.log", false},
      {"*.log\n!keep.log", "x.log", true},
      {"out/\n!out/keep", "out/keep", true},  // a file in an ignored folder can't be taken back
  };
  fs::path repo = dir / "repo";
  fs::create_directories(repo);
  ASSERT_EQ(std::system(("git init -q '" + repo.string() + "'").c_str()), 0);
  std::string paths;
  for (size_t i = 0; i < std::size(cases); ++i) {
    std::string folder = "c" + std::to_string(i);
    // Each case gets its own folder c<i> with its own .gitignore, so the rules of one row cannot
    // affect another.
    write_file(repo / folder / ".gitignore", cases[i].rules + "\n");
    write_file(repo / folder / cases[i].path, "x");
    paths += folder + "/" + cases[i].path + '\0';
  }
  write_file(dir / "paths", paths);
  // The paths go in on stdin NUL-separated, and the ignored ones come back the same way in a file.
  // --no-index judges every path by the rules alone, whether or not it is tracked.
  std::string command = "git -C '" + repo.string() + "' check-ignore --no-index -z --stdin < '" +
                        (dir / "paths").string() + "' > '" + (dir / "ignored").string() + "'";
  // The exit status is only checked for -1, because check-ignore returns nonzero whenever none of
  // the given paths is ignored.
  ASSERT_NE(std::system(command.c_str()), -1);
  std::set<std::string> git_ignored;
  std::string out = testing::read_file(dir / "ignored");
  for (size_t at = 0, nul; (nul = out.find('\0', at)) != std::string::npos; at = nul + 1)
    git_ignored.insert(out.substr(at, nul - at));
  // An empty set would mean git did not answer at all, and every later comparison would then be
  // meaningless.
  ASSERT_FALSE(git_ignored.empty());

  auto kept = listed(repo);
  std::set<std::string> ours_kept(kept.begin(), kept.end());
  for (size_t i = 0; i < std::size(cases); ++i) {
    std::string path = "c" + std::to_string(i) + "/" + cases[i].path;
    std::string shown = cases[i].rules + " ~ " + (cases[i].path.size() > 40 ? "(long path)" : cases[i].path);
    // Each row is checked twice: git's verdict against the table, and the listing, where ignored
    // means absent from the listed files.
    EXPECT_EQ(git_ignored.count(path) == 1, cases[i].ignored) << "git: " << shown;
    EXPECT_EQ(ours_kept.count(path) == 0, cases[i].ignored) << "ours: " << shown;
  }
}

TEST_F(ProjectTest, ListsWhatGitListsInARepository) {
  if (std::system("git --version >/dev/null 2>&1") != 0) GTEST_SKIP() << "git is not installed";
  ScopedEnv no_system("GIT_CONFIG_NOSYSTEM", "1");
  fs::path repo = dir / "repo";
  fs::create_directories(repo);
  ASSERT_EQ(std::system(("git init -q '" + repo.string() + "'").c_str()), 0);
  // The global ignore file lives under the fake HOME, and info/exclude adds a per-repository rule,
  // so every source of rules that git reads is present.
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
  // Staging sub, src and .gitignore makes some files tracked, so --cached takes part in git's list
  // as well as the untracked files.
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
