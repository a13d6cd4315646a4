// files::list_project over a generated tree of 100,000 files in 5,000
// folders with ignore rules, against a readdir walk of the same folders and
// against `rg --files` and `fdfind`; files::save of a 100 MB file against
// `cp` and `sync`. Floors and peers run in the same run over the same input;
// peers' start-up is timed on empty input and subtracted.
// And the worst ignore rules known for a backtracking glob matcher, against
// a fixed budget per decision: one hostile .gitignore line must not stall a
// listing.
#include "core/files.h"
#include "core/ignore.h"
#include "core/project.h"
#include "figures.h"
#include "floors.h"
#include "peers.h"

#include <fmt/format.h>

#include <algorithm>
#include <fstream>
#include <iterator>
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

// What a listing of the generated tree must hold: the files of the walk
// (every folder but the ignored build folders) without the ignored logs and
// temporary files. Files whose names start with a dot (the .gitignore
// files) are listed, as quick open lists them.
bool listed_by_rules(std::string_view path) { return !path.ends_with(".log") && !path.ends_with(".tmp"); }

// What a peer that lists the tree wrote, as paths relative to the tree,
// sorted; empty when it wrote something else.
std::vector<std::string> relative_lines(const std::string& output, const fs::path& root) {
  std::string prefix = root.string() + "/";
  std::vector<std::string> out;
  for (std::string& line : bench::lines_of(output)) {
    if (!line.starts_with(prefix)) return {};
    out.push_back(line.substr(prefix.size()));
  }
  std::sort(out.begin(), out.end());
  return out;
}

// files::list_project against a readdir walk of the same folders on as many
// threads (the ignore rules applied by hand) and against `rg --files
// --hidden` and `fdfind --hidden`, each also timed over an empty folder;
// all must list the same files.
void list_figures(const fs::path& root, const fs::path& empty) {
  std::vector<std::string> ours, walked;
  auto sorted = [](std::vector<std::string> v) {
    std::sort(v.begin(), v.end());
    return v;
  };
  auto same_files = [&](const std::string& output, const fs::path& listed) {
    return relative_lines(output, listed) == sorted(ours) ? std::string() : std::string("its listing differs from ours");
  };
  bench::PeerTimes rg, fd;
  auto peer = [](const char* program, const fs::path& folder) {
    // Both list the hidden files too, as quick open does.
    if (std::string(program) == "rg") return std::vector<std::string>{"rg", "--files", "--hidden", folder.string()};
    return std::vector<std::string>{"fdfind", "--type", "f", "--hidden", ".", folder.string()};
  };
  std::vector<double> best = bench::best_of_rounds(
      7, {[&] {
            std::vector<std::string>().swap(ours);  // the last listing let go of untimed, on both sides
            return bench::time_best([&] { ours = velto::files::list_project(root, 200'000); }, 1);
          },
          [&] {
            std::vector<std::string>().swap(walked);
            return bench::time_best(
                [&] { walked = bench::walk_files(root.string(), [](std::string_view name) { return name == "build"; }); },
                1);
          },
          [&] {
            return rg.keep_full(bench::run_peer(peer("rg", root)), 0, [&](const std::string& out) { return same_files(out, root); });
          },
          [&] { return rg.keep_empty(bench::run_peer(peer("rg", empty)), 1); },
          [&] {
            return fd.keep_full(bench::run_peer(peer("fdfind", root)), 0, [&](const std::string& out) { return same_files(out, root); });
          },
          [&] { return fd.keep_empty(bench::run_peer(peer("fdfind", empty)), 0); }});
  ours = sorted(std::move(ours));
  std::erase_if(walked, [](const std::string& p) { return !listed_by_rules(p); });
  bool agreed = sorted(std::move(walked)) == ours && !ours.empty();
  std::printf("list_project: %zu files listed; the walk %s\n", ours.size(), agreed ? "agrees" : "lists other files");
  if (agreed)
    bench::floor_figure("files_list_project", {best[0], best[1]}, "readdir_walk", 1e3, "ms", 2.0);
  else
    bench::failed_figure("files_list_project_vs_readdir_walk", "x", 2.0);
  bench::peer_figure("files_list_project", best[0], "rg", rg, 1.0);
  bench::peer_figure("files_list_project", best[0], "fdfind", fd, 1.0);
}

// files::save of 100 MB over an existing file of that size, against its
// like-for-like peer on the same file system: `cp` of the same bytes into a
// new file followed by `sync` of that file, which flushes it to the device
// as every save does (its start-up: the same commands over an empty file).
// A save lets go of the replaced file after it returns, so the peer's old
// copy is removed before it starts, untimed. They take turns, best of each;
// both files must then hold the bytes.
void save_figures(const fs::path& dir) {
  std::string bytes(100'000'000, 'x');
  for (size_t i = 80; i < bytes.size(); i += 81) bytes[i] = '\n';
  fs::path source = dir / "source.txt", target = dir / "target.txt", copy = dir / "copy.txt";
  fs::path empty = dir / "empty.txt", empty_copy = dir / "empty_copy.txt";
  std::ofstream(source, std::ios::binary) << bytes;
  std::ofstream(target, std::ios::binary) << bytes;
  std::ofstream(empty, std::ios::binary).flush();
  auto cp_and_sync = [](const fs::path& from, const fs::path& to) {
    return std::vector<std::string>{"sh", "-c", "cp '" + from.string() + "' '" + to.string() + "' && sync '" + to.string() + "'"};
  };
  auto holds_bytes = [&](const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {}) == bytes;
  };
  // Each waits, untimed, for what the other left the file system to do
  // (a save frees the replaced file's blocks after it returns).
  auto settled = [](double seconds) {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    return seconds;
  };
  bool saved = true;
  bench::PeerTimes peer;
  std::vector<double> best = bench::best_of_rounds(
      15, {[&] {
             return settled(
                 bench::time_best([&] { saved = saved && velto::files::save(target, bytes).has_value(); }, 1));
           },
           [&] {
             fs::remove(copy);  // untimed, as a save lets go of the old file after it returns
             return settled(peer.keep_full(bench::run_peer(cp_and_sync(source, copy)), 0, [&](const std::string&) {
               return holds_bytes(copy) ? std::string() : std::string("the copy differs from the bytes");
             }));
           },
           [&] {
             fs::remove(empty_copy);
             return peer.keep_empty(bench::run_peer(cp_and_sync(empty, empty_copy)), 0);
           }});
  saved = saved && holds_bytes(target);
  std::printf("peer: cp into a new file, then sync of that file\n");
  if (saved) {
    bench::peer_figure("files_save_100mb", best[0], "cp_and_sync", peer, 1.2);
  } else {
    std::printf("files::save failed or left other bytes\n");
    bench::failed_figure("files_save_100mb_vs_cp_and_sync", "x", 1.2);
  }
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
  fs::create_directories(scratch.path() / "empty");
  std::printf("generated %zu files\n", made);
  list_figures(scratch.path() / "tree", scratch.path() / "empty");
  save_figures(scratch.path());
}
