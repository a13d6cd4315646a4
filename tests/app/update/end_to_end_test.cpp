// The updater from end to end: a release made by the release tool from a
// build folder, served on loopback, is found, downloaded, verified and
// staged by a manual check; a quit with restart, in a child process that
// plays the quitting program, installs it in place of the installed
// release and starts the new bin/velto (a stand-in that notes its start)
// only once that process has ended. A new program that doesn't say it
// started (by its main window's first frame: the Qt stand-in of
// tests/programs runs the real start-up) within the patience, or ends
// before the watch after it is over, is ended with its process group and
// replaced by the previous one, which is started instead; only the
// previous release the installation set aside is put back, a swap cut
// short is undone, and a second installation waits for the helper still
// watching.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <sstream>
#include <thread>

#include "app/config/actions.h"
#include "app/update/handover.h"
#include "app/update/install.h"
#include "app/update/relaunch.h"
#include "app/update/stage.h"
#include "release_fixture.h"
#include "updater_env.h"

namespace velto::testing {
namespace {

using namespace std::chrono_literals;

constexpr const char* kNewer = "0.0.11";

class EndToEndTest : public ReleaseFixture {
 protected:
  void SetUp() override {
    ReleaseFixture::SetUp();
    qt_platform_.set("offscreen");
    release_stand_in_log_.set((root_ / "release-stand-in.log").string());
  }

  fs::path marker() const { return root_ / "started"; }

  // The program that runs the real start-up as a new release's
  // (tests/programs/release_stand_in.cpp), built with the Qt backend.
  static fs::path release_stand_in() { return test_programs() / "release_stand_in"; }
  // Puts it in place of the program of the release just installed, before
  // the relaunch helper starts that. Packed by the release tool it would
  // make a slow archive, and under the sanitizers one larger than the
  // unpacking limit.
  void run_release_stand_in() {
    fs::copy_file(release_stand_in(), install_ / "bin" / "velto", fs::copy_options::overwrite_existing);
  }
  std::string release_stand_in_log() const { return read_text(root_ / "release-stand-in.log"); }
  // Its own version, which a release of it must carry.
  static std::string release_stand_in_version() { return std::string(update::VERSION); }

  // A program that notes how it was started: its argument count, its
  // standard input, its parent's process id and its open descriptors.
  // First the words of a good start to the relaunch helper, when it
  // watches: its first frame, and the watch is over.
  std::string stand_in_body() const {
    std::string m = marker().string();
    return "{ printf 12 >&3; } 2>/dev/null; exec 3>&-\n{ echo \"$#\"; readlink /proc/self/fd/0; echo \"$PPID\"; ls /proc/self/fd; } > '" + m + ".tmp'\nmv '" + m +
           ".tmp' '" + m + "'\n";
  }
  void write_stand_in(const fs::path& path) {
    write_text(path, "#!/bin/sh\n" + stand_in_body());
    fs::permissions(path, fs::perms(0755));
  }

  // The marker's lines once the stand-in has written it, or nothing after
  // `patience`.
  std::optional<std::vector<std::string>> started(std::chrono::milliseconds patience = 20s) {
    for (auto waited = 0ms; waited < patience; waited += 20ms) {
      if (fs::exists(marker())) {
        std::vector<std::string> lines;
        std::istringstream in(read_text(marker()));
        for (std::string line; std::getline(in, line);) lines.push_back(line);
        return lines;
      }
      std::this_thread::sleep_for(20ms);
    }
    return std::nullopt;
  }

