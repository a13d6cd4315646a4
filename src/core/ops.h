// The machinery every editing command shares, and the small helpers the
// typing, line and clipboard commands have in common.
//
// An editing command takes the document exclusively, reads nothing but the
// document (text, selections, indentation, language) and returns whether it
// changed anything. A multi-selection command builds one `SelectionEdit` per
// selection and hands them to `edit_each`, which applies them as one batch
// and records one undo step, however many selections there are.
//
// The commands themselves live in ops_typing.h (typing and deletion),
// ops_select.h (selection and multi-cursor commands), ops_lines.h (line
// commands) and clipboard.h (copy, cut, paste), all in namespace velto::ops.
#pragma once

#include "core/document.h"
#include "core/edit.h"
#include "core/rope.h"
#include "core/selection.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velto {

// What one selection asks of a command: an optional replacement (in the
// coordinates of the text before the batch), and where the selection goes
// afterwards, counted in chars from the start of the replaced range in the
// new text. A present but empty change replaces nothing and still places the
// selection by the two offsets.
struct SelectionEdit {
  Selection selection;
  std::optional<Change> change;
  size_t anchor_offset = 0;
  size_t head_offset = 0;
};

namespace ops {

// Moves offsets through one coalesced batch, as edit::map does, in
// logarithmic time per offset: commands with a thousand carets map every
// caret through a batch of a thousand changes. Keeps a reference to the
// batch, which must outlive it unchanged.
class OffsetMap {
 public:
  explicit OffsetMap(const std::vector<Change>& batch);
  size_t map(size_t offset, bool right) const;

 private:
  const std::vector<Change>* batch_;
  std::vector<size_t> inserted_;   // chars of each change's text
  std::vector<int64_t> delta_;     // char-count change of the changes before each
  mutable size_t next_ = 0;        // where the last offset fell: offsets come mostly in order
};

// Applies a coalesced, non-empty batch as one recorded step of `kind` whose
// selections after are `next` (stored clamped and normalised). The caller
// has committed marked text and computed `next` from the text before.
void apply_step(Document& doc, std::vector<Change> batch, Selections next, EditKind kind);

// Applies the plans as one step of `kind`: commits marked text, coalesces
// the changes (false, nothing recorded, when none is left), places each
// selection by its plan, applies, stores and records.
bool edit_each(Document& doc, const std::vector<SelectionEdit>& plans, EditKind kind);

// The transaction rule of the indenting and commenting commands: a caret
// moves with right association and keeps its goal; a selection keeps its
// direction, its start moves left and its end right, so text inserted at
// either edge ends up inside it.
Selection keep_lines_selected(const std::vector<Change>& batch, const Selection& s);

// ")" for "(", "]" for "[", "}" for "{", a quote char for itself.
std::optional<char32_t> closer_of(char32_t c, std::string_view quotes);
bool is_closer(char32_t c, std::string_view quotes);

struct BlankBefore {
  size_t line_start = 0;
  std::string indentation;
};
// The spaces and tabs from the start of `offset`'s line up to `offset`, when
// that stretch is non-empty and holds nothing else.
std::optional<BlankBefore> blank_before(const Rope& text, size_t offset);

// `indentation` less one level of `width` columns: a trailing tab, or the
// spaces back to the previous multiple of `width`.
std::string outdented(std::string_view indentation, size_t width);

// Whether a batch from outside may be applied to a text of `len_chars`:
// every range within the text and forwards, and no two overlapping.
bool fits(const std::vector<Change>& changes, size_t len_chars);

// The start of `offset`'s line, or the line feed before it when already
// there (so that deleting back to it joins the lines); 0 at 0.
size_t line_start_or_break(const Rope& text, size_t offset);

// Whether `c` is one of the ASCII `chars`.
bool is_one_of(char32_t c, std::string_view chars);

// Values the commands read from the document.
std::string indent_unit(const Document& doc);           // a tab, or `width` spaces
std::string_view quote_chars(const Document& doc);      // none without a language
std::string_view indent_after_chars(const Document& doc);  // "{[(" without a language

// Text from outside (typed, pasted, sent by a server) made fit for the rope:
// invalid UTF-8 repaired to U+FFFD, CRLF and lone CR turned into LF.
std::string clean_text(std::string_view text);

}  // namespace ops
}  // namespace velto
