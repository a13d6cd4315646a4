// Quick open over 200,000 project paths: the picker's whole re-ranking for
// each keystroke of a typed query (mode, scoring of every candidate, order,
// the 300-row cut), against `fzf --filter` over the same paths and queries
// in the same run.
#include "app/picker/picker.h"
#include "figures.h"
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
std::vector<fs::path> monorepo(size_t count) {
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
  std::vector<fs::path> out;
  out.reserve(count);
  for (size_t i = 0; i < count; ++i) {
    std::string p = fmt::format("{}/{}", pick(roots), pick(packages));
    for (int d = static_cast<int>(rng() % 4); d >= 0; --d) p += fmt::format("/{}", pick(folders));
    p += fmt::format("/{}{}{}", pick(stems), rng() % 3 == 0 ? fmt::format("-{}", i) : "", pick(exts));
    out.emplace_back(std::move(p));
  }
  std::sort(out.begin(), out.end(),
            [](const fs::path& a, const fs::path& b) { return velto::files::path_less(a.native(), b.native()); });
  // The scan hands over paths built in list order; so does this list.
  std::vector<fs::path> listed;
  listed.reserve(out.size());
  for (const fs::path& p : out) listed.emplace_back(p.native());
  return listed;
}

struct Root {};

}  // namespace

int main(int argc, char** argv) {
  using namespace velto;
  bench::run_registered(argc, argv);
  bench::ScratchDir scratch;
  std::vector<fs::path> project = monorepo(200'000);
  std::string list = (scratch.path() / "paths.txt").string();
  {
    std::ofstream out(list);
    for (const fs::path& p : project) out << p.native() << '\n';
  }

  ui::TestAppContext cx;
  auto [window_id, root] = cx.open_window<Root>([](ui::Context<Root>&) { return Root{}; });
  ui::Entity<Picker> picker;
  cx.app().update_window(window_id, [&](ui::Window& w, ui::App& app) {
    picker::PickerFiles files{{"packages/editor/src/button.tsx", "README.md"},
                              std::make_shared<const std::vector<fs::path>>(std::move(project)), false, true};
    picker = Picker::new_(std::move(files), {}, 0, "", w, app);
  });
  auto type = [&](const std::string& query) {
    picker.read(cx.app()).query.update(cx.app(), [&](TextField& f, TextField::Context& c) { f.type_text(query, c); });
  };

  // Each keystroke of the query: ours, and fzf over the same list.
  const std::string query = "edtbutn";
  double worst = 0, ours_total = 0, fzf_total = 0;
  bool fzf_ran = true;
  for (size_t n = 1; n <= query.size(); ++n) {
    std::string typed = query.substr(0, n);
    // The keystroke that turns the query before it into this one, best of five.
    double ours = -1;
    for (int run = 0; run < 5; ++run) {
      type(typed.substr(0, n - 1));
      double s = bench::time_best([&] { type(typed); }, 1);
      if (ours < 0 || s < ours) ours = s;
    }
    size_t rows = picker.read(cx.app()).matches.size();
    double fzf = bench::time_peer("fzf", {"sh", "-c", "fzf --filter " + typed + " < " + list});
    std::printf("picker: \"%s\" %.2f ms, %zu rows; fzf %.2f ms\n", typed.c_str(), ours * 1e3, rows, fzf * 1e3);
    worst = std::max(worst, ours);
    ours_total += ours;
    fzf_total += fzf;
    fzf_ran = fzf_ran && fzf > 0;
  }
  bench::figure("picker_keystroke_200k_ms", worst * 1e3, "ms", 16);
  bench::ratio_figure("picker_keystrokes_200k", ours_total, "fzf", fzf_ran ? fzf_total : -1, 1.0);
}
