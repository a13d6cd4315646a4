// The updater from end to end: a release made by the release tool from a
// build folder, served on loopback, is found, downloaded, verified and
// staged by a manual check; a quit with restart, in a child process that
// plays the quitting program, installs it in place of the installed
// release and starts the new bin/velto (a stand-in that notes its start)
// only once that process has ended.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <sstream>
#include <thread>

#include "app/config/actions.h"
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
  void write_stand_in(const fs::path& path) {
    std::string m = marker().string();
    write_text(path, "#!/bin/sh\n{ echo \"$#\"; readlink /proc/self/fd/0; echo \"$PPID\"; ls /proc/self/fd; } > '" + m +
                         ".tmp'\nmv '" + m + ".tmp' '" + m + "'\n");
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
  write_stand_in(root_ / "build" / "src" / "velto");
  publish(kNewer);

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
  ASSERT_TRUE(updater.ready);
  EXPECT_EQ(*updater.ready, (update::StagedUpdate{kNewer, staged(), install_}));
  EXPECT_EQ(cx.platform().menus().at(0).items.at(2).label, "Restart to Update to 0.0.11");
  ASSERT_EQ(app.windows().size(), 1u);
  EXPECT_EQ(app.window(app.windows()[0])->root<UpdateWindow>()->read(app).state.kind, UpdateState::Ready);

  // The quitting program: restarts, reports how the quit went, and ends
  // when told to.
  int done[2], go[2];
  ASSERT_EQ(::pipe(done), 0);
  ASSERT_EQ(::pipe(go), 0);
  pid_t quitting = ::fork();
  ASSERT_GE(quitting, 0);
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
  ASSERT_EQ(::read(done[0], &quit_ok, 1), 1);
  ::close(done[0]);
  EXPECT_EQ(quit_ok, 'y');

  // Installed: the release as signed, the cache gone, nothing left beside it.
  EXPECT_TRUE(update::verify(install_, kNewer, source_.public_key));
  EXPECT_EQ(read_text(install_ / "release.toml"), "version = \"0.0.11\"\n");
  EXPECT_FALSE(fs::exists(cache()));
  EXPECT_EQ(std::distance(fs::directory_iterator(root_ / "opt"), fs::directory_iterator()), 1);
  // The new program waits for the quitting one to end.
  EXPECT_TRUE(not_started_yet());
  ::close(go[1]);
  int status = 0;
  ASSERT_EQ(::waitpid(quitting, &status, 0), quitting);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  auto lines = started();
  ASSERT_TRUE(lines) << "the new bin/velto was not started";
  expect_started_detached(*lines, quitting);
}

}  // namespace
}  // namespace velto::testing
