// Flexbox layout of the element tree, our own implementation of the subset
// the views use: direction (row, column), wrap, grow, shrink, basis, gap,
// align items / align self, justify content, min and max sizes (with the
// content-based automatic minimum of items whose overflow is visible),
// padding, borders, margins, absolute positioning with insets, and lengths
// in px, rem and percent. The box model is border-box: sizes include padding
// and borders.
//
// Why our own and not a packaged engine: Yoga is not packaged in Debian 12
// (nor is Taffy, which is Rust), and pulling in a whole CSS engine for this
// would cost more than the few hundred lines below; the framework needs only
// this subset, and owning it keeps the measure callbacks (text) and the
// per-frame node arena simple and allocation-light.
//
// Nodes are added bottom-up each frame (children before their parent), the
// tree is computed from one or more roots, and boxes are read back relative
// to the root's origin.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <span>
#include <vector>

#include "ui/style.h"

namespace velto::ui {

using LayoutId = uint32_t;

// Content size of a leaf (without padding and borders). `width`/`height`
// are set when the parent already fixed them; `available_*` is the room
// for the other (infinite when unbounded, zero when asked for the minimum).
using MeasureFn = std::function<Size(std::optional<float> width, std::optional<float> height,
                                     float available_width, float available_height)>;

class LayoutEngine {
 public:
  void clear();
  LayoutId add_node(const LayoutStyle& style, std::span<const LayoutId> children);
  LayoutId add_measured(const LayoutStyle& style, MeasureFn measure);
  // Lays out the tree under `root` in `available` room, root at (0, 0). An
  // auto-sized root takes the size of its content.
  void compute(LayoutId root, Size available);
  // The node's border box, relative to its root's origin.
  Bounds bounds(LayoutId id) const { return {nodes_[id].origin, nodes_[id].size}; }
  size_t node_count() const { return nodes_.size(); }

 private:
  struct Constraints {
    std::optional<float> width, height;                // fixed by the parent
    std::optional<float> parent_width, parent_height;  // the parent's content box, for percentages
    float available_width = 0, available_height = 0;
    // Measure the content alone on this axis, ignoring the node's own size
    // (for the content-based minimum of flex items).
    bool content_width = false, content_height = false;
  };
  struct CacheEntry {
    Constraints c;
    Size size;
    bool valid = false;
  };
  struct Node {
    LayoutStyle style;
    uint32_t first_child = 0;
    uint32_t child_count = 0;
    uint32_t measure = kNone;  // index into measures_
    uint32_t cache = kNone;    // index into caches_, given at the first store
    Point origin;
    Size size;
  };
  static constexpr uint32_t kNone = UINT32_MAX;
  // Kept apart from the nodes so that walking styles stays dense.
  struct Cache {
    CacheEntry entries[4];
    uint8_t next = 0;
  };
  struct Item {
    LayoutId id = 0;
    float margin_main_start = 0, margin_main_end = 0, margin_cross_start = 0, margin_cross_end = 0;
    float base = 0;          // flex base size
    float hypothetical = 0;  // base clamped by min and max
    std::optional<float> min_main, max_main;
    bool min_known = false;
    float target = 0;
    float cross = 0;
    bool frozen = false;
    bool stretch = false;
    Align align = Align::Stretch;
    std::optional<float> min_cross, max_cross;
    float main_pos = 0, cross_pos = 0;
    Constraints content_constraints;
    std::optional<float> spec_main;
    float outer_main() const { return target + margin_main_start + margin_main_end; }
    float outer_cross() const { return cross + margin_cross_start + margin_cross_end; }
  };
  struct Scratch {
    std::vector<Item> items;
    std::vector<LayoutId> absolutes;
    std::vector<std::pair<size_t, size_t>> lines;
    std::vector<float> line_cross;
  };

  Size compute_node(LayoutId id, const Constraints& c, bool perform, Point origin);
  Size compute_flex(Node& node, const Constraints& c, std::optional<float> w, std::optional<float> h,
                    bool perform, Point origin);
  float min_content_main(LayoutId child, bool row, const Constraints& cc);
  void resolve_auto_min(Item& item, bool row);
  std::span<const LayoutId> children(const Node& n) const {
    return {child_ids_.data() + n.first_child, n.child_count};
  }

  std::vector<Node> nodes_;
  std::vector<LayoutId> child_ids_;
  std::vector<Cache> caches_;
  std::vector<MeasureFn> measures_;
  std::deque<Scratch> scratch_;
  size_t depth_ = 0;
};

}  // namespace velto::ui
