// The real `velto` program, offscreen: started with a folder and two files
// and asked to quit (SIGTERM runs the Quit command), it writes its session;
// a second launch meanwhile hands its file to it and ends; started again
// without arguments it restores the same tabs, which its next quit writes
// back.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "app/config/settings.h"
#include "app/workspace/session.h"
#include "integration/qt_fixture.h"

namespace velto {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using ui::qt::testing::read_file;


fs::path program() { return fs::read_symlink("/proc/self/exe").parent_path().parent_path() / "src" / "velto"; }

// One run of the program with its standard error in a file.
class Program {
 public:
  Program(const fs::path& cwd, const fs::path& log, std::vector<std::string> args) : log_(log) {
    std::vector<std::string> argv_text{program().string()};
    argv_text.insert(argv_text.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& a : argv_text) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<std::string> env_text;
    for (char** e = environ; *e; ++e) env_text.emplace_back(*e);
    env_text.emplace_back("QT_QPA_PLATFORM=offscreen");
    env_text.emplace_back("VELTO_LOG=velto::workspace=info");
    std::vector<char*> env;
    for (std::string& e : env_text) env.push_back(e.data());
    env.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 2, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());
    EXPECT_EQ(posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), env.data()), 0);
    posix_spawn_file_actions_destroy(&actions);
  }
  ~Program() {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }
  // Whether the main window drew its first frame within the time.
  bool drew_first_frame() {
    for (auto end = std::chrono::steady_clock::now() + 10s; std::chrono::steady_clock::now() < end;) {
      if (read_file(log_).find("first frame") != std::string::npos) return true;
      std::this_thread::sleep_for(20ms);
    }
    return false;
  }
  // Asks the program to quit; its exit status, or -1 when it did not end in time.
  int quit() {
    kill(pid_, SIGTERM);
    return wait();
  }
  // Its exit status, or -1 when it did not end in time.
  int wait() {
    for (auto end = std::chrono::steady_clock::now() + 10s; std::chrono::steady_clock::now() < end;) {
      int status = 0;
      if (waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      }
      std::this_thread::sleep_for(20ms);
    }
    return -1;
  }

 private:
  fs::path log_;
  pid_t pid_ = -1;
};

TEST(VeltoProgram, QuitWritesTheSessionAndTheNextStartRestoresIt) {
  ui::qt::testing::TempHome home;
  fs::path project = home.root() / "project";
  fs::create_directories(project / "src");
  std::ofstream(project / "src/main.rs") << "fn main() {\n    println!(\"hi\");\n}\n";
  std::ofstream(project / "README.md") << "# Project\n\nText.\n";
  std::ofstream(home.root() / "later.txt") << "later\n";
  fs::path session_file = *session::default_path();
  fs::path log = home.root() / "velto.log";

  {
    Program run(home.root(), log, {"project", "project/src/main.rs", "project/README.md"});
    ASSERT_TRUE(run.drew_first_frame()) << read_file(log);
    Program second(home.root(), home.root() / "second.log", {"later.txt"});
    ASSERT_EQ(second.wait(), 0) << read_file(home.root() / "second.log");
    ASSERT_EQ(run.quit(), 0) << read_file(log);
  }
  auto first = session::parse(read_file(session_file));
  ASSERT_TRUE(first.has_value()) << read_file(session_file);
  EXPECT_EQ(first->folder, project);
  EXPECT_EQ(first->files, (std::vector<session::SavedFile>{{project / "src/main.rs", 1, 1},
                                                           {home.root() / "later.txt", 1, 1},
                                                           {project / "README.md", 1, 1}}));
  EXPECT_EQ(first->active, 1u);  // the file handed over opened after the active tab

  // Another tab active with its caret elsewhere: what comes back is what was saved.
  first->active = 2;
  first->files[2] = {project / "README.md", 3, 4};
  std::ofstream(session_file, std::ios::trunc) << session::write(*first).text;
  {
    Program run(home.root(), log, {});
    ASSERT_TRUE(run.drew_first_frame()) << read_file(log);
    ASSERT_EQ(run.quit(), 0) << read_file(log);
  }
  auto second = session::parse(read_file(session_file));
  ASSERT_TRUE(second.has_value()) << read_file(session_file);
  EXPECT_EQ(second->folder, project);
  EXPECT_EQ(second->files, first->files);
  EXPECT_EQ(second->active, 2u);
}

