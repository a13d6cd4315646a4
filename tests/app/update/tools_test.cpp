/*
 * Tests the helpers the updater uses around outside tools. failure turns a tool's exit into a
 * one-line error. run returns trimmed output and caps its size. content_length reads the final
 * response's length from curl-style headers. The remaining tests cover download progress, the
 * cache folder chosen from the environment, and the single-holder cache lock.
 */
#include <gtest/gtest.h>

#include <sys/wait.h>

#include "app/update/cache.h"
#include "app/update/download.h"
#include "app/update/tools.h"
#include "release_fixture.h"

namespace velto::testing {
namespace {

// A POSIX wait status keeps the exit code in bits 8 to 15, so exited(22) is 5632; a bare signal
// number such as SIGKILL (9) in the low bits means the tool was killed.
int exited(int code) { return code << 8; }  // a wait status of a normal exit

// Stderr is trimmed and prefixed with the program's base name unless it already begins with it, as
// curl's does. Empty stderr falls back to the exit status or the signal name. A byte that is not
// UTF-8, such as 0xff, becomes U+FFFD.
TEST(ToolsTest, AFailedToolIsNamedOnceWithItsOwnWordsOrItsStatus) {
  struct Case {
    const char* program;
    int status;
    const char* stderr_text;
    const char* error;
  } cases[] = {
      {"/usr/bin/curl", exited(22), "curl: (22) The requested URL returned error: 404\n",
       "curl: (22) The requested URL returned error: 404"},
      {"/usr/bin/tar", exited(2), "  Unexpected EOF in archive\n", "tar: Unexpected EOF in archive"},
      {"/usr/bin/tar", exited(2), "", "tar: exit status: 2"},
      {"/usr/bin/curl", SIGKILL, "", "curl: signal: 9 (SIGKILL)"},
      {"/usr/bin/curl", exited(1), "\xff bad bytes", "curl: \xef\xbf\xbd bad bytes"},
  };
  for (const Case& c : cases) EXPECT_EQ(update::failure(c.program, c.status, c.stderr_text), c.error);
}

TEST(ToolsTest, RunGivesTrimmedOutputAndStopsAToolThatSaysTooMuch) {
  EXPECT_EQ(update::run(update::Tool{"/bin/echo", {"  spaced out  "}}).value(), "spaced out");
  EXPECT_EQ(update::run(update::Tool{"/nonexistent/tool", {}}).error(), "/nonexistent/tool: No such file or directory");
  // yes never stops on its own, so this passes only if run stops it once 1000 bytes have arrived.
  EXPECT_EQ(update::run(update::Tool{"/usr/bin/yes", {}, 1000}).error(), "yes: its output is larger than 1000 bytes");
  // On a failing exit, stdout is dropped and stderr's words become the error.
  EXPECT_EQ(update::run(update::Tool{"/bin/sh", {"-c", "echo out; echo problem >&2; exit 3"}}).error(),
            "sh: problem");
}

// Only the last response in a redirect chain counts: its length wins over the 302's, and if it has
// none the result is nullopt. Header names match case-insensitively, spaces around the colon and
// value are allowed, an unparsable value like "many" is skipped for a later one, and
// "X-Content-Length" is not a match.
TEST(ToolsTest, TheContentLengthIsTheLastResponses) {
  struct Case {
    const char* headers;
    std::optional<std::uint64_t> total;
  } cases[] = {
      {"HTTP/1.1 200 OK\r\nContent-Length: 1234\r\n\r\n", 1234},
      {"HTTP/1.1 302 Found\r\nContent-Length: 5\r\nLocation: /x\r\n\r\nHTTP/2 200\r\ncontent-length: 99\r\n\r\n", 99},
      {"HTTP/1.1 302 Found\r\nContent-Length: 5\r\n\r\nHTTP/1.1 200 OK\r\n\r\n", std::nullopt},
      {"HTTP/1.1 200 OK\r\nContent-Length: many\r\nCONTENT-LENGTH :  7 \r\n\r\n", 7},
      {"HTTP/1.1 200 OK\r\nX-Content-Length: 3\r\n", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(update::content_length(c.headers), c.total) << c.headers;
}

TEST(ToolsTest, DownloadProgressIsTheSizeOnDiskAndTheAnnouncedTotal) {
  char pattern[] = "/tmp/velto-progress-XXXXXX";
  fs::path root = ::mkdtemp(pattern);
  update::Progress progress;
  // This call comes before either file exists: the step shows 0 bytes and an unknown total.
  update::download(progress, "0.0.11", root / "archive", root / "headers");
  EXPECT_EQ(progress.step(), update::UpdateStep::downloading("0.0.11", 0, std::nullopt));
  write_text(root / "archive", std::string(300, 'x'));
  write_text(root / "headers", "HTTP/1.1 200 OK\r\nContent-Length: 1000\r\n");
  update::download(progress, "0.0.11", root / "archive", root / "headers");
  EXPECT_EQ(progress.step(), update::UpdateStep::downloading("0.0.11", 300, 1000));
  fs::remove_all(root);
}

class CacheTest : public ::testing::Test {
 protected:
  ScopedEnv home_{"HOME"};
  ScopedEnv cache_home_{"XDG_CACHE_HOME"};
};

TEST_F(CacheTest, TheCacheFollowsXdgCacheHomeThenHome) {
  home_.set("/home/u");
  cache_home_.set("/var/cache/u");
  EXPECT_EQ(update::cache_folder(), fs::path("/var/cache/u/velto/update"));
  cache_home_.set("relative/cache");
  // A relative XDG_CACHE_HOME is ignored and HOME/.cache is used; with no HOME there is no cache
  // folder at all.
  EXPECT_EQ(update::cache_folder(), fs::path("/home/u/.cache/velto/update"));
  cache_home_.unset();
  EXPECT_EQ(update::cache_folder(), fs::path("/home/u/.cache/velto/update"));
  home_.unset();
  EXPECT_EQ(update::cache_folder(), std::nullopt);
}

TEST_F(CacheTest, TheLockIsHeldByOneHolderUntilItGoes) {
  char pattern[] = "/tmp/velto-lock-XXXXXX";
  fs::path root = ::mkdtemp(pattern);
  fs::path cache = root / "velto" / "update";
  {
    auto first = update::lock_cache(cache);
    ASSERT_TRUE(first) << first.error();
    // A second lock on the same folder fails while `first` still holds it.
    EXPECT_FALSE(update::lock_cache(cache));
  }
  EXPECT_TRUE(update::lock_cache(cache));
  // The lock file lies beside the cache folder, not inside it, and it stays after the lock is
  // released.
  EXPECT_TRUE(fs::exists(root / "velto" / "update.lock"));
  fs::remove_all(root);
}

}  // namespace
}  // namespace velto::testing
