/*
 * Bridges the platform's text-input calls to an editor. The free functions in `editor_input` turn
 * the platform's UTF-16 offsets into the rope's char offsets and back, and act on the document's
 * selections, its marked (composition) range and its typing commands. `EditorInputHandler` holds
 * only a weak editor handle and runs each function inside an update of that editor, so a call
 * after the editor is gone does nothing or answers with an empty optional. Committed text is typed
 * through the document's commands, and a single typed char may then ask the language server for
 * completion; composition text stays as the document's marked range until it is committed or
 * cancelled.
 */
#include "app/editor_input.h"

#include <algorithm>

#include "core/ops_typing.h"
#include "core/text.h"

namespace velto::editor_input {
namespace {

// Code points from U+10000 up need a surrogate pair, two UTF-16 units, and every other code point
// needs one: U+1F600 gives 2, U+00E9 gives 1.
size_t utf16_units(char32_t c) { return c >= 0x10000 ? 2 : 1; }

// The offset is first lowered to the char length, so `char_to_utf16` is only ever given an offset
// inside the text or at its end.
size_t utf16_of(const Rope& rope, size_t offset) { return rope.char_to_utf16(std::min(offset, rope.len_chars())); }

// The one char in `text` when it holds exactly one.
std::optional<char32_t> single_char(std::string_view text) {
  // The first byte's sequence length must equal the whole byte length. "é" (two bytes, sequence
  // length 2) qualifies; "ab" (sequence length 1, two bytes) and an empty string do not.
  if (text.empty() || utf8::sequence_length(static_cast<unsigned char>(text[0])) != text.size()) return std::nullopt;
  return utf8::decode(text, 0);
}

// After typing one char: asks the attached server for completion when the
// char is one of its triggers, or starts a word while no list is open.
void maybe_request_completion(Editor& editor, char32_t c, Editor::Cx& cx) {
  // The manager is held weakly. When it is gone, or the editor has no server index, nothing is
  // requested.
  std::optional<ui::Entity<Lsp>> lsp = editor.lsp.upgrade();
  if (!lsp || !editor.server) return;
  const Server* server = lsp->read(cx.app()).server(editor.server);
  if (!server || !server->running() || !server->capabilities.completion) return;
  std::string typed;
  utf8::append(typed, c);
  // A trigger matches when it ends with the typed char, so a two-char trigger such as "::" fires
  // on every ":".
  bool trigger = std::any_of(server->capabilities.trigger_characters.begin(),
                             server->capabilities.trigger_characters.end(),
                             [&](const std::string& t) { return std::string_view(t).ends_with(typed); });
  // A trigger char is passed along with the request. A word char opens a request without a
  // trigger, and only while neither a list nor a pending request exists, so typing on inside a
  // word does not re-request on each keystroke.
  if (trigger)
    editor.request_completion(c, cx);
  else if (text::is_word_char(c) && !editor.completion && !editor.completion_task)
    editor.request_completion(std::nullopt, cx);
}

}  // namespace

// Example: in "a😀b" the UTF-16 offset 2 falls between the emoji's halves and rounds down to char
// 1, so the range 2..4 becomes chars 1..3.
CharRange chars_from_utf16(const Rope& rope, size_t start, size_t end) {
  size_t total = rope.len_utf16();
  size_t a = rope.utf16_to_char(std::min(start, total));
  size_t b = rope.utf16_to_char(std::min(end, total));
  return {std::min(a, b), std::max(a, b)};
}

// Each char's UTF-16 units are added to a running total, and the count stops before the first char
// that would pass `utf16`. For "a😀" and 2, 'a' brings the total to 1 and is counted; the emoji
// brings it to 3 > 2, so the result is 1.
size_t chars_within(std::string_view text, size_t utf16) {
  size_t chars = 0, units = 0;
  for (size_t i = 0; i < text.size(); i += utf8::sequence_length(static_cast<unsigned char>(text[i]))) {
    units += utf16_units(utf8::decode(text, i));
    if (units > utf16) break;
    ++chars;
  }
  return chars;
}

ui::Utf16Selection selected_text_range(const Editor& editor) {
  const Rope& rope = editor.document.rope;
  const Selection& s = editor.document.selections.primary();
  // The backward flag is passed along, so the platform learns the selection's direction as well as
  // its ends.
  return {{utf16_of(rope, s.start()), utf16_of(rope, s.end())}, s.is_backward()};
}

std::optional<ui::Utf16Range> marked_text_range(const Editor& editor) {
  const std::optional<CharRange>& marked = editor.document.marked;
  if (!marked) return std::nullopt;
  const Rope& rope = editor.document.rope;
  return ui::Utf16Range{utf16_of(rope, marked->start), utf16_of(rope, marked->end)};
}

// The range actually returned can differ from the one asked for, because an end may have been
// lowered to the text length or rounded down inside a surrogate pair.
std::pair<std::string, ui::Utf16Range> text_for_range(const Editor& editor, ui::Utf16Range range) {
  const Rope& rope = editor.document.rope;
  CharRange r = chars_from_utf16(rope, range.start, range.end);
  return {rope.slice(r.start, r.end), {utf16_of(rope, r.start), utf16_of(rope, r.end)}};
}

void replace_text_in_range(Editor& editor, std::optional<ui::Utf16Range> range, std::string_view text,
                           Editor::Cx& cx) {
  Document& doc = editor.document;
  // The value is taken before cancelling, because the cancel clears `marked`, and the edit report
  // below depends on it.
  bool had_marked = doc.marked.has_value();
  if (had_marked) {
    // The committed text replaces the composition, wherever the range says.
    doc.cancel_marked();
  } else if (range) {
    CharRange r = chars_from_utf16(doc.rope, range->start, range->end);
    const Selection& primary = doc.selections.primary();
    Selections next;
    next.items = {Selection::range(r.start, r.end, primary.is_backward(), primary.id)};
    // `next_id` is carried over so that selections made later get ids not already handed out.
    next.next_id = doc.selections.next_id;
    next.normalize();
    doc.set_selections(std::move(next));
  }
  std::optional<char32_t> c = single_char(text);
  // A single char is typed through `type_char`; longer text goes through `insert`. Each returns
  // whether the document changed.
  bool changed = c ? ops::type_char(doc, *c) : ops::insert(doc, text);
  // A cancelled composition counts as an edit even when the commit itself changes nothing, for
  // example an empty commit.
  if (changed || had_marked) editor.edited(cx);
  if (changed && c) maybe_request_completion(editor, *c, cx);
}

void replace_and_mark_text_in_range(Editor& editor, std::optional<ui::Utf16Range> range, std::string_view text,
                                    std::optional<ui::Utf16Range> selected, Editor::Cx& cx) {
  Document& doc = editor.document;
  std::optional<CharRange> replacement;
  if (range) replacement = chars_from_utf16(doc.rope, range->start, range->end);
  std::optional<CharRange> inner;
  // `selected` is relative to the composition text itself, not to the document, so it is measured
  // in chars of `text`.
  if (selected) inner = CharRange{chars_within(text, selected->start), chars_within(text, selected->end)};
  // Any open completion list is closed before the marked text changes.
  editor.close_completion();
  doc.set_marked(replacement, text, inner);
  editor.edited(cx);
}

void unmark_text(Editor& editor, Editor::Cx& cx) {
  // `commit_marked` returns whether anything was committed; only then is the edit reported.
  if (editor.document.commit_marked()) editor.edited(cx);
}

std::optional<ui::Bounds> bounds_for_range(const Editor& editor, ui::Utf16Range range) {
  CharRange r = chars_from_utf16(editor.document.rope, range.start, range.end);
  // The bounds are one cell at the range's start char, `cell_width` by `line_height`, whatever the
  // range's length. There are none when that char has no point or no layout is known yet.
  std::optional<ui::Point> p = editor.point_of(r.start);
  if (!p || !editor.layout) return std::nullopt;
  return ui::Bounds{*p, {editor.layout->cell_width, editor.layout->line_height}};
}

std::optional<size_t> character_index_for_point(const Editor& editor, ui::Point point) {
  if (!editor.layout) return std::nullopt;
  // The hit char is converted back to a UTF-16 offset, clamped to the text.
  return utf16_of(editor.document.rope, editor.hit_test(point));
}

}  // namespace velto::editor_input

