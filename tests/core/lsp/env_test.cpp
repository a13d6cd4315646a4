/*
 * Tests how a language server program is located: the login shell's PATH is read from between two
 * markers, a server PATH is built from it plus fixed folders with duplicates dropped, names are
 * resolved against that PATH, and npm servers are accepted only from a node_modules copy whose
 * manifest meets a minimum major version. write_file and NpmLayout build throwaway files under a
 * TempDir, and ScopedEnv overrides of HOME, PATH and SHELL are kept inside braces.
 */
#include "core/lsp/env.h"

#include "core/lsp/support.h"

#include <sys/stat.h>

#include <fstream>

namespace velto {
namespace {

using namespace test;

// The stream is a temporary, so it is flushed and closed before the mode is set; the default
// read/write mode leaves a file that is not runnable.
void write_file(const fs::path& path, const std::string& text, fs::perms perms = fs::perms::owner_read | fs::perms::owner_write) {
  fs::create_directories(path.parent_path());
  std::ofstream(path) << text;
  fs::permissions(path, perms);
}

// Files written with this mode count as programs; files left at the default mode do not, as
// FindProgram checks.
const fs::perms runnable = fs::perms::owner_all;

TEST(EnvTest, LoginCommandPrintsThePathBetweenMarkers) {
  // The printed PATH sits between markers on its own line, so anything a shell prints before or
  // after it can be cut away.
  EXPECT_EQ(env::login_command(), R"(printf '\n__VELTO_PATH__%s__VELTO_PATH__\n' "$PATH")");
  EXPECT_EQ(env::path_between_markers("Welcome!\n\n__VELTO_PATH__/a:/b__VELTO_PATH__\nbye"), "/a:/b");
  // An empty PATH between markers gives an empty string, unlike a missing closing marker, which
  // gives nothing.
  EXPECT_EQ(env::path_between_markers("__VELTO_PATH____VELTO_PATH__"), "");
  EXPECT_FALSE(env::path_between_markers("__VELTO_PATH__/a"));
  EXPECT_FALSE(env::path_between_markers("nothing"));
}

TEST(EnvTest, LoginPathIsolatesThePathFromAChattyShell) {
  TempDir dir;
  auto shell = dir.path() / "shell";
  // Greets, checks it has no terminal and stdin is empty, then runs the command.
  write_file(shell,
             "#!/bin/sh\necho 'Hello there'\nprintf 'prompt> '\n"
             "[ \"$1 $2 $3\" = '-l -i -c' ] || exit 9\n"
             "read line && echo unexpected-input\n"
             "PATH=/login/bin:/usr/bin exec /bin/sh -c \"$4\"\n",
             runnable);
  ScopedEnv env("SHELL", shell.string());
  // The script greets and prints a prompt before running the command, yet only the PATH it set
  // comes back.
  EXPECT_EQ(env::login_path(), "/login/bin:/usr/bin");
}

TEST(EnvTest, LoginPathGivesNothingForAMissingShellOrMissingMarkers) {
  TempDir dir;
  {
    ScopedEnv env("SHELL", (dir.path() / "missing").string());
    EXPECT_FALSE(env::login_path());
  }
  {
    // An empty SHELL gives nothing.
    ScopedEnv env("SHELL", "");
    EXPECT_FALSE(env::login_path());
  }
  auto shell = dir.path() / "quiet";
  write_file(shell, "#!/bin/sh\necho no markers here\n", runnable);
  ScopedEnv env("SHELL", shell.string());
  // The shell runs but never prints the markers.
  EXPECT_FALSE(env::login_path());
}

TEST(EnvTest, HangingShellIsKilledAfterFiveSeconds) {
  TempDir dir;
  auto shell = dir.path() / "hangs";
  auto child_pid = dir.path() / "child";
  // Its child keeps the output pipe open too: the whole group must go.
  write_file(shell, "#!/bin/sh\nsleep 60 &\necho $! > '" + child_pid.string() + "'\nsleep 60\n", runnable);
  ScopedEnv env("SHELL", shell.string());
  std::size_t before = open_descriptors();
  auto start = std::chrono::steady_clock::now();
  // Both the shell and its background sleep hold the pipe open for 60 seconds, so only the kill
  // ends the wait.
  EXPECT_FALSE(env::login_path());
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  EXPECT_GE(seconds, 4.9);
  EXPECT_LT(seconds, 7.0);
  // The pipes opened for the shell are closed again after the kill.
  EXPECT_EQ(open_descriptors(), before);
  std::ifstream recorded(child_pid);
  pid_t child = 0;
  ASSERT_TRUE(recorded >> child);
  // The background sleep's pid, written by the script, shows the whole group was killed and not
  // just the shell.
  EXPECT_TRUE(wait_gone(child));
}

TEST(EnvTest, ServerPathOrderAndDeduplication) {
  {
    ScopedEnv home("HOME", "/Users/a");
    ScopedEnv path("PATH", "/usr/bin:/bin");
    // Traced: the given /opt/homebrew/bin and /usr/bin come first, PATH adds only /bin, then the
    // fixed folders follow, with /opt/homebrew/bin skipped as already present.
    EXPECT_EQ(env::server_path("/opt/homebrew/bin:/usr/bin"),
              "/opt/homebrew/bin:/usr/bin:/bin:/Users/a/.cargo/bin:/usr/local/bin:/Users/a/.local/bin:"
              "/Users/a/.bun/bin:/Users/a/.volta/bin");
    // Components decide equality; the first form wins; empty entries go.
    EXPECT_EQ(env::server_path("/usr//bin/:/usr/./bin::/bin/"),
              "/usr//bin/:/bin/:/Users/a/.cargo/bin:/opt/homebrew/bin:/usr/local/bin:/Users/a/.local/bin:"
              "/Users/a/.bun/bin:/Users/a/.volta/bin");
  }
  {
    ScopedEnv home("HOME", std::nullopt);
    ScopedEnv path("PATH", std::nullopt);
    // With neither HOME nor PATH only the two fixed folders remain.
    EXPECT_EQ(env::server_path(std::nullopt), "/opt/homebrew/bin:/usr/local/bin");
  }
  {
    // A HOME holding ':' can't be written into PATH: only its folders go.
    ScopedEnv home("HOME", "/odd:home");
    ScopedEnv path("PATH", "/bin");
    // The HOME-based folders are dropped while /bin and the fixed folders remain.
    EXPECT_EQ(env::server_path(std::nullopt), "/bin:/opt/homebrew/bin:/usr/local/bin");
  }
}

TEST(EnvTest, FindProgram) {
  TempDir dir;
  auto bin = dir.path() / "bin";
  write_file(bin / "tool", "#!/bin/sh\n", runnable);
  write_file(bin / "plain", "text");
  fs::create_directories(bin / "folder");
  write_file(dir.path() / "home/.local/bin/mine", "#!/bin/sh\n", runnable);
  fs::create_symlink(bin / "tool", bin / "link");
  std::string path = "/nonexistent:" + bin.string();

  EXPECT_EQ(env::find_program("tool", path), bin / "tool");
  EXPECT_EQ(env::find_program("link", path), bin / "link");
  // A regular file without the execute bit is refused.
  EXPECT_FALSE(env::find_program("plain", path));
  // A directory is refused even though it exists on the PATH.
  EXPECT_FALSE(env::find_program("folder", path));
  EXPECT_FALSE(env::find_program("missing", path));
  // A name holding a slash is used as given and the empty PATH is not consulted.
  EXPECT_EQ(env::find_program((bin / "tool").string(), ""), bin / "tool");
  EXPECT_FALSE(env::find_program((bin / "plain").string(), path));
  {
    ScopedEnv home("HOME", (dir.path() / "home").string());
    // A leading ~ expands to HOME.
    EXPECT_EQ(env::find_program("~/.local/bin/mine", ""), dir.path() / "home/.local/bin/mine");
  }
  {
    ScopedEnv home("HOME", std::nullopt);
    // Without HOME a ~ name can't be expanded and nothing is found.
    EXPECT_FALSE(env::find_program("~/.local/bin/mine", ""));
  }
  // Relative names and empty entries resolve against our working directory,
  // and come back absolute.
  auto cwd = fs::current_path();
  fs::current_path(bin);
  auto relative = env::find_program("./tool", "");
  auto bare = env::find_program("tool", "");
  // The directory is restored before any assertion, so a failure can't leave later tests in bin.
  fs::current_path(cwd);
  ASSERT_TRUE(relative);
  EXPECT_TRUE(relative->is_absolute());
  EXPECT_EQ(relative->lexically_normal(), bin / "tool");
  // An empty PATH stands for the working directory, so a bare name is found there too.
  EXPECT_EQ(bare, bin / "tool");
}

TEST(EnvTest, MajorVersionOfAPackageManifest) {
  struct Case {
    const char* manifest;
    std::optional<std::uint32_t> major;
  } cases[] = {
      {R"({"version":"4.3.3"})", 4},   {R"({"version":"12"})", 12},     {R"({"version":"+7.0.0"})", 7},
      {R"({"version":"v4.3.3"})", {}}, {R"({"version":".1"})", {}},     {R"({"version":4})", {}},
      {R"({"name":"x"})", {}},         {"not json", {}},                {R"({"version":"4294967296.0"})", {}},
      {R"({"version":"4294967295"})", 4294967295u},
  };
  // Traced: "+7.0.0" gives 7, while "v4.3.3", ".1" and a numeric version give nothing; 4294967295
  // fits 32 bits and 4294967296 does not.
  for (const auto& c : cases) EXPECT_EQ(env::major_version(c.manifest), c.major) << c.manifest;
}

// Two npm prefixes side by side: the project root and a global one that tests put on the PATH.
struct NpmLayout {
  TempDir dir;
  fs::path root = dir.path() / "project";
  fs::path global = dir.path() / "global";

