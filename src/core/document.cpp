#include "core/document.h"

#include <algorithm>
#include <limits>

namespace velto {
namespace document {

namespace {

uint32_t saturate(size_t v) {
  return v > std::numeric_limits<uint32_t>::max() ? std::numeric_limits<uint32_t>::max() : static_cast<uint32_t>(v);
}

}  // namespace

Position position_of(const Rope& text, size_t offset) {
  offset = std::min(offset, text.len_chars());
  size_t line = text.char_to_line(offset);
  size_t column = text.char_to_utf16(offset) - text.char_to_utf16(text.line_to_char(line));
  return {saturate(line), saturate(column)};
}

size_t offset_of(const Rope& text, uint32_t line, uint32_t character) {
  if (line >= text.len_lines()) return text.len_chars();
  size_t start = text.line_to_char(line);
  size_t end = start + text::line_len(text, line);
  size_t target = std::min(text.char_to_utf16(start) + character, text.char_to_utf16(end));
  return std::clamp(text.utf16_to_char(target), start, end);
}

}  // namespace document
}  // namespace velto
