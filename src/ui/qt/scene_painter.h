// Draws a framework scene with QPainter, in logical pixels, primitives in
// paint order: quads (background, per-corner radii, per-edge borders),
// shadows, shaped text, straight and wavy underlines, each clipped to its
// content mask.
#pragma once

#include <QPainter>

#include "ui/scene.h"

namespace velto::ui::qt {

class QtTextSystem;

void paint_scene(QPainter& painter, const Scene& scene, QtTextSystem& text_system);

}  // namespace velto::ui::qt
