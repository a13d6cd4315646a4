// The updater from end to end: a release made by the release tool from a
// build folder, served on loopback, is found, downloaded, verified and
// staged by a manual check; a quit with restart, in a child process that
// plays the quitting program, installs it in place of the installed
// release and starts the new bin/velto (a stand-in that notes its start)
// only once that process has ended. A new program that ends at once without
// saying it started is replaced by the previous one, which is started
// instead.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <sstream>
#include <thread>

#include "app/config/actions.h"
#include "app/update/handover.h"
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
  fs::path marker() const { return root_ / "started"; }

  // A program that notes how it was started: its argument count, its
  // standard input, its parent's process id and its open descriptors.
  // First the word of a good start to the relaunch helper, when it watches.
  std::string stand_in_body() const {
    std::string m = marker().string();
    return "{ printf 1 >&3; } 2>/dev/null; exec 3>&-\n{ echo \"$#\"; readlink /proc/self/fd/0; echo \"$PPID\"; ls /proc/self/fd; } > '" + m + ".tmp'\nmv '" + m +
           ".tmp' '" + m + "'\n";
  }
  void write_stand_in(const fs::path& path) {
    write_text(path, "#!/bin/sh\n" + stand_in_body());
    fs::permissions(path, fs::perms(0755));
  }

  // The marker's lines once the stand-in has written it, or nothing after
  // ten seconds.
  std::optional<std::vector<std::string>> started() {
    for (auto waited = 0ms; waited < 10s; waited += 20ms) {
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
  pid_t stage_then_quit_with_restart(const std::function<void()>& while_quitting) {
    ui::TestAppContext cx;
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
    if (!updater.ready) return -1;
    EXPECT_EQ(*updater.ready, (update::StagedUpdate{kNewer, staged(), install_}));
    EXPECT_EQ(cx.platform().menus().at(0).items.at(2).label, "Restart to Update to 0.0.11");
    EXPECT_EQ(app.windows().size(), 1u);
    EXPECT_EQ(app.window(app.windows()[0])->root<UpdateWindow>()->read(app).state.kind, UpdateState::Ready);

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
};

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
  // The helper kept the new release, and its start removes the previous one.
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(read_text(install_ / "release.toml"), "version = \"0.0.11\"\n");
  EXPECT_TRUE(update::settle(install_ / "bin" / "velto", kNewer).empty());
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
// is ended, and the previous release comes back and is started.
TEST_F(EndToEndTest, ANewProgramThatNeverSaysItStartedIsEndedAndReplaced) {
  fs::path previous = root_ / "opt" / ".Velto.old";
  write_stand_in(previous / "bin" / "velto");
  write_text(previous / "release.toml", "version = \"0.0.10\"\n");
  fs::remove_all(install_);
  write_text(install_ / "bin" / "velto", "#!/bin/sh\nexec sleep 29.75\n");
  fs::permissions(install_ / "bin" / "velto", fs::perms(0755));
  write_text(install_ / "release.toml", "version = \"0.0.11\"\n");

  auto lifeline = update::start_after_exit(install_ / "bin" / "velto", update::Watch{install_, 500ms});
  ASSERT_TRUE(lifeline) << lifeline.error();
  lifeline->reset();
  auto lines = started();
  ASSERT_TRUE(lines) << "the previous bin/velto was not started";
  EXPECT_EQ(read_text(install_ / "release.toml"), "version = \"0.0.10\"\n");
  EXPECT_EQ(read_text(previous / "release.toml"), "version = \"0.0.11\"\n");
  // The program that kept silent is gone.
  auto sleeping = update::run(update::Tool{"/usr/bin/pgrep", {"-f", "sleep 29.75"}});
  EXPECT_FALSE(sleeping) << *sleeping;
}

}  // namespace
}  // namespace velto::testing