  // A manual check stages the published release; then a child process
  // plays the quitting program: it restarts, reports how the quit went and
  // ends once `while_quitting` has looked at what it left. Returns its id.
  // A manual check in `cx`'s app stages the release `version` published;
  // nothing when it didn't.
  update::Updater* stage(ui::TestAppContext& cx, const std::string& version) {
    ui::App& app = cx.app();
    config::apply(app);
    update::init(app);
    update::Updater& updater = app.global<update::Updater>();
    updater.run_check = [this](std::shared_ptr<update::Progress> progress) {
      return update::check_release(install_ / "bin" / "velto", source_, *progress);
    };
    updater.release_key = source_.public_key;

    app.dispatch_action(update::CheckForUpdates{});
    cx.run_until_parked();
    EXPECT_TRUE(updater.ready);
    if (!updater.ready) return nullptr;
    EXPECT_EQ(*updater.ready, (update::StagedUpdate{version, staged(), install_}));
    EXPECT_EQ(cx.platform().menus().at(0).items.at(2).label, "Restart to Update to " + version);
    EXPECT_EQ(app.windows().size(), 1u);
    EXPECT_EQ(app.window(app.windows()[0])->root<UpdateWindow>()->read(app).state.kind, UpdateState::Ready);
    return &updater;
  }

  pid_t stage_then_quit_with_restart(const std::function<void()>& while_quitting,
                                     const std::string& version = kNewer) {
    ui::TestAppContext cx;
    ui::App& app = cx.app();
    update::Updater* staged_update = stage(cx, version);
    if (!staged_update) return -1;
    update::Updater& updater = *staged_update;

    int done[2], go[2];
    EXPECT_EQ(::pipe(done), 0);
    EXPECT_EQ(::pipe(go), 0);
    pid_t quitting = ::fork();
    EXPECT_GE(quitting, 0);
    if (quitting == 0) {
      ::close(done[0]);
      ::close(go[1]);
      update::restart(app);
      cx.run_until_parked();
      char quit_ok = cx.platform().quit_count() == 1 && updater.restart ? 'y' : 'n';
      (void)!::write(done[1], &quit_ok, 1);
      char byte;
      (void)!::read(go[0], &byte, 1);
      ::_exit(0);
    }
    ::close(done[1]);
    ::close(go[0]);
    char quit_ok = 0;
    EXPECT_EQ(::read(done[0], &quit_ok, 1), 1);
    ::close(done[0]);
    EXPECT_EQ(quit_ok, 'y');
    while_quitting();
    ::close(go[1]);
    int status = 0;
    EXPECT_EQ(::waitpid(quitting, &status, 0), quitting);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    return quitting;
  }

  // A new release 0.0.11 whose program is `new_program`, swapped in place of
  // the installed one as an installation does, with a relaunch helper that
  // watches it told which folder is which; then the quitting program ends.
  // Returns a descriptor that reads the end of file once the helper has
  // ended (or started the previous release).
  Fd swap_in_watched(const std::string& new_program, const update::Watch& watch) {
    fs::path fresh = root_ / "opt" / ".Velto.new";
    write_text(fresh / "bin" / "velto", new_program);
    fs::permissions(fresh / "bin" / "velto", fs::perms(0755));
    write_text(fresh / "release.toml", "version = \"0.0.11\"\n");
    int held[2];
    EXPECT_EQ(::pipe2(held, O_CLOEXEC), 0);
    auto lifeline = update::start_after_exit(install_ / "bin" / "velto", watch, held[1]);
    ::close(held[1]);
    EXPECT_TRUE(lifeline) << lifeline.error();
    if (!lifeline) return Fd(held[0]);
    auto told = update::tell_swapping(*lifeline, fresh, install_);
    EXPECT_TRUE(told) << told.error();
    auto swapped = update::swap_in(fresh, install_, update::system_swap_ops());
    EXPECT_TRUE(swapped) << swapped.error();
    return Fd(held[0]);
  }
  // Whether whoever holds the write end of `held`'s pipe lets go of it
  // within 20 s.
  static bool let_go(const Fd& held) {
    pollfd p{held.get(), POLLIN, 0};
    char byte;
    return ::poll(&p, 1, 20000) == 1 && ::read(held.get(), &byte, 1) == 0;
  }

  // Still not started a while after it could have been.
  bool not_started_yet() {
    std::this_thread::sleep_for(300ms);
    return !fs::exists(marker());
  }

