// The test platform's text system: fixed metrics so layouts are exact.
// Every character advances half the font size, East Asian wide and
// fullwidth characters (and emoji presented wide) twice that. Known
// families are "monospace", "sans-serif" and "serif" plus any added; an
// unknown family resolves to "monospace".
#pragma once

#include <string>
#include <vector>

#include "ui/text_system.h"

namespace velto::ui {

class TestTextSystem final : public TextSystem {
 public:
  TestTextSystem();
  FontId resolve_font(const Font& font) override;
  std::optional<float> advance(FontId font, float font_size, char32_t ch) override;
  FontMetrics metrics(FontId font, float font_size) override;

  void add_family(std::string family) { families_.push_back(std::move(family)); }
  const Font& font(FontId id) const { return fonts_[id]; }
  static float cell_width(float font_size) { return font_size / 2; }
  static bool is_wide(char32_t ch);

 private:
  std::vector<std::string> families_;
  std::vector<Font> fonts_;
};

}  // namespace velto::ui
