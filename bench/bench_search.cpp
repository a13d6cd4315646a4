// search::find_all over a 100 MB document already in memory: a rare literal
// and a regular expression, against a floor over the same bytes in one
// block in memory (memchr for the first byte on as many threads, the rest
// of the literal or pattern checked by hand) and against `rg -c` over the same file (read from the page cache,
// its start-up on an empty file subtracted), all taking turns in the same
// run and all counting the same matches. And the
// worst patterns known, against the search budget: one that costs a little
// at every position of a long run, and one that exhausts the per-attempt
// backtracking limit on every line of source text; and how far past its
// budget any search runs, over patterns whose single attempts last seconds;
// and a frame that boxes the most matches a search keeps on one long line.
#include "app/config/theme.h"
#include "app/editor/editor.h"
#include "app/editor/editor_element.h"
#include "core/rope.h"
#include "core/search.h"
#include "figures.h"
#include "floors.h"
#include "peers.h"
#include "ui/test/test_platform.h"

#include <fmt/format.h>

#include <algorithm>
#include <fstream>
#include <random>
#include <string>

namespace {

// Source-like lines with a rare marker every ~2 MB.
std::string generated_text(size_t bytes) {
  const char* words[] = {"let", "value", "compute", "return", "self", "buffer", "offset", "render", "layout",
                         "theme", "größe", "données", "中文", "if", "else", "match", "struct", "impl"};
  std::mt19937 rng(7);
  std::string text;
  text.reserve(bytes + 256);
  for (size_t line = 0; text.size() < bytes; ++line) {
    text += "    ";
    int n = 4 + static_cast<int>(rng() % 8);
    for (int i = 0; i < n; ++i) {
      text += words[rng() % std::size(words)];
      text += i % 3 == 2 ? fmt::format("({}); ", rng() % 1000) : " ";
    }
    if (line % 40'000 == 39'999) text += fmt::format("quixotic_{}_marker", line);
    text += '\n';
  }
  return text;
}

velto::Regex compiled(const std::string& text, bool regex) {
  return **velto::Query{text, true, false, regex}.compile();
}

void BM_FindAllSmall(benchmark::State& state) {
  velto::Rope rope(generated_text(1'000'000));
  auto re = compiled("render", false);
  for (auto _ : state) benchmark::DoNotOptimize(velto::search::find_all(rope, re).ranges);
}
BENCHMARK(BM_FindAllSmall);

}  // namespace

