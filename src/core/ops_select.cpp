#include "core/ops_select.h"

#include "core/movement.h"
#include "core/text.h"

#include <algorithm>

namespace velto::ops {

namespace {

bool store(Document& doc, Selections next) {
  Selections previous = doc.selections;
  doc.set_selections(std::move(next));
  return !(doc.selections == previous);
}

}  // namespace

bool select_all(Document& doc) {
  return store(doc, Selections::single(Selection::range(0, doc.rope.len_chars(), false)));
}

bool keep_primary(Document& doc) {
  if (doc.selections.items.size() < 2) return false;
  Selections next = doc.selections;
  next.items = {doc.selections.primary()};
  doc.set_selections(std::move(next));
  return true;
}

bool move_vertically(Document& doc, int64_t delta, bool extend) {
  const Rope& text = doc.rope;
  const size_t tab = doc.indent.width;
  Selections next = doc.selections;
  for (Selection& s : next.items) {
    if (extend) {
      auto to = movement::vertical(text, s, delta, tab);
      s = {to.goal, s.anchor, to.offset, s.id};
      continue;
    }
    Selection from = s;
    if (!s.is_cursor()) {
      size_t at = delta < 0 ? s.start() : s.end();
      from = {s.goal, at, at, s.id};
    }
    auto to = movement::vertical(text, from, delta, tab);
    s = {to.goal, to.offset, to.offset, s.id};
  }
  return store(doc, std::move(next));
}

bool add_cursor_vertically(Document& doc, bool above) {
  const Rope& text = doc.rope;
  const Selection& reference = above ? doc.selections.items.front() : doc.selections.items.back();
  size_t line = text.char_to_line(reference.head);
  if (above ? line == 0 : line + 1 >= text.len_lines()) return false;
  size_t target = above ? line - 1 : line + 1;
  size_t goal = reference.goal ? *reference.goal : text::column(text, reference.head, doc.indent.width);
  size_t at = text::offset_at_column(text, target, goal, doc.indent.width);
  Selections next = doc.selections;
  next.add({goal, at, at, 0});
  doc.set_selections(std::move(next));
  return true;
}

bool expand_line_selection(Document& doc) {
  const Rope& text = doc.rope;
  Selections next = doc.selections;
  for (Selection& s : next.items) {
    size_t first = text.char_to_line(s.start());
    size_t last = text.char_to_line(s.end());
    size_t head = last + 1 < text.len_lines() ? text.line_to_char(last + 1) : text.len_chars();
    s = {std::nullopt, text.line_to_char(first), head, s.id};
  }
  return store(doc, std::move(next));
}

}  // namespace velto::ops
