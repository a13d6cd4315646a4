/*
 * Computes flexbox boxes for a node arena. add_node and add_measured append nodes whose child ids
 * are stored as contiguous runs in child_ids_, and compute starts a recursive pass from one root.
 * compute_node resolves a node's own size from its style and the constraints handed down, then
 * calls the measure callback for a leaf or compute_flex for a container. A sizing pass (perform
 * false) only returns sizes and remembers them in a four-slot per-node cache, while a performing
 * pass also records each node's origin and size. compute_flex sizes its children through repeated
 * sizing calls, splits them into lines, distributes free space and, when performing, recurses to
 * place every child, absolute ones included. clear resets all arenas for the next frame.
 */
#include "ui/layout.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace velto::ui {

namespace {

constexpr float kInf = std::numeric_limits<float>::infinity();

// Two optionals match when both are empty or both hold the same value; this is the comparison used
// for cache keys.
bool same(const std::optional<float>& a, const std::optional<float>& b) {
  return a.has_value() == b.has_value() && (!a || *a == *b);
}

// The maximum is applied before the minimum, so a minimum above the maximum wins: v 50, min 80,
// max 60 gives 60, then 80.
float clamp_size(float v, std::optional<float> min, std::optional<float> max) {
  if (max) v = std::min(v, *max);
  if (min) v = std::max(v, *min);
  return v;
}

// A length that resolves to nothing counts as zero.
float or_zero(std::optional<float> v) { return v ? *v : 0.0f; }

}  // namespace


// Ids restart at 0 after this, so ids handed out earlier no longer refer to the same nodes, and
// every cached size is dropped with its slots.
void LayoutEngine::clear() {
  nodes_.clear();
  caches_.clear();
  measures_.clear();
  child_ids_.clear();
}

// The returned id is the node's index in nodes_ (with 3 nodes already added it returns 3); its
// children are copied as one run starting at first_child, and each listed id must be valid by the
// time compute runs.
LayoutId LayoutEngine::add_node(const LayoutStyle& style, std::span<const LayoutId> children) {
  Node& n = nodes_.emplace_back();
  n.style = style;
  n.first_child = static_cast<uint32_t>(child_ids_.size());
  n.child_count = static_cast<uint32_t>(children.size());
  child_ids_.insert(child_ids_.end(), children.begin(), children.end());
  return static_cast<LayoutId>(nodes_.size() - 1);
}

// The node has no children, and the stored callback index routes it to the measure branch of
// compute_node.
LayoutId LayoutEngine::add_measured(const LayoutStyle& style, MeasureFn measure) {
  LayoutId id = add_node(style, {});
  nodes_[id].measure = static_cast<uint32_t>(measures_.size());
  measures_.push_back(std::move(measure));
  return id;
}

// The available room serves both as the base for the root's percentages and as its free room;
// nothing is fixed, so an auto-sized root takes its content size clamped by its own min and max.
void LayoutEngine::compute(LayoutId root, Size available) {
  Constraints c;
  c.parent_width = available.width;
  c.parent_height = available.height;
  c.available_width = available.width;
  c.available_height = available.height;
  compute_node(root, c, true, {0, 0});
}