// Later launches hand their paths to the running window as bytes: a file
// whose name is not UTF-8 opens there (the session then logs that it left
// the name out). From a working folder that was deleted, a relative path
// names nothing the running window could open: that launch says so and
// fails, while an absolute path still goes through.
TEST(VeltoProgram, LaterLaunchesHandOverTheirPathsAsBytes) {
  ui::qt::testing::TempHome home;
  fs::path latin1 = home.root() / "caf\xE9.txt";
  std::ofstream(latin1) << "text\n";
  fs::path log = home.root() / "velto.log";
  Program run(home.root(), log, {});
  ASSERT_TRUE(run.drew_first_frame()) << read_file(log);

  struct Case {
    const char* name;
    bool deleted_folder;  // launched from a working folder removed just before
    std::string arg;
    int exit;
    std::string error;  // the start of its standard error
  };
  const Case cases[] = {
      {"not UTF-8", false, "caf\xE9.txt", 0, ""},
      {"relative, no folder", true, "a/b", 1,
       "velto: Can't open a/b: it is a relative path and the working folder can't be read (No such file or "
       "directory). Give its full path, or start velto from a folder that exists.\n"},
      {"absolute, no folder", true, latin1.string(), 0, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::path folder = c.deleted_folder ? home.root() / "gone" : home.root();
    fs::create_directories(folder);
    fs::path errors = home.root() / "launch.log";
    // Through the shell, which removes the folder it has just entered.
    std::string command = "cd '" + folder.string() + "' && " + (c.deleted_folder ? "rmdir \"$PWD\" && " : "") +
                          "QT_QPA_PLATFORM=offscreen exec '" + program().string() + "' '" + c.arg + "' 2>'" +
                          errors.string() + "'";
    int status = std::system(command.c_str());
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), c.exit) << read_file(errors);
    if (c.error.empty())
      EXPECT_EQ(read_file(errors), "");
    else
      EXPECT_TRUE(read_file(errors).starts_with(c.error)) << read_file(errors);
  }
  ASSERT_EQ(run.quit(), 0) << read_file(log);
  EXPECT_NE(read_file(log).find("caf\uFFFD.txt is not valid UTF-8 and was left out"), std::string::npos)
      << read_file(log);
}

// The processes whose command line holds `text`, our own children or not.
std::vector<pid_t> processes_with(const std::string& text) {
  std::vector<pid_t> out;
  for (const auto& entry : fs::directory_iterator("/proc")) {
    std::string name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::string cmdline = read_file(entry.path() / "cmdline");
    std::string stat = read_file(entry.path() / "stat");
    bool zombie = stat.find(") Z ") != std::string::npos;
    if (!zombie && cmdline.find(text) != std::string::npos) out.push_back(std::stoi(name));
  }
  return out;
}

// A language server that ignores "shutdown", "exit" and SIGTERM does not
// outlive the program: quitting ends with it killed, where the program's
// own threads that would have killed it used to end with the program.
TEST(VeltoProgram, QuitLeavesNoLanguageServerRunning) {
  ui::qt::testing::TempHome home;
  fs::path project = home.root() / "project";
  fs::create_directories(project / "src");
  std::ofstream(project / "src/main.rs") << "fn main() {}\n";
  fs::path server_log = home.root() / "server.log";
  fs::path fake = program().parent_path().parent_path() / "tests" / "fake_lsp_server";
  std::optional<fs::path> config = settings::config_dir();
  ASSERT_TRUE(config);
  fs::create_directories(*config);
  std::ofstream(*config / "config.toml")
      << "[servers]\nrust-analyzer = [\"" << fake.string()
      << "\", \"--ignore-shutdown\", \"--ignore-exit\", \"--ignore-term\", \"--log\", \"" << server_log.string()
      << "\"]\n";
  fs::path log = home.root() / "velto.log";

  Program run(home.root(), log, {"project", "project/src/main.rs"});
  ASSERT_TRUE(run.drew_first_frame()) << read_file(log);
  std::vector<pid_t> servers;
  for (auto end = std::chrono::steady_clock::now() + 10s; servers.empty() && std::chrono::steady_clock::now() < end;) {
    if (read_file(server_log).find("didOpen") != std::string::npos) servers = processes_with(server_log.string());
    std::this_thread::sleep_for(20ms);
  }
  ASSERT_EQ(servers.size(), 1u) << read_file(log);
  ASSERT_EQ(run.quit(), 0) << read_file(log);
  EXPECT_TRUE(processes_with(server_log.string()).empty()) << "the server outlived the program";
  for (pid_t pid : processes_with(server_log.string())) ::kill(pid, SIGKILL);
}

}  // namespace
}  // namespace velto
