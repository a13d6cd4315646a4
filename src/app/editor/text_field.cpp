/*
 * Implements the single-line field: UTF-8 boundary and word steps, conversion between byte offsets
 * and the platform's UTF-16 offsets, the editing actions and the input-method calls. Every editing
 * action ends in `replace`, which compares the new text with the text before and, for committed
 * input, with `reported_`, so the owner gets one Changed for each change it has not yet seen.
 * Composition updates change the text silently; the commit, `unmark_text` or the focus loss
 * reports it later. `render` binds each `text_field` action to a method through a weak handle, and
 * the painting element's `last_paint` record feeds the input-method geometry and mouse placement.
 */
#include "app/editor/text_field.h"

#include <algorithm>

#include "app/config/actions.h"
#include "app/editor/field_element.h"
#include "core/rope.h"
#include "core/text.h"
#include "ui/div.h"

namespace velto {

namespace {

size_t clamp_to(std::string_view text, size_t offset) { return std::min(offset, text.size()); }

// Decodes the character that ends at `offset`; callers ask only with `offset > 0`, because at 0
// the previous boundary is 0 and this would read the first character instead.
bool word_before(std::string_view text, size_t offset) {
  return text::is_word_char(utf8::decode(text, Buffer::previous_boundary(text, offset)));
}

// Decodes the character starting at `offset`; callers keep `offset` below the text's size.
bool word_at(std::string_view text, size_t offset) { return text::is_word_char(utf8::decode(text, offset)); }

// Characters above U+FFFF take a surrogate pair in UTF-16, every other one unit: U+1F600 counts 2,
// U+00E9 counts 1.
size_t utf16_units(char32_t c) { return c > 0xFFFF ? 2 : 1; }

// The first character boundary whose UTF-16 start is at or after `units`.
size_t byte_at_utf16(std::string_view text, size_t units) {
  size_t counted = 0;
  // With "a😀b" and `units` 2: i=0 counts 1, i=1 counts 3, i=5 sees 3 >= 2 and returns 5, so an
  // offset between the halves of the pair lands after the emoji.
  for (size_t i = 0; i < text.size(); i = Buffer::next_boundary(text, i)) {
    if (counted >= units) return i;
    counted += utf16_units(utf8::decode(text, i));
  }
  // Unit counts at or past the whole text's count give its length.
  return text.size();
}

}  // namespace

size_t Buffer::previous_boundary(std::string_view text, size_t offset) {
  offset = clamp_to(text, offset);
  if (offset == 0) return 0;
  // Steps back over at most three continuation bytes, the most a UTF-8 character has, so even a
  // run of stray continuation bytes moves at most four bytes. For "é" (two bytes) at offset 2: i=1
  // is a continuation, i=0 is returned.
  size_t i = offset - 1;
  while (i > 0 && offset - i < 4 && utf8::is_continuation(static_cast<unsigned char>(text[i]))) --i;
  return i;
}

size_t Buffer::next_boundary(std::string_view text, size_t offset) {
  if (offset >= text.size()) return text.size();
  // The lead byte gives the sequence length; the min stops a truncated final sequence at the
  // text's end.
  return std::min(text.size(), offset + utf8::sequence_length(static_cast<unsigned char>(text[offset])));
}

size_t Buffer::word_left(std::string_view text, size_t offset) {
  // With "foo bar" at 7 the second loop walks back over "bar" to 4; at 4 the first loop crosses
  // the space to 3 and the second walks over "foo" to 0.
  size_t i = clamp_to(text, offset);
  while (i > 0 && !word_before(text, i)) i = previous_boundary(text, i);
  while (i > 0 && word_before(text, i)) i = previous_boundary(text, i);
  return i;
}

size_t Buffer::word_right(std::string_view text, size_t offset) {
  // With "  foo bar" at 0 the first loop skips the spaces to 2 and the second passes "foo" to 5.
  size_t i = clamp_to(text, offset);
  while (i < text.size() && !word_at(text, i)) i = next_boundary(text, i);
  while (i < text.size() && word_at(text, i)) i = next_boundary(text, i);
  return i;
}

ByteRange Buffer::range_from_utf16(std::string_view text, size_t start, size_t end) {
  size_t a = byte_at_utf16(text, start);
  size_t b = byte_at_utf16(text, end);
  // Ordered by min and max, so a reversed platform range still gives start <= end.
  return {std::min(a, b), std::max(a, b)};
}

size_t Buffer::utf16_offset(std::string_view text, size_t offset) {
  offset = clamp_to(text, offset);
  size_t units = 0;
  // Walks from the text's start, so the cost grows with `offset`.
  for (size_t i = 0; i < offset; i = next_boundary(text, i)) units += utf16_units(utf8::decode(text, i));
  return units;
}

TextField::TextField(std::string_view initial, ui::Window& window, Context& cx)
    : text(utf8::repair(initial)), anchor(0), head(text.size()), confirmed(text), reported_(text) {
  focus_handle = cx.focus_handle();
  // The listener lives as long as `blur_subscription`, so dropping the field ends it.
  blur_subscription = cx.on_focus_event(window, focus_handle, ui::FocusEvent::Blur,
                                        [](TextField& field, ui::Window&, Context& cx) { field.focus_out(cx); });
}

ui::Entity<TextField> TextField::new_(std::string_view text, ui::Window& window, ui::App& app) {
  return app.new_entity<TextField>([&](Context& cx) { return TextField(text, window, cx); });
}

ByteRange TextField::selection() const { return {std::min(anchor, head), std::max(anchor, head)}; }

void TextField::set_text(std::string_view value, Context& cx) {
  text = utf8::repair(value);
  confirmed = text;
  // Equal to the loaded text, so a later `unmark_text` or focus loss does not report the loaded
  // value as an edit.
  reported_ = text;
  marked.reset();
  anchor = 0;
  head = text.size();
  cx.notify();
}

void TextField::type_text(std::string_view value, Context& cx) {
  // The old text is moved out only to compare; `confirmed` stays, so a commit-on-blur `cancel`
  // still returns to the last confirmed value.
  std::string before = std::move(text);
  text = utf8::repair(value);
  marked.reset();
  anchor = head = text.size();
  if (text != before) changed(cx);
  cx.notify();
}

void TextField::confirm(Context& cx) {
  confirmed = text;
  reported_ = text;
  cx.emit(FieldEvent{FieldEvent::Confirmed, SharedString(text)});
}

void TextField::copy(Context& cx) {
  ByteRange sel = selection();
  if (sel.empty()) return;
  cx->write_to_clipboard(ui::ClipboardItem::plain(text.substr(sel.start, sel.end - sel.start)));
}

void TextField::changed(Context& cx) {
  // Updated before the emit, so every later comparison is against what the owner was just told.
  reported_ = text;
  cx.emit(FieldEvent{FieldEvent::Changed, SharedString(text)});
}

void TextField::replace(ByteRange target, std::string_view r, bool report_unseen, Context& cx) {
  std::string before = text;
  text.replace(target.start, target.end - target.start, r);
  anchor = head = target.start + r.size();
  marked.reset();
  // Example: `reported_` "ab", a composition silently makes the text "abc"; committing "c" over it
  // leaves the text equal to `before`, yet it differs from `reported_`, so Changed goes out.
  if (text != before || (report_unseen && text != reported_)) changed(cx);
  cx.notify();
}

void TextField::replace_selection(std::string_view r, Context& cx) {
  // Plain editing actions pass false: they only report a change they make themselves.
  replace(marked ? *marked : selection(), r, false, cx);
}

void TextField::collapse_to(size_t offset, Context& cx) {
  anchor = head = offset;
  cx.notify();
}

void TextField::move_head(size_t offset, Context& cx) {
  head = offset;
  cx.notify();
}

void TextField::backspace(Context& cx) {
  // With an empty selection the anchor widens one character back; at offset 0 the range stays
  // empty, the text is unchanged, and only a re-render happens.
  if (anchor == head) anchor = Buffer::previous_boundary(text, head);
  replace_selection("", cx);
}

void TextField::delete_(Context& cx) {
  // At the text's end `next_boundary` keeps the head there, so nothing is deleted.
  if (anchor == head) head = Buffer::next_boundary(text, head);
  replace_selection("", cx);
}

void TextField::delete_word_left(Context& cx) {
  if (anchor == head) anchor = Buffer::word_left(text, head);
  replace_selection("", cx);
}

void TextField::delete_to_start(Context& cx) {
  if (anchor == head) anchor = 0;
  replace_selection("", cx);
}

void TextField::left(Context& cx) {
  // With a selection the caret collapses to the selection's start instead of moving a character.
  collapse_to(anchor != head ? selection().start : Buffer::previous_boundary(text, head), cx);
}

void TextField::right(Context& cx) {
  collapse_to(anchor != head ? selection().end : Buffer::next_boundary(text, head), cx);
}

void TextField::word_left(Context& cx) { collapse_to(Buffer::word_left(text, head), cx); }
void TextField::word_right(Context& cx) { collapse_to(Buffer::word_right(text, head), cx); }
// Only the head moves; the anchor stays, so repeated presses grow or shrink the selection.
void TextField::select_left(Context& cx) { move_head(Buffer::previous_boundary(text, head), cx); }
void TextField::select_right(Context& cx) { move_head(Buffer::next_boundary(text, head), cx); }
void TextField::home(Context& cx) { collapse_to(0, cx); }
void TextField::end(Context& cx) { collapse_to(text.size(), cx); }
void TextField::select_to_home(Context& cx) { move_head(0, cx); }
void TextField::select_to_end(Context& cx) { move_head(text.size(), cx); }

void TextField::select_all(Context& cx) {
  anchor = 0;
  move_head(text.size(), cx);
}

void TextField::cut(Context& cx) {
  // With an empty selection and no composition nothing is copied and the text stays as it was.
  copy(cx);
  replace_selection("", cx);
}

void TextField::paste(Context& cx) {
  std::optional<ui::ClipboardItem> item = cx->read_from_clipboard();
  // No clipboard content or an item without entries leaves the field untouched.
  if (!item || item->entries.empty()) return;
  // A single-line field: every line break becomes a space, so a CR LF pair
  // becomes two.
  std::string joined = utf8::repair(item->text());
  std::replace_if(joined.begin(), joined.end(), [](char c) { return c == '\r' || c == '\n'; }, ' ');
  replace_selection(joined, cx);
}

void TextField::cancel(Context& cx) {
  // Only a commit-on-blur field reverts to `confirmed`, with no Changed event; the owner learns of
  // it through Cancelled. Other fields keep the edited text.
  if (commit_on_blur) {
    text = confirmed;
    reported_ = text;
    marked.reset();
    anchor = 0;
    head = text.size();
  }
  cx.emit(FieldEvent{FieldEvent::Cancelled, {}});
  cx.notify();
}

ByteRange TextField::input_target(std::optional<ui::Utf16Range> range) const {
  // An explicit platform range wins over both the composition and the selection.
  if (range) return Buffer::range_from_utf16(text, range->start, range->end);
  return marked ? *marked : selection();
}

void TextField::replace_text_in_range(std::optional<ui::Utf16Range> range, std::string_view typed, Context& cx) {
  // A composition committed unchanged leaves the text as it was, yet the
  // owner has never been told about it: report it then too.
  replace(input_target(range), utf8::repair(typed), true, cx);
}

void TextField::replace_and_mark_text_in_range(std::optional<ui::Utf16Range> range, std::string_view composing,
                                               std::optional<ui::Utf16Range> selected, Context& cx) {
  ByteRange target = input_target(range);
  std::string inserted = utf8::repair(composing);
  // Edited without `replace`: no Changed and `reported_` stays, so the commit, `unmark_text` or
  // the focus loss reports this text later.
  text.replace(target.start, target.end - target.start, inserted);
  // An emptied composition, such as its last character deleted, ends the marking.
  if (inserted.empty()) {
    marked.reset();
  } else {
    marked = ByteRange{target.start, target.start + inserted.size()};
  }
  ByteRange inside{inserted.size(), inserted.size()};
  // `selected` counts from the start of the inserted text: with `target.start` 3, inserted "かな"
  // (six bytes) and `selected` {1,1}, `inside` is {3,3} and the caret lands on byte 6.
  if (selected) inside = Buffer::range_from_utf16(inserted, selected->start, selected->end);
  anchor = target.start + inside.start;
  head = target.start + inside.end;
  cx.notify();
}

void TextField::unmark_text(Context& cx) {
  marked.reset();
  if (text != reported_) changed(cx);
}

ui::Utf16Selection TextField::selected_text_range() const {
  ByteRange sel = selection();
  // The flag is true when the selection was made leftward, with the head before the anchor.
  return {{Buffer::utf16_offset(text, sel.start), Buffer::utf16_offset(text, sel.end)}, head < anchor};
}

std::optional<ui::Utf16Range> TextField::marked_text_range() const {
  if (!marked) return std::nullopt;
  return ui::Utf16Range{Buffer::utf16_offset(text, marked->start), Buffer::utf16_offset(text, marked->end)};
}

std::pair<std::string, ui::Utf16Range> TextField::text_for_range(ui::Utf16Range range) const {
  ByteRange r = Buffer::range_from_utf16(text, range.start, range.end);
  // The range actually used is returned because boundaries may shift, for example when the asked
  // range splits a surrogate pair.
  return {text.substr(r.start, r.end - r.start), {Buffer::utf16_offset(text, r.start), Buffer::utf16_offset(text, r.end)}};
}

std::optional<ui::Bounds> TextField::bounds_for_range(ui::Utf16Range range) const {
  if (!last_paint) return std::nullopt;
  const FieldPaint& p = *last_paint;
  // Offsets are measured in the painted line's text, which can differ from the current text until
  // the next paint.
  ByteRange r = Buffer::range_from_utf16(p.line.text(), range.start, range.end);
  float start = p.line.x_for_index(r.start);
  float end = p.line.x_for_index(r.end);
  // Window x is the element's origin minus the scroll plus the character's x within the line.
  return ui::Bounds{{p.bounds.origin.x - p.scroll + start, p.bounds.origin.y}, {end - start, p.bounds.size.height}};
}

std::optional<size_t> TextField::character_index_for_point(ui::Point point) const {
  if (!last_paint) return std::nullopt;
  const FieldPaint& p = *last_paint;
  // Nothing at or past the line's end; left of the text, its start.
  std::optional<size_t> index = p.line.index_for_x(point.x - p.bounds.origin.x + p.scroll);
  if (!index) return std::nullopt;
  // The painted line gives a byte index; the platform expects UTF-16 units.
  return Buffer::utf16_offset(p.line.text(), *index);
}

void TextField::mouse_down(const ui::MouseDownEvent& event, ui::Window& window, Context& cx) {
  window.stop_propagation();
  window.focus(focus_handle);
  // Before the first paint the press only focuses the field.
  if (!last_paint) return;
  const FieldPaint& p = *last_paint;
  // The painted line may be longer than the current text, so the index is clamped to its size.
  size_t offset = std::min(p.line.closest_index_for_x(event.position.x - p.bounds.origin.x + p.scroll), text.size());
  // The text may have changed since the line was painted: stay on a boundary.
  while (offset > 0 && offset < text.size() && utf8::is_continuation(static_cast<unsigned char>(text[offset]))) --offset;
  head = offset;
  // Without shift the anchor follows, collapsing the selection at the press.
  if (!event.modifiers.shift) anchor = offset;
  cx.notify();
}

namespace {

// Adds a listener of action A that runs `effect` on the field while it exists.
template <typename A>
void on(ui::Div& box, const ui::WeakEntity<TextField>& field, void (TextField::*effect)(TextField::Context&)) {
  std::move(box).on_action<A>([field, effect](const A&, ui::Window&, ui::App& app) {
    field.update(app, [effect](TextField& f, TextField::Context& cx) { (f.*effect)(cx); });
  });
}

}  // namespace

ui::AnyElement TextField::render(ui::Window&, Context& cx) {
  namespace tf = text_field;
  // Listeners hold a weak handle, so a listener that runs after the field is gone changes nothing.
  ui::WeakEntity<TextField> self = cx.weak_entity();
  ui::Div box = ui::div().key_context("TextField").track_focus(focus_handle).w_full().overflow_hidden().cursor(
      ui::CursorStyle::IBeam);
  // All bindings are rebuilt on every render along with the element tree.
  on<tf::Backspace>(box, self, &TextField::backspace);
  on<tf::Delete>(box, self, &TextField::delete_);
  on<tf::DeleteWordLeft>(box, self, &TextField::delete_word_left);
  on<tf::DeleteToStart>(box, self, &TextField::delete_to_start);
  on<tf::Left>(box, self, &TextField::left);
  on<tf::Right>(box, self, &TextField::right);
  on<tf::WordLeft>(box, self, &TextField::word_left);
  on<tf::WordRight>(box, self, &TextField::word_right);
  on<tf::SelectLeft>(box, self, &TextField::select_left);
  on<tf::SelectRight>(box, self, &TextField::select_right);
  on<tf::Home>(box, self, &TextField::home);
  on<tf::End>(box, self, &TextField::end);
  on<tf::SelectToHome>(box, self, &TextField::select_to_home);
  on<tf::SelectToEnd>(box, self, &TextField::select_to_end);
  on<tf::SelectAll>(box, self, &TextField::select_all);
  on<tf::Copy>(box, self, &TextField::copy);
  on<tf::Cut>(box, self, &TextField::cut);
  on<tf::Paste>(box, self, &TextField::paste);
  on<tf::Confirm>(box, self, &TextField::confirm);
  on<tf::Cancel>(box, self, &TextField::cancel);
  return std::move(box)
      .on_mouse_down(ui::MouseButton::Left,
                     [self](const ui::MouseDownEvent& e, ui::Window& w, ui::App& app) {
                       self.update(app, [&](TextField& f, Context& cx) { f.mouse_down(e, w, cx); });
                     })
      .child(FieldElement(cx.entity()));
}

void TextField::focus_out(Context& cx) {
  // A composition in progress stays as ordinary text.
  marked.reset();
  // The composition cleared above is already part of `text`, so the confirmation includes it; this
  // path sends Confirmed and never Blurred.
  if (commit_on_blur && text != confirmed) {
    confirm(cx);
  } else {
    // Text left by an unfinished composition has not been reported yet.
    if (text != reported_) changed(cx);
    cx.emit(FieldEvent{FieldEvent::Blurred, {}});
  }
  cx.notify();
}

}  // namespace velto
