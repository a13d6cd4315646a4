/*
 * Typing and deletion commands: each one asks a plan function for one SelectionEdit per selection,
 * in selection order through plan_each, and hands the list to edit_each as one batch of the
 * command's EditKind. The plans read only the text before the batch, so each selection is planned
 * on its own and placed by its offsets afterwards. type_char first tries type_over, which moves
 * the carets over closers without recording anything. tab defers to indent_lines when any
 * selection is a range, and apply_edits skips the plans to map selections through a batch from
 * outside.
 */
#include "core/ops_typing.h"

#include "core/ops.h"
#include "core/ops_lines.h"
#include "core/text.h"

#include <algorithm>

namespace velto::ops {

namespace {

// Rejects surrogates and values above U+10FFFF, which valid UTF-8 cannot encode.
bool is_scalar_value(char32_t c) { return c <= 0x10FFFF && (c < 0xD800 || c > 0xDFFF); }

std::optional<char32_t> char_after(const Rope& text, size_t p) {
  if (p >= text.len_chars()) return std::nullopt;
  return text.char_at(p);
}

std::string utf8_of(char32_t c) {
  std::string out;
  utf8::append(out, c);
  return out;
}

// A caret may get a closing partner only where the pair reads as a unit:
// at the end of the text or before a blank, a closer or a separator; a quote
// also not right after a word, an escape or the same quote.
bool may_pair(const Rope& text, size_t p, char32_t c, char32_t closer) {
  auto next = char_after(text, p);
  // Pairing is refused before any char outside this list; at the text end it is allowed.
  if (next && !is_one_of(*next, ";:.,=}])> \t\n")) return false;
  // closer == c marks a quote: a quote typed after a word char, a backslash or the same quote is
  // inserted alone.
  if (closer == c && p > 0) {
    char32_t before = text.char_at(p - 1);
    if (text::is_word_char(before) || before == '\\' || before == c) return false;
  }
  return true;
}

SelectionEdit type_plan(const Document& doc, const Selection& s, char32_t c, std::string_view quotes) {
  const Rope& text = doc.rope;
  const std::string typed = utf8_of(c);
  const auto closer = closer_of(c, quotes);
  const size_t p = s.head;
  if (!s.is_cursor()) {
    // Without a closer the typed char replaces the range and the caret lands after it.
    if (!closer) return {s, Change{typed, s.start(), s.end()}, 1, 1};
    std::string wrapped = text.slice(s.start(), s.end());
    size_t n = edit::char_count(wrapped);
    wrapped = typed + wrapped + utf8_of(*closer);
    // With a closer the range is wrapped and stays selected inside the pair: selecting foo and
    // typing ( gives (foo), selected from 1 to 1 + 3 past the change start.
    return {s, Change{std::move(wrapped), s.start(), s.end()}, 1, 1 + n};
  }
  // A closer typed right before the same closer steps over it: an empty change at p with offsets
  // of 1 moves the caret one char on. This covers carets when type_over could not move all of them
  // together.
  if (is_closer(c, quotes) && char_after(text, p) == c) return {s, Change{"", p, p}, 1, 1};
  // An opener or quote that may pair inserts both chars, with the caret between them.
  if (closer && may_pair(text, p, c, *closer)) return {s, Change{typed + utf8_of(*closer), p, p}, 1, 1};
  if (c == ')' || c == ']' || c == '}') {
    if (auto blank = blank_before(text, p)) {
      std::string replaced = outdented(blank->indentation, doc.indent.width) + typed;
      size_t n = edit::char_count(replaced);
      // A closing bracket typed after nothing but blanks on its line replaces them with one level
      // less: with width 4 and 8 spaces before the caret, } replaces them by 4 spaces and the
      // brace, with the caret after it.
      return {s, Change{std::move(replaced), blank->line_start, p}, n, n};
    }
  }
  return {s, Change{typed, p, p}, 1, 1};
}

// Steps every caret over the closer after it, when every selection is such
// a caret; nothing is recorded.
bool type_over(Document& doc, char32_t c, std::string_view quotes) {
  if (!is_closer(c, quotes)) return false;
  // All or nothing: a single range, or a single caret not before `c`, leaves every selection to
  // the plans.
  for (const Selection& s : doc.selections.items) {
    if (!s.is_cursor() || char_after(doc.rope, s.head) != c) return false;
  }
  Selections next = doc.selections;
  // Each caret moves one char on and loses its goal.
  for (Selection& s : next.items) s = {std::nullopt, s.head + 1, s.head + 1, s.id};
  doc.set_selections(std::move(next));
  return true;
}

SelectionEdit newline_plan(const Document& doc, const Selection& s) {
  const Rope& text = doc.rope;
  const size_t start = s.start();
  const size_t end = s.end();
  const size_t line_start = text.line_to_char(text.char_to_line(start));

  std::string indent;
  auto forward = text.chars_at(line_start);
  // The indentation is the run of spaces and tabs from the line start, cut off at the selection
  // start.
  for (size_t i = line_start; i < start; ++i) {
    char32_t c = *forward.next();
    if (c != ' ' && c != '\t') break;
    indent.push_back(static_cast<char>(c));
  }
  // The last char before the caret that is not white space, if any.
  std::optional<char32_t> last;
  auto backward = text.chars_at(start);
  for (size_t i = start; i > line_start; --i) {
    char32_t c = *backward.prev();
    if (!text::is_white_space(c)) {
      last = c;
      break;
    }
  }

  std::string inserted = "\n" + indent;
  // An indent_after_chars char as the last non-blank char before the caret adds one indent unit to
  // the new line.
  bool opens = last && is_one_of(*last, indent_after_chars(doc));
  if (opens) inserted += indent_unit(doc);
  const size_t caret = inserted.size();  // ASCII only: bytes are chars
  if (opens) {
    // Only a bracket moves its closer down; the ":" of YAML never does.
    auto closer = closer_of(*last, "");
    // When the bracket's closer sits right after the selection end, a second feed with the old
    // indentation puts the closer on its own line; the caret offset was fixed before this, so the
    // caret stays on the middle line.
    if (closer && char_after(text, end) == *closer) inserted += "\n" + indent;
  }
  // White space left of the caret does not stay behind on the old line.
  size_t from = last ? start : line_start;
  // Example: a caret after four spaces on an otherwise blank line gives `from` at the line start,
  // so the four spaces become a feed plus the same four spaces and the old line is left empty.
  return {s, Change{std::move(inserted), from, end}, caret, caret};
}

SelectionEdit backspace_plan(const Document& doc, const Selection& s) {
  const Rope& text = doc.rope;
  // A range is deleted and its caret lands at its start.
  if (!s.is_cursor()) return {s, Change{"", s.start(), s.end()}, 0, 0};
  const size_t p = s.head;
  // At the text start there is nothing to delete and no change is planned.
  if (p == 0) return {s, std::nullopt, 0, 0};
  char32_t before = text.char_at(p - 1);
  auto closer = closer_of(before, quote_chars(doc));
  // Deleting an opener or a quote whose closer follows removes both: backspace between ( and )
  // deletes the pair.
  if (closer && char_after(text, p) == *closer) return {s, Change{"", p - 1, p + 1}, 0, 0};
  size_t n = 1;
  if (!doc.indent.tabs) {
    auto blank = blank_before(text, p);
    if (blank && blank->indentation.find('\t') == std::string::npos) {
      size_t width = std::max<size_t>(doc.indent.width, 1);
      // With space indentation and only spaces before the caret, backspace goes back to the
      // previous multiple of the width: with width 4, 6 spaces lose 2 (1 + 5 % 4) and 4 spaces
      // lose all 4. A width of 0 is taken as 1 so the modulus is defined.
      n = 1 + (blank->indentation.size() - 1) % width;
    }
  }
  return {s, Change{"", p - n, p}, 0, 0};
}

std::vector<SelectionEdit> plan_each(const Document& doc, auto&& plan) {
  std::vector<SelectionEdit> plans;
  plans.reserve(doc.selections.items.size());
  for (const Selection& s : doc.selections.items) plans.push_back(plan(s));
  return plans;
}

}  // namespace

bool type_char(Document& doc, char32_t c) {
  // A non-scalar value returns false with no edit; a CR is typed as a line feed.
  if (!is_scalar_value(c)) return false;
  if (c == '\r') c = '\n';
  std::string_view quotes = quote_chars(doc);
  // When every caret steps over its closer, no batch is built and nothing is recorded.
  if (type_over(doc, c, quotes)) return true;
  auto plans = plan_each(doc, [&](const Selection& s) { return type_plan(doc, s, c, quotes); });
  return edit_each(doc, plans, EditKind::Typing);
}

bool insert(Document& doc, std::string_view text) {
  std::string clean = clean_text(text);
  size_t n = edit::char_count(clean);
  // The same cleaned text replaces every selection, with each caret after its copy; n counts
  // chars, not bytes, since the text may hold multi-byte chars.
  auto plans = plan_each(doc, [&](const Selection& s) { return SelectionEdit{s, Change{clean, s.start(), s.end()}, n, n}; });
  return edit_each(doc, plans, EditKind::Typing);
}

bool newline(Document& doc) {
  auto plans = plan_each(doc, [&](const Selection& s) { return newline_plan(doc, s); });
  return edit_each(doc, plans, EditKind::Standalone);
}

bool backspace(Document& doc) {
  auto plans = plan_each(doc, [&](const Selection& s) { return backspace_plan(doc, s); });
  return edit_each(doc, plans, EditKind::Deleting);
}

bool delete_(Document& doc) {
  const size_t len = doc.rope.len_chars();
  auto plans = plan_each(doc, [&](const Selection& s) {
    if (!s.is_cursor()) return SelectionEdit{s, Change{"", s.start(), s.end()}, 0, 0};
    // A caret at the text end has nothing after it and plans no change.
    if (s.head >= len) return SelectionEdit{s, std::nullopt, 0, 0};
    return SelectionEdit{s, Change{"", s.head, s.head + 1}, 0, 0};
  });
  return edit_each(doc, plans, EditKind::Deleting);
}

bool tab(Document& doc) {
  const auto& items = doc.selections.items;
  // Any range turns Tab into indenting the selected lines.
  if (std::any_of(items.begin(), items.end(), [](const Selection& s) { return !s.is_cursor(); })) {
    return indent_lines(doc);
  }
  const size_t width = std::max<size_t>(doc.indent.width, 1);
  auto plans = plan_each(doc, [&](const Selection& s) {
    // With spaces, pads to the next multiple of the width in display columns: width 4 at column 6
    // inserts 2 spaces, and at column 8 a full 4.
    std::string inserted = doc.indent.tabs ? "\t" : std::string(width - text::column(doc.rope, s.head, width) % width, ' ');
    size_t n = inserted.size();
    return SelectionEdit{s, Change{std::move(inserted), s.head, s.head}, n, n};
  });
  return edit_each(doc, plans, EditKind::Typing);
}

bool replace_range(Document& doc, size_t start, size_t end, std::string_view text) {
  std::string clean = clean_text(text);
  if (start > end) std::swap(start, end);
  end = std::min(end, doc.rope.len_chars());
  // A reversed range is swapped, then both ends are clamped into the text, so a range past the end
  // replaces only up to the end.
  start = std::min(start, end);
  size_t n = edit::char_count(clean);
  // The one plan belongs to the primary selection, whose caret lands after the new text.
  SelectionEdit plan{doc.selections.primary(), Change{std::move(clean), start, end}, n, n};
  return edit_each(doc, {plan}, EditKind::Standalone);
}

bool apply_edits(Document& doc, std::vector<Change> changes) {
  // Texts are cleaned before the check; the ranges count chars of the current document, which
  // cleaning does not move.
  for (Change& c : changes) c.text = clean_text(c.text);
  // A batch with a range past the text, a reversed range or two overlapping ranges is refused
  // whole, with nothing changed.
  if (!fits(changes, doc.rope.len_chars())) return false;
  doc.commit_marked();
  return doc.transact(
      std::move(changes),
      [](const std::vector<Change>& batch, const Selection& s) {
        // Both ends map with right association and keep their goals, so a caret at an insertion
        // point ends up after the inserted text.
        return Selection{s.goal, edit::map(batch, s.anchor, true), edit::map(batch, s.head, true), s.id};
      },
      EditKind::Standalone);
}

}  // namespace velto::ops
