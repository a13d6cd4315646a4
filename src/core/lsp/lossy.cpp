/*
 * Repairs and trims UTF-8 with one decoder. decode reads a single sequence and reports its length,
 * whether it is well formed, and its code point. lossy copies well-formed sequences and replaces
 * each ill-formed piece, while the two trims step over whole characters from either end until one
 * isn't white space.
 */
#include "core/lsp/lossy.h"

#include "core/text.h"

#include <cstddef>

namespace velto::utf8 {
namespace {

struct Step {
  std::size_t length;  // bytes consumed
  bool ok;             // a whole, well-formed sequence
  char32_t c;
};

// Decodes one sequence at the start of `s` following Unicode's table of
// well-formed byte sequences; an ill-formed one consumes its maximal subpart.
Step decode(std::string_view s) {
  auto byte = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
  unsigned char b0 = byte(0);
  if (b0 < 0x80) return {1, true, b0};
  std::size_t need;
  // Four lead bytes narrow the second byte's range, which rules out overlong forms, surrogates and
  // code points above U+10FFFF. Later bytes use the full continuation range.
  unsigned char lo = 0x80, hi = 0xBF;
  char32_t c;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    need = 1;
    c = b0 & 0x1F;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    need = 2;
    c = b0 & 0x0F;
    if (b0 == 0xE0) lo = 0xA0;
    if (b0 == 0xED) hi = 0x9F;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    need = 3;
    c = b0 & 0x07;
    if (b0 == 0xF0) lo = 0x90;
    if (b0 == 0xF4) hi = 0x8F;
  } else {
    return {1, false, 0};
  }
  for (std::size_t i = 1; i <= need; ++i) {
    // Stopping before the first bad or missing byte, without consuming it, gives the maximal
    // subpart. Example: E2 82 41 consumes two bytes and leaves 41 to be read as the next
    // character.
    if (i >= s.size()) return {i, false, 0};
    unsigned char b = byte(i);
    unsigned char low = i == 1 ? lo : 0x80, high = i == 1 ? hi : 0xBF;
    if (b < low || b > high) return {i, false, 0};
    c = (c << 6) | (b & 0x3F);
  }
  return {need + 1, true, c};
}

}  // namespace

std::string lossy(std::string_view bytes) {
  // Valid input is copied as it is, skipping the walk over each sequence.
  if (valid(bytes)) return std::string(bytes);
  std::string out;
  out.reserve(bytes.size() + 8);
  std::size_t i = 0;
  while (i < bytes.size()) {
    Step step = decode(bytes.substr(i));
    if (step.ok)
      out.append(bytes.substr(i, step.length));
    else
      out.append("\xEF\xBF\xBD");
    i += step.length;
  }
  return out;
}

std::string_view trim_end(std::string_view s) {
  while (!s.empty()) {
    // Step back to the start of the last character.
    std::size_t start = s.size() - 1;
    while (start > 0 && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80) --start;
    Step step = decode(s.substr(start));
    // An ill-formed last character ends the trim instead of being stepped over.
    if (!step.ok || !text::is_white_space(step.c)) break;
    s.remove_suffix(s.size() - start);
  }
  return s;
}

std::string_view trim(std::string_view s) {
  s = trim_end(s);
  while (!s.empty()) {
    Step step = decode(s);
    if (!step.ok || !text::is_white_space(step.c)) break;
    s.remove_prefix(step.length);
  }
  return s;
}

}  // namespace velto::utf8