  void expect_started_detached(const std::vector<std::string>& lines, pid_t quitting) {
    ASSERT_GE(lines.size(), 3u);
    EXPECT_EQ(lines[0], "0");          // no arguments
    EXPECT_EQ(lines[1], "/dev/null");  // no standard input of ours
    // Nobody's child: not the quitting program's, nor this test's.
    EXPECT_NE(lines[2], std::to_string(quitting));
    EXPECT_NE(lines[2], std::to_string(::getpid()));
    // `ls` holds the standard streams and the folder it lists, and no
    // descriptor of ours (the lifeline, the loopback server's pipe).
    EXPECT_EQ(std::vector<std::string>(lines.begin() + 3, lines.end()),
              (std::vector<std::string>{"0", "1", "2", "3"}));
  }

  // Waits for a file the stand-in writes, or for it to hold `text`; false
  // after 20 s.
  static bool appears(const fs::path& path, std::optional<std::string_view> text = std::nullopt) {
    for (auto waited = 0ms; waited < 20s; waited += 20ms) {
      if (fs::exists(path) && (!text || read_text(path) == *text)) return true;
      std::this_thread::sleep_for(20ms);
    }
    return false;
  }
  // Whether a process has ended: gone, or a zombie for a parent that is not
  // ours to reap it.
  static bool gone(pid_t pid) {
    std::string stat = read_text("/proc/" + std::to_string(pid) + "/stat");
    return stat.empty() || stat.find(") Z ") != std::string::npos;
  }
  static bool ends(pid_t pid, std::chrono::milliseconds patience = 5s) {
    for (auto waited = 0ms; waited < patience; waited += 20ms) {
      if (gone(pid)) return true;
      std::this_thread::sleep_for(20ms);
    }
    return false;
  }

