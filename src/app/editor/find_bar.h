// The find-and-replace bar of one editor: its query and replacement fields,
// the three search options, the matches of the query in the editor's
// document and the current one; moving from match to match, and replacing
// the current match or all of them.
//
// The editor holds the bar as `std::optional<FindBar>` (absent while closed)
// and calls the operations of namespace `find` through a `find::Host`: the
// bar, the document and the editor's after-edit and after-move steps. The
// match list follows the document lazily: `find::refresh` searches again
// only when the document's revision or marked text differs from the last
// search, so calling it at the start of every render costs a comparison.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/config/shared_string.h"
#include "app/editor/text_field.h"
#include "core/document.h"
#include "core/search.h"
#include "core/text.h"
#include "ui/app.h"
#include "ui/window.h"

namespace velto {

// The document state a match list was searched in.
struct FindCacheKey {
  uint64_t revision = 0;
  std::optional<CharRange> marked;
  friend bool operator==(const FindCacheKey&, const FindCacheKey&) = default;
};

struct FindBar {
  std::optional<size_t> current;      // index into `matches`
  std::optional<SharedString> error;  // the last line of the query's compile error
  std::optional<FindCacheKey> cache_key;  // none forces a search at the next refresh
  bool case_sensitive = false;            // "Aa"
  bool whole_word = false;                // "ab"
  bool regex = false;                     // ".*"
  std::vector<CharRange> matches;         // ascending, non-overlapping, non-empty, at most 10,000
  bool partial = false;                   // the last search may lack matches: out of time, or an attempt given up
  // The time one search may take; none means `search::budget_for` the
  // document's size. Tests that are not about the budget set an ample one,
  // so that a busy machine cannot cut their searches short.
  std::optional<std::chrono::milliseconds> budget;
  ui::Entity<TextField> query_field;      // placeholder "Find"
  ui::Entity<TextField> replace_field;    // placeholder "Replace"
  // The owner's subscriptions to the two fields' events; dropping the bar
  // ends them.
  ui::Subscription query_subscription;
  ui::Subscription replace_subscription;
  bool show_replace = false;
};

namespace find {

enum class Field { Query, Replacement };
enum class Option { Case, Word, Regex };
enum class Direction { Forward, Backward };
enum class From { Selection, Start };  // where a forward step starts: the selection's end or its start

// What the bar's operations need of the editor that owns it. Built on the
// stack inside one update of the editor.
struct Host {
  std::optional<FindBar>& bar;
  Document& doc;
  ui::App& app;
  std::function<void()> edited;  // the editor's after-edit step
  std::function<void()> moved;   // the editor's after-move step: keeps the selection in view
  std::function<void()> notify;  // re-renders the editor
  ui::FocusHandle editor_focus;  // focused when the bar closes
  // Subscribes the editor to a new bar's two fields (see `subscribe`).
  std::function<void(FindBar&, ui::Window&)> subscribe;
};

// Subscribes the owner of `cx` to both fields of `bar`; `handler(T&, Field,
// const FieldEvent&, ui::Window&, ui::Context<T>&)` is expected to build its
// host and call `find::field_event`. Events for a closed window are dropped.
template <typename T, typename F>
void subscribe(FindBar& bar, ui::Context<T>& cx, ui::WindowId window, F handler) {
  auto one = [&](const ui::Entity<TextField>& field, Field which) {
    return cx.template subscribe<FieldEvent>(
        field, [handler, which, window](T& owner, ui::Entity<TextField>, const FieldEvent& event, ui::Context<T>& cx) mutable {
          if (ui::Window* w = cx->window(window)) handler(owner, which, event, *w, cx);
        });
  };
  bar.query_subscription = one(bar.query_field, Field::Query);
  bar.replace_subscription = one(bar.replace_field, Field::Replacement);
}

// The primary selection's text when it is not empty and holds no line feed.
std::optional<std::string> seed(const Document& doc);

// `editor::Find` (false) and `editor::Replace` (true): opens the bar or
// updates the open one, seeds the query from the selection, focuses the
// query or, for Replace with a query, the replacement field.
void open(Host& host, bool show_replace, ui::Window& window);
// Drops the bar and gives the focus back to the editor.
void close(Host& host, ui::Window& window);
// Searches again when the document changed since the last search.
void refresh(Host& host);
// Selects the next or previous match, wrapping around.
void select_match(Host& host, Direction direction, From from);
// `editor::FindNext` and `editor::FindPrevious`: opens a closed bar,
// otherwise refreshes and steps.
void find_next(Host& host, Direction direction, ui::Window& window);
// Replaces the current match and selects the next one; without a current
// match only selects the next one.
void replace_one(Host& host);
// Replaces every listed match as one undo step.
void replace_all(Host& host);
// The replacement text for the document range [start, end); none with the
// bar closed or a query that is empty or does not compile.
std::optional<std::string> replacement_for(const Host& host, size_t start, size_t end);
// `find::ToggleCase`, `find::ToggleWord`, `find::ToggleRegex` and their buttons.
void toggle(Host& host, Option option);
// The "find-expand" button: shows or hides the replacement row.
void toggle_replace_row(Host& host);
// The reaction to an event of the query or the replacement field.
void field_event(Host& host, Field field, const FieldEvent& event, ui::Window& window);

// The status line: the error, "Type to find", "No results", "{} of {}" or
// "{} found" (a full list of 10,000 counts as "10000+"). After a search
// that stopped early the count reads "{}+" and the line ends with
// " (search stopped early)", so that a cut list is never taken for all.
std::string status(const FindBar& bar, const ui::App& app);

}  // namespace find
}  // namespace velto
