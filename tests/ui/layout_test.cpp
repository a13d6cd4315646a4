/*
 * Table-driven tests of the flex layout engine. Each case is a tree of N nodes; build adds them to
 * a LayoutEngine children first, because add_node needs its children's ids, while recording ids in
 * pre-order. The root is computed within 1000 by 1000 and every node's bounds are compared to the
 * expected list within 0.01. Expected positions are measured from the root, not from the parent,
 * as the nested cases show.
 */
#include "ui/layout.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace velto::ui {
namespace {

// A tree to lay out: a style, an optional fixed content size for leaves,
// and children.
struct N {
  LayoutStyle style;
  std::vector<N> children = {};
  std::optional<Size> content = std::nullopt;
};

// Reserves the node's pre-order slot before recursing and fills it after the node exists. A leaf
// with content becomes a measured node whose function returns that size whatever it is given; its
// children are not added.
LayoutId build(LayoutEngine& e, const N& n, std::vector<LayoutId>& order) {
  size_t slot = order.size();
  order.push_back(0);
  std::vector<LayoutId> kids;
  for (const N& c : n.children) kids.push_back(build(e, c, order));
  LayoutId id;
  if (n.content) {
    Size content = *n.content;
    id = e.add_measured(n.style, [content](std::optional<float>, std::optional<float>, float, float) { return content; });
  } else {
    id = e.add_node(n.style, kids);
  }
  order[slot] = id;
  return id;
}

// Builds a style by applying f to a default LayoutStyle.
LayoutStyle S(std::function<void(LayoutStyle&)> f) {
  LayoutStyle s;
  f(s);
  return s;
}

struct Case {
  std::string name;
  N tree;
  std::vector<Bounds> expected;  // every node, in pre-order
};

// Shorthand for bounds as origin x, y and size w, h.
Bounds B(float x, float y, float w, float h) { return {{x, y}, {w, h}}; }

// Worked numbers: grow 350 - 50 = 300 free, split 1:2 into 100 and 200; shrink overflow 200 is
// weighted by basis, 100/400 and 300/400, removing 50 and 150; max width halves 300, clamps the
// first to 100 and gives the other 200; min width halves overflow 60, the first stops at 70 and
// the second takes 100 - 70 = 30; the absolute child sits at 200 - 5 - 50 = 145 and ignores
// padding.
std::vector<Case> cases() {
  // Style with a fixed width and height in px.
  auto wh = [](float w, float h) { return S([=](LayoutStyle& s) { s.width = px(w); s.height = px(h); }); };
  // More numbers: percent resolves against the 400 by 100 content box, giving 100 by 50 at (10,
  // 10); the column body is 280 - 30 - 10 = 240 high; centring gives (300 - 100) / 2 and (100 -
  // 20) / 2; the auto height is 20 + 5 + 30; the border box child is 100 - 22 by 50 - 22 at 11;
  // space between splits 200 - 65 into two gaps of 67.5, placing the margined item at 20 + 67.5 +
  // 5; fit content is 4 + 30 + 20 + 4 wide.
  return {
      {"row of fixed widths stretches the cross axis",
       {wh(300, 100), {{S([](LayoutStyle& s) { s.width = px(50); })}, {S([](LayoutStyle& s) { s.width = px(100); })}}},
       {B(0, 0, 300, 100), B(0, 0, 50, 100), B(50, 0, 100, 100)}},
      {"grow shares the free space by factor",
       {wh(350, 10),
        {{S([](LayoutStyle& s) { s.width = px(50); })},
         {S([](LayoutStyle& s) { s.grow = 1; s.basis = px(0); })},
         {S([](LayoutStyle& s) { s.grow = 2; s.basis = px(0); })}}},
       {B(0, 0, 350, 10), B(0, 0, 50, 10), B(50, 0, 100, 10), B(150, 0, 200, 10)}},
      {"shrink is weighted by the basis",
       {wh(200, 10), {{S([](LayoutStyle& s) { s.width = px(100); })}, {S([](LayoutStyle& s) { s.width = px(300); })}}},
       {B(0, 0, 200, 10), B(0, 0, 50, 10), B(50, 0, 150, 10)}},
      {"no shrink overflows",
       {wh(100, 10), {{S([](LayoutStyle& s) { s.width = px(80); s.shrink = 0; })},
                      {S([](LayoutStyle& s) { s.width = px(80); s.shrink = 0; })}}},
       {B(0, 0, 100, 10), B(0, 0, 80, 10), B(80, 0, 80, 10)}},
      {"gap between items",
       {S([](LayoutStyle& s) { s.width = px(300); s.height = px(10); s.gap_x = px(10); }),
        {{wh(50, 10)}, {wh(50, 10)}, {wh(50, 10)}}},
       {B(0, 0, 300, 10), B(0, 0, 50, 10), B(60, 0, 50, 10), B(120, 0, 50, 10)}},
      {"max width freezes a growing item",
       {wh(300, 10), {{S([](LayoutStyle& s) { s.grow = 1; s.max_width = px(100); })}, {S([](LayoutStyle& s) { s.grow = 1; })}}},
       {B(0, 0, 300, 10), B(0, 0, 100, 10), B(100, 0, 200, 10)}},
      {"min width stops shrinking",
       {wh(100, 10), {{S([](LayoutStyle& s) { s.width = px(80); s.min_width = px(70); })},
                      {S([](LayoutStyle& s) { s.width = px(80); })}}},
       {B(0, 0, 100, 10), B(0, 0, 70, 10), B(70, 0, 30, 10)}},
      {"absolute child with insets, ignoring padding",
       {S([](LayoutStyle& s) { s.width = px(200); s.height = px(200); s.padding = Edges<Length>::all(px(10)); }),
        {{S([](LayoutStyle& s) { s.position = Position::Absolute; s.inset.top = px(5); s.inset.right = px(5); s.width = px(50); s.height = px(20); })},
         {S([](LayoutStyle& s) { s.position = Position::Absolute; s.inset = Edges<Length>::all(px(0)); })},
         {wh(30, 30)}}},
       {B(0, 0, 200, 200), B(145, 5, 50, 20), B(0, 0, 200, 200), B(10, 10, 30, 30)}},
      {"percent of the parent's content box",
       {S([](LayoutStyle& s) { s.width = px(420); s.height = px(120); s.padding = Edges<Length>::all(px(10)); s.align_items = Align::Start; }),
        {{S([](LayoutStyle& s) { s.width = percent(25); s.height = relative(0.5f); })}}},
       {B(0, 0, 420, 120), B(10, 10, 100, 50)}},
      {"nested column with a flexible body",
       {S([](LayoutStyle& s) { s.width = px(200); s.height = px(300); s.direction = FlexDirection::Column; s.padding = Edges<Length>::all(px(10)); s.gap_y = px(10); }),
        {{S([](LayoutStyle& s) { s.height = px(30); })},
         {S([](LayoutStyle& s) { s.grow = 1; s.basis = px(0); }),
          {{S([](LayoutStyle& s) { s.width = px(50); })}, {S([](LayoutStyle& s) { s.grow = 1; })}}}}},
       {B(0, 0, 200, 300), B(10, 10, 180, 30), B(10, 50, 180, 240), B(10, 50, 50, 240), B(60, 50, 130, 240)}},
      {"centred on both axes",
       {S([](LayoutStyle& s) { s.width = px(300); s.height = px(100); s.justify = Justify::Center; s.align_items = Align::Center; }),
        {{wh(100, 20)}}},
       {B(0, 0, 300, 100), B(100, 40, 100, 20)}},
      {"auto height from children and gaps",
       {S([](LayoutStyle& s) { s.width = px(100); s.direction = FlexDirection::Column; s.gap_y = px(5); }),
        {{S([](LayoutStyle& s) { s.height = px(20); })}, {S([](LayoutStyle& s) { s.height = px(30); })}}},
       {B(0, 0, 100, 55), B(0, 0, 100, 20), B(0, 25, 100, 30)}},
      {"wrapping onto a second line",
       {S([](LayoutStyle& s) { s.width = px(100); s.wrap = FlexWrap::Wrap; s.align_items = Align::Start; }),
        {{wh(40, 10)}, {wh(40, 10)}, {wh(40, 10)}}},
       {B(0, 0, 100, 20), B(0, 0, 40, 10), B(40, 0, 40, 10), B(0, 10, 40, 10)}},
      {"border box: padding and border inside the size",
       {S([](LayoutStyle& s) { s.width = px(100); s.height = px(50); s.padding = Edges<Length>::all(px(10)); s.border = Edges<float>::all(1); }),
        {{S([](LayoutStyle& s) { s.grow = 1; })}}},
       {B(0, 0, 100, 50), B(11, 11, 78, 28)}},
      {"content keeps a flexible item from shrinking below it",
       {wh(100, 10), {{S([](LayoutStyle& s) { s.grow = 1; s.shrink = 1; s.basis = px(0); }), {}, Size{150, 10}}}},
       {B(0, 0, 100, 10), B(0, 0, 150, 10)}},
      {"min width zero lets it shrink",
       {wh(100, 10), {{S([](LayoutStyle& s) { s.grow = 1; s.shrink = 1; s.basis = px(0); s.min_width = px(0); }), {}, Size{150, 10}}}},
       {B(0, 0, 100, 10), B(0, 0, 100, 10)}},
      {"space between and margins",
       {S([](LayoutStyle& s) { s.width = px(200); s.height = px(10); s.justify = Justify::SpaceBetween; }),
        {{wh(20, 10)}, {S([](LayoutStyle& s) { s.width = px(20); s.height = px(10); s.margin.left = px(5); })}, {wh(20, 10)}}},
       {B(0, 0, 200, 10), B(0, 0, 20, 10), B(92.5f, 0, 20, 10), B(180, 0, 20, 10)}},
      {"rems are 16 px",
       {S([](LayoutStyle& s) { s.width = rems(2); s.height = rems(0.5f); }), {}},
       {B(0, 0, 32, 8)}},
      {"fit-content row takes its children's width",
       {S([](LayoutStyle& s) { s.direction = FlexDirection::Column; s.width = px(300); s.align_items = Align::Start; }),
        {{S([](LayoutStyle& s) { s.padding = Edges<Length>::all(px(4)); }), {{wh(30, 10)}, {wh(20, 12)}}}}},
       {B(0, 0, 300, 20), B(0, 0, 58, 20), B(4, 4, 30, 10), B(34, 4, 20, 12)}},
  };
}

TEST(FlexLayout, Table) {
  for (const Case& c : cases()) {
    LayoutEngine engine;
    std::vector<LayoutId> order;
    LayoutId root = build(engine, c.tree, order);
    // Leaves one fixed available size for every case; the cases fix their root sizes or fit
    // content, except where content sets them.
    engine.compute(root, {1000, 1000});
    // The counts must match before indexing, or a wrong tree would read past the expected list.
    ASSERT_EQ(order.size(), c.expected.size()) << c.name;
    for (size_t i = 0; i < order.size(); ++i) {
      Bounds got = engine.bounds(order[i]);
      EXPECT_NEAR(got.origin.x, c.expected[i].origin.x, 0.01) << c.name << " node " << i;
      EXPECT_NEAR(got.origin.y, c.expected[i].origin.y, 0.01) << c.name << " node " << i;
      EXPECT_NEAR(got.size.width, c.expected[i].size.width, 0.01) << c.name << " node " << i;
      EXPECT_NEAR(got.size.height, c.expected[i].size.height, 0.01) << c.name << " node " << i;
    }
  }
}

// A root sized at relative(1) takes the full available size given to compute.
TEST(FlexLayout, PercentRootFillsTheAvailableRoom) {
  LayoutEngine engine;
  LayoutStyle s;
  s.width = relative(1);
  s.height = relative(1);
  LayoutId root = engine.add_node(s, {});
  engine.compute(root, {640, 480});
  EXPECT_EQ(engine.bounds(root), (Bounds{{0, 0}, {640, 480}}));
}

}  // namespace
}  // namespace velto::ui