  ScopedEnv qt_platform_{"QT_QPA_PLATFORM"};
  ScopedEnv release_stand_in_mode_{"VELTO_STAND_IN"};
  ScopedEnv release_stand_in_log_{"VELTO_STAND_IN_LOG"};
};

#define REQUIRE_RELEASE_STAND_IN() \
  if (!fs::exists(release_stand_in())) GTEST_SKIP() << "built without the Qt backend: no release_stand_in"

TEST_F(EndToEndTest, TheRelaunchHelperStartsTheProgramWhenTheLifelineCloses) {
  fs::path program = root_ / "program";
  write_stand_in(program);
  auto lifeline = update::start_after_exit(program);
  ASSERT_TRUE(lifeline) << lifeline.error();
  EXPECT_TRUE(not_started_yet());
  lifeline->reset();
  auto lines = started();
  ASSERT_TRUE(lines);
  expect_started_detached(*lines, ::getpid());
}

TEST_F(EndToEndTest, AReleaseIsStagedThenInstalledAtQuitAndTheNewProgramStarted) {
  program_body_ = stand_in_body();
  publish(kNewer);
  pid_t quitting = stage_then_quit_with_restart([&] {
    // Installed: the release as signed, the cache gone, the previous
    // release kept beside it until the new program has said it started.
    EXPECT_TRUE(update::verify(install_, kNewer, source_.public_key));
    EXPECT_EQ(read_text(install_ / "release.toml"), "version = \"0.0.11\"\n");
    EXPECT_FALSE(fs::exists(cache()));
    EXPECT_EQ(listing(root_ / "opt" / ".Velto.old"), (std::vector<std::string>{"bin", "bin/velto", "release.toml"}));
    // The new program waits for the quitting one to end.
    EXPECT_TRUE(not_started_yet());
  });
  auto lines = started();
  ASSERT_TRUE(lines) << "the new bin/velto was not started";
  expect_started_detached(*lines, quitting);
  // The helper kept the new release, and its first frame removes the
  // previous one.
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(read_text(install_ / "release.toml"), "version = \"0.0.11\"\n");
  EXPECT_TRUE(update::settle(install_ / "bin" / "velto", kNewer).empty());
  update::settle_started(install_ / "bin" / "velto", kNewer);
  EXPECT_EQ(listing(root_ / "opt").size(), listing(install_).size() + 1);
}

// A new release whose program ends at once without saying it started: the
// helper puts the previous release back and starts it, and that start tells
// the user which version failed.
TEST_F(EndToEndTest, ANewProgramThatEndsAtOnceIsReplacedByThePreviousOne) {
  write_stand_in(install_ / "bin" / "velto");
  program_body_ = "exit 0\n";
  publish(kNewer);
  pid_t quitting = stage_then_quit_with_restart([&] {
    EXPECT_EQ(read_text(install_ / "release.toml"), "version = \"0.0.11\"\n");
  });
  auto lines = started();
  ASSERT_TRUE(lines) << "the previous bin/velto was not started";
  EXPECT_NE(lines->at(2), std::to_string(quitting));
  EXPECT_EQ(read_text(install_ / "release.toml"), "version = \"0.0.10\"\n");
  EXPECT_EQ(read_text(root_ / "opt" / ".Velto.old" / "release.toml"), "version = \"0.0.11\"\n");
  EXPECT_EQ(update::settle(install_ / "bin" / "velto", "0.0.10"),
            std::vector<std::string>{"Velto 0.0.11 didn't start after the update, so Velto 0.0.10 was put back. It "
                                     "will be offered again when a newer release is published."});
  EXPECT_EQ(listing(root_ / "opt").size(), listing(install_).size() + 1);
  // It is not offered again.
  auto found = check();
  ASSERT_TRUE(found) << found.error();
  EXPECT_FALSE(found->has_value());
}

// A new program that neither ends nor says it started within the patience
// is ended with everything of its process group, and the previous release
// comes back and is started.
TEST_F(EndToEndTest, ANewProgramThatNeverSaysItStartedIsEndedWithItsGroupAndReplaced) {
  write_stand_in(install_ / "bin" / "velto");
  Fd held = swap_in_watched("#!/bin/sh\nsleep 29.75 &\nexec sleep 29.76\n", update::Watch{install_, 500ms});
  auto lines = started();
  ASSERT_TRUE(lines) << "the previous bin/velto was not started";
  EXPECT_EQ(read_text(install_ / "release.toml"), "version = \"0.0.10\"\n");
  EXPECT_EQ(read_text(root_ / "opt" / ".Velto.old" / "release.toml"), "version = \"0.0.11\"\n");
  // The program that kept silent is gone, and what it started with it.
  for (const char* left : {"sleep 29.75", "sleep 29.76"}) {
    auto sleeping = update::run(update::Tool{"/usr/bin/pgrep", {"-f", left}});
    EXPECT_FALSE(sleeping) << left << ": " << *sleeping;
  }
}

// After its first frame a new release is still watched: one that ends
// without the word that ends its watch (a crash, an exit other than a
// normal quit) is replaced by the previous one. One that said that word
// (its watch is over, or it quit normally), or is alive and silent long
// after its first frame, is kept, whatever it does later.
TEST_F(EndToEndTest, ANewReleaseIsWatchedPastItsFirstFrame) {
  // The silent program lives on until the test lets it go, so that it
  // outlives the helper's wait however late either of them runs.
  fs::path alive = root_ / "alive";
  // The helper's wait after the first frame: long where the program's
  // words or its end decide, so that a slow machine can't turn them into a
  // silence; short where the silence is the point.
  constexpr auto kLong = 60s, kShort = 1s;
  struct Case {
    const char* name;
    std::string program;
    std::chrono::milliseconds wait;
    bool put_back;
  } cases[] = {
      {"crashes soon after its first frame", "printf 1 >&3\nsleep 0.2\nkill -SEGV $$\n", kLong, true},
      {"exits with an error soon after it", "printf 1 >&3\nsleep 0.2\nexit 3\n", kLong, true},
      {"ends without the word after it", "printf 1 >&3\nexit 0\n", kLong, true},
      {"quits normally within the watch", "printf 1 >&3\nsleep 0.2\nprintf 2 >&3\nexit 0\n", kLong, false},
      {"crashes once its watch is over", "printf 1 >&3\nsleep 0.2\nprintf 2 >&3\nsleep 0.2\nkill -SEGV $$\n",
       kLong, false},
      {"alive and silent past the helper's wait",
       "printf 1 >&3\nwhile [ -e '" + alive.string() + "' ]; do sleep 0.05; done\n", kShort, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(root_ / "opt");
    fs::remove(marker());
    write_stand_in(install_ / "bin" / "velto");
    write_text(install_ / "release.toml", "version = \"0.0.10\"\n");
    write_text(alive, "");
    Fd held = swap_in_watched("#!/bin/sh\n" + c.program, update::Watch{install_, 60s, c.wait});
    ASSERT_TRUE(let_go(held)) << "the helper still watches";
    fs::remove(alive);
    if (c.put_back) {
      ASSERT_TRUE(started()) << "the previous bin/velto was not started";
      EXPECT_EQ(read_text(install_ / "release.toml"), "version = \"0.0.10\"\n");
      EXPECT_EQ(read_text(root_ / "opt" / ".Velto.old" / "release.toml"), "version = \"0.0.11\"\n");
    } else {
      EXPECT_TRUE(not_started_yet()) << "the previous bin/velto was started";
      EXPECT_EQ(read_text(install_ / "release.toml"), "version = \"0.0.11\"\n");
      // The program removes it once it has said its watch is over.
      EXPECT_EQ(read_text(root_ / "opt" / ".Velto.old" / "release.toml"), "version = \"0.0.10\"\n");
    }
  }
}

// A release that takes longer than ten seconds to show its first frame is
// given time: it is kept.
TEST_F(EndToEndTest, ASlowStartWithinThePatienceKeepsTheNewRelease) {
  program_body_ = "sleep 12\n" + stand_in_body();
  publish(kNewer);
  stage_then_quit_with_restart([] {});
  auto lines = started(40s);
  ASSERT_TRUE(lines) << "the new bin/velto was not started, or was given up";
  EXPECT_EQ(read_text(install_ / "release.toml"), "version = \"0.0.11\"\n");
  EXPECT_TRUE(fs::exists(root_ / "opt" / ".Velto.old"));  // until its own first frame
}

// The program's own start-up: a release whose main window opens, yet
// crashes before it has painted its first frame, was not started; nor was
// one that paints it and crashes a second later, while its watch runs. The
// previous release comes back, its start tells the user, and the release
// that failed is not offered again.
TEST_F(EndToEndTest, ANewReleaseThatCrashesAroundItsFirstFrameIsReplacedByThePreviousOne) {
  REQUIRE_RELEASE_STAND_IN();
  std::string version = release_stand_in_version();
  fs::path painted = root_ / "crashing.painted";
  for (bool paints : {false, true}) {
    SCOPED_TRACE(paints ? "after its first frame" : "before its first frame");
    fs::remove_all(root_ / "opt");
    fs::remove_all(cache().parent_path());
    fs::remove(marker());
    write_stand_in(install_ / "bin" / "velto");
    write_text(install_ / "release.toml", "version = \"0.0.10\"\n");
    release_stand_in_mode_.set(paints ? "paint-then-crash:" + (root_ / "crashing").string() : "crash");
    publish(version);
    stage_then_quit_with_restart([&] { run_release_stand_in(); }, version);
    auto lines = started();
    ASSERT_TRUE(lines) << "the previous bin/velto was not started\n" << release_stand_in_log();
    EXPECT_EQ(fs::exists(painted), paints) << release_stand_in_log();
    EXPECT_EQ(read_text(install_ / "release.toml"), "version = \"0.0.10\"\n");
    EXPECT_EQ(update::settle(install_ / "bin" / "velto", "0.0.10"),
              std::vector<std::string>{"Velto " + version +
                                       " didn't start after the update, so Velto 0.0.10 was put back. It will be "
                                       "offered again when a newer release is published."});
    EXPECT_TRUE(update::failed_before(version));
  }
}

// Until the first frame is painted, and then until the watch is over, the
// helper watches and the previous release stays beside the new one. A
// release quit normally within its watch is kept, and only then does the
// previous release go. A helper that is gone by the first frame makes the
// word an error in the log, not the program's end, and the previous
// release goes at once.
TEST_F(EndToEndTest, ANewReleaseKeepsThePreviousOneUntilItsWatchIsOver) {
  REQUIRE_RELEASE_STAND_IN();
  std::string version = release_stand_in_version();
  publish(version);
  for (bool helper_gone : {false, true}) {
    SCOPED_TRACE(helper_gone ? "the helper is gone" : "the helper watches");
    fs::path go = root_ / (helper_gone ? "go-alone" : "go");
    release_stand_in_mode_.set("hold:" + go.string());
    if (helper_gone) {
      // Back to the previous release, staged again.
      fs::remove_all(root_ / "opt");
      write_text(install_ / "bin" / "velto", "old program\n");
      write_text(install_ / "release.toml", "version = \"0.0.10\"\n");
      fs::remove_all(root_ / "state");
    }
    pid_t quitting = stage_then_quit_with_restart([&] { run_release_stand_in(); }, version);
    ASSERT_TRUE(appears(go.string() + ".opened")) << release_stand_in_log();
    pid_t helper = 0, program = 0;
    std::istringstream(read_text(go.string() + ".opened")) >> helper >> program;
    ASSERT_GT(program, 0) << read_text(go.string() + ".opened");
    EXPECT_NE(helper, quitting);
    EXPECT_FALSE(gone(helper)) << "the helper stopped watching before the first frame";
    EXPECT_TRUE(fs::exists(root_ / "opt" / ".Velto.old"));
    if (helper_gone) {
      ::kill(helper, SIGKILL);
      ASSERT_TRUE(ends(helper));
    }
    write_text(go, "");
    ASSERT_TRUE(appears(go.string() + ".painted")) << "the stand-in did not paint\n" << release_stand_in_log();
    if (!helper_gone) {
      std::this_thread::sleep_for(300ms);
      EXPECT_FALSE(gone(helper)) << "the helper stopped watching at the first frame";
      EXPECT_TRUE(fs::exists(root_ / "opt" / ".Velto.old"));
    }
    write_text(go.string() + ".quit", "");
    EXPECT_TRUE(ends(helper));
    // The program removes the previous release and then the record of the
    // installation: only its end says that both are done.
    ASSERT_TRUE(ends(program, 20s)) << "the stand-in did not quit\n" << release_stand_in_log();
    EXPECT_FALSE(fs::exists(root_ / "opt" / ".Velto.old"));
    EXPECT_EQ(read_text(install_ / "release.toml"), "version = \"" + version + "\"\n");
    EXPECT_FALSE(update::recorded_installation());
    const std::string logged = "velto::update] telling the relaunch helper that Velto started: Broken pipe";
    EXPECT_EQ(release_stand_in_log().find(logged) != std::string::npos, helper_gone) << release_stand_in_log();
  }
}

// The quitting program cut off in the middle of the swap: without an
// exchange, between its two renames (no release folder is left); with
// one, right after the exchange (the previous release waits as ".new" for
// the rename to ".old"). The relaunch helper, already started, puts the
// previous release back and starts it, and that start removes the new one.
TEST_F(EndToEndTest, ARestartCutInTheMiddleOfTheSwapBringsThePreviousReleaseBack) {
  struct Case {
    const char* name;
    int exchange_error;  // 0: the system's exchange
    int cut_at_rename;
  } cases[] = {
      {"between the renames", EINVAL, 2},
      {"right after the exchange", 0, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(root_ / "opt");
    fs::remove_all(cache().parent_path());
    fs::remove(marker());
    write_stand_in(install_ / "bin" / "velto");
    write_text(install_ / "release.toml", "version = \"0.0.10\"\n");
    publish(kNewer);
    ui::TestAppContext cx;
    update::Updater* updater = stage(cx, kNewer);
    ASSERT_TRUE(updater);
    auto renames = std::make_shared<int>(0);
    updater->swap_ops = {[c](const char* a, const char* b) {
                           return c.exchange_error ? c.exchange_error : update::system_swap_ops().exchange(a, b);
                         },
                         [c, renames](const char* from, const char* to) {
                           if (++*renames == c.cut_at_rename) ::_exit(0);
                           return update::system_swap_ops().rename(from, to);
                         }};
    pid_t quitting = ::fork();
    ASSERT_GE(quitting, 0);
    if (quitting == 0) {
      update::restart(cx.app());
      cx.run_until_parked();
      ::_exit(1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(quitting, &status, 0), quitting);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the swap was not cut";
    auto lines = started();
    ASSERT_TRUE(lines) << "the previous bin/velto was not started";
    EXPECT_EQ(read_text(install_ / "release.toml"), "version = \"0.0.10\"\n");
    EXPECT_FALSE(fs::exists(root_ / "opt" / ".Velto.old"));
    EXPECT_TRUE(update::settle(install_ / "bin" / "velto", "0.0.10").empty());
    EXPECT_EQ(listing(root_ / "opt").size(), listing(install_).size() + 1) << "only the previous release is left";
  }
}

// A second installation while the helper of the first still watches its
// new program: it waits, so the helper can still put back the release it
// set aside, and then installs over that one. Had the watch lock been lost
// (the cache cleared meanwhile), the helper puts back nothing that isn't
// the pair it left.
TEST_F(EndToEndTest, ASecondInstallDoesNotPullTheFirstOnesPreviousReleaseAway) {
  struct Case {
    const char* name;
    bool lock_lost;
    std::string running;  // the program the helper started at last
    std::string installed, previous;
  } cases[] = {
      {"the second waits", false, "0.0.10", "0.0.12", "0.0.10"},
      {"the lock was lost", true, "0.0.12", "0.0.12", "0.0.11"},
  };
  fs::path ran = root_ / "ran";
  fs::path fail = root_ / "fail";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(root_ / "opt");
    fs::remove_all(root_ / "state");
    fs::remove_all(cache().parent_path());
    fs::remove(ran);
    fs::remove(fail);
    write_text(install_ / "bin" / "velto", "#!/bin/sh\necho 0.0.10 > '" + ran.string() + "'\n");
    fs::permissions(install_ / "bin" / "velto", fs::perms(0755));
    write_text(install_ / "release.toml", "version = \"0.0.10\"\n");
    // 0.0.11 never says it started, and ends without a word when told.
    program_body_ = "while [ ! -e '" + fail.string() + "' ]; do sleep 0.05; done\nexit 1\n";
    publish(kNewer);
    stage_then_quit_with_restart([] {});

    program_body_ = "echo 0.0.12 > '" + ran.string() + "'\n";
    publish("0.0.12");
    auto found = check();
    ASSERT_TRUE(found && found->has_value()) << (found ? "not offered" : found.error());
    if (c.lock_lost) fs::remove(cache().parent_path() / "update.watch");
    pid_t second = ::fork();
    ASSERT_GE(second, 0);
    if (second == 0)
      ::_exit(update::install_at_quit(**found, source_.public_key) == update::AtQuit::Installed ? 0 : 1);
    // Let it get as far as it can before the first new program fails:
    // without the lock, to its end; with it, to its wait for the helper,
    // which holds it until then whatever the time it takes to get there.
    int status = 0;
    bool reaped = false;
    if (c.lock_lost) {
      ASSERT_EQ(::waitpid(second, &status, 0), second);
      reaped = true;
    }
    for (auto waited = 0ms; waited < 1s && !reaped; waited += 20ms) {
      reaped = ::waitpid(second, &status, WNOHANG) == second;
      if (!reaped) std::this_thread::sleep_for(20ms);
    }
    write_text(fail, "");
    if (!reaped) {
      ASSERT_EQ(::waitpid(second, &status, 0), second);
    }
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    // The program creates the file and then writes its line.
    ASSERT_TRUE(appears(ran, c.running + "\n")) << read_text(ran);
    EXPECT_EQ(read_text(install_ / "release.toml"), "version = \"" + c.installed + "\"\n");
    EXPECT_EQ(read_text(root_ / "opt" / ".Velto.old" / "release.toml"), "version = \"" + c.previous + "\"\n");
  }
}

}  // namespace
}  // namespace velto::testing
