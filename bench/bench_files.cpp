// files::list_project over a generated tree of 100,000 files in 5,000
// folders with ignore rules, against `rg --files` and `fdfind`; files::save of
// a 100 MB file against `cp` and `sync`. Peers run in the same run over the
// same input.
// And the worst ignore rules known for a backtracking glob matcher, against
// a fixed budget per decision: one hostile .gitignore line must not stall a
// listing.
#include "core/files.h"
#include "core/ignore.h"
#include "core/project.h"
#include "figures.h"
#include "peers.h"

#include <fmt/format.h>

#include <fstream>
#include <thread>
#include <string>

namespace {

namespace fs = std::filesystem;

void touch(const fs::path& path) { std::ofstream(path) << "x\n"; }

// 50 top folders, each with 99 subfolders: 5,000 folders of 20 entries each.
// A tenth of the files are ignored logs; every top folder has a build folder
// that the root's rules ignore and its own .gitignore for *.tmp.
size_t generate_tree(const fs::path& root) {
  fs::create_directories(root / ".git");
  std::ofstream(root / ".gitignore") << "*.log\nbuild/\n";
  size_t files = 0;
  for (int top = 0; top < 50; ++top) {
    fs::path t = root / fmt::format("pkg{}", top);
    fs::create_directories(t);
    std::ofstream(t / ".gitignore") << "*.tmp\n";
    for (int sub = 0; sub < 100; ++sub) {
      fs::path dir = sub == 0 ? t : t / (sub == 1 ? std::string("build") : fmt::format("mod{}", sub));
      fs::create_directories(dir);
      for (int f = 0; f < 20; ++f) {
        std::string ext = f % 10 == 0 ? ".log" : f % 10 == 5 ? ".tmp" : ".rs";
        touch(dir / fmt::format("file{}{}", f, ext));
        ++files;
      }
    }
  }
  return files;
}

void BM_ListSmallProject(benchmark::State& state) {
  bench::ScratchDir scratch;
  for (int i = 0; i < 200; ++i) touch(scratch.path() / fmt::format("f{}", i));
  for (auto _ : state) benchmark::DoNotOptimize(velto::files::list_project(scratch.path(), 200'000));
}
BENCHMARK(BM_ListSmallProject);

void list_figures(const fs::path& root) {
  size_t listed = 0;
  double ours = bench::time_best([&] { listed = velto::files::list_project(root, 200'000).size(); }, 5);
  std::printf("list_project: %zu files listed\n", listed);
  double rg = bench::time_peer("rg", {"rg", "--files", root.string()});
  double fd = bench::time_peer("fdfind", {"fdfind", "--type", "f", ".", root.string()});
  bench::ratio_figure("files_list_project", ours, "rg", rg, 1.0);
  bench::ratio_figure("files_list_project", ours, "fdfind", fd, 1.0);
}

// files::save of 100 MB over an existing file of that size, against its
// like-for-like peer on the same file system: `cp` of the same bytes into a
// new file followed by `sync` of that file, which flushes it to the device
// as every save does. A save lets go of the replaced file after it returns,
// so the peer's old copy is removed before it starts, untimed. The two take
// turns, best of each.
void save_figures(const fs::path& dir) {
  std::string bytes(100'000'000, 'x');
  for (size_t i = 80; i < bytes.size(); i += 81) bytes[i] = '\n';
  fs::path source = dir / "source.txt", target = dir / "target.txt", copy = dir / "copy.txt";
  std::ofstream(source, std::ios::binary) << bytes;
  std::ofstream(target, std::ios::binary) << bytes;
  std::vector<std::string> cp_and_sync = {"sh", "-c", "cp '" + source.string() + "' '" + copy.string() + "' && sync '" + copy.string() + "'"};
  // Each waits, untimed, for what the other left the file system to do
  // (a save frees the replaced file's blocks after it returns).
  auto settled = [](double seconds) {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    return seconds;
  };
  bool saved = true;
  bench::Paired seconds = bench::interleaved(
      15,
      [&] {
        return settled(
            bench::time_best([&] { saved = saved && velto::files::save(target, bytes).has_value(); }, 1));
      },
      [&] {
        fs::remove(copy);  // untimed, as a save lets go of the old file after it returns
        return settled(bench::time_peer("cp", cp_and_sync, 1));
      });
  if (!saved) std::printf("files::save failed\n");
  std::printf("peer: cp into a new file, then sync of that file\n");
  bench::floor_figure("files_save_100mb", seconds, "cp_and_sync", 1e3, "ms", 1.2);
}

// Microseconds per decision of the worst rule against the longest name a
// folder can hold, and of the worst "**" rule against a 120-folder path.
void glob_figures() {
  std::string name(255, 'a');
  std::string deep;
  for (int i = 0; i < 120; ++i) deep += "a/";
  deep += "c";
  struct Case {
    const char* figure;
    const char* rule;
    std::string relative;
    std::string name;
  };
  const Case cases[] = {
      {"ignore_worst_glob_name", "*a*a*a*a*a*a*a*a*a*a*a*a*a*a*a*a*b", name, name},
      {"ignore_worst_glob_path", "**/a/**/a/**/a/**/a/**/a/**/a/**/b", deep, "c"},
  };
  for (const Case& c : cases) {
    auto rules = velto::ignore::Rules::parse(c.rule);
    constexpr int kRounds = 1000;
    bool ignored = true;
    double seconds = bench::time_best([&] {
      for (int i = 0; i < kRounds; ++i) ignored = rules.decide(c.relative, c.name, false).value_or(false);
    });
    std::printf("%s: %s ignored=%d\n", c.figure, c.rule, ignored);
    bench::figure(c.figure, seconds / kRounds * 1e6, "us", 20);
  }
}

}  // namespace

int main(int argc, char** argv) {
  bench::run_registered(argc, argv);
  glob_figures();
  bench::ScratchDir scratch;
  size_t made = generate_tree(scratch.path() / "tree");
  std::printf("generated %zu files\n", made);
  list_figures(scratch.path() / "tree");
  save_figures(scratch.path());
}
