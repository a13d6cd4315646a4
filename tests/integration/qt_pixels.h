// A window's picture for pixel checks: rendered to a PNG beside the test
// program (kept for a look after the run) and read back; and whether a
// theme colour appears in a box of it.
#pragma once

#include <QImage>
#include <QRect>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <string_view>

#include "app/config/theme.h"
#include "ui/qt/window.h"

namespace velto::ui::qt::testing {

// The window rendered to `name` in the test program's folder; a null image
// when it could not be written or read.
inline QImage picture(const QtWindow& window, std::string_view name) {
  std::filesystem::path png = std::filesystem::read_symlink("/proc/self/exe").parent_path() / name;
  if (!window.save_png(png)) return QImage();
  return QImage(QString::fromStdString(png.string()));
}

// Whether some pixel of the box has `colour`, within `tolerance` per
// channel: thin glyph strokes are antialiased and rarely reach their full
// colour.
inline bool shows(const QImage& image, QRect box, Hsla colour, int tolerance = 3) {
  Rgba c = to_rgba(colour);
  int r = static_cast<int>(std::lround(c.r * 255)), g = static_cast<int>(std::lround(c.g * 255)),
      b = static_cast<int>(std::lround(c.b * 255));
  for (int y = std::max(box.top(), 0); y <= std::min(box.bottom(), image.height() - 1); ++y)
    for (int x = std::max(box.left(), 0); x <= std::min(box.right(), image.width() - 1); ++x) {
      QRgb p = image.pixel(x, y);
      if (std::abs(qRed(p) - r) <= tolerance && std::abs(qGreen(p) - g) <= tolerance &&
          std::abs(qBlue(p) - b) <= tolerance)
        return true;
    }
  return false;
}

}  // namespace velto::ui::qt::testing
