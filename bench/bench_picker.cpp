// Quick open over 200,000 project paths: the picker's whole re-ranking for
// each keystroke of a typed query (mode, scoring of every candidate, order,
// the 300-row cut), against a plain reference ranking doing the same job on
// as many threads (every candidate scored, the best 300 kept), which must
// list the same rows. `fzf --filter` over the same paths and queries (its
// start-up on an empty list subtracted) sorts every match, a different job:
// its figure is printed for information.
#include "app/picker/picker.h"
#include "figures.h"
#include "fuzzy_reference.h"
#include "peers.h"

#include <fmt/format.h>

#include <algorithm>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "core/project.h"
#include "ui/test/test_platform.h"

namespace {

namespace fs = std::filesystem;

// A monorepo-like tree: packages of sources, tests and assets at varied
// depths, sorted as the project scan sorts them.
std::vector<std::string> monorepo(size_t count) {
  const char* roots[] = {"packages", "apps", "libs", "tools", "services"};
  const char* packages[] = {"core",   "ui-kit",   "editor", "network", "storage", "auth",   "billing",
                            "search", "payments", "admin",  "mobile",  "desktop", "render", "metrics"};
  const char* folders[] = {"src", "test", "lib", "components", "utils", "hooks", "styles", "assets", "internal", "api"};
  const char* stems[] = {"button",  "index",   "dialog", "controller", "service", "helpers", "types",
                         "reducer", "store",   "layout", "provider",   "theme",   "client",  "parser",
                         "router",  "context", "table",  "toolbar",    "modal",   "config"};
  const char* exts[] = {".ts", ".tsx", ".rs", ".json", ".css", ".md", ".test.ts"};
  std::mt19937 rng(7);
  auto pick = [&](const auto& table) { return table[rng() % std::size(table)]; };
  std::vector<std::string> out;
  out.reserve(count);
  for (size_t i = 0; i < count; ++i) {
    std::string p = fmt::format("{}/{}", pick(roots), pick(packages));
    for (int d = static_cast<int>(rng() % 4); d >= 0; --d) p += fmt::format("/{}", pick(folders));
    p += fmt::format("/{}{}{}", pick(stems), rng() % 3 == 0 ? fmt::format("-{}", i) : "", pick(exts));
    out.push_back(std::move(p));
  }
  std::sort(out.begin(), out.end(), velto::files::path_less);
  // The scan hands over paths built in list order; so does this list.
  std::vector<std::string> listed;
  listed.reserve(out.size());
  for (const std::string& p : out) listed.push_back(p);
  return listed;
}

struct Root {};

}  // namespace

