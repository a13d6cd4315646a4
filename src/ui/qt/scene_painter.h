// Draws a framework scene with QPainter, in logical pixels, primitives in
// paint order: quads (background, per-corner radii, per-edge borders),
// shadows, shaped text, straight and wavy underlines, each clipped to its
// content mask.
#pragma once

#include <QPainter>
#include <QRegion>

#include "ui/scene.h"

namespace velto::ui::qt {

class QtTextSystem;

// Paints the primitives that reach `region` (all of them without one); the
// painter's own clip keeps the pixels outside it.
void paint_scene(QPainter& painter, const Scene& scene, QtTextSystem& text_system,
                 const QRegion* region = nullptr);

// A box around what the primitive paints, before its content mask: text
// gets room for glyphs that reach past their line box.
QRectF painted_extent(const Primitive& primitive);

}  // namespace velto::ui::qt
