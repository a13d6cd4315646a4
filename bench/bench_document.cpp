// Loading a 100 MB generated source file into a Document, against `wc -l`
// reading the same file in the same run, and the memory the loaded document
// holds.
//
// The file is mapped rather than read into a buffer; the document copies
// its bytes into the rope.
//
// Memory is measured two ways: the heap growth across building the document
// (mallinfo2 of the main arena: bytes in use plus mmap'd blocks; the mapped
// file is outside the heap), and the rope's own accounting of its nodes.
// The figure is the larger of the two: mallinfo2 sees only the main arena,
// while a large text is cut into leaves by several threads, whose nodes live
// in their own arenas.
#include "core/document.h"
#include "figures.h"
#include "inputs.h"

#include <malloc.h>

#include <algorithm>
#include <cstdio>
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
  for (auto _ : state) {
    bench::MappedFile file(scratch_file());
    velto::Document doc(file.bytes(), rust(), 4, false);
    benchmark::DoNotOptimize(doc.rope.len_lines());
  }
}
BENCHMARK(BM_LoadDocument)->Unit(benchmark::kMillisecond)->Iterations(3);

void report_figures() {
  const std::string& path = scratch_file();
  double load = bench::time_best([&] {
    bench::MappedFile file(path);
    velto::Document doc(file.bytes(), rust(), 4, false);
    benchmark::DoNotOptimize(doc.rope.len_lines());
  }, 5);
  double wc = bench::time_command({"wc", "-l", path}, 5);
  std::printf("load %.1f ms, wc -l %.1f ms\n", load * 1000, wc * 1000);
  bench::figure("document_load_100mb", load * 1000, "ms", 3 * wc * 1000);
  if (wc > 0) bench::figure("document_load_vs_wc_l", load / wc, "x", 3.0);

  bench::MappedFile file(path);
  size_t text_size = file.bytes().size();
  malloc_trim(0);
  size_t before = heap_in_use();
  auto* doc = new velto::Document(file.bytes(), rust(), 4, false);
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
