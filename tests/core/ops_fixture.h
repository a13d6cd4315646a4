// Documents written with their selections marked in the text, so that a
// test case reads as one line: "|" is a caret, "«" and "»" delimit a
// selection whose anchor is the first mark when that is "«" (forward) and
// whose head is the first mark when that is "»" (backward).
#pragma once

#include "core/document.h"
#include "core/language.h"

#include <string>
#include <string_view>

namespace velto::testing {

inline constexpr std::string_view kCaret = "|";
inline constexpr std::string_view kOpen = "«";
inline constexpr std::string_view kClose = "»";

// Selections get ids 0, 1, ... in text order. The indentation is `width`
// spaces (or tabs), whatever the text looks like.
inline Document marked_document(std::string_view marked, const Language* language = nullptr, size_t width = 4,
                                bool tabs = false) {
  std::string text;
  std::vector<Selection> items;
  std::optional<std::pair<size_t, bool>> pending;  // first guillemet: offset, was it «
  size_t chars = 0;
  for (size_t i = 0; i < marked.size();) {
    std::string_view rest = marked.substr(i);
    if (rest.starts_with(kCaret)) {
      items.push_back(Selection::cursor(chars, items.size()));
      i += kCaret.size();
    } else if (rest.starts_with(kOpen) || rest.starts_with(kClose)) {
      bool open = rest.starts_with(kOpen);
      if (!pending) {
        pending = {chars, open};
      } else {
        bool forward = pending->second;
        items.push_back(Selection::range(pending->first, chars, !forward, items.size()));
        pending.reset();
      }
      i += open ? kOpen.size() : kClose.size();
    } else {
      size_t n = utf8::sequence_length(static_cast<unsigned char>(marked[i]));
      text.append(marked.substr(i, n));
      ++chars;
      i += n;
    }
  }
  Document doc(text, language, width, tabs);
  doc.indent = {width, tabs};
  Selections selections;
  selections.items = items.empty() ? std::vector<Selection>{Selection::cursor(0)} : items;
  selections.next_id = selections.items.size();
  doc.set_selections(selections);
  return doc;
}

// The text with the selections marked as marked_document reads them.
inline std::string shown(const Document& doc) {
  std::vector<std::pair<size_t, std::string_view>> marks;
  for (const Selection& s : doc.selections.items) {
    if (s.is_cursor()) {
      marks.push_back({s.head, kCaret});
    } else {
      marks.push_back({s.start(), s.is_backward() ? kClose : kOpen});
      marks.push_back({s.end(), s.is_backward() ? kOpen : kClose});
    }
  }
  std::string text = doc.rope.to_string();
  std::string out;
  size_t chars = 0;
  size_t next = 0;
  for (size_t i = 0; i <= text.size();) {
    while (next < marks.size() && marks[next].first == chars) out.append(marks[next++].second);
    if (i == text.size()) break;
    size_t n = utf8::sequence_length(static_cast<unsigned char>(text[i]));
    out.append(text, i, n);
    ++chars;
    i += n;
  }
  return out;
}

inline const Language* language_of(const char* file_name) { return language::for_path(file_name); }

}  // namespace velto::testing