namespace velto {

namespace in = editor_input;

std::optional<ui::Utf16Selection> EditorInputHandler::selected_text_range() {
  return editor_.update(app_, [](Editor& e, Editor::Cx&) { return in::selected_text_range(e); });
}

std::optional<ui::Utf16Range> EditorInputHandler::marked_text_range() {
  // `value_or` flattens the optional from the update around the function's own optional, so a gone
  // editor and an absent composition both answer nullopt.
  return editor_.update(app_, [](Editor& e, Editor::Cx&) { return in::marked_text_range(e); }).value_or(std::nullopt);
}

std::optional<std::pair<std::string, ui::Utf16Range>> EditorInputHandler::text_for_range(ui::Utf16Range range) {
  return editor_.update(app_, [&](Editor& e, Editor::Cx&) { return in::text_for_range(e, range); });
}

void EditorInputHandler::replace_text_in_range(std::optional<ui::Utf16Range> range, std::string_view text) {
  editor_.update(app_, [&](Editor& e, Editor::Cx& cx) { in::replace_text_in_range(e, range, text, cx); });
}

void EditorInputHandler::replace_and_mark_text_in_range(std::optional<ui::Utf16Range> range, std::string_view text,
                                                        std::optional<ui::Utf16Range> selected) {
  editor_.update(app_, [&](Editor& e, Editor::Cx& cx) { in::replace_and_mark_text_in_range(e, range, text, selected, cx); });
}

void EditorInputHandler::unmark_text() {
  editor_.update(app_, [](Editor& e, Editor::Cx& cx) { in::unmark_text(e, cx); });
}

std::optional<ui::Bounds> EditorInputHandler::bounds_for_range(ui::Utf16Range range) {
  return editor_.update(app_, [&](Editor& e, Editor::Cx&) { return in::bounds_for_range(e, range); }).value_or(std::nullopt);
}

std::optional<size_t> EditorInputHandler::character_index_for_point(ui::Point point) {
  return editor_.update(app_, [&](Editor& e, Editor::Cx&) { return in::character_index_for_point(e, point); })
      .value_or(std::nullopt);
}

}  // namespace velto
