/*
 * Turns the picker's query into a mode and ranked rows, and a confirmed row into a PickerEvent for
 * the owner. Each change of the query field reaches query_event, which reruns update_matches.
 * There mode_of splits off the mode; files mode asks best for the rows that can be shown and
 * ordered for their final order, commands mode matches each command label, and path mode resolves
 * the text to an existing file. Candidate indices cover the recent files first, then the project
 * list, skipping the project entries that new_ found to duplicate a recent one. confirm derives
 * the mode from the query again and reads the selected row of the current matches.
 */
#include "app/picker/picker.h"

#include <unicode/uchar.h>

#include <algorithm>
#include <cstdlib>
#include <limits>
#include <iterator>
#include <system_error>
#include <thread>

#include "app/config/config.h"
#include "core/files.h"
#include "core/fuzzy.h"
#include "core/paths.h"
#include "core/project.h"
#include "core/rope.h"

namespace velto::picker {

namespace fs = std::filesystem;

namespace {

// Uses the Unicode White_Space property through ICU, so blanks beyond ASCII spaces also trim.
bool is_space(char32_t c) { return u_isUWhiteSpace(static_cast<UChar32>(c)); }

std::string_view trim_start(std::string_view s) {
  size_t at = 0;
  while (at < s.size() && is_space(utf8::decode(s, at))) at = Buffer::next_boundary(s, at);
  return s.substr(at);
}

std::string_view trim_end(std::string_view s) {
  while (!s.empty()) {
    // Looks at the code point that starts the last boundary; a run of trailing blanks shrinks by
    // one boundary per pass.
    size_t last = Buffer::previous_boundary(s, s.size());
    if (!is_space(utf8::decode(s, last))) break;
    s = s.substr(0, last);
  }
  return s;
}

std::string_view trim(std::string_view s) { return trim_end(trim_start(s)); }

// An optional "+", then ASCII digits only, fitting in 64 bits. A number
// too large for that is no number: it names no line, where one that fits
// but lies past the end still means the last line.
std::optional<uint64_t> number(std::string_view text) {
  // Blanks may surround the number, but the '+' must sit right before the digits: "+ 5" fails on
  // the blank.
  text = trim(text);
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  constexpr uint64_t max = std::numeric_limits<uint64_t>::max();
  uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    uint64_t digit = static_cast<uint64_t>(c - '0');
    // Checks before multiplying: value*10+digit stays within max exactly when value <=
    // (max-digit)/10 in integer division. With a max of 99 and digit 9, value 9 passes (giving 99)
    // and value 10 fails.
    if (value > (max - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  return value;
}

// `f` (a fuzzy::Query's match or rank) over one candidate's bytes, lossy
// where they are not UTF-8; `ascii` (rank_ascii) for an ASCII name, the
// common case, read in place.
template <typename F, typename Ascii>
auto scored(std::string_view raw, F&& f, Ascii&& ascii) -> decltype(f(raw)) {
  // ASCII bytes are already valid UTF-8, so they go to `ascii` as they are; only other names pay
  // for the lossy copy.
  if (fuzzy::is_ascii(raw)) return ascii(raw);
  return f(files::lossy_utf8(raw));
}
template <typename F>
auto scored(std::string_view raw, F&& f) -> decltype(f(raw)) {
  // With one callable, the same function serves both the ASCII and the lossy path.
  return scored(raw, f, f);
}

}  // namespace

ModeText mode_of(std::string_view query) {
  // An empty query is files mode with empty text, which best lists in candidate order.
  if (query.empty()) return {PickerMode::Files, {}};
  ModeText candidate;
  // ':' is tested first, so ":~" stays line mode and never becomes a path.
  if (query.front() == ':') return {PickerMode::Line, trim(query.substr(1))};
  if (query.front() == '>')
    candidate = {PickerMode::Commands, trim_start(query.substr(1))};
  else
    candidate = {PickerMode::Files, trim(query)};
  // After '>' or no prefix, a text that starts with '~' or '/' switches to path mode, so "> /etc"
  // and "/etc" both resolve a path. Command text keeps its trailing blanks.
  if (!candidate.text.empty() && (candidate.text.front() == '~' || candidate.text.front() == '/'))
    return {PickerMode::Path, trim(candidate.text)};
  return candidate;
}

std::optional<LineColumn> parse_line(std::string_view text) {
  // Only the first ':' or ',' splits line from column: "42:7" gives 42 and 7, "42" gives 42 and no
  // column.
  size_t cut = text.find_first_of(":,");
  std::optional<uint64_t> line = number(text.substr(0, cut));
  if (!line) return std::nullopt;
  LineColumn out{*line, std::nullopt};
  if (cut != std::string_view::npos) out.column = number(text.substr(cut + 1));
  return out;
}

std::vector<size_t> duplicates(const PickerFiles& files) {
  std::vector<size_t> out;
  const std::vector<std::string>& project = *files.project;
  for (const fs::path& recent : files.recent) {
    // Normalises each recent entry to the project's spelling before the binary search, which
    // relies on the project list being sorted by files::path_less.
    std::string key = paths::normal(recent).native();
    auto it = std::lower_bound(project.begin(), project.end(), key,
                               [](const std::string& p, const std::string& k) { return files::path_less(p, k); });
    // lower_bound only finds the first entry not less than the key; paths::same then confirms it
    // is the same file.
    if (it != project.end() && paths::same(fs::path(*it), recent))
      out.push_back(static_cast<size_t>(it - project.begin()));
  }
  // rank_range binary-searches this list, so it must be ascending; a project entry matched by two
  // recent files appears twice, which binary_search tolerates.
  std::sort(out.begin(), out.end());
  return out;
}

namespace {

// The bytes of candidate `i`: a recent file, then the project's.
std::string_view candidate(const PickerFiles& files, size_t i) {
  // Indices below recent.size() are recent files; the rest are project indices offset by that
  // count, the same layout path_of reads.
  return i < files.recent.size() ? std::string_view(files.recent[i].native())
                                 : std::string_view((*files.project)[i - files.recent.size()]);
}

// A score without positions: a ranking of every candidate asks the
// positions of its kept rows only.
struct Ranked {
  int64_t score = 0;
  size_t index = 0;
};

// `rank` over the candidate indices [begin, end), yielding Scored, or
// without `positions` Ranked.
template <bool positions, typename Yield>
void rank_range(std::string_view text, const PickerFiles& files, std::span<const size_t> dups, size_t begin,
                size_t end, Yield&& yield) {
  fuzzy::Query query(text);
  const size_t recent_count = files.recent.size();
  for (size_t i = begin; i < end; ++i) {
    const bool recent = i < recent_count;
    // Duplicates are stored as project indices, so the candidate index is shifted back before the
    // lookup; the recent copy stays, with its bonus.
    if (!recent && std::binary_search(dups.begin(), dups.end(), i - recent_count)) continue;
    // With a bonus of 16, a recent file scoring 40 ranks at 56, ahead of a project file scoring
    // 50.
    const int64_t bonus = recent ? RECENT_BONUS : 0;
    if constexpr (positions) {
      auto m = scored(candidate(files, i), [&](std::string_view c) { return query.match(c); });
      // A false from yield ends the whole range, not just this candidate.
      if (m && !yield(Scored{m->score + bonus, i, std::move(m->positions)})) return;
    } else {
      auto score = scored(candidate(files, i), [&](std::string_view c) { return query.rank(c); },
                          [&](std::string_view c) { return query.rank_ascii(c); });
      if (score && !yield(Ranked{*score + bonus, i})) return;
    }
  }
}

// The first rows in `ordered`'s order: score descending, then index.
constexpr auto ahead = [](const auto& a, const auto& b) {
  // Ties fall back to the unique candidate index, so the order is total and the same on every run.
  return a.score != b.score ? a.score > b.score : a.index < b.index;
};

// Keeps the `keep` best of what it is given, in amortised linear time.
struct Best {
  size_t keep;
  std::vector<Ranked> kept;
  bool add(Ranked r) {
    kept.push_back(r);
    // Letting kept grow to four times keep before cutting it back makes each linear nth_element
    // follow at least 3*keep adds: with keep 300, one trim per 900 adds.
    if (kept.size() >= 4 * keep) trim();
    return true;
  }
  void trim() {
    if (kept.size() <= keep) return;
    // nth_element moves the keep best to the front in no particular order; resize drops the rest,
    // and ordered sorts what remains.
    std::nth_element(kept.begin(), kept.begin() + static_cast<std::ptrdiff_t>(keep), kept.end(), ahead);
    kept.resize(keep);
  }
};

// Below this many candidates one thread scores them all.
constexpr size_t kParallelCandidates = 16384;

}  // namespace

void rank(std::string_view text, const PickerFiles& files, std::span<const size_t> dups,
          const std::function<bool(Scored&&)>& yield) {
  rank_range<true>(text, files, dups, 0, files.recent.size() + files.project->size(), yield);
}

std::vector<Scored> best(std::string_view text, const PickerFiles& files, std::span<const size_t> dups) {
  const size_t total = files.recent.size() + files.project->size();
  if (text.empty()) {
    // Every candidate matches: the first rows in candidate order are the rows.
    std::vector<Scored> first;
    rank_range<true>(text, files, dups, 0, total, [&](Scored&& s) {
      first.push_back(std::move(s));
      // Returning false once MAX_ROWS rows are in stops rank_range early.
      return first.size() < MAX_ROWS;
    });
    return first;
  }
  // Scoring is independent per candidate: stretches of the list go to
  // threads that each keep their best rows; the caller's sort picks among them.
  size_t parts = std::clamp<size_t>(total / kParallelCandidates, 1, std::min(8u, std::max(1u, std::thread::hardware_concurrency())));
  std::vector<Best> winners(parts, Best{MAX_ROWS, {}});
  auto work = [&](size_t k) {
    // k*total/parts splits [0,total) into contiguous stretches with no gap: total 50,000 in 3
    // parts gives 0-16666, 16666-33333 and 33333-50000.
    rank_range<false>(text, files, dups, total * k / parts, total * (k + 1) / parts,
                      [&](Ranked r) { return winners[k].add(r); });
    winners[k].trim();
  };
  std::vector<std::thread> threads;
  for (size_t k = 1; k < parts; ++k) threads.emplace_back(work, k);
  // The calling thread scores part 0 itself while the others run.
  work(0);
  for (std::thread& t : threads) t.join();
  Best all{MAX_ROWS, {}};
  for (Best& w : winners) all.kept.insert(all.kept.end(), w.kept.begin(), w.kept.end());
  // Every row of the overall best is among the best of its own part, so trimming the merged parts
  // yields the overall MAX_ROWS.
  all.trim();
  // The positions of the rows to be shown.
  fuzzy::Query query(text);
  std::vector<Scored> out;
  out.reserve(all.kept.size());
  for (const Ranked& r : all.kept) {
    // Positions are computed only for the rows kept; if match finds nothing, the row keeps its
    // score with no highlighted positions.
    auto m = scored(candidate(files, r.index), [&](std::string_view c) { return query.match(c); });
    out.push_back(Scored{r.score, r.index, m ? std::move(m->positions) : std::vector<size_t>{}});
  }
  return out;
}

std::vector<Match> ordered(std::string_view text, std::vector<Scored> scored) {
  // With an empty text the rows keep the order given, the first MAX_ROWS in candidate order.
  size_t keep = std::min(scored.size(), MAX_ROWS);
  if (!text.empty() && scored.size() >= 2) {
    // Candidate indices are unique, so (score descending, index ascending)
    // is the stable sort by score of the list in candidate order; only the
    // kept rows are sorted.
    std::partial_sort(scored.begin(), scored.begin() + static_cast<std::ptrdiff_t>(keep), scored.end(), ahead);
  }
  std::vector<Match> out;
  out.reserve(keep);
  for (size_t i = 0; i < keep; ++i) out.push_back(Match{scored[i].index, std::move(scored[i].positions)});
  return out;
}

std::vector<std::pair<Command, SharedString>> shortcuts(const Resolved& resolved) {
  std::vector<std::pair<Command, SharedString>> out;
  out.reserve(COMMAND_COUNT);
  // Scans every pair for every command; the output holds one entry per command in Command::all()
  // order.
  for (Command command : Command::all()) {
    SharedString text;
    for (const KeyPair& pair : resolved.pairs) {
      if (pair.command == command) {
        text = SharedString(keymap::display(pair.shortcut));
        break;
      }
    }
    out.emplace_back(command, std::move(text));
  }
  return out;
}

std::vector<std::pair<Command, SharedString>> current_shortcuts() {
  auto loaded = config::load("keymap.toml");
  // A failed load and a missing file both become nullopt, so keymap::resolve works from no file.
  std::optional<std::string> text = loaded ? std::move(loaded.value()) : std::nullopt;
  return shortcuts(keymap::resolve(text ? std::optional<std::string_view>(*text) : std::nullopt));
}

std::optional<fs::path> resolve(std::string_view text) {
  fs::path path(text);
  const char* home = std::getenv("HOME");
  // '~' expands only alone or before '/', and only when HOME is set; "~user" is left as typed and
  // then fails as not absolute.
  if (home && !text.empty() && text.front() == '~' && (text.size() == 1 || text[1] == '/')) {
    std::string_view rest = text.substr(1);
    while (!rest.empty() && rest.front() == '/') rest.remove_prefix(1);
    path = fs::path(home) / fs::path(rest);
    // HOME joined with an empty part would end in a separator, so "~" and "~/" give HOME as it is.
    if (rest.empty()) path = fs::path(home);
  }
  if (!path.is_absolute()) return std::nullopt;
  std::error_code ec;
  // canonical needs the path to exist and resolves its symlinks; any error gives nothing.
  fs::path canonical = fs::canonical(path, ec);
  if (ec) return std::nullopt;
  // Directories and other non-regular files give nothing as well.
  if (!fs::is_regular_file(canonical, ec) || ec) return std::nullopt;
  return canonical;
}

ui::Entity<Picker> Picker::new_(PickerFiles files, std::vector<std::pair<Command, SharedString>> commands,
                                size_t line_count, std::string_view prefix, ui::Window& window, ui::App& app) {
  ui::Entity<TextField> query = TextField::new_("", window, app);
  query.update(app, [&](TextField& f, TextField::Context& cx) {
    f.placeholder = SharedString::literal("Search files by name or path, > for commands, : for a line");
    // The first ranking is run explicitly after the picker is built, not left to an event from
    // this typing.
    f.type_text(prefix, cx);
  });
  ui::Entity<Picker> picker = app.new_entity<Picker>([&](Context& cx) {
    Picker p;
    // Must run before `files` is moved out on the next line.
    p.duplicates = picker::duplicates(files);
    p.files = std::move(files);
    p.commands = std::move(commands);
    p.query = query;
    p.line_count = line_count;
    // The subscription is kept in the picker; each event of the query field goes to query_event.
    p.subscriptions = cx.subscribe<FieldEvent>(
        query, [](Picker& me, ui::Entity<TextField>, const FieldEvent& event, Context& cx) { me.query_event(event, cx); });
    return p;
  });
  picker.update(app, [](Picker& p, Context& cx) { p.update_matches(cx); });
  return picker;
}

std::string_view Picker::query_text(ui::App& app) const { return query.read(app).text; }

std::optional<fs::path> Picker::path_of(size_t index) const {
  if (index < files.recent.size()) return files.recent[index];
  index -= files.recent.size();
  // An index past both lists gives nothing.
  if (index >= files.project->size()) return std::nullopt;
  return fs::path((*files.project)[index]);
}

void Picker::update_matches(Context& cx) {
  ModeText m = mode_of(query_text(cx));
  std::vector<Scored> scored;
  if (m.mode == PickerMode::Files) {
    scored = best(m.text, files, duplicates);
  } else if (m.mode == PickerMode::Commands) {
    fuzzy::Query query(m.text);
    for (size_t n = 0; n < commands.size(); ++n)
      if (auto hit = query.match(commands[n].first.label()))
        scored.push_back(Scored{hit->score, n, std::move(hit->positions)});
  }
  matches = ordered(m.text, std::move(scored));
  // resolved is set only in path mode, the one mode in which confirm reads it.
  resolved = m.mode == PickerMode::Path ? resolve(m.text) : std::nullopt;
  // Every change of the query moves the selection back to the first row.
  selected = 0;
  scroll.scroll_to_item(0, ui::ScrollStrategy::Top);
  cx.notify();
}

void Picker::confirm(Context& cx) {
  ModeText m = mode_of(query_text(cx));
  std::optional<PickerEvent> event;
  switch (m.mode) {
    case PickerMode::Files:
      // The range check matters because click sets selected to any row it is given.
      if (selected < matches.size())
        if (std::optional<fs::path> path = path_of(matches[selected].index)) event = PickerEvent{PickerEvent::OpenPath{*path}};
      break;
    case PickerMode::Commands:
      if (selected < matches.size() && matches[selected].index < commands.size())
        event = PickerEvent{PickerEvent::RunCommand{commands[matches[selected].index].first}};
      break;
    case PickerMode::Path:
      if (resolved) event = PickerEvent{PickerEvent::OpenPath{*resolved}};
      break;
    case PickerMode::Line:
      if (auto lc = parse_line(m.text)) event = PickerEvent{PickerEvent::JumpTo{lc->line, lc->column}};
      break;
  }
  if (event) cx.emit(std::move(*event));
}

void Picker::query_event(const FieldEvent& event, Context& cx) {
  switch (event.kind) {
    case FieldEvent::Changed:
      update_matches(cx);
      break;
    case FieldEvent::Confirmed:
      confirm(cx);
      break;
    case FieldEvent::Cancelled:
    // Losing focus dismisses the picker just as cancelling does.
    case FieldEvent::Blurred:
      cx.emit(PickerEvent{PickerEvent::Dismissed{}});
      break;
  }
}

void Picker::select_next(Context& cx) {
  if (matches.empty()) return;
  // Moving down from the last row wraps to the first.
  selected = (selected + 1) % matches.size();
  scroll.scroll_to_item(selected, ui::ScrollStrategy::Bottom);
  cx.notify();
}

void Picker::select_previous(Context& cx) {
  if (matches.empty()) return;
  // After a click selected may lie past the rows; the modulo brings it back into range.
  selected = selected == 0 ? matches.size() - 1 : (selected - 1) % matches.size();
  scroll.scroll_to_item(selected, ui::ScrollStrategy::Top);
  cx.notify();
}

void Picker::click(size_t row, Context& cx) {
  // Sets the row without a bounds check; confirm emits nothing for a row past the matches.
  selected = row;
  confirm(cx);
}

}  // namespace velto::picker
