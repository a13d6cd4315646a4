// Start-up of the editor: from starting the `velto` program with a session
// of ten open files (and their folder) to its main window's first frame, on
// the offscreen Qt platform. The floor is a minimal Qt program
// (qt_window_floor) that paints an empty window of the same size, started
// the same way in the same run. The same program reading the same files and
// painting their names and the first screen of the active one's text
// (qt_window_floor --text, fonts loaded and text drawn the plain way) is
// timed too, for information. Each program runs in a fresh temporary HOME
// and runtime folder, so no other instance answers; the time ends at the
// line each writes to standard error once its first frame is painted
// ("first frame … after launch", "painted") and the program is then killed.
// Run with QT_QPA_PLATFORM=offscreen (bench/run sets it).
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "app/workspace/session.h"
#include "figures.h"

extern char** environ;

namespace fs = std::filesystem;

namespace {

constexpr int kFiles = 10;
constexpr int kRuns = 7;

// A Rust file of about 300 lines.
std::string source(int n) {
  std::string text = "// generated file " + std::to_string(n) + "\n";
  for (int f = 0; f < 50; ++f) {
    text += "pub fn function_" + std::to_string(f) + "(value: u64) -> u64 {\n";
    text += "    let doubled = value * 2; // twice\n";
    text += "    if doubled > 100 { return doubled - 1; }\n";
    text += "    println!(\"{}\", \"text\");\n";
    text += "    doubled\n}\n";
  }
  return text;
}

// Seconds from starting `argv` to its first line on standard error that
// contains `marker`; negative when it never comes.
double time_to_marker(const std::vector<std::string>& argv, const std::vector<std::string>& extra_env,
                      const std::string& marker) {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return -1;
  std::vector<std::string> env_text;
  for (char** e = environ; *e; ++e) env_text.emplace_back(*e);
  env_text.insert(env_text.end(), extra_env.begin(), extra_env.end());
  std::vector<char*> env, args;
  for (std::string& e : env_text) env.push_back(e.data());
  env.push_back(nullptr);
  std::vector<std::string> argv_copy = argv;
  for (std::string& a : argv_copy) args.push_back(a.data());
  args.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fds[1], 2);
  auto start = std::chrono::steady_clock::now();
  pid_t pid = -1;
  int rc = posix_spawn(&pid, args[0], &actions, nullptr, args.data(), env.data());
  posix_spawn_file_actions_destroy(&actions);
  close(fds[1]);
  double seconds = -1;
  if (rc == 0) {
    std::string seen;
    char buffer[4096];
    ssize_t n;
    while ((n = read(fds[0], buffer, sizeof buffer)) > 0) {
      seen.append(buffer, static_cast<size_t>(n));
      if (seen.find(marker) != std::string::npos) {
        seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        break;
      }
    }
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
  }
  close(fds[0]);
  return seconds;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace

int main() {
  fs::path here = fs::read_symlink("/proc/self/exe").parent_path();
  fs::path velto = here.parent_path() / "src" / "velto";
  fs::path floor_program = here / "qt_window_floor";
  bench::ScratchDir scratch;
  fs::path home = scratch.path() / "home", runtime = scratch.path() / "run", state = scratch.path() / "state";
  fs::path project = scratch.path() / "project";
  for (const fs::path& p : {home, runtime, state, project / "src"}) fs::create_directories(p);
  fs::permissions(runtime, fs::perms::owner_all);

  velto::session::Session session;
  session.folder = project;
  for (int i = 0; i < kFiles; ++i) {
    fs::path file = project / "src" / ("module_" + std::to_string(i) + ".rs");
    std::ofstream(file) << source(i);
    session.files.push_back({file, static_cast<size_t>(10 * i + 1), 5});
  }
  session.active = kFiles - 1;
  session.window = velto::session::SavedWindow{0, 0, 1200, 780};
  fs::create_directories(state / "velto");
  std::ofstream(state / "velto" / "session.toml") << velto::session::write(session).text;

  std::vector<std::string> env{"HOME=" + home.string(), "XDG_RUNTIME_DIR=" + runtime.string(),
                               "XDG_STATE_HOME=" + state.string(), "XDG_CONFIG_HOME=" + (home / "config").string(),
                               "VELTO_LOG=velto::workspace=info", "QT_QPA_PLATFORM=offscreen"};
  std::vector<std::string> text_floor{floor_program.string(), "--text"};
  for (const auto& file : session.files) text_floor.push_back(file.path.string());
  std::rotate(text_floor.begin() + 2, text_floor.begin() + 2 + session.active + 1, text_floor.end());  // the active one last
  // The three programs take turns, the order rotating round by round, so
  // that none always runs first (or right after another) on the shared
  // machine.
  struct Program {
    const char* name;
    std::vector<std::string> argv;
    const char* marker;
    std::vector<double> times;
  };
  std::vector<Program> programs{{"velto", {velto.string()}, "first frame", {}},
                                {"qt_window_floor", {floor_program.string()}, "painted", {}},
                                {"qt_window_floor --text", text_floor, "painted", {}}};
  for (int i = 0; i < kRuns + 1; ++i) {  // the first round warms the caches
    for (size_t k = 0; k < programs.size(); ++k) {
      Program& p = programs[(static_cast<size_t>(i) + k) % programs.size()];
      double t = time_to_marker(p.argv, env, p.marker);
      if (t < 0) {
        std::fprintf(stderr, "bench_qt_startup: %s did not report its first frame\n", p.name);
        return 1;
      }
      if (i > 0) p.times.push_back(t);
    }
  }
  double ms = median(programs[0].times) * 1e3, empty_ms = median(programs[1].times) * 1e3,
         text_ms = median(programs[2].times) * 1e3;
  std::printf("start-up to the first frame with %d open files: velto %.1f ms, an empty Qt window %.1f ms, "
              "a Qt window of their text %.1f ms (medians of %d)\n",
              kFiles, ms, empty_ms, text_ms, kRuns);
  std::printf("info startup_first_frame_vs_qt_text_window %.4g x (for information, not gated)\n", ms / text_ms);
  bench::figure("startup_first_frame_10_files", ms, "ms", 150);
  bench::figure("startup_first_frame_vs_qt_empty_window", ms / empty_ms, "x", 2);
  return 0;
}
