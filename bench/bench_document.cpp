// Loading a 100 MB generated source file into a Document as the editor
// opens a file (files::load, then the document over its bytes), against a
// read of the same file into fresh memory on as many threads, and against
// `wc -l` (its start-up on an empty file subtracted) in the same run; and
// the memory the loaded document holds.
//
// Memory is measured two ways: the heap growth across building the document
// (mallinfo2 of the main arena: bytes in use plus mmap'd blocks; the file's
// bytes are loaded before), and the rope's own accounting of its nodes.
// The figure is the larger of the two: mallinfo2 sees only the main arena,
// while a large text is cut into leaves by several threads, whose nodes live
// in their own arenas.
#include "core/document.h"
#include "figures.h"
#include "floors.h"
#include "inputs.h"
#include "peers.h"

#include <malloc.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>

namespace {

size_t heap_in_use() {
  struct mallinfo2 info = mallinfo2();
  return info.uordblks + info.hblkhd;
}

const velto::Language* rust() { return velto::language::for_path("big.rs"); }

std::string& scratch_file() {
  static bench::ScratchDir dir;
  static std::string path = [] {
    std::string p = (dir.path() / "big.rs").string();
    std::string text = bench::generated_source(100'000'000);
    FILE* f = std::fopen(p.c_str(), "wb");
    std::fwrite(text.data(), 1, text.size(), f);
    std::fclose(f);
    return p;
  }();
  return path;
}

void BM_LoadDocument(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(bench::load_document(scratch_file())->document.rope.len_lines());
}
BENCHMARK(BM_LoadDocument)->Unit(benchmark::kMillisecond)->Iterations(3);

// Seconds `make` takes; what it made is let go of untimed.
template <typename Make>
double time_made(Make&& make) {
  auto start = std::chrono::steady_clock::now();
  auto made = make();
  double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  return made ? s : -1;
}

void report_figures() {
  const std::string& path = scratch_file();
  std::string empty = path + ".empty";
  std::ofstream(empty).flush();
  size_t lines = 0, floor_size = 0;
  bench::PeerTimes wc;
  std::vector<double> best = bench::best_of_rounds(
      7, {[&] {
            return time_made([&] {
              auto loaded = bench::load_document(path);
              if (loaded) lines = loaded->document.rope.len_lines();
              return loaded;
            });
          },
          [&] {
            return time_made([&] {
              auto file = bench::read_file(path);
              floor_size = file.size;
              return std::move(file.bytes);
            });
          },
          [&] {
            return wc.keep_full(bench::run_peer({"wc", "-l", path}), 0, [&](const std::string& out) {
              std::string expected = std::to_string(lines - 1) + " " + path + "\n";
              return out == expected ? std::string() : "it wrote " + out + " where the document has " + std::to_string(lines - 1) + " line feeds";
            });
          },
          [&] { return wc.keep_empty(bench::run_peer({"wc", "-l", empty}), 0); }});
  std::printf("load: %zu lines\n", lines);
  if (floor_size == std::filesystem::file_size(path))
    bench::floor_figure("document_load_100mb", {best[0], best[1]}, "read", 1e3, "ms", 3.0);
  else
    bench::failed_figure("document_load_100mb_vs_read", "x", 3.0);
  bench::peer_figure("document_load_100mb", best[0], "wc_l", wc, 3.0);

  auto loaded = velto::files::load(path);
  size_t text_size = loaded ? loaded->text.view().size() : 0;
  malloc_trim(0);
  size_t before = heap_in_use();
  auto* doc = new velto::Document(loaded->text.view(), rust(), 4, false, velto::Utf8::Checked);
  malloc_trim(0);
  size_t heap_growth = heap_in_use() - before;
  size_t accounted = doc->rope.allocated_bytes();
  std::printf("heap growth %zu bytes, rope accounting %zu bytes, text %zu bytes\n", heap_growth, accounted,
              text_size);
  double held = static_cast<double>(std::max(heap_growth, accounted));
  bench::figure("document_memory_100mb", held / static_cast<double>(text_size), "x", 1.5);
  delete doc;
}

}  // namespace

int main(int argc, char** argv) {
  bench::run_registered(argc, argv);
  report_figures();
  return 0;
}