// Returns the node's border-box size. Only sizing calls on nodes with a measure callback or
// children read and write the cache; the key is the whole constraint set, and nothing but clear
// invalidates an entry.
Size LayoutEngine::compute_node(LayoutId id, const Constraints& c, bool perform, Point origin) {
  Node& node = nodes_[id];
  // Leaves without content are cheaper to recompute than to look up.
  const bool cached = !perform && (node.measure != kNone || node.child_count > 0);
  if (cached && node.cache != kNone) {
    for (const CacheEntry& e : caches_[node.cache].entries) {
      // Every field must match exactly, so any change in room or a fixed size misses and
      // recomputes.
      if (e.valid && same(e.c.width, c.width) && same(e.c.height, c.height) &&
          same(e.c.parent_width, c.parent_width) && same(e.c.parent_height, c.parent_height) &&
          e.c.available_width == c.available_width && e.c.available_height == c.available_height &&
          e.c.content_width == c.content_width && e.c.content_height == c.content_height)
        return e.size;
    }
  }
  const LayoutStyle& s = node.style;
  std::optional<float> min_w = s.min_width.resolve(c.parent_width);
  std::optional<float> max_w = s.max_width.resolve(c.parent_width);
  std::optional<float> min_h = s.min_height.resolve(c.parent_height);
  std::optional<float> max_h = s.max_height.resolve(c.parent_height);
  // A size fixed by the parent wins; in content mode on that axis the style size is ignored so the
  // content is measured; otherwise the style size resolves against the parent's content box.
  std::optional<float> w = c.width ? c.width : c.content_width ? std::nullopt : s.width.resolve(c.parent_width);
  std::optional<float> h = c.height ? c.height : c.content_height ? std::nullopt : s.height.resolve(c.parent_height);
  // Only style-derived sizes are clamped here; a size fixed by the parent is taken as given.
  if (w && !c.width) w = clamp_size(*w, min_w, max_w);
  if (h && !c.height) h = clamp_size(*h, min_h, max_h);

  // Vertical padding percentages also resolve against the parent width.
  float pad_h = or_zero(s.padding.left.resolve(c.parent_width)) + or_zero(s.padding.right.resolve(c.parent_width)) +
                s.border.left + s.border.right;
  float pad_v = or_zero(s.padding.top.resolve(c.parent_width)) + or_zero(s.padding.bottom.resolve(c.parent_width)) +
                s.border.top + s.border.bottom;
  // A box never gets smaller than its padding plus border: a width of 10 with 8 px padding on each
  // side becomes 16.
  if (w) w = std::max(*w, pad_h);
  if (h) h = std::max(*h, pad_v);
  // An auto width never gets more room than its maximum, so the content
  // (wrapped text, deep inside or not) is laid out within the box it ends
  // up in, not in the wider room around it.
  Constraints room = c;
  // With max-width 300 and 800 of room, the content is laid out as if only 300 were available.
  if (!w && max_w) room.available_width = std::min(room.available_width, *max_w);

  Size result;
  if (node.measure != kNone) {
    // Content room is the node's own size, or else the available room, minus padding and border,
    // floored at zero.
    float avail_w = std::max(0.0f, (w ? *w : room.available_width) - pad_h);
    float avail_h = std::max(0.0f, (h ? *h : c.available_height) - pad_v);
    std::optional<float> inner_w, inner_h;
    if (w) inner_w = *w - pad_h;
    if (h) inner_h = *h - pad_v;
    // With both sizes known the callback is not called at all.
    if (w && h) {
      result = {*w, *h};
    } else {
      Size content = measures_[node.measure](inner_w, inner_h, avail_w, avail_h);
      // The measured content adds padding back and is clamped: content 100 wide with 10 of padding
      // and max 90 gives 90.
      result.width = w ? *w : clamp_size(content.width + pad_h, min_w, max_w);
      result.height = h ? *h : clamp_size(content.height + pad_v, min_h, max_h);
    }
  } else if (node.child_count == 0) {
    // A content-less box is as big as its padding and border, within its min and max.
    result.width = w ? *w : clamp_size(pad_h, min_w, max_w);
    result.height = h ? *h : clamp_size(pad_v, min_h, max_h);
  } else if (w && h && !perform) {
    result = {*w, *h};
  } else {
    result = compute_flex(node, room, w, h, perform, origin);
  }

  Node& after = nodes_[id];  // the arena does not grow during compute, but stay safe
  // Origins are relative to the root's origin; sizing passes leave origin and size untouched.
  if (perform) {
    after.origin = origin;
    after.size = result;
  } else if (cached) {
    // A cache slot is allocated only at the first store.
    if (after.cache == kNone) {
      after.cache = static_cast<uint32_t>(caches_.size());
      caches_.emplace_back();
    }
    Cache& cache = caches_[after.cache];
    // Slots are overwritten round robin, so a fifth distinct constraint set replaces the oldest
    // entry.
    CacheEntry& e = cache.entries[cache.next];
    cache.next = static_cast<uint8_t>((cache.next + 1) % 4);
    e = {c, result, true};
  }
  return result;
}

