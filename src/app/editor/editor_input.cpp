/*
 * Turns the platform's text-input calls, which count in UTF-16 units, into char offsets of the
 * document's rope and into the document's typing operations. Committing text ends any composition
 * or else moves the primary selection onto the given range, then types one char or inserts the
 * text, and may ask for completion. Marking records a composition with an optional inner
 * selection; unmarking commits it. Bounds and hit testing use the last frame's layout and give
 * nothing before the first frame.
 */
#include "app/editor/editor_input.h"

#include <algorithm>

#include "core/ops_typing.h"
#include "core/text.h"

namespace velto {
namespace {

// A char at or above 0x10000 needs a surrogate pair: U+1F600 counts 2, U+00E9 counts 1.
size_t utf16_units(char32_t c) { return c >= 0x10000 ? 2 : 1; }

// Offsets past the end are first lowered to the rope's char length.
size_t utf16_of(const Rope& rope, size_t offset) { return rope.char_to_utf16(std::min(offset, rope.len_chars())); }

// The one char in `text` when it holds exactly one.
std::optional<char32_t> single_char(std::string_view text) {
  // Exactly one char when the lead byte's sequence length equals the whole size: "é" is 2 bytes
  // with a length-2 lead, while "ab" has a length-1 lead but size 2.
  if (text.empty() || utf8::sequence_length(static_cast<unsigned char>(text[0])) != text.size()) return std::nullopt;
  return utf8::decode(text, 0);
}

// After typing one char: asks the attached server for completion when the
// char is one of its triggers, or starts a word while no list is open.
void maybe_request_completion(Editor& editor, char32_t c, Editor::Cx& cx) {
  if (!editor.lsp || !editor.server) return;
  const ServerCapabilities* capabilities = editor.lsp->capabilities(*editor.server, cx.app());
  if (!capabilities || !capabilities->completion) return;
  std::string typed;
  utf8::append(typed, c);
  // A trigger matches by its ending, so "::" fires when ':' is typed.
  bool trigger = std::any_of(capabilities->trigger_characters.begin(), capabilities->trigger_characters.end(),
                             [&](const std::string& t) { return std::string_view(t).ends_with(typed); });
  // A trigger passes the char; a word char asks without one, and only while no list is open or
  // pending.
  if (trigger)
    editor.request_completion(c, cx);
  else if (text::is_word_char(c) && !editor.completion && !editor.completion_task)
    editor.request_completion(std::nullopt, cx);
}

}  // namespace

namespace editor_input {

CharRange chars_from_utf16(const Rope& rope, size_t start, size_t end) {
  size_t total = rope.len_utf16();
  size_t a = rope.utf16_to_char(std::min(start, total));
  size_t b = rope.utf16_to_char(std::min(end, total));
  // A reversed platform range comes back ordered.
  return {std::min(a, b), std::max(a, b)};
}

size_t chars_within(std::string_view text, size_t utf16) {
  size_t chars = 0, units = 0;
  for (size_t i = 0; i < text.size(); i += utf8::sequence_length(static_cast<unsigned char>(text[i]))) {
    units += utf16_units(utf8::decode(text, i));
    // Stops at the first char whose units would pass the limit: for "a😀b" and 2 units, 'a' ends at
    // 1 and the emoji at 3, so the result is 1.
    if (units > utf16) break;
    ++chars;
  }
  return chars;
}

}  // namespace editor_input

using editor_input::chars_from_utf16;
using editor_input::chars_within;

ui::Utf16Selection Editor::selected_text_range() const {
  const Rope& rope = document.rope;
  const Selection& s = document.selections.primary();
  return {{utf16_of(rope, s.start()), utf16_of(rope, s.end())}, s.is_backward()};
}

std::optional<ui::Utf16Range> Editor::marked_text_range() const {
  const std::optional<CharRange>& marked = document.marked;
  if (!marked) return std::nullopt;
  const Rope& rope = document.rope;
  return ui::Utf16Range{utf16_of(rope, marked->start), utf16_of(rope, marked->end)};
}

std::pair<std::string, ui::Utf16Range> Editor::text_for_range(ui::Utf16Range range) const {
  const Rope& rope = document.rope;
  CharRange r = chars_from_utf16(rope, range.start, range.end);
  // Hands back the range actually used after clamping and rounding, so the platform learns what
  // the text covers.
  return {rope.slice(r.start, r.end), {utf16_of(rope, r.start), utf16_of(rope, r.end)}};
}

void Editor::replace_text_in_range(std::optional<ui::Utf16Range> range, std::string_view text, Cx& cx) {
  Document& doc = document;
  bool had_marked = doc.marked.has_value();
  if (had_marked) {
    // The committed text replaces the composition, wherever the range says.
    doc.cancel_marked();
  } else if (range) {
    CharRange r = chars_from_utf16(doc.rope, range->start, range->end);
    const Selection& primary = doc.selections.primary();
    Selections next;
    // Keeps the primary's id and direction, and the set's next id, so the selection keeps its
    // identity.
    next.items = {Selection::range(r.start, r.end, primary.is_backward(), primary.id)};
    next.next_id = doc.selections.next_id;
    next.normalize();
    doc.set_selections(std::move(next));
  }
  std::optional<char32_t> c = single_char(text);
  bool changed = c ? ops::type_char(doc, *c) : ops::insert(doc, text);
  // A cancelled composition changed the text even when typing changed nothing, so it still counts
  // as an edit.
  if (changed || had_marked) edited(cx);
  // Completion is considered only after a single char was really typed.
  if (changed && c) maybe_request_completion(*this, *c, cx);
}

void Editor::replace_and_mark_text_in_range(std::optional<ui::Utf16Range> range, std::string_view text,
                                            std::optional<ui::Utf16Range> selected, Cx& cx) {
  Document& doc = document;
  std::optional<CharRange> replacement;
  if (range) replacement = chars_from_utf16(doc.rope, range->start, range->end);
  std::optional<CharRange> inner;
  // The selected range counts UTF-16 units of the new text, so it becomes chars within that text.
  if (selected) inner = CharRange{chars_within(text, selected->start), chars_within(text, selected->end)};
  close_completion();
  doc.set_marked(replacement, text, inner);
  edited(cx);
}

void Editor::unmark_text(Cx& cx) {
  if (document.commit_marked()) edited(cx);
}

std::optional<ui::Bounds> Editor::bounds_for_range(ui::Utf16Range range) const {
  CharRange r = chars_from_utf16(document.rope, range.start, range.end);
  std::optional<ui::Point> p = point_of(r.start);
  if (!p || !layout) return std::nullopt;
  // One cell wide and one line tall at the range's start; nothing when that start is out of sight.
  return ui::Bounds{*p, {layout->cell_width, layout->line_height}};
}

std::optional<size_t> Editor::character_index_for_point(ui::Point point) const {
  if (!layout) return std::nullopt;
  // The char offset under the point, turned back into UTF-16 units.
  return utf16_of(document.rope, hit_test(point));
}

}  // namespace velto