int main(int argc, char** argv) {
  using namespace velto;
  bench::run_registered(argc, argv);
  bench::ScratchDir scratch;
  std::vector<std::string> project = monorepo(200'000);
  std::string list = (scratch.path() / "paths.txt").string(), empty = (scratch.path() / "empty.txt").string();
  std::vector<std::string> listed;
  {
    std::ofstream out(list);
    for (const std::string& p : project) {
      out << p << '\n';
      listed.push_back(p);
    }
  }
  std::ofstream(empty).flush();

  // The reference's candidates, as the picker numbers them: the recent
  // files first (with their bonus), then the project's other files.
  const std::vector<std::string> recent = {"packages/editor/src/button.tsx", "README.md"};
  std::vector<std::string> candidates = recent;
  std::vector<size_t> numbers = {0, 1};
  for (size_t j = 0; j < project.size(); ++j) {
    if (std::find(recent.begin(), recent.end(), project[j]) != recent.end()) continue;
    candidates.push_back(project[j]);
    numbers.push_back(recent.size() + j);
  }

  ui::TestAppContext cx;
  auto [window_id, root] = cx.open_window<Root>([](ui::Context<Root>&) { return Root{}; });
  ui::Entity<Picker> picker;
  cx.app().update_window(window_id, [&](ui::Window& w, ui::App& app) {
    picker::PickerFiles files{{recent[0], recent[1]}, std::make_shared<const std::vector<std::string>>(std::move(project)),
                              false, true};
    picker = Picker::new_(std::move(files), {}, 0, "", w, app);
  });
  auto type = [&](const std::string& query) {
    picker.read(cx.app()).query.update(cx.app(), [&](TextField& f, TextField::Context& c) { f.type_text(query, c); });
  };
  auto reference = [&](const std::string& query, size_t* matched) {
    return bench::reference::best(
        query, candidates.size(), [&](size_t i) -> std::string_view { return candidates[i]; },
        [&](size_t i) -> int64_t { return i < recent.size() ? picker::RECENT_BONUS : 0; }, picker::MAX_ROWS, bench::floor_threads(),
        matched);
  };
  auto same_rows = [&](const std::vector<bench::reference::Row>& rows) {
    const std::vector<picker::Match>& shown = picker.read(cx.app()).matches;
    return shown.size() == rows.size() &&
           std::equal(shown.begin(), shown.end(), rows.begin(),
                      [&](const picker::Match& m, const bench::reference::Row& r) { return m.index == numbers[r.index]; });
  };

  // Each keystroke of the query: ours, the reference over the same
  // candidates, and fzf over the same list (and over an empty one).
  const std::string query = "edtbutn";
  double worst = 0, ours_total = 0, reference_total = 0, fzf_total = 0, fzf_empty_total = 0;
  bool agreed = true;
  bench::PeerTimes fzf_all;
  for (size_t n = 1; n <= query.size(); ++n) {
    std::string typed = query.substr(0, n);
    std::vector<bench::reference::Row> rows;
    size_t matched = 0;
    bench::PeerTimes fzf;
    // The keystroke that turns the query before it into this one.
    std::vector<double> best = bench::best_of_rounds(
        5, {[&] {
              type(typed.substr(0, n - 1));
              return bench::time_best([&] { type(typed); }, 1);
            },
            [&] { return bench::time_best([&] { rows = reference(typed, &matched); }, 1); },
            [&] {
              return fzf.keep_full(bench::run_peer({"fzf", "--filter", typed}, list), 0, [&](const std::string& out) {
                // fzf is given the project's files, without the recent ones.
                size_t expected = 0;
                (void)bench::reference::best(
                    typed, listed.size(), [&](size_t i) -> std::string_view { return listed[i]; },
                    [](size_t) { return 0; }, 0, bench::floor_threads(), &expected);
                size_t lines = bench::lines_of(out).size();
                return lines == expected ? std::string()
                                         : "it listed " + std::to_string(lines) + " paths where " + std::to_string(expected) + " match";
              });
            },
            [&] { return fzf.keep_empty(bench::run_peer({"fzf", "--filter", typed}, empty), 1); }});
    bool same = same_rows(rows);
    agreed = agreed && same;
    std::printf("picker: \"%s\" %.2f ms, %zu rows; the reference %.2f ms (%zu match%s); fzf %.2f ms, %.2f ms of it "
                "starting\n",
                typed.c_str(), best[0] * 1e3, picker.read(cx.app()).matches.size(), best[1] * 1e3, matched,
                same ? "" : ", other rows", fzf.full * 1e3, fzf.empty * 1e3);
    worst = std::max(worst, best[0]);
    ours_total += best[0];
    reference_total += best[1];
    if (!fzf.failure.empty() && fzf_all.failure.empty()) fzf_all.failure = "for \"" + typed + "\": " + fzf.failure;
    fzf_total += fzf.full;
    fzf_empty_total += fzf.empty;
  }
  fzf_all.full = fzf_total;
  fzf_all.empty = fzf_empty_total;
  bench::figure("picker_keystroke_200k_ms", worst * 1e3, "ms", 16);
  if (agreed)
    bench::floor_figure("picker_keystrokes_200k", {ours_total, reference_total}, "reference", 1e3, "ms", 1.0);
  else
    bench::failed_figure("picker_keystrokes_200k_vs_reference", "x", 1.0);
  bench::peer_figure("picker_keystrokes_200k", ours_total, "fzf", fzf_all, 1.0, false);
}