// The automatic minimum is the content's minimum size, capped by a specified main size and then by
// the max: content minimum 120, width 80 and max 60 give 60.
void LayoutEngine::resolve_auto_min(Item& it, bool row) {
  const Node& n = nodes_[it.id];
  float content_min = 0;
  if (n.child_count == 0 && n.measure == kNone) {
    // An empty box's content is its padding and border.
    const LayoutStyle& cs = n.style;
    std::optional<float> pw = it.content_constraints.parent_width;
    content_min = row ? or_zero(cs.padding.left.resolve(pw)) + or_zero(cs.padding.right.resolve(pw)) +
                            cs.border.left + cs.border.right
                      : or_zero(cs.padding.top.resolve(pw)) + or_zero(cs.padding.bottom.resolve(pw)) +
                            cs.border.top + cs.border.bottom;
  } else {
    // Non-empty items are measured with zero main-axis room to get their smallest size.
    content_min = min_content_main(it.id, row, it.content_constraints);
  }
  if (it.spec_main) content_min = std::min(content_min, *it.spec_main);
  it.min_main = clamp_size(content_min, std::nullopt, it.max_main);
  it.min_known = true;
}

// Drops any fixed main size, sets zero room and the content flag on the main axis so the child's
// own style size is ignored and measure callbacks receive a zero available size; the call goes
// through the cache because it is a sizing pass.
float LayoutEngine::min_content_main(LayoutId child, bool row, const Constraints& cc) {
  Constraints m = cc;
  if (row) {
    m.width.reset();
    m.available_width = 0;
    m.content_width = true;
  } else {
    m.height.reset();
    m.available_height = 0;
    m.content_height = true;
  }
  Size s = compute_node(child, m, false, {});
  return row ? s.width : s.height;
}