// Milliseconds the worst patterns hold the caller, against their budget
// (plus 10% for the clock's coarse steps and the last attempt).
void worst_pattern_figures() {
  struct Case {
    const char* name;
    const char* pattern;
    std::string text;
  };
  const Case cases[] = {
      {"search_worst_pattern", "\\w{0,100}\\w{0,100}[^a]", std::string(200'000, 'a')},
      {"search_limit_pattern", "(\\w+\\s?)+;$", generated_text(1'000'000)},
  };
  for (const Case& c : cases) {
    velto::Rope rope(c.text);
    auto re = compiled(c.pattern, true);
    velto::search::Found found;
    double seconds = bench::time_best([&] { found = velto::search::find_all(rope, re); }, 3);
    double budget = static_cast<double>(velto::search::budget_for(rope.len_bytes()).count());
    std::printf("%s: %s over %zu bytes: %zu matches, partial=%d\n", c.name, c.pattern, c.text.size(),
                found.ranges.size(), found.partial);
    bench::figure(c.name + std::string("_ms"), seconds * 1e3, "ms", budget * 1.1);
  }
}

// The longest any of the patterns that make one match attempt last for
// seconds holds the caller past its budget: back-references over one long
// line, and a pattern whose every attempt scans ahead at each step, which
// no backtracking limit stops. The worst of three runs of each, since a
// search must end in time every time.
void budget_overrun_figure() {
  std::string json = "[";
  while (json.size() < 585 * 1024) json += "{\"id\":12345,\"name\":\"abc\"},";
  json += "0]";
  std::string words;
  while (words.size() < (1 << 20)) words += std::string(8 * 1024, 'a') + ' ';
  struct Case {
    const char* pattern;
    std::string text;
  };
  const Case cases[] = {
      {"(.*)\\1z", std::string(512 * 1024, 'a')},
      {"(.*)\\1z", std::string(1024 * 1024, 'a')},
      {"(.+)\\1{2}", json},
      {"(.{1,1000})\\1z", std::string(10 * 1024 * 1024, 'a')},
      {"(?:(?=[a-z]*+ )a){1,200}+b", words},
  };
  double worst = 0;
  for (const Case& c : cases) {
    velto::Rope rope(c.text);
    auto re = compiled(c.pattern, true);
    double budget = static_cast<double>(velto::search::budget_for(rope.len_bytes()).count());
    double longest = 0;
    velto::search::Found found;
    for (int run = 0; run < 3; ++run)
      longest = std::max(longest, bench::time_best([&] { found = velto::search::find_all(rope, re); }, 1) * 1e3);
    std::printf("search_budget_overrun: %s over %zu bytes: %.1f ms against a budget of %.0f ms, %zu matches, partial=%d\n",
                c.pattern, c.text.size(), longest, budget, found.ranges.size(), found.partial);
    worst = std::max(worst, longest - budget);
  }
  bench::figure("search_budget_overrun_ms", worst, "ms", 50);
}

// A window whose whole content is one editor element.
struct ElementHost {
  std::optional<velto::ui::Entity<velto::Editor>> editor;
  velto::ui::AnyElement render(velto::ui::Window&, velto::ui::Context<ElementHost>&) {
    if (!editor) return velto::ui::AnyElement();
    return velto::EditorElement(*editor);
  }
};

// One frame of an editor on the test platform whose find bar holds the
// most matches a search keeps, all on one line of a megabyte: each is boxed
// at its column on that line, so the frame must not count from the line's
// start once per match.
void long_line_matches_figure() {
  using namespace velto;
  ui::TestAppContext cx;
  ui::WindowOptions options;
  options.bounds = ui::Bounds{{0, 0}, {1200, 780}};
  auto [id, host] = cx.open_window<ElementHost>([](ui::Context<ElementHost>&) { return ElementHost{}; }, options);
  cx.app().set_global(Theme::build(theme::palette(ThemeName::Night)));
  std::string line;
  while (line.size() < (1 << 20)) line += "ab ";
  auto editor = cx.app().new_entity<Editor>([&](Editor::Cx& c) {
    return Editor::create(std::nullopt, line, std::nullopt, 0, nullptr, *c->window(id), c);
  });
  host.update(cx.app(), [&](ElementHost& h, ui::Context<ElementHost>& c) {
    h.editor = editor;
    c.notify();
  });
  size_t matches = 0;
  editor.update(cx.app(), [&](Editor& e, Editor::Cx&) {
    e.find_bar.emplace();
    e.find_bar->matches = search::find_all(e.document.rope, compiled("ab", false)).ranges;
    e.find_bar->cache_key = FindCacheKey{e.document.revision, e.document.marked};
    matches = e.find_bar->matches.size();
  });
  cx.run_until_parked();
  auto frame = [&] {
    host.update(cx.app(), [](ElementHost&, ui::Context<ElementHost>& c) { c.notify(); });
    cx.run_until_parked();
  };
  size_t frames = cx.window(id).frame_count();
  double seconds = bench::time_best(frame, 20);
  size_t boxes = cx.frame(id).scene().quads().size();
  std::printf("search_long_line_matches: %zu matches on one line of %zu bytes, %zu frames, %zu quads\n", matches,
              line.size(), cx.window(id).frame_count() - frames, boxes);
  if (cx.window(id).frame_count() - frames < 20 || boxes < 50) {  // some 59 matches fit the width
    bench::failed_figure("search_long_line_matches_frame_headless", "ms", 4);
    return;
  }
  bench::figure("search_long_line_matches_frame_headless", seconds * 1e3, "ms", 4);
}

// The rg-peer figures' two other sides. A match of the pattern
// `quixotic_\d+_[a-z]+` checked by hand after its literal start.
bool rest_of_marker(std::string_view text, size_t at) {
  size_t i = at + std::string_view("quixotic_").size(), digits = i;
  while (i < text.size() && text[i] >= '0' && text[i] <= '9') ++i;
  if (i == digits || i >= text.size() || text[i] != '_') return false;
  return i + 1 < text.size() && text[i + 1] >= 'a' && text[i + 1] <= 'z';
}

int main(int argc, char** argv) {
  bench::run_registered(argc, argv);
  worst_pattern_figures();
  budget_overrun_figure();
  long_line_matches_figure();
  bench::ScratchDir scratch;
  std::string text = generated_text(100'000'000);
  std::string file = (scratch.path() / "big.txt").string(), empty = (scratch.path() / "empty.txt").string();
  std::ofstream(file, std::ios::binary) << text;
  std::ofstream(empty, std::ios::binary).flush();
  velto::Rope rope(text);

  // Ours over the rope; rg -c over the file (one line per match here, so its
  // count of matching lines is the count of matches) and over an empty
  // file; the floor over the same bytes in one block.
  struct Case {
    const char* name;
    std::string pattern;
    bool regex;
  };
  const Case cases[] = {
      {"search_literal_100mb", "quixotic_", false},
      {"search_regex_100mb", "quixotic_\\d+_[a-z]+", true},
  };
  for (const Case& c : cases) {
    auto re = compiled(c.pattern, c.regex);
    std::vector<std::string> rg = {"rg", "-c"};
    if (!c.regex) rg.push_back("-F");
    rg.push_back(c.pattern);
    std::vector<std::string> rg_empty = rg;
    rg.push_back(file);
    rg_empty.push_back(empty);
    size_t found = 0, floor_found = 0;
    bench::PeerTimes peer;
    // Many rounds: rg's start-up varies by milliseconds on a busy machine,
    // and both of its bests must be near its least.
    std::vector<double> best = bench::best_of_rounds(
        31, {[&] { return bench::time_best([&] { found = velto::search::find_all(rope, re).ranges.size(); }, 1); },
            [&] {
              return bench::time_best([&] {
                floor_found = c.regex ? bench::count_occurrences(text, "quixotic_", rest_of_marker)
                                      : bench::count_occurrences(text, c.pattern);
              }, 1);
            },
            [&] {
              return peer.keep_full(bench::run_peer(rg), 0, [&](const std::string& out) {
                return out == std::to_string(found) + "\n" ? std::string()
                                                           : "it counted " + out + " where we found " + std::to_string(found);
              });
            },
            [&] { return peer.keep_empty(bench::run_peer(rg_empty), 1); }});
    std::printf("%s: %zu matches, the floor %zu\n", c.name, found, floor_found);
    bench::Paired floor{best[0], best[1]};
    if (floor_found == found && found > 0) {
      bench::floor_figure(c.name, floor, c.regex ? "memchr_and_check" : "memchr", 1e3, "ms", 1.5);
    } else {
      std::printf("%s: the floor found %zu matches where we found %zu\n", c.name, floor_found, found);
      bench::failed_figure(std::string(c.name) + (c.regex ? "_vs_memchr_and_check" : "_vs_memchr"), "x", 1.5);
    }
    bench::peer_figure(c.name, best[0], "rg", peer, 1.0);
  }
}
