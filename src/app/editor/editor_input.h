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

#include "app/editor/editor.h"
#include "core/rope.h"
#include "ui/entity_input_handler.h"

namespace velto {

namespace editor_input {

// A UTF-16 range of the platform as an ordered char range: each end is
// lowered to the text's UTF-16 length, then becomes the char holding that
// code unit (between the halves of a pair rounds down).
CharRange chars_from_utf16(const Rope& rope, size_t start, size_t end);
// Whole chars of `text` whose UTF-16 units all lie before `utf16`.
size_t chars_within(std::string_view text, size_t utf16);

}  // namespace editor_input

using EditorInputHandler = ui::EntityInputHandler<Editor>;

}  // namespace velto
