// The single-line text field: the find bar's query and replacement, the
// picker's query, the file tree's create and rename box and the settings
// window's font-family box all edit through one.
//
// The field is a UI entity. It owns its UTF-8 text, its selection (byte
// offsets, always on character boundaries), the input-method composition,
// the text of its last confirmation and its focus handle. It never calls its
// owner: it reports through `FieldEvent`, which the framework delivers after
// the field's update returns, so a subscriber always sees the field in its
// final state for that action.
//
// Byte offsets are the field's own measure; UTF-16 offsets appear only at the
// platform text-input edge (`Buffer::range_from_utf16`).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "app/config/shared_string.h"
#include "ui/app.h"
#include "ui/element.h"
#include "ui/input.h"
#include "ui/text_system.h"
#include "ui/window.h"

namespace velto {

// A half-open range of byte offsets into a field's text.
struct ByteRange {
  size_t start = 0;
  size_t end = 0;
  bool empty() const { return start >= end; }
  friend bool operator==(const ByteRange&, const ByteRange&) = default;
};

// What a text field tells its owner.
struct FieldEvent {
  enum Kind : uint8_t {
    Changed,    // the user edited the text; `text` is the whole new text
    Confirmed,  // Enter, or leaving a commit-on-blur field with a changed text; `text` is the text
    Cancelled,  // Escape
    Blurred,    // the field lost the focus without committing
  };
  Kind kind = Changed;
  SharedString text;  // empty for Cancelled and Blurred
};

// Character and word steps over a UTF-8 text, in byte offsets. Offsets in
// the middle of a character are never produced; ones past the end clamp.
struct Buffer {
  // The start of the character that ends at `offset` (0 stays 0).
  static size_t previous_boundary(std::string_view text, size_t offset);
  // The end of the character that starts at `offset` (the length stays).
  static size_t next_boundary(std::string_view text, size_t offset);
  // Left over non-word characters, then over word characters: where that
  // run of word characters starts.
  static size_t word_left(std::string_view text, size_t offset);
  // Right over non-word characters, then over word characters: the offset
  // after the last word character passed.
  static size_t word_right(std::string_view text, size_t offset);
  // A UTF-16 range of the platform as an ordered byte range: each end
  // becomes the first character boundary whose UTF-16 start is at or after
  // it (so an end between the two halves of a surrogate pair moves past the
  // character); ends past the text become its length.
  static ByteRange range_from_utf16(std::string_view text, size_t start, size_t end);
  // UTF-16 units in the text before the byte `offset`.
  static size_t utf16_offset(std::string_view text, size_t offset);
};

// What the field's painting element recorded at its last paint: the shaped
// line of the text (an empty line for an empty text, never the
// placeholder's), the element's bounds and the horizontal scroll that kept
// the caret in view.
struct FieldPaint {
  ui::ShapedLine line;
  ui::Bounds bounds;
  float scroll = 0;
};

class TextField {
 public:
  using Context = ui::Context<TextField>;

  // The whole text selected, `confirmed` equal to it, no composition, no
  // placeholder, no commit-on-blur; registers the focus-out listener on
  // `window`. Emits nothing.
  TextField(std::string_view text, ui::Window& window, Context& cx);
  // A new field entity (the framework's spelling of `TextField::new`).
  static ui::Entity<TextField> new_(std::string_view text, ui::Window& window, ui::App& app);

  // Loads a value without reporting it: text and `confirmed` take it, the
  // whole text selected, composition cleared.
  void set_text(std::string_view text, Context& cx);
  // Replaces the whole text as if the user had typed it, caret at the end;
  // `confirmed` is kept. Changed when the text differs.
  void type_text(std::string_view text, Context& cx);
  // `confirmed` takes the text; Confirmed is emitted even when it was equal.
  void confirm(Context& cx);
  // The selected text to the clipboard as one plain entry; nothing when the
  // selection is empty.
  void copy(Context& cx);

  // The `text_field::*` actions (Copy and Confirm are `copy` and `confirm`).
  void backspace(Context& cx);
  void delete_(Context& cx);  // `delete` is a C++ keyword
  void delete_word_left(Context& cx);
  void delete_to_start(Context& cx);
  void left(Context& cx);
  void right(Context& cx);
  void word_left(Context& cx);
  void word_right(Context& cx);
  void select_left(Context& cx);
  void select_right(Context& cx);
  void home(Context& cx);
  void end(Context& cx);
  void select_to_home(Context& cx);
  void select_to_end(Context& cx);
  void select_all(Context& cx);
  void cut(Context& cx);
  void paste(Context& cx);
  void cancel(Context& cx);

  // Platform text input, in UTF-16 offsets of the text.
  // Typed or committed text: replaces `range`, else the composition, else
  // the selection; caret after it, composition cleared.
  void replace_text_in_range(std::optional<ui::Utf16Range> range, std::string_view text, Context& cx);
  // A composition update: the inserted text becomes the marked range, the
  // selection `selected` inside it (or the caret at its end). No event.
  void replace_and_mark_text_in_range(std::optional<ui::Utf16Range> range, std::string_view text,
                                      std::optional<ui::Utf16Range> selected, Context& cx);
  // Ends the composition, keeping its text.
  void unmark_text(Context& cx);
  ui::Utf16Selection selected_text_range() const;
  std::optional<ui::Utf16Range> marked_text_range() const;
  // The text of the range and the UTF-16 range actually returned.
  std::pair<std::string, ui::Utf16Range> text_for_range(ui::Utf16Range range) const;

  // The caret rectangle of a range for the input method: from the x of its
  // start to the x of its end in the last painted line, as high as the
  // field; none before the first paint.
  std::optional<ui::Bounds> bounds_for_range(ui::Utf16Range range) const;
  // The UTF-16 offset of the character under a window point; none before
  // the first paint, left of the text or at or beyond its end.
  std::optional<size_t> character_index_for_point(ui::Point point) const;

  // The field's view: key context "TextField", focus tracking, the action
  // listeners and the left-button press, over the full width of the parent,
  // clipped, with an I-beam cursor. The painting element is its one child.
  ui::AnyElement render(ui::Window& window, Context& cx);
  // A left press on the field: focuses it and puts the caret at the
  // character boundary nearest to the pointer (extending the selection with
  // shift). The owner's elements around the field do not see the press.
  void mouse_down(const ui::MouseDownEvent& event, ui::Window& window, Context& cx);

  // From the smaller to the larger of anchor and head.
  ByteRange selection() const;

  std::string text;
  size_t anchor = 0;  // the end of the selection that stays
  size_t head = 0;    // the caret
  std::optional<ByteRange> marked;
  SharedString placeholder;
  std::string confirmed;
  bool commit_on_blur = false;
  ui::FocusHandle focus_handle;
  ui::Subscription blur_subscription;
  std::optional<FieldPaint> last_paint;

 private:
  // The one path by which edits change the text: `target` becomes `r`,
  // caret after it, composition cleared, Changed when the text differs from
  // the text before (or, with `report_unseen`, from the last text the owner
  // was told), re-render.
  void replace(ByteRange target, std::string_view r, bool report_unseen, Context& cx);
  // The replacement step of every editing action: the composition when
  // there is one, else the selection.
  void replace_selection(std::string_view r, Context& cx);
  void changed(Context& cx);
  void collapse_to(size_t offset, Context& cx);
  void move_head(size_t offset, Context& cx);
  ByteRange input_target(std::optional<ui::Utf16Range> range) const;
  void focus_out(Context& cx);

  // The text as of the owner's last word on it: creation, set_text and the
  // last Changed or Confirmed event.
  std::string reported_;
};

}  // namespace velto
