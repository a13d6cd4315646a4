// Installing a staged release at quit: when it replaces the installed one
// and when not, what stays of the cache and beside the installation, a
// staged copy changed after staging, and the swap falling back to two
// renames and rolling back when the second one fails.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/wait.h>

#include <chrono>
#include <thread>

#include <cerrno>

#include "app/update/handover.h"
#include "app/update/install.h"
#include "app/update/relaunch.h"
#include "app/update/stage.h"
#include "app/update/tools.h"
#include "release_fixture.h"
#include "updater_env.h"

namespace velto::testing {
namespace {

constexpr const char* kNewer = "0.0.11";
const std::string kOldProgram = "old program\n";

class InstallTest : public ReleaseFixture {
 protected:
  void SetUp() override {
    ReleaseFixture::SetUp();
    publish(kNewer);
    signed_release_ = unpack_published(kNewer);
    restage();
  }

  // A fresh staged copy of the signed release and the installed 0.0.10.
  void restage() {
    fs::remove_all(install_);
    fs::remove_all(root_ / "opt");
    write_text(install_ / "bin" / "velto", kOldProgram);
    write_text(install_ / "release.toml", "version = \"0.0.10\"\n");
    fs::remove_all(cache());
    fs::create_directories(cache());
    fs::copy(signed_release_, staged(), fs::copy_options::recursive | fs::copy_options::copy_symlinks);
  }

  update::StagedUpdate update() const { return {kNewer, staged(), install_}; }
  std::string installed_program() { return read_text(install_ / "bin" / "velto"); }
  // What lies beside the installed release.
  std::vector<std::string> beside() {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(root_ / "opt")) names.push_back(entry.path().filename());
    std::sort(names.begin(), names.end());
    return names;
  }

