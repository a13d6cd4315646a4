// Platform text input for an editor: typed characters, input-method
// composition, dictation and accent choices arrive here in UTF-16 offsets
// of the document's text (marked text included) and are turned into char
// offsets and the document's typing commands.
//
// The editor element registers an `EditorInputHandler` for every frame in
// which the editor has the focus; each operation runs inside an update of
// the editor and does nothing once the editor is gone.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "app/editor.h"
#include "core/rope.h"
#include "ui/window.h"

namespace velto {

namespace editor_input {

// A UTF-16 range of the platform as an ordered char range: each end is
// lowered to the text's UTF-16 length, then becomes the char holding that
// code unit (between the halves of a pair rounds down).
CharRange chars_from_utf16(const Rope& rope, size_t start, size_t end);
// Whole chars of `text` whose UTF-16 units all lie before `utf16`.
size_t chars_within(std::string_view text, size_t utf16);

ui::Utf16Selection selected_text_range(const Editor& editor);
std::optional<ui::Utf16Range> marked_text_range(const Editor& editor);
std::pair<std::string, ui::Utf16Range> text_for_range(const Editor& editor, ui::Utf16Range range);
void replace_text_in_range(Editor& editor, std::optional<ui::Utf16Range> range, std::string_view text,
                           Editor::Cx& cx);
void replace_and_mark_text_in_range(Editor& editor, std::optional<ui::Utf16Range> range, std::string_view text,
                                    std::optional<ui::Utf16Range> selected, Editor::Cx& cx);
void unmark_text(Editor& editor, Editor::Cx& cx);
std::optional<ui::Bounds> bounds_for_range(const Editor& editor, ui::Utf16Range range);
std::optional<size_t> character_index_for_point(const Editor& editor, ui::Point point);

}  // namespace editor_input

class EditorInputHandler final : public ui::InputHandler {
 public:
  EditorInputHandler(ui::WeakEntity<Editor> editor, ui::App& app) : editor_(std::move(editor)), app_(app) {}

  std::optional<ui::Utf16Selection> selected_text_range() override;
  std::optional<ui::Utf16Range> marked_text_range() override;
  std::optional<std::pair<std::string, ui::Utf16Range>> text_for_range(ui::Utf16Range range) override;
  void replace_text_in_range(std::optional<ui::Utf16Range> range, std::string_view text) override;
  void replace_and_mark_text_in_range(std::optional<ui::Utf16Range> range, std::string_view text,
                                      std::optional<ui::Utf16Range> selected) override;
  void unmark_text() override;
  std::optional<ui::Bounds> bounds_for_range(ui::Utf16Range range) override;
  std::optional<size_t> character_index_for_point(ui::Point point) override;

 private:
  ui::WeakEntity<Editor> editor_;
  ui::App& app_;
};

}  // namespace velto