// Lays out a container's in-flow children along its direction; w and h are the container's
// border-box sizes when definite. Returns the container's size and, when performing, places all
// children.
Size LayoutEngine::compute_flex(Node& node_ref, const Constraints& c, std::optional<float> w,
                                std::optional<float> h, bool perform, Point origin) {
  const LayoutStyle& s = node_ref.style;  // the arena does not grow while computing
  const uint32_t first_child = node_ref.first_child;
  const uint32_t child_count = node_ref.child_count;
  const bool row = s.direction == FlexDirection::Row;

  // Padding on every side resolves against the parent width, as in compute_node.
  const float pad_l = or_zero(s.padding.left.resolve(c.parent_width)) + s.border.left;
  const float pad_r = or_zero(s.padding.right.resolve(c.parent_width)) + s.border.right;
  const float pad_t = or_zero(s.padding.top.resolve(c.parent_width)) + s.border.top;
  const float pad_b = or_zero(s.padding.bottom.resolve(c.parent_width)) + s.border.bottom;
  const float pad_h = pad_l + pad_r, pad_v = pad_t + pad_b;

  std::optional<float> inner_w, inner_h;
  if (w) inner_w = std::max(0.0f, *w - pad_h);
  if (h) inner_h = std::max(0.0f, *h - pad_v);
  // An indefinite axis falls back to the available room minus padding, floored at zero.
  const float avail_inner_w = inner_w ? *inner_w : std::max(0.0f, c.available_width - pad_h);
  const float avail_inner_h = inner_h ? *inner_h : std::max(0.0f, c.available_height - pad_v);

  const std::optional<float> main_inner = row ? inner_w : inner_h;
  const std::optional<float> cross_inner = row ? inner_h : inner_w;
  const float avail_main = row ? avail_inner_w : avail_inner_h;
  const float avail_cross = row ? avail_inner_h : avail_inner_w;
  // A percentage gap resolves against the inner main size, or against 0 when that size is
  // indefinite.
  const float gap_main = or_zero((row ? s.gap_x : s.gap_y).resolve(main_inner ? main_inner : std::optional<float>(0)));
  const float gap_cross =
      or_zero((row ? s.gap_y : s.gap_x).resolve(cross_inner ? cross_inner : std::optional<float>(0)));

  // Constraints a child sees before the parent fixes its sizes.
  auto child_constraints = [&](const Item& it) {
    // Children resolve percentages against this container's content box, which is empty on an auto
    // axis; their available room excludes their own margins.
    Constraints cc;
    cc.parent_width = inner_w;
    cc.parent_height = inner_h;
    float mm = it.margin_main_start + it.margin_main_end, mc = it.margin_cross_start + it.margin_cross_end;
    if (row) {
      cc.available_width = std::max(0.0f, avail_main - mm);
      cc.available_height = std::max(0.0f, avail_cross - mc);
    } else {
      cc.available_width = std::max(0.0f, avail_cross - mc);
      cc.available_height = std::max(0.0f, avail_main - mm);
    }
    return cc;
  };
  auto set_main = [&](Constraints& cc, float v) { (row ? cc.width : cc.height) = v; };
  auto set_cross = [&](Constraints& cc, float v) { (row ? cc.height : cc.width) = v; };

  // ---- items and their hypothetical main sizes (scratch space per depth:
  // calls at one depth never overlap)
  if (depth_ == scratch_.size()) scratch_.emplace_back();
  // A nested compute_flex reached through compute_node uses the next slot, so the vectors iterated
  // here are not overwritten; a deque keeps references to existing slots valid when a new one is
  // appended, and Leave restores the depth on every return.
  Scratch& scratch = scratch_[depth_++];
  struct Leave {
    size_t& depth;
    ~Leave() { --depth; }
  } leave{depth_};
  std::vector<Item>& items = scratch.items;
  std::vector<LayoutId>& absolutes = scratch.absolutes;
  items.clear();
  absolutes.clear();
  for (uint32_t k = 0; k < child_count; ++k) {
    LayoutId cid = child_ids_[first_child + k];
    const LayoutStyle& cs = nodes_[cid].style;
    // Absolute children take no part in lines or free space; they are placed after the flex pass.
    if (cs.position == Position::Absolute) {
      absolutes.push_back(cid);
      continue;
    }
    Item it;
    it.id = cid;
    auto margin = [&](const Length& l) { return or_zero(l.resolve(inner_w ? inner_w : std::optional<float>(0))); };
    it.margin_main_start = margin(row ? cs.margin.left : cs.margin.top);
    it.margin_main_end = margin(row ? cs.margin.right : cs.margin.bottom);
    it.margin_cross_start = margin(row ? cs.margin.top : cs.margin.left);
    it.margin_cross_end = margin(row ? cs.margin.bottom : cs.margin.right);
    it.align = cs.align_self ? *cs.align_self : s.align_items;
    const Length& cross_len = row ? cs.height : cs.width;
    // Only an item whose cross size is auto stretches.
    it.stretch = it.align == Align::Stretch && cross_len.is_auto();
    it.min_main = (row ? cs.min_width : cs.min_height).resolve(main_inner);
    it.max_main = (row ? cs.max_width : cs.max_height).resolve(main_inner);
    it.min_cross = (row ? cs.min_height : cs.min_width).resolve(cross_inner);
    it.max_cross = (row ? cs.max_height : cs.max_width).resolve(cross_inner);
    const bool min_auto = (row ? cs.min_width : cs.min_height).is_auto();
    const bool visible = (row ? cs.overflow_x : cs.overflow_y) == Overflow::Visible;
    // False means the automatic minimum still has to be computed, which only happens for an auto
    // min size with visible overflow.
    it.min_known = !(min_auto && visible);

    Constraints cc = child_constraints(it);
    // A stretched item in a definite cross size is measured at its final cross size, so for
    // example text wraps at the right width: cross 200 with margins 10 and 10 gives 180.
    if (it.stretch && cross_inner)
      set_cross(cc, clamp_size(*cross_inner - it.margin_cross_start - it.margin_cross_end, it.min_cross, it.max_cross));
    std::optional<float> spec_main = (row ? cs.width : cs.height).resolve(main_inner);
    std::optional<float> basis = cs.basis.resolve(main_inner);
    // The flex base is the basis if set, else the specified main size, else the measured content
    // size.
    if (basis) {
      it.base = *basis;
    } else if (spec_main) {
      it.base = *spec_main;
    } else {
      Size sz = compute_node(cid, cc, false, {});
      it.base = row ? sz.width : sz.height;
    }
    // Automatic minimum (the content's minimum, no larger than a specified
    // size). A base measured from the content already respects it, so it is
    // needed now only for a definite base, else only when the line shrinks.
    it.content_constraints = cc;
    it.spec_main = spec_main;
    // A base taken from the content already respects the minimum, so only a definite base needs it
    // resolved now.
    if (!it.min_known && (basis || spec_main)) resolve_auto_min(it, row);
    it.hypothetical = clamp_size(it.base, it.min_main, it.max_main);
    items.push_back(it);
  }

  // ---- lines
  std::vector<std::pair<size_t, size_t>>& lines = scratch.lines;  // [begin, end) into items
  lines.clear();
  {
    // Lines wrap at the definite inner main size, or at the available room when the container is
    // auto-sized.
    const float limit = main_inner ? *main_inner : avail_main;
    size_t begin = 0;
    float used = 0;
    for (size_t i = 0; i < items.size(); ++i) {
      float outer = items[i].hypothetical + items[i].margin_main_start + items[i].margin_main_end;
      // The first item of a line never breaks: with limit 100, gap 10 and items 40 wide, the
      // second ends at 90 and the third would reach 140, so it starts a new line.
      if (s.wrap == FlexWrap::Wrap && i > begin && used + gap_main + outer > limit) {
        lines.emplace_back(begin, i);
        begin = i;
        used = 0;
      }
      used += (i > begin ? gap_main : 0) + outer;
    }
    // Without wrapping every item ends up in one line, and no items still yield one empty line.
    lines.emplace_back(begin, items.size());
  }

  // ---- the container's main size
  std::optional<float> min_main_c = row ? s.min_width.resolve(c.parent_width) : s.min_height.resolve(c.parent_height);
  std::optional<float> max_main_c = row ? s.max_width.resolve(c.parent_width) : s.max_height.resolve(c.parent_height);
  float line_main = 0;
  if (main_inner) {
    line_main = *main_inner;
  } else {
    float widest = 0;
    for (auto [b, e] : lines) {
      float sum = 0;
      for (size_t i = b; i < e; ++i)
        sum += items[i].hypothetical + items[i].margin_main_start + items[i].margin_main_end + (i > b ? gap_main : 0);
      widest = std::max(widest, sum);
    }
    float pad_main = row ? pad_h : pad_v;
    // An auto main size is the widest line plus padding, clamped by the container's min and max,
    // with padding then taken back off.
    line_main = clamp_size(widest + pad_main, min_main_c, max_main_c) - pad_main;
    line_main = std::max(0.0f, line_main);
  }

  // ---- resolve flexible lengths, line by line
  for (auto [b, e] : lines) {
    float sum_hyp = 0;
    for (size_t i = b; i < e; ++i) sum_hyp += items[i].hypothetical + items[i].margin_main_start + items[i].margin_main_end;
    sum_hyp += gap_main * static_cast<float>(e - b > 0 ? e - b - 1 : 0);
    const bool growing = sum_hyp < line_main;
    // Only an overflowing line resolves the pending automatic minimums, which costs a min-content
    // measurement each, and recomputes the hypothetical sizes with them.
    if (sum_hyp > line_main) {
      for (size_t i = b; i < e; ++i) {
        if (items[i].min_known) continue;
        resolve_auto_min(items[i], row);
        items[i].hypothetical = clamp_size(items[i].base, items[i].min_main, items[i].max_main);
      }
    }
    for (size_t i = b; i < e; ++i) {
      Item& it = items[i];
      const LayoutStyle& cs = nodes_[it.id].style;
      float factor = growing ? cs.grow : cs.shrink;
      // An item is frozen at its hypothetical size when its factor is 0 or when its min or max
      // already moved it against the direction of flexing.
      it.frozen = factor == 0 || (growing && it.base > it.hypothetical) || (!growing && it.base < it.hypothetical);
      it.target = it.frozen ? it.hypothetical : it.base;
    }
    float initial_free = line_main - sum_hyp;
    // Each round distributes the free space among unfrozen items, then freezes those that hit a
    // limit, until none are left or 64 rounds have run.
    for (int guard = 0; guard < 64; ++guard) {
      bool any_unfrozen = false;
      float used = gap_main * static_cast<float>(e - b > 0 ? e - b - 1 : 0);
      float sum_factor = 0, sum_scaled = 0;
      for (size_t i = b; i < e; ++i) {
        const Item& it = items[i];
        used += it.margin_main_start + it.margin_main_end + (it.frozen ? it.target : it.base);
        if (!it.frozen) {
          any_unfrozen = true;
          const LayoutStyle& cs = nodes_[it.id].style;
          sum_factor += growing ? cs.grow : cs.shrink;
          // Shrinking is weighted by base size: bases 100 and 300 with shrink 1 and free space -80
          // lose 20 and 60.
          sum_scaled += cs.shrink * it.base;
        }
      }
      if (!any_unfrozen) break;
      float free = line_main - used;
      // Grow factors summing below 1 hand out only that fraction of the initial free space: a sum
      // of 0.5 with 100 free distributes 50.
      if (growing && sum_factor < 1) free = std::min(free, initial_free * sum_factor);
      float violation = 0;
      for (size_t i = b; i < e; ++i) {
        Item& it = items[i];
        if (it.frozen) continue;
        const LayoutStyle& cs = nodes_[it.id].style;
        float unclamped = it.base;
        // Growing shares free space by grow factor: 90 free with grow 1 and 2 adds 30 and 60.
        if (growing && sum_factor > 0) unclamped = it.base + free * cs.grow / sum_factor;
        if (!growing && sum_scaled > 0) unclamped = it.base + free * cs.shrink * it.base / sum_scaled;
        float clamped = clamp_size(std::max(0.0f, unclamped), it.min_main, it.max_main);
        // A positive total means min clamps dominated this round, a negative one max clamps.
        violation += clamped - unclamped;
        it.target = clamped;
      }
      for (size_t i = b; i < e; ++i) {
        Item& it = items[i];
        if (it.frozen) continue;
        const LayoutStyle& cs = nodes_[it.id].style;
        float unclamped = it.base;
        if (growing && sum_factor > 0) unclamped = it.base + free * cs.grow / sum_factor;
        if (!growing && sum_scaled > 0) unclamped = it.base + free * cs.shrink * it.base / sum_scaled;
        // A total near zero freezes all items; otherwise only those clamped in the dominant
        // direction freeze and the rest are redistributed next round.
        if (std::fabs(violation) < 1e-4f || (violation > 0 && it.target > unclamped) ||
            (violation < 0 && it.target < unclamped))
          it.frozen = true;
      }
    }
  }

  // ---- cross sizes
  std::vector<float>& line_cross = scratch.line_cross;
  line_cross.assign(lines.size(), 0.0f);
  for (size_t l = 0; l < lines.size(); ++l) {
    auto [b, e] = lines[l];
    for (size_t i = b; i < e; ++i) {
      Item& it = items[i];
      Constraints cc = child_constraints(it);
      set_main(cc, it.target);
      // A single-line stretched item in a definite cross size takes that size without a
      // measurement.
      if (it.stretch && cross_inner && lines.size() == 1) {
        it.cross = clamp_size(*cross_inner - it.margin_cross_start - it.margin_cross_end, it.min_cross, it.max_cross);
      } else {
        Size sz = compute_node(it.id, cc, false, {});
        it.cross = row ? sz.height : sz.width;
      }
      // A line is as tall as its tallest item, margins included.
      line_cross[l] = std::max(line_cross[l], it.outer_cross());
    }
  }
  // A single line fills a definite cross size whatever its items measure.
  if (lines.size() == 1 && cross_inner) line_cross[0] = *cross_inner;
  float total_cross = 0;
  for (size_t l = 0; l < lines.size(); ++l) total_cross += line_cross[l] + (l > 0 ? gap_cross : 0);
  float container_cross_inner = cross_inner ? *cross_inner : total_cross;
  if (!cross_inner) {
    std::optional<float> mn = row ? s.min_height.resolve(c.parent_height) : s.min_width.resolve(c.parent_width);
    std::optional<float> mx = row ? s.max_height.resolve(c.parent_height) : s.max_width.resolve(c.parent_width);
    float pad_cross = row ? pad_v : pad_h;
    // An auto cross size is the lines' total plus gaps and padding, clamped by the container's min
    // and max.
    container_cross_inner = std::max(0.0f, clamp_size(total_cross + pad_cross, mn, mx) - pad_cross);
    if (lines.size() == 1) line_cross[0] = container_cross_inner;
  }
  for (size_t l = 0; l < lines.size(); ++l) {
    auto [b, e] = lines[l];
    for (size_t i = b; i < e; ++i) {
      Item& it = items[i];
      // Stretched items take the final line cross size, so this runs only after the container's
      // cross size is settled.
      if (it.stretch)
        it.cross = clamp_size(line_cross[l] - it.margin_cross_start - it.margin_cross_end, it.min_cross, it.max_cross);
    }
  }

  // ---- main-axis and cross-axis placement
  float cross_cursor = 0;
  for (size_t l = 0; l < lines.size(); ++l) {
    auto [b, e] = lines[l];
    size_t n = e - b;
    float used = gap_main * static_cast<float>(n > 0 ? n - 1 : 0);
    for (size_t i = b; i < e; ++i) used += items[i].outer_main();
    // Free space may be negative; End and Center then shift items past the start, while the space
    // modes fall back to packing at the start.
    float free = line_main - used;
    float start = 0, between = 0;
    switch (s.justify) {
      case Justify::Start:
        break;
      case Justify::End:
        start = free;
        break;
      case Justify::Center:
        start = free / 2;
        break;
      case Justify::SpaceBetween:
        // Free 60 across 4 items puts 20 between each pair.
        if (free > 0 && n > 1) between = free / static_cast<float>(n - 1);
        break;
      case Justify::SpaceAround:
        if (free > 0 && n > 0) {
          between = free / static_cast<float>(n);
          start = between / 2;
        }
        break;
      case Justify::SpaceEvenly:
        if (free > 0) {
          // SpaceEvenly splits free space into n + 1 equal parts: 90 free with 2 items gives 30
          // before, between and after.
          between = free / static_cast<float>(n + 1);
          start = between;
        }
        break;
    }
    float cursor = start;
    for (size_t i = b; i < e; ++i) {
      Item& it = items[i];
      it.main_pos = cursor + it.margin_main_start;
      cursor += it.outer_main() + gap_main + between;
      float room = line_cross[l] - it.outer_cross();
      float off = 0;
      // Start and Stretch both leave the item at the start of the line.
      if (it.align == Align::End) off = room;
      if (it.align == Align::Center) off = room / 2;
      it.cross_pos = cross_cursor + off + it.margin_cross_start;
    }
    cross_cursor += line_cross[l] + gap_cross;
  }

  Size result;
  // An auto size is the content size on each axis plus padding and border.
  result.width = w ? *w : (row ? line_main : container_cross_inner) + pad_h;
  result.height = h ? *h : (row ? container_cross_inner : line_main) + pad_v;

  if (perform) {
    for (Item& it : items) {
      Constraints cc = child_constraints(it);
      set_main(cc, it.target);
      set_cross(cc, it.cross);
      // Child positions are offset by padding and border, so they are relative to the container's
      // border-box corner.
      Point rel = row ? Point{pad_l + it.main_pos, pad_t + it.cross_pos} : Point{pad_l + it.cross_pos, pad_t + it.main_pos};
      compute_node(it.id, cc, true, origin + rel);
    }
    // Absolutely positioned children, placed in the padding box.
    const float box_w = result.width - s.border.left - s.border.right;
    const float box_h = result.height - s.border.top - s.border.bottom;
    for (LayoutId cid : absolutes) {
      const LayoutStyle& cs = nodes_[cid].style;
      // Inset percentages resolve against the padding box, and all margins resolve against its
      // width.
      std::optional<float> l = cs.inset.left.resolve(box_w), r = cs.inset.right.resolve(box_w);
      std::optional<float> t = cs.inset.top.resolve(box_h), bo = cs.inset.bottom.resolve(box_h);
      float ml = or_zero(cs.margin.left.resolve(box_w)), mr = or_zero(cs.margin.right.resolve(box_w));
      float mt = or_zero(cs.margin.top.resolve(box_w)), mb = or_zero(cs.margin.bottom.resolve(box_w));
      Constraints cc;
      cc.parent_width = box_w;
      cc.parent_height = box_h;
      cc.available_width = std::max(0.0f, box_w - ml - mr - or_zero(l) - or_zero(r));
      cc.available_height = std::max(0.0f, box_h - mt - mb - or_zero(t) - or_zero(bo));
      // With both insets set, an auto width is fixed to the space between them.
      if (cs.width.is_auto() && l && r) cc.width = std::max(0.0f, box_w - *l - *r - ml - mr);
      if (cs.height.is_auto() && t && bo) cc.height = std::max(0.0f, box_h - *t - *bo - mt - mb);
      // The child is sized first, then laid out with that size fixed, so its content matches the
      // measured box.
      Size sz = compute_node(cid, cc, false, {});
      cc.width = sz.width;
      cc.height = sz.height;
      // A left inset wins over a right one; with only a right inset the box hugs the right edge
      // (width 200, inset 10, child 50 gives x 140); with neither it sits at the padding start.
      float x = l ? s.border.left + *l + ml : r ? result.width - s.border.right - *r - mr - sz.width : pad_l + ml;
      float y = t ? s.border.top + *t + mt : bo ? result.height - s.border.bottom - *bo - mb - sz.height : pad_t + mt;
      compute_node(cid, cc, true, origin + Point{x, y});
    }
  }
  return result;
}

}  // namespace velto::ui