  fs::path signed_release_;
};

TEST_F(InstallTest, WhatAQuitDoesWithAStagedUpdate) {
  const std::string tampered_text =
      "velto::update installing Velto 0.0.11: The update's signature doesn't match this copy of Velto, so it "
      "wasn't installed. Try again later. (bin/velto: changed since it was signed)";
  struct Case {
    const char* name;
    std::function<void()> prepare;
    update::AtQuit outcome;
    std::string program;  // bin/velto of the installed release afterwards
    bool cache_kept;
    std::vector<std::string> logged;
  } cases[] = {
      {"newer than the installed release", [] {}, update::AtQuit::Installed, new_program(kNewer), false, {}},
      {"the installed release.toml is missing", [&] { fs::remove(install_ / "release.toml"); },
       update::AtQuit::Installed, new_program(kNewer), false, {}},
      {"leftovers of an interrupted installation",
       [&] {
         write_text(root_ / "opt" / ".Velto.new" / "bin" / "velto", "half copied\n");
         write_text(root_ / "opt" / ".Velto.old" / "bin" / "velto", "older\n");
       },
       update::AtQuit::Installed, new_program(kNewer), false, {}},
      {"as new as the installed release", [&] { write_text(install_ / "release.toml", "version = \"0.0.11\"\n"); },
       update::AtQuit::AlreadyInstalled, kOldProgram, false,
       {"velto::update Velto 0.0.11 is installed already; not replacing it with 0.0.11"}},
      {"older than the installed release", [&] { write_text(install_ / "release.toml", "version = \"0.1.0\"\n"); },
       update::AtQuit::AlreadyInstalled, kOldProgram, false,
       {"velto::update Velto 0.1.0 is installed already; not replacing it with 0.0.11"}},
      {"the installed version is no version", [&] { write_text(install_ / "release.toml", "version = \"dev\"\n"); },
       update::AtQuit::AlreadyInstalled, kOldProgram, false,
       {"velto::update Velto dev is installed already; not replacing it with 0.0.11"}},
      {"the staged copy changed after staging", [&] { write_text(staged() / "bin" / "velto", "evil\n"); },
       update::AtQuit::Failed, kOldProgram, true, {tampered_text}},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    restage();
    c.prepare();
    LogRecords log;
    EXPECT_EQ(update::install_at_quit(update(), source_.public_key), c.outcome);
    EXPECT_EQ(log.lines, c.logged);
    EXPECT_EQ(installed_program(), c.program);
    EXPECT_EQ(fs::exists(cache()), c.cache_kept);
    if (c.outcome == update::AtQuit::Installed) {
      // The whole signed release, exactly: it verifies in place. The
      // previous one waits beside it for the new program's start.
      EXPECT_TRUE(update::verify(install_, kNewer, source_.public_key));
      EXPECT_EQ(fs::status(install_ / "bin" / "velto").permissions() & fs::perms::all, fs::perms(0755));
      EXPECT_EQ(beside(), (std::vector<std::string>{".Velto.old", "Velto"}));
      EXPECT_EQ(read_text(root_ / "opt" / ".Velto.old" / "bin" / "velto"), kOldProgram);
      auto recorded = update::recorded_installation();
      ASSERT_TRUE(recorded);
      EXPECT_EQ(recorded->installed, install_);
      EXPECT_EQ(recorded->version, kNewer);
    } else {
      EXPECT_EQ(beside(), std::vector<std::string>{"Velto"});
    }
    // A failure is shown at the next start, not only logged.
    std::string running = c.outcome == update::AtQuit::Installed ? kNewer : "0.0.10";
    std::vector<std::string> notices = update::settle(install_ / "bin" / "velto", running);
    EXPECT_EQ(notices.size(), c.outcome == update::AtQuit::Failed ? 1u : 0u);
    if (c.outcome == update::AtQuit::Failed) {
      EXPECT_TRUE(notices[0].starts_with("Velto couldn't install the update to Velto 0.0.11 when it quit, so this "
                                         "version is still in use; the next update check offers it again. (The "
                                         "update's signature doesn't match"))
          << notices[0];
    }
    fs::remove(cache().parent_path() / "update.installed");
  }
}

TEST_F(InstallTest, AnotherCopyStagingAnUpdateKeepsEverythingAsItWas) {
  Fd holder(::open((cache().parent_path() / "update.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644));
  ASSERT_EQ(::flock(holder.get(), LOCK_EX), 0);
  LogRecords log("error");
  EXPECT_EQ(update::install_at_quit(update(), source_.public_key), update::AtQuit::Failed);
  ASSERT_EQ(log.lines.size(), 1u);
  EXPECT_TRUE(log.lines[0].starts_with("velto::update installing Velto 0.0.11: Another copy of Velto")) << log.lines[0];
  EXPECT_EQ(installed_program(), kOldProgram);
  EXPECT_TRUE(fs::exists(staged()));
}

TEST_F(InstallTest, TheSwapFallsBackToTwoRenamesAndRollsBackWhenAStepFails) {
  update::SwapOps system = update::system_swap_ops();
  const std::vector<std::string> in_place{"Velto"};
  const std::vector<std::string> kept_as_old{".Velto.old", "Velto"};
  struct Case {
    const char* name;
    std::vector<int> exchange_errors;  // per call, 0: the system's exchange
    int failing_rename;                // which rename call fails (1 or 2), 0: none
    int rename_error;
    std::string program;               // installed afterwards
    std::string error;                 // "": success
    int rename_calls;                  // the third one moves the previous release back
    std::vector<std::string> beside;
    std::string previous_at;           // where the previous release is kept, "": nowhere beside
  } cases[] = {
      {"exchange", {0}, 0, 0, new_program(kNewer), "", 1, kept_as_old, ".Velto.old"},
      {"no exchange on this file system", {EINVAL}, 0, 0, new_program(kNewer), "", 2, kept_as_old, ".Velto.old"},
      {"moving the installed release aside fails", {EINVAL}, 1, EACCES, kOldProgram, ": Permission denied", 1,
       in_place, ""},
      {"moving the new release in fails", {EINVAL}, 2, EIO, kOldProgram, ": Input/output error", 3, in_place, ""},
      // The previous release at ".new" after the exchange: the exchange is
      // undone rather than that folder removed.
      {"keeping the exchanged previous release aside fails", {0, 0}, 1, ENOSPC, kOldProgram,
       ": No space left on device", 1, in_place, ""},
      {"and undoing the exchange fails too", {0, EIO}, 1, EDQUOT, new_program(kNewer), ": Disk quota exceeded", 1,
       (std::vector<std::string>{".Velto.new", "Velto"}), ".Velto.new"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    restage();
    size_t exchanges = 0;
    int renames = 0;
    update::SwapOps ops{[&](const char* a, const char* b) {
                          int error = exchanges < c.exchange_errors.size() ? c.exchange_errors[exchanges] : 0;
                          ++exchanges;
                          return error ? error : system.exchange(a, b);
                        },
                        [&](const char* from, const char* to) {
                          ++renames;
                          if (renames == c.failing_rename) return c.rename_error;
                          return system.rename(from, to);
                        }};
    auto done = update::install_release(update(), source_.public_key, ops);
    if (c.error.empty()) {
      EXPECT_TRUE(done) << done.error();
    } else {
      ASSERT_FALSE(done);
      EXPECT_EQ(done.error(), install_.string() + c.error);
    }
    EXPECT_EQ(exchanges, c.exchange_errors.size());
    EXPECT_EQ(renames, c.rename_calls);
    EXPECT_EQ(installed_program(), c.program);
    EXPECT_EQ(beside(), c.beside);
    if (!c.previous_at.empty()) EXPECT_EQ(read_text(root_ / "opt" / c.previous_at / "bin" / "velto"), kOldProgram);
    EXPECT_TRUE(fs::exists(staged()));  // the cache is the quit hook's to remove
  }
}

// A quit whose swap fails after its exchange installs nothing: the previous
// release stays in use, with the usual notice at its next start.
TEST_F(InstallTest, AQuitWhoseSwapFailsAfterItsExchangeKeepsThePreviousRelease) {
  update::SwapOps system = update::system_swap_ops();
  update::SwapOps ops{system.exchange, [](const char*, const char*) { return EIO; }};
  LogRecords log("error");
  EXPECT_EQ(update::install_at_quit(update(), source_.public_key, ops), update::AtQuit::Failed);
  EXPECT_EQ(installed_program(), kOldProgram);
  EXPECT_EQ(beside(), std::vector<std::string>{"Velto"});
  EXPECT_FALSE(update::recorded_installation());
  std::vector<std::string> notices = update::settle(install_ / "bin" / "velto", "0.0.10");
  ASSERT_EQ(notices.size(), 1u);
  EXPECT_TRUE(notices[0].ends_with("(" + install_.string() + ": Input/output error)")) << notices[0];
}

// Without an exchange, a crash between the two renames leaves no release
// folder, only the previous release as ".old" and the new one as ".new".
// The relaunch helper (the next start) and the next installation both put
// the previous release back first.
TEST_F(InstallTest, ASwapCutBetweenItsRenamesIsRestored) {
  auto crash_between_renames = [&] {
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      int renames = 0;
      update::SwapOps ops{[](const char*, const char*) { return EINVAL; },
                          [&](const char* from, const char* to) {
                            if (++renames == 2) ::_exit(0);
                            return update::system_swap_ops().rename(from, to);
                          }};
      (void)update::install_release(update(), source_.public_key, ops);
      ::_exit(1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    ASSERT_EQ(beside(), (std::vector<std::string>{".Velto.new", ".Velto.old"}));
  };

  // The next installation.
  crash_between_renames();
  EXPECT_EQ(update::install_at_quit(update(), source_.public_key), update::AtQuit::Installed);
  EXPECT_EQ(installed_program(), new_program(kNewer));
  EXPECT_EQ(read_text(root_ / "opt" / ".Velto.old" / "bin" / "velto"), kOldProgram);

  // The helper of the quitting program that crashed, when it ends.
  restage();
  crash_between_renames();
  auto lifeline = update::start_after_exit(install_ / "bin" / "velto", update::Watch{install_});
  ASSERT_TRUE(lifeline) << lifeline.error();
  lifeline->reset();
  for (int i = 0; i < 500 && !fs::exists(install_); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(installed_program(), kOldProgram);
}

// What a program finds at start-up after an installation: its own start
// clears the previous release away, but only once it has shown itself
// (`settle_started`); a start of the previous one means the helper put it
// back, which the user is told.
TEST_F(InstallTest, TheNextStartSettlesTheInstallation) {
  struct Case {
    const char* name;
    std::string running;
    std::vector<std::string> notices;
    bool failed_before;
  } cases[] = {
      {"the new program started", kNewer, {}, false},
      {"the previous one was put back", "0.0.10",
       {"Velto 0.0.11 didn't start after the update, so Velto 0.0.10 was put back. It will be offered again when a "
        "newer release is published."},
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    restage();
    fs::remove(cache().parent_path() / "update.failed");
    ASSERT_EQ(update::install_at_quit(update(), source_.public_key), update::AtQuit::Installed);
    write_text(root_ / "opt" / ".Velto.new" / "bin" / "velto", "left over\n");
    EXPECT_EQ(update::settle(install_ / "bin" / "velto", c.running), c.notices);
    if (c.running == kNewer) {
      // Not shown yet: the previous release stays where the helper can put
      // it back.
      EXPECT_EQ(beside(), (std::vector<std::string>{".Velto.old", "Velto"}));
      EXPECT_TRUE(update::recorded_installation());
    }
    update::settle_started(install_ / "bin" / "velto", c.running);
    EXPECT_EQ(beside(), std::vector<std::string>{"Velto"});
    EXPECT_FALSE(update::recorded_installation());
    EXPECT_EQ(update::failed_before(kNewer), c.failed_before);
    EXPECT_TRUE(update::settle(install_ / "bin" / "velto", c.running).empty());  // said once
  }
}

// The words the relaunch helper waits for, on the descriptor the variable
// names: taken at start-up, the variable gone and the descriptor kept from
// children; the first frame, then the end of the watch, which closes it. A
// watch ended before its first frame was said says both.
TEST_F(InstallTest, AStartedProgramSaysItsWordsOnce) {
  for (bool painted : {true, false}) {
    SCOPED_TRACE(painted ? "painted, then kept" : "kept at once");
    int ends[2];
    ASSERT_EQ(::pipe(ends), 0);
    int fd = ::fcntl(ends[1], F_DUPFD, 20);
    ::close(ends[1]);
    ScopedEnv variable{update::kStartedFdVariable.data()};
    variable.set(std::to_string(fd));
    update::StartWatch watch = update::StartWatch::take();
    EXPECT_TRUE(watch.watched());
    EXPECT_EQ(std::getenv(std::string(update::kStartedFdVariable).c_str()), nullptr);
    EXPECT_FALSE(update::StartWatch::take().watched());
    EXPECT_EQ(::fcntl(fd, F_GETFD) & FD_CLOEXEC, FD_CLOEXEC);
    char bytes[4];
    if (painted) {
      ASSERT_TRUE(watch.say_painted());
      EXPECT_TRUE(watch.watched());
      ASSERT_EQ(::read(ends[0], bytes, sizeof bytes), 1);
      EXPECT_EQ(bytes[0], '1');
    }
    ASSERT_TRUE(watch.say_kept());
    EXPECT_FALSE(watch.watched());
    // The write end is closed: the rest of the words, then the end.
    ASSERT_EQ(::read(ends[0], bytes, sizeof bytes), painted ? 1 : 2);
    EXPECT_EQ(std::string(bytes, painted ? 1 : 2), painted ? "2" : "12");
    EXPECT_EQ(::read(ends[0], bytes, sizeof bytes), 0);
    ::close(ends[0]);
  }
}

// A helper that is gone when the word comes (it gave up, or was ended):
// the write is an error to log, not a SIGPIPE that ends the program, and
// nobody watches any more. In a child, where SIGPIPE has its default
// action whatever this process did.
TEST_F(InstallTest, TheWordToAHelperThatIsGoneIsAnErrorNotASignal) {
  int ends[2];
  ASSERT_EQ(::pipe(ends), 0);
  ::close(ends[0]);
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::signal(SIGPIPE, SIG_DFL);
    update::StartWatch watch{Fd(ends[1])};
    auto said = watch.say_painted();
    ::_exit(!said && said.error() == "Broken pipe" && !watch.watched() ? 0 : 1);
  }
  ::close(ends[1]);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << update::describe_status(status);
}

TEST_F(InstallTest, AnInstalledPathWithoutANameIsRefused) {
  update::StagedUpdate nameless{kNewer, staged(), install_ / ".."};
  auto done = update::install_release(nameless, source_.public_key);
  ASSERT_FALSE(done);
  EXPECT_EQ(done.error(), (install_ / "..").string() + ": not an app");
}

}  // namespace
}  // namespace velto::testing
