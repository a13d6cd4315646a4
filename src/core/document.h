// The text model of one open file: its rope, selections, undo history,
// changes queued for the language server, diagnostics, language and syntax
// tree, indentation and the line-ending and byte-order-mark flags of the file
// it came from. Every edit goes through one path: a coalesced batch is
// applied, its inverse kept for undo, each change queued for the server, the
// syntax tree and diagnostics moved along, and the step recorded.
#pragma once

#include "core/edit.h"
#include "core/rope.h"
#include "core/selection.h"
#include "core/text.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace velto {

// One change queued for the language server, its range measured on the text
// just before this change, so the queue replays change by change.
struct ContentChange {
  std::string text;
  Position start;
  Position end;
  bool operator==(const ContentChange&) const = default;
};

namespace document {

// The language-server position of a char offset (clamped to the text); each
// value saturates at 2^32 - 1.
Position position_of(const Rope& text, size_t offset);
// The char offset of a language-server position: a line past the last gives
// the end of the text, a character past the line's end gives the line's end
// (before its line feed).
size_t offset_of(const Rope& text, uint32_t line, uint32_t character);

}  // namespace document
}  // namespace velto
