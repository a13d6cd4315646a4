// A frame's painted output: primitives in paint order, each clipped by the
// content mask in force when it was painted. Backends draw it front to
// back; tests inspect it.
#pragma once

#include <string>
#include <variant>
#include <vector>

#include "ui/style.h"
#include "ui/text_system.h"

namespace velto::ui {

struct QuadPrimitive {
  Bounds bounds;
  Bounds mask;
  Color background;
  Corners radii;
  Edges<float> border_widths;
  Color border_color;
};

struct ShadowPrimitive {
  Bounds bounds;  // the shadow's box: offset and spread applied
  Bounds mask;
  Corners radii;
  Color color;
  float blur = 0;
};

// A shaped line whose line box has its top-left at `origin`.
struct TextPrimitive {
  Point origin;
  float baseline = 0;  // y of the baseline
  ShapedLine line;
  Bounds mask;
  float opacity = 1;
};

struct UnderlinePrimitive {
  Point origin;  // left end, at the top of the stroke
  float width = 0;
  float thickness = 1;
  Color color;
  bool wavy = false;
  Bounds mask;
};

using Primitive = std::variant<QuadPrimitive, ShadowPrimitive, TextPrimitive, UnderlinePrimitive>;

class Scene {
 public:
  void clear() { primitives_.clear(); }
  void push(Primitive p) { primitives_.push_back(std::move(p)); }
  const std::vector<Primitive>& primitives() const { return primitives_; }
  size_t size() const { return primitives_.size(); }

  // ---- for tests and backends
  std::vector<const QuadPrimitive*> quads() const { return all<QuadPrimitive>(); }
  std::vector<const ShadowPrimitive*> shadows() const { return all<ShadowPrimitive>(); }
  std::vector<const TextPrimitive*> texts() const { return all<TextPrimitive>(); }
  std::vector<const UnderlinePrimitive*> underlines() const { return all<UnderlinePrimitive>(); }
  // The painted lines' texts, in paint order.
  std::vector<std::string> text_lines() const;

 private:
  template <typename T>
  std::vector<const T*> all() const {
    std::vector<const T*> out;
    for (const Primitive& p : primitives_)
      if (const T* t = std::get_if<T>(&p)) out.push_back(t);
    return out;
  }
  std::vector<Primitive> primitives_;
};

}  // namespace velto::ui
