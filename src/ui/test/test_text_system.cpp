/*
 * Gives the test platform exact, predictable text measurement. Fonts are interned in a vector
 * whose index is the FontId. Each cell is half the font size wide, and ICU's East Asian width
 * property doubles wide and fullwidth characters. Metrics are fixed fractions of the size.
 */
#include "ui/test/test_text_system.h"

#include <algorithm>

#include <unicode/uchar.h>

namespace velto::ui {

TestTextSystem::TestTextSystem() : families_{"monospace", "sans-serif", "serif"} {}

FontId TestTextSystem::resolve_font(const Font& font) {
  Font resolved = font;
  // An unknown family is replaced before lookup, so every such request shares the monospace entry.
  if (std::find(families_.begin(), families_.end(), font.family) == families_.end()) resolved.family = "monospace";
  auto it = std::find(fonts_.begin(), fonts_.end(), resolved);
  if (it != fonts_.end()) return static_cast<FontId>(it - fonts_.begin());
  fonts_.push_back(resolved);
  return static_cast<FontId>(fonts_.size() - 1);
}

bool TestTextSystem::is_wide(char32_t ch) {
  int w = u_getIntPropertyValue(static_cast<UChar32>(ch), UCHAR_EAST_ASIAN_WIDTH);
  return w == U_EA_WIDE || w == U_EA_FULLWIDTH;
}

std::optional<float> TestTextSystem::advance(FontId, float font_size, char32_t ch) {
  // Example: at size 14, "a" advances 7 and a wide character 14.
  return cell_width(font_size) * (is_wide(ch) ? 2.0f : 1.0f);
}

// The two values are 0.8 and 0.2 of the size and sum to it; at 16 they are 12.8 and 3.2.
FontMetrics TestTextSystem::metrics(FontId, float font_size) { return {font_size * 0.8f, font_size * 0.2f}; }

}  // namespace velto::ui
