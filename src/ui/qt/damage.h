// The part of a window to paint again when its scene changes. A primitive
// of the new scene that equals one of the scene on screen, in the same
// order relative to the other unchanged ones, is on screen already; every
// other primitive of either scene damages the place it paints (its
// extent, cut to its content mask). Painting then draws the new scene
// clipped to that region, so a keystroke repaints the edited line, the
// caret and the status bar rather than the whole window. A text that
// changed in place damages only the part from where it changed: typing at
// the end of a line repaints the glyph typed, not the line.
#pragma once

#include <QRegion>

#include <vector>

#include "ui/scene.h"

namespace velto::ui::qt {

QRegion damage(const std::vector<Primitive>& before, const std::vector<Primitive>& after);

// Where a primitive may put pixels: its painted extent cut to its content
// mask, in whole logical pixels with a pixel to spare for antialiasing.
QRect painted_area(const Primitive& primitive);

// The places that large opaque rectangles of the scene paint over
// entirely, so what lies under them need not be painted: the window's
// background colour is filled only outside them.
QRegion opaque_cover(const Scene& scene);

}  // namespace velto::ui::qt