  // Installs `package` at `version` under `base`/node_modules with its program linked into .bin.
  fs::path install(const fs::path& base, const std::string& package, const std::string& version) {
    auto folder = base / "node_modules" / package;
    write_file(folder / "package.json", R"({"name":")" + package + R"(","version":")" + version + R"("})");
    write_file(folder / "bin/tsc", "#!/bin/sh\n", runnable);
    fs::create_directories(base / "node_modules/.bin");
    // The .bin entry is a symlink into the package folder, as npm lays it out.
    fs::create_symlink(folder / "bin/tsc", base / "node_modules/.bin/tsc");
    return base / "node_modules/.bin/tsc";
  }
};

TEST(EnvTest, FindServerPrefersTheProjectAndChecksTheMinimumVersion) {
  // Only the npm package and the minimum major version vary between the specs built here.
  auto spec = [](std::optional<std::string_view> package, unsigned min) { return ServerSpec{"t", "tsc", {}, "", {}, package, min}; };
  ServerSpec typescript = spec("typescript", 7);
  {
    NpmLayout npm;
    auto local = npm.install(npm.root, "typescript", "7.0.1");
    EXPECT_EQ(env::find_server(typescript, npm.root, "/bin"), local);
  }
  {
    NpmLayout npm;
    npm.install(npm.root, "typescript", "5.9.3");
    auto global = npm.install(npm.global, "typescript", "7.1.0");
    // The project's 5.9.3 is below 7, so the global 7.1.0 found on the PATH is chosen.
    EXPECT_EQ(env::find_server(typescript, npm.root, (npm.global / "node_modules/.bin").string()), global);
  }
  {
    NpmLayout npm;
    npm.install(npm.root, "typescript", "v7.0.0");
    // A version that can't be read fails the check, and the empty PATH offers nothing else.
    EXPECT_FALSE(env::find_server(typescript, npm.root, ""));
  }
  {
    // On PATH but not inside a node_modules copy of the package: refused.
    NpmLayout npm;
    write_file(npm.global / "tsc", "#!/bin/sh\n", runnable);
    EXPECT_FALSE(env::find_server(typescript, npm.root, npm.global.string()));
    ServerSpec any = spec("typescript", 0);
    // With a minimum of 0 the same bare program on the PATH is accepted.
    EXPECT_EQ(env::find_server(any, npm.root, npm.global.string()), npm.global / "tsc");
  }
  {
    ServerSpec minimum4 = spec("typescript", 4);
    NpmLayout npm;
    auto local = npm.install(npm.root, "typescript", "4.3.3");
    EXPECT_EQ(env::find_server(minimum4, npm.root, ""), local);
    NpmLayout old;
    old.install(old.root, "typescript", "3.9.0");
    // 3.9.0 is below the minimum of 4.
    EXPECT_FALSE(env::find_server(minimum4, old.root, ""));
  }
  {
    // Without an npm package the project's node_modules is not looked at.
    NpmLayout npm;
    npm.install(npm.root, "typescript", "9.0.0");
    ServerSpec native = spec(std::nullopt, 0);
    // No package is named, so the installed 9.0.0 is not considered and the empty PATH finds
    // nothing.
    EXPECT_FALSE(env::find_server(native, npm.root, ""));
  }
}

}  // namespace
}  // namespace velto
