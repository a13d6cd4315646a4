/*
 * Runs find and replace for an editor through a Host, which carries the document, the app, the
 * optional FindBar and callbacks for notify, edited, moved and subscribe. open creates the bar or
 * reuses it, seeds the query from a single-line selection, and focuses a field. refresh recomputes
 * the match list only when the document revision or marked text differs from the bar's cache key,
 * so anything that changes the query or its options must first reset cache_key. select_match turns
 * the bar's sorted matches into the editor's selection and wraps around at either end. The replace
 * functions edit the document, refresh, and then reselect.
 */
#include "app/editor/find_bar.h"

#include <algorithm>

#include <fmt/format.h>

#include "core/ops_typing.h"

namespace velto::find {

namespace {

CharRange primary_range(const Document& doc) {
  const Selection& s = doc.selections.primary();
  return {s.start(), s.end()};
}

Query query_of(const FindBar& bar, const ui::App& app) {
  // The query text comes from the query field, together with the case, whole-word and regex flags.
  return Query{bar.query_field.read(app).text, bar.case_sensitive, bar.whole_word, bar.regex};
}

// The engine's error texts end with the line that names the problem.
SharedString error_line(std::string_view error) {
  while (!error.empty() && error.back() == '\n') error.remove_suffix(1);
  // An error that is empty, or only newlines, is shown as "invalid".
  if (error.empty()) return SharedString::literal("invalid");
  // Keeps only the last line: "bad pattern\nunclosed group\n" gives "unclosed group".
  size_t cut = error.rfind('\n');
  return SharedString(std::string(cut == std::string_view::npos ? error : error.substr(cut + 1)));
}

std::string replacement_with(const Host& host, const Regex& regex, CharRange range) {
  const FindBar& bar = *host.bar;
  // The matched text is sliced from the rope and combined with the current replace field text.
  return search::replacement(regex, bar.regex, host.doc.rope.slice(range.start, range.end),
                             bar.replace_field.read(host.app).text);
}

void commit_marked(Host& host) {
  // In-progress input-method text is committed before an edit; edited is called only when
  // something was committed.
  if (host.doc.commit_marked()) host.edited();
}

// Anchor 0 and head at the end select the field's whole text, so typing replaces it.
void select_all_of(const ui::Entity<TextField>& field, ui::App& app) {
  field.update(app, [](TextField& f, TextField::Context& cx) {
    f.anchor = 0;
    f.head = f.text.size();
    cx.notify();
  });
}

FindBar create(Host& host, const std::optional<std::string>& seed, bool show_replace, ui::Window& window) {
  FindBar bar;
  bar.query_field = TextField::new_(seed.value_or(""), window, host.app);
  bar.replace_field = TextField::new_("", window, host.app);
  auto place = [&](const ui::Entity<TextField>& field, std::string_view placeholder) {
    // Only the placeholder is set here; the query field's seed was already passed to
    // TextField::new_.
    field.update(host.app, [&](TextField& f, TextField::Context&) { f.placeholder = SharedString::literal(placeholder); });
  };
  place(bar.query_field, "Find");
  place(bar.replace_field, "Replace");
  bar.show_replace = show_replace;
  return bar;
}

}  // namespace

std::optional<std::string> seed(const Document& doc) {
  CharRange range = primary_range(doc);
  // Only a non-empty selection within one line seeds the query.
  if (range.empty()) return std::nullopt;
  std::string text = doc.rope.slice(range.start, range.end);
  if (text.find('\n') != std::string::npos) return std::nullopt;
  return text;
}

void open(Host& host, bool show_replace, ui::Window& window) {
  std::optional<std::string> seeded = seed(host.doc);
  if (!host.bar) {
    host.bar.emplace(create(host, seeded, show_replace, window));
    // The subscribe callback is optional and runs only when a new bar is created.
    if (host.subscribe) host.subscribe(*host.bar, window);
  } else if (show_replace) {
    host.bar->show_replace = true;
  }
  FindBar& bar = *host.bar;
  if (seeded) {
    bar.query_field.update(host.app, [&](TextField& f, TextField::Context& cx) { f.set_text(*seeded, cx); });
    // The cache key ignores the query text, so it is reset to force refresh to search with the
    // seeded query.
    bar.cache_key.reset();
  }
  // The replace field gets focus only when there is already a query to replace; otherwise the
  // query field gets it.
  bool replacing = show_replace && !bar.query_field.read(host.app).text.empty();
  const ui::Entity<TextField>& target = replacing ? bar.replace_field : bar.query_field;
  select_all_of(target, host.app);
  window.focus(target.read(host.app).focus_handle);
  refresh(host);
  host.notify();
}

void close(Host& host, ui::Window& window) {
  host.bar.reset();
  window.focus(host.editor_focus);
  host.notify();
}

// The cache key holds only the document revision and marked text, so changes to the query or
// options must reset it first.
void refresh(Host& host) {
  if (!host.bar) return;
  FindBar& bar = *host.bar;
  FindCacheKey key{host.doc.revision, host.doc.marked};
  if (bar.cache_key == key) return;
  bar.cache_key = key;
  auto compiled = query_of(bar, host.app).compile();
  bar.matches.clear();
  bar.partial = false;
  bar.error.reset();
  if (!compiled) {
    bar.error = error_line(compiled.error());
  } else if (compiled.value()) {
    // A budget set on the bar takes precedence over the one derived from the document's byte
    // length.
    auto budget = bar.budget.value_or(search::budget_for(host.doc.rope.len_bytes()));
    search::Found found = search::find_all(host.doc.rope, *compiled.value(), budget);
    bar.matches = std::move(found.ranges);
    bar.partial = found.partial;
  }
  CharRange selected = primary_range(host.doc);
  auto it = std::lower_bound(bar.matches.begin(), bar.matches.end(), selected,
                             [](const CharRange& a, const CharRange& b) { return a.start < b.start; });
  bar.current.reset();
  if (it != bar.matches.end() && *it == selected) bar.current = static_cast<size_t>(it - bar.matches.begin());
}

void select_match(Host& host, Direction direction, From from) {
  if (!host.bar) return;
  FindBar& bar = *host.bar;
  // With no matches, current is cleared and the selection stays as it is.
  if (bar.matches.empty()) {
    bar.current.reset();
    host.notify();
    return;
  }
  const std::vector<CharRange>& matches = bar.matches;
  CharRange selected = primary_range(host.doc);
  auto starts_before = [](const CharRange& m, size_t at) { return m.start < at; };
  size_t index = 0;
  if (direction == Direction::Forward) {
    // From::Start searches from the selection's start, so a match there is picked again;
    // From::Selection searches from its end. With matches [2,5) and [8,11) and selection [2,5),
    // Forward from Selection picks [8,11).
    size_t target = from == From::Start ? selected.start : selected.end;
    auto it = std::lower_bound(matches.begin(), matches.end(), target, starts_before);
    if (from == From::Selection && it != matches.end() && *it == selected) ++it;
    // Past the last match, the search wraps to the first.
    index = it == matches.end() ? 0 : static_cast<size_t>(it - matches.begin());
  } else {
    auto it = std::lower_bound(matches.begin(), matches.end(), selected.start, starts_before);
    // Backward takes the last match starting before the selection, and wraps to the last match
    // when none does.
    index = it == matches.begin() ? matches.size() - 1 : static_cast<size_t>(it - matches.begin()) - 1;
  }
  bar.current = index;
  const CharRange match = matches[index];
  host.doc.set_selections(Selections::single(Selection::range(match.start, match.end, false)));
  host.moved();
}

void find_next(Host& host, Direction direction, ui::Window& window) {
  if (!host.bar) {
    // Without a bar, a find step opens one instead of moving.
    open(host, false, window);
    return;
  }
  refresh(host);
  select_match(host, direction, From::Selection);
}

std::optional<std::string> replacement_for(const Host& host, size_t start, size_t end) {
  if (!host.bar) return std::nullopt;
  auto compiled = query_of(*host.bar, host.app).compile();
  if (!compiled || !compiled.value()) return std::nullopt;
  return replacement_with(host, *compiled.value(), {start, end});
}

void replace_one(Host& host) {
  refresh(host);
  // Without a current match, the first press only selects the next match and replaces nothing.
  if (!host.bar || !host.bar->current || *host.bar->current >= host.bar->matches.size()) {
    select_match(host, Direction::Forward, From::Selection);
    return;
  }
  CharRange match = host.bar->matches[*host.bar->current];
  std::optional<std::string> r = replacement_for(host, match.start, match.end);
  if (!r) return;
  commit_marked(host);
  if (ops::replace_range(host.doc, match.start, match.end, *r)) host.edited();
  refresh(host);
  // From::Start selects the next match at or after the replaced text's start.
  select_match(host, Direction::Forward, From::Start);
}

void replace_all(Host& host) {
  refresh(host);
  if (!host.bar || host.bar->matches.empty()) return;
  // One compiled expression serves every match of the call.
  auto compiled = query_of(*host.bar, host.app).compile();
  if (!compiled || !compiled.value()) return;
  // Every change uses the match ranges of the unedited document; apply_edits receives them all in
  // one call.
  std::vector<Change> changes;
  changes.reserve(host.bar->matches.size());
  for (const CharRange& match : host.bar->matches) {
    changes.push_back(Change{replacement_with(host, *compiled.value(), match), match.start, match.end});
  }
  commit_marked(host);
  if (ops::apply_edits(host.doc, std::move(changes))) host.edited();
  refresh(host);
}

void toggle(Host& host, Option option) {
  if (host.bar) {
    FindBar& bar = *host.bar;
    bool& flag = option == Option::Case ? bar.case_sensitive : option == Option::Word ? bar.whole_word : bar.regex;
    flag = !flag;
    bar.cache_key.reset();
  }
  // Runs even with no bar open, in which case refresh returns at once and only notify has an
  // effect.
  refresh(host);
  host.notify();
}

void toggle_replace_row(Host& host) {
  if (!host.bar) return;
  host.bar->show_replace = !host.bar->show_replace;
  host.notify();
}

void field_event(Host& host, Field field, const FieldEvent& event, ui::Window& window) {
  // Cancelling either field closes the bar and returns focus to the editor.
  if (event.kind == FieldEvent::Cancelled) {
    close(host, window);
    return;
  }
  if (field == Field::Replacement) {
    if (event.kind == FieldEvent::Confirmed) replace_one(host);
    return;
  }
  switch (event.kind) {
    case FieldEvent::Changed:
      // A query edit forces a new search, then selects the first match at or after the selection's
      // start.
      if (host.bar) host.bar->cache_key.reset();
      refresh(host);
      select_match(host, Direction::Forward, From::Start);
      return;
    case FieldEvent::Confirmed:
      find_next(host, Direction::Forward, window);
      return;
    default:
      return;
  }
}

std::string status(const FindBar& bar, const ui::App& app) {
  if (bar.error) return bar.error->str();
  if (bar.query_field.read(app).text.empty()) return "Type to find";
  std::string_view stopped = bar.partial ? " (search stopped early)" : "";
  if (bar.matches.empty()) return fmt::format("No results{}", stopped);
  // A "+" marks a count that may be incomplete: a stopped search, or a count at the match limit.
  bool more = bar.partial || bar.matches.size() >= search::kMaxMatches;
  std::string count = fmt::format("{}{}", bar.matches.size(), more ? "+" : "");
  // Current is zero-based, so the status shows it plus one, as in "2 of 5" or "2 of 5+ (search
  // stopped early)".
  if (bar.current) return fmt::format("{} of {}{}", *bar.current + 1, count, stopped);
  return fmt::format("{} found{}", count, stopped);
}

}  // namespace velto::find
