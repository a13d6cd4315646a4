/*
 * Exercises the element layer end to end through a test platform: each test opens a window whose
 * root TestView builds an element tree, runs the app until idle, and then checks the painted frame
 * or drives simulated input and the test clock. Checks read the last frame by element id for
 * bounds, and its scene for primitives in paint order and for text lines. The build function runs
 * again on every render, so state that must outlive a render lives outside it: focus handles,
 * entities, scroll handles and logs. A change to what the tree would build is followed by rerender
 * or run_until_parked so that the next frame reflects it.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "ui/animation.h"
#include "ui/div.h"
#include "ui/frame.h"
#include "ui/overlay.h"
#include "ui/test/test_platform.h"
#include "ui/text.h"
#include "ui/uniform_list.h"

namespace velto::ui {
namespace {

using namespace std::chrono_literals;

// A view whose render is given by the test.
struct TestView {
  // Called on every render with the window and the view's context; tests capture their state by
  // reference, so each rebuild reads its current values.
  std::function<AnyElement(Window&, Context<TestView>&)> build;
  // Counts render calls so tests can check how often this view was rebuilt.
  size_t renders = 0;
  AnyElement render(Window& w, Context<TestView>& cx) {
    ++renders;
    return build(w, cx);
  }
};

// Opens a window of the given size, 800 by 600 by default, with a TestView root, and runs until
// parked so the first frame is laid out and painted before the test body starts.
struct Fixture {
  TestAppContext cx;
  WindowId id = 0;
  // Optional because the entity exists only once open_window has returned; rerender dereferences
  // it.
  std::optional<Entity<TestView>> view;

  explicit Fixture(std::function<AnyElement(Window&, Context<TestView>&)> build, Size size = {800, 600}) {
    WindowOptions options;
    options.bounds = Bounds{{0, 0}, size};
    // open_window returns the new window's id and its root view; the factory copies build into the
    // new TestView.
    auto [wid, v] = cx.open_window<TestView>([&](Context<TestView>&) { return TestView{build}; }, options);
    id = wid;
    view = v;
    // Lets pending work, the first frame included, finish before any assertion reads the frame.
    cx.run_until_parked();
  }
  Window& window() { return cx.window(id); }
  TestWindow& test_window() { return cx.test_window(id); }
  const WindowFrame& frame() { return cx.frame(id); }
  // Looks an element up by id in the last painted frame; a missing id records a non-fatal failure
  // that names it and yields a default Bounds, so the test goes on.
  Bounds bounds(std::string_view element) {
    auto b = frame().bounds_of(element);
    EXPECT_TRUE(b) << element;
    return b.value_or(Bounds{});
  }
  // Centre of the element's bounds, e.g. a 100 by 100 box at the origin gives (50, 50); simulated
  // clicks use it to land inside an element.
  Point centre(std::string_view element) {
    Bounds b = bounds(element);
    return {b.origin.x + b.size.width / 2, b.origin.y + b.size.height / 2};
  }
  // Marks the root view as changed and runs until parked, so build runs again and a new frame is
  // painted.
  void rerender() {
    view->update(cx.app(), [](TestView&, Context<TestView>& c) { c.notify(); });
    cx.run_until_parked();
  }
};

// ---- building, layout and painting

TEST(Elements, TreeIsLaidOutAndPaintedInOrderWithInheritedTextStyle) {
  // Three distinct colours identify which primitive belongs to which box.
  Color bg = rgb(0x102030), panel = rgb(0x405060), ink = rgb(0xaabbcc);
  // The root column fills the window, the header is fixed at 40 px and the body takes the rest
  // with flex_1; the text colour and size set on the root are inherited by both texts.
  Fixture f([&](Window&, Context<TestView>&) -> AnyElement {
    return div()
        .id("root")
        .size_full()
        .flex_col()
        .bg(bg)
        .text_color(ink)
        .text_size(px(20))
        .child(div().id("header").h(px(40)).bg(panel).shadow_lg().child("Title"))
        .child(div().id("body").flex_1().p(px(8)).child(text("one two three")));
  });
  EXPECT_EQ(f.bounds("root"), (Bounds{{0, 0}, {800, 600}}));
  EXPECT_EQ(f.bounds("header"), (Bounds{{0, 0}, {800, 40}}));
  // The body starts under the 40 px header and gets the remaining 600 - 40 = 560 px.
  EXPECT_EQ(f.bounds("body"), (Bounds{{0, 40}, {800, 560}}));
  const Scene& scene = f.frame().scene();
  // Root background, header shadows (two), header background, then texts.
  ASSERT_GE(scene.size(), 6u);
  EXPECT_EQ(std::get<QuadPrimitive>(scene.primitives()[0]).background, bg);
  EXPECT_TRUE(std::holds_alternative<ShadowPrimitive>(scene.primitives()[1]));
  EXPECT_TRUE(std::holds_alternative<ShadowPrimitive>(scene.primitives()[2]));
  EXPECT_EQ(std::get<QuadPrimitive>(scene.primitives()[3]).background, panel);
  EXPECT_EQ(scene.text_lines(), (std::vector<std::string>{"Title", "one two three"}));
  auto texts = scene.texts();
  // Size 20 and colour ink reach the header's text from the root, two levels up.
  EXPECT_EQ(texts[0]->line.font_size(), 20);
  EXPECT_EQ(texts[0]->line.runs()[0].color, ink);
  // The body's 8 px padding moves its text from the body origin (0, 40) to (8, 48).
  EXPECT_EQ(texts[1]->origin, (Point{8, 48}));
}

TEST(Elements, BuilderSurvivesReassignmentFromItself) {
  Fixture f([&](Window&, Context<TestView>&) -> AnyElement {
    Div d = div().size_full();
    // Each pass moves d into child and assigns the result back to d, so the builder is both source
    // and target of one assignment; all three children must survive it in order.
    for (int i = 0; i < 3; ++i) d = std::move(d).child(std::to_string(i));
    return d;
  });
  EXPECT_EQ(f.frame().scene().text_lines(), (std::vector<std::string>{"0", "1", "2"}));
}

TEST(Elements, OverflowHiddenClipsChildrenAndTruncates) {
  Fixture f([&](Window&, Context<TestView>&) -> AnyElement {
    return div().size_full().child(
        div().id("box").w(px(100)).h(px(20)).truncate().text_size(px(16)).child("a long label that is cut"));
  });
  const Scene& scene = f.frame().scene();
  ASSERT_EQ(scene.texts().size(), 1u);
  // 8 px a character: eleven characters and the ellipsis fit in 100 px.
  EXPECT_EQ(scene.text_lines()[0], "a long labe\xE2\x80\xA6");
  // The text mask is the box's own bounds, so painting is clipped to 100 by 20.
  EXPECT_EQ(scene.texts()[0]->mask, (Bounds{{0, 0}, {100, 20}}));
}

TEST(Elements, TextWrapsAtTheContainerWidthAndSizesItsBox) {
  Fixture f([&](Window&, Context<TestView>&) -> AnyElement {
    // Size 16 with line height 20: 8 px a character.
    return div()
        .size_full()
        .flex_col()
        .items_start()
        .line_height(px(20))
        .child(div().id("notice").max_w(px(100)).p(px(4)).child("one two three four\nfive"))
        // The maximum on an outer box: the inner one is as tall as its lines
        // laid out within it.
        .child(div().id("area").max_w(px(100)).flex_col().child(
            div().id("inner").p(px(4)).child("one two three four\nfive")));
  });
  // Each box wraps the same text into these three lines: 4 px padding on both sides leaves 92 px,
  // or 11 characters, so one two three at 13 characters breaks after two, three four at 80 px
  // fits, and the newline puts five on its own line.
  std::vector<std::string> lines{"one two", "three four", "five"};
  std::vector<std::string> both = lines;
  both.insert(both.end(), lines.begin(), lines.end());
  EXPECT_EQ(f.frame().scene().text_lines(), both);
  // Too wide for one line: the box takes its maximum; three lines of 20 px; padding 4.
  EXPECT_EQ(f.bounds("notice"), (Bounds{{0, 0}, {100, 68}}));
  // The second box starts right under the first, at y = 68, and takes the same 100 px width and
  // three-line height.
  EXPECT_EQ(f.bounds("area"), (Bounds{{0, 68}, {100, 68}}));
  // The inner box has no maximum of its own but is laid out within its parent's 100 px, so it gets
  // the same origin and size.
  EXPECT_EQ(f.bounds("inner"), (Bounds{{0, 68}, {100, 68}}));
}

TEST(Elements, GroupHoverStylesDescendants) {
  Color plain = rgb(0x000001), lit = rgb(0x000002);
  Fixture f([&](Window&, Context<TestView>&) -> AnyElement {
    // The row is named as group row; the close box inside changes its background while any point
    // of the row is hovered, not only the box itself.
    return div().size_full().child(div().id("row").group("row").w(px(200)).h(px(20)).child(
        div().id("close").w(px(10)).h(px(10)).bg(plain).group_hover("row", [=](Style& s) { s.background = lit; })));
  });
  // The row has no background, so the only quad is the close box.
  EXPECT_EQ(f.frame().scene().quads().at(0)->background, plain);
  f.test_window().simulate_mouse_move({150, 10});  // over the row, not over the box
  // No rerender is called, so the mouse move alone must restyle and repaint.
  EXPECT_EQ(f.frame().scene().quads().at(0)->background, lit);
}

TEST(Elements, EntityViewsEmbedAndRedrawWhenTheyNotify) {
  struct Child {
    std::string label = "first";
    // Renders only its label, which the test changes through update.
    AnyElement render(Window&, Context<Child>&) { return div().id("child").child(label); }
  };
  TestAppContext cx;
  std::optional<Entity<Child>> child;
  WindowOptions options;
  options.bounds = Bounds{{0, 0}, {400, 300}};
  auto [id, root] = cx.open_window<TestView>(
      [&](Context<TestView>& c) {
        // The child entity is made once, in the window factory, and embedded through AnyElement in
        // every root render; the optional lives in the test, so the build lambda's reference to it
        // stays valid.
        child = c.app().new_entity(Child{});
        return TestView{[&](Window&, Context<TestView>&) -> AnyElement { return div().child(AnyElement(*child)); }};
      },
      options);
  cx.run_until_parked();
  EXPECT_EQ(cx.frame(id).scene().text_lines(), std::vector<std::string>{"first"});
  // Baseline taken after the first frame, which already rendered the root once.
  size_t root_renders = root.read(cx.app()).renders;
  child->update(cx.app(), [](Child& c, Context<Child>& ccx) {
    c.label = "second";
    ccx.notify();
  });
  cx.run_until_parked();
  EXPECT_EQ(cx.frame(id).scene().text_lines(), std::vector<std::string>{"second"});
  EXPECT_EQ(root.read(cx.app()).renders, root_renders + 1);  // the whole tree is rebuilt
}

TEST(Elements, CachedViewRendersOnlyWhenNotifiedResizedOrAGlobalChanged) {
  // Counts its renders so the test can tell a cached paint from a fresh render.
  struct Panel {
    size_t renders = 0;
    AnyElement render(Window&, Context<Panel>&) {
      ++renders;
      return div().size_full().child("panel");
    }
  };
  TestAppContext cx;
  std::optional<Entity<Panel>> panel;
  float width = 200;
  WindowOptions options;
  options.bounds = Bounds{{0, 0}, {400, 300}};
  auto [id, root] = cx.open_window<TestView>(
      [&](Context<TestView>& c) {
        panel = c.app().new_entity(Panel{});
        return TestView{[&](Window&, Context<TestView>&) -> AnyElement {
          // The cached element gets its layout style up front; width is captured by reference, so
          // changing it changes the style seen on the next root render.
          LayoutStyle s;
          s.width = px(width);
          s.height = px(50);
          return div().child(cached(*panel, s));
        }};
      },
      options);
  cx.run_until_parked();
  EXPECT_EQ(panel->read(cx.app()).renders, 1u);
  root.update(cx.app(), [](TestView&, Context<TestView>& c) { c.notify(); });
  cx.run_until_parked();
  // A root notify rebuilds the root, but the cached panel keeps its earlier render and still
  // paints its text.
  EXPECT_EQ(panel->read(cx.app()).renders, 1u);
  EXPECT_EQ(cx.frame(id).scene().text_lines(), std::vector<std::string>{"panel"});
  panel->update(cx.app(), [](Panel&, Context<Panel>& c) { c.notify(); });
  cx.run_until_parked();
  // Notifying the panel itself invalidates its cache.
  EXPECT_EQ(panel->read(cx.app()).renders, 2u);
  width = 300;
  root.update(cx.app(), [](TestView&, Context<TestView>& c) { c.notify(); });
  cx.run_until_parked();
  // A new width is a new size for the cached view, which makes it render again.
  EXPECT_EQ(panel->read(cx.app()).renders, 3u);
  struct Colour {
    int value = 0;
  };
  cx.app().set_global(Colour{1});  // nothing observes it: the view reads it while rendering
  root.update(cx.app(), [](TestView&, Context<TestView>& c) { c.notify(); });
  cx.run_until_parked();
  // The global change alone brings the count to 4, with no observer registered for it.
  EXPECT_EQ(panel->read(cx.app()).renders, 4u);
}

// ---- uniform lists

TEST(UniformList, BuildsOnlyVisibleRowsAndScrollsToItems) {
  // Lives outside build so the scroll offset and visible range persist across renders.
  UniformListScrollHandle handle;
  size_t built = 0;
  Fixture f([&](Window&, Context<TestView>&) -> AnyElement {
    return div().size_full().flex_col().child(
        uniform_list("rows", 100000, [&](size_t start, size_t end, Window&, App&) {
          std::vector<AnyElement> rows;
          for (size_t i = start; i < end; ++i) {
            ++built;
            rows.push_back(div().id(i).w_full().h(px(24)).child(std::to_string(i)));
          }
          return rows;
        })
            .track_scroll(handle)
            .h(px(240)));
  });
  // One frame: 240 px at 24 px a row are ten rows, plus the first one measured.
  built = 0;
  // A single rerender after the reset, so built measures one frame.
  f.rerender();
  // Rows 0 to 9: the range excludes its end.
  EXPECT_EQ(handle.visible_range(), (std::pair<size_t, size_t>{0, 10}));
  EXPECT_LE(built, 11u);
  EXPECT_EQ(f.frame().scene().text_lines().size(), 10u);
  // Row 3 sits at 3 * 24 = 72 and spans the full 800 px width through w_full.
  EXPECT_EQ(f.bounds("3"), (Bounds{{0, 72}, {800, 24}}));

  struct Step {
    size_t index;
    ScrollStrategy strategy;
    float offset;
  };
  // The steps run in order, so a no-op keeps the offset the step before it set; row 50001, for
  // example, already lies within rows 50000 to 50009 when it asks for Bottom. The end clamp is the
  // content height 100000 * 24 minus the 240 px viewport.
  std::vector<Step> steps = {
      {5, ScrollStrategy::Top, 0},                        // wholly visible: no-op
      {50000, ScrollStrategy::Top, 50000 * 24},           // row at the top
      {50001, ScrollStrategy::Bottom, 50000 * 24},        // visible: no-op
      {60000, ScrollStrategy::Bottom, 60001 * 24 - 240},  // row at the bottom
      {70000, ScrollStrategy::Center, 70000 * 24 - 108},  // centred: (240 - 24) / 2 above it
      {99999, ScrollStrategy::Top, 100000 * 24 - 240},    // clamped at the end
      {0, ScrollStrategy::Center, 0},                     // clamped at the start
  };
  for (const Step& s : steps) {
    // scroll_to_item only records the request; the offset is read once rerender has laid the list
    // out.
    handle.scroll_to_item(s.index, s.strategy);
    f.rerender();  // applied at the next layout
    // The step's index is streamed so a failure names the step.
    EXPECT_FLOAT_EQ(handle.offset(), s.offset) << s.index;
  }
  // Back at row 50000 to check that a deep scroll still builds about one viewport of rows.
  handle.scroll_to_item(50000, ScrollStrategy::Top);
  built = 0;
  f.rerender();
  EXPECT_EQ(handle.visible_range(), (std::pair<size_t, size_t>{50000, 50010}));
  EXPECT_LE(built, 11u);
  // The first visible row is laid out at the top of the list, not at its content position 50000 *
  // 24.
  EXPECT_EQ(f.bounds("50000").origin.y, 0);
  // The wheel scrolls it too.
  f.test_window().simulate_scroll({10, 10}, ScrollDelta{ScrollDelta::Unit::Pixels, {0, -48}});
  // A negative vertical wheel delta moves down the list, adding 48 px to the offset.
  EXPECT_FLOAT_EQ(handle.offset(), 50000 * 24 + 48);
}

// ---- overlays

TEST(Anchored, SwitchesCornersToFitTheWindow) {
  // Every case places a 200 by 100 box in an 800 by 600 window.
  Size window{800, 600};
  Size box{200, 100};
  struct Case {
    Point at;
    Corner corner;
    FitMode fit;
    Point expected;
  };
  // In the second case the box would end at 700 + 200 = 900, past the 800 px edge, so it hangs
  // from the anchor by its right edge, origin 500; the third does the same vertically, 550 + 100 =
  // 650 past 600 giving 450. SnapToWindow keeps the corner and shifts the box in instead: 790
  // becomes 800 - 200 = 600.
  std::vector<Case> cases = {
      {{100, 100}, Corner::TopLeft, FitMode::SwitchAnchor, {100, 100}},
      {{700, 100}, Corner::TopLeft, FitMode::SwitchAnchor, {500, 100}},   // mirrored horizontally
      {{100, 550}, Corner::TopLeft, FitMode::SwitchAnchor, {100, 450}},   // mirrored vertically
      {{700, 550}, Corner::TopLeft, FitMode::SwitchAnchor, {500, 450}},   // both
      {{150, 50}, Corner::BottomRight, FitMode::SwitchAnchor, {150, 50}},  // mirrored to top-left
      {{790, 10}, Corner::TopLeft, FitMode::SnapToWindow, {600, 10}},
  };
  // place is a pure function of point, corner, box, window and fit mode, called here without
  // opening a window.
  for (const Case& c : cases) EXPECT_EQ(Anchored::place(c.at, c.corner, box, window, c.fit), c.expected);
}

TEST(Anchored, PopupInAWindowFlipsAtTheEdgeAndDeferredDrawsOnTop) {
  // Chosen so the 200 by 100 popup would overflow both the right and the bottom edge.
  Point anchor{700, 550};
  Color under = rgb(0x111111), popup = rgb(0x222222), top = rgb(0x333333);
  Fixture f([&](Window&, Context<TestView>&) -> AnyElement {
    return div()
        .size_full()
        .child(deferred(anchored().position(anchor).child(div().id("popup").w(px(200)).h(px(100)).bg(popup)))
                   .priority(1))
        .child(deferred(div().id("top").absolute().w(px(10)).h(px(10)).bg(top)).priority(2))
        .child(div().id("later-sibling").w(px(800)).h(px(600)).bg(under));
  });
  // Both flips apply: 700 - 200 = 500 and 550 - 100 = 450.
  EXPECT_EQ(f.bounds("popup"), (Bounds{{500, 450}, {200, 100}}));
  auto quads = f.frame().scene().quads();
  ASSERT_EQ(quads.size(), 3u);
  EXPECT_EQ(quads[0]->background, under);  // the main tree first
  EXPECT_EQ(quads[1]->background, popup);  // then deferred by priority
  EXPECT_EQ(quads[2]->background, top);
}

// ---- pointer dispatch

TEST(MouseDispatch, CaptureThenBubbleWithStopPropagation) {
  std::vector<std::string> log;
  bool stop_in_inner = false;
  Fixture f([&](Window&, Context<TestView>&) -> AnyElement {
    // Makes a listener that appends a fixed label; what is copied into the closure, while log is
    // held by reference.
    auto record = [&](std::string what) {
      return [&log, what](const MouseDownEvent&, Window&, App&) { log.push_back(what); };
    };
    return div()
        .id("outer")
        .size_full()
        .on_capture_mouse_down(MouseButton::Left, record("outer capture"))
        .on_mouse_down(MouseButton::Left, record("outer bubble"))
        .child(div()
                   .id("inner")
                   .w(px(100))
                   .h(px(100))
                   .on_capture_mouse_down(MouseButton::Left, record("inner capture"))
                   .on_mouse_down(MouseButton::Left,
                                  [&](const MouseDownEvent&, Window& w, App&) {
                                    log.push_back("inner bubble");
                                    // stop_propagation here ends dispatch before the outer bubble
                                    // listener runs.
                                    if (stop_in_inner) w.stop_propagation();
                                  })
                   .on_mouse_down(MouseButton::Right, record("inner right")));
  });
  f.test_window().simulate_mouse_down({50, 50});
  // Capture runs from the outermost hit element inward, then bubbling runs back out from the
  // innermost.
  EXPECT_EQ(log, (std::vector<std::string>{"outer capture", "inner capture", "inner bubble", "outer bubble"}));
  log.clear();
  f.test_window().simulate_mouse_down({300, 300});  // outside the inner element
  // Only the outer element is hit, so it gets both phases and the inner listeners stay silent.
  EXPECT_EQ(log, (std::vector<std::string>{"outer capture", "outer bubble"}));
  log.clear();
  stop_in_inner = true;
  f.rerender();
  f.test_window().simulate_mouse_down({50, 50});
  // The outer bubble listener is skipped once the inner one stops propagation.
  EXPECT_EQ(log, (std::vector<std::string>{"outer capture", "inner capture", "inner bubble"}));
  log.clear();
  f.test_window().simulate_mouse_down({50, 50}, MouseButton::Right);
  // Left listeners ignore the right button; only the one registered for Right runs, with nothing
  // from the outer element.
  EXPECT_EQ(log, (std::vector<std::string>{"inner right"}));
}

TEST(MouseDispatch, ClicksCountWithinTheIntervalAndDistance) {
  std::vector<size_t> clicks, downs;
  Fixture f([&](Window&, Context<TestView>&) -> AnyElement {
    return div()
        .id("button")
        .w(px(100))
        .h(px(100))
        .on_mouse_down(MouseButton::Left, [&](const MouseDownEvent& e, Window&, App&) { downs.push_back(e.click_count); })
        .on_click([&](const ClickEvent& e, Window&, App&) { clicks.push_back(e.click_count()); });
  });
  TestWindow& w = f.test_window();
  // Clicks 100 ms and about a pixel apart count on from the one before: 1, 2, 3.
  w.simulate_click({10, 10});
  f.cx.advance_clock(100ms);
  w.simulate_click({11, 10});
  f.cx.advance_clock(100ms);
  w.simulate_click({12, 11});
  EXPECT_EQ(clicks, (std::vector<size_t>{1, 2, 3}));
  f.cx.advance_clock(1s);  // too late: a new first click
  w.simulate_click({12, 11});
  w.simulate_click({40, 40});  // too far: a new first click
  EXPECT_EQ(clicks, (std::vector<size_t>{1, 2, 3, 1, 1}));
  // Each mouse-down carries the same count as the click that follows it.
  EXPECT_EQ(downs, clicks);
  // A press inside and a release outside is no click.
  w.simulate_mouse_down({10, 10});
  // The release lands outside the 100 by 100 button.
  w.simulate_mouse_up({300, 300});
  EXPECT_EQ(clicks.size(), 5u);
}

TEST(MouseDispatch, PressOnOneSiblingAndReleaseOnAnotherIsNoClick) {
  std::vector<std::string> clicks;
  Fixture f([&](Window&, Context<TestView>&) -> AnyElement {
    auto button = [&](std::string name) {
      // The buttons have no ids; name is copied into each closure so each logs its own label.
      return div().w(px(50)).h(px(50)).on_click([&clicks, name](const ClickEvent&, Window&, App&) {
        clicks.push_back(name);
      });
    };
    return div().size_full().child(button("a")).child(button("b"));
  });
  f.test_window().simulate_mouse_down({10, 10});
  // The press is inside a, the release at x = 60, beyond a's 50 px width.
  f.test_window().simulate_mouse_up({60, 10});
  EXPECT_TRUE(clicks.empty());
  // A full press and release inside b counts for b alone.
  f.test_window().simulate_click({60, 10});
  EXPECT_EQ(clicks, std::vector<std::string>{"b"});
}

TEST(MouseDispatch, OnlyThePrimaryButtonClicks) {
  // Tabs by index: a middle press closes one, and the next slides into its place.
  std::vector<std::string> tabs{"a", "b", "c"};
  std::vector<std::string> log;
  Fixture f([&](Window&, Context<TestView>& c) -> AnyElement {
    Div row = div().size_full();
    for (size_t i = 0; i < tabs.size(); ++i) {
      // A weak handle lets the listener notify the view after it has removed a tab.
      WeakEntity<TestView> view = c.weak_entity();
      row = std::move(row).child(
          div()
              .id(ElementId(i))
              .w(px(100))
              .h(px(30))
              .on_click([&log, &tabs, i](const ClickEvent&, Window&, App&) { log.push_back("activate " + tabs[i]); })
              .on_mouse_down(MouseButton::Middle, [&log, &tabs, i, view](const MouseDownEvent&, Window&, App& app) {
                log.push_back("close " + tabs[i]);
                // Erases during dispatch; the notify that follows rebuilds the row with one tab
                // fewer.
                tabs.erase(tabs.begin() + static_cast<std::ptrdiff_t>(i));
                view.update(app, [](TestView&, Context<TestView>& cx) { cx.notify(); });
              }));
    }
    return row;
  });
  TestWindow& w = f.test_window();
  // The middle press closes a; neither the middle nor the right release may reach on_click, which
  // fires only for the primary button.
  w.simulate_click({50, 15}, MouseButton::Middle);
  w.simulate_click({50, 15}, MouseButton::Right);
  // The left click lands on index 0, which now holds b.
  w.simulate_click({50, 15});
  EXPECT_EQ(log, (std::vector<std::string>{"close a", "activate b"}));
}

TEST(MouseDispatch, AClickMayCloseItsOwnWindow) {
  // A "Close" button: the release frees the window while its input is handled.
  for (bool on_press : {false, true}) {
    TestAppContext cx;
    WindowOptions options;
    options.bounds = Bounds{{0, 0}, {200, 100}};
    auto [id, view] = cx.open_window<TestView>(
        [&](Context<TestView>&) {
          return TestView{[on_press](Window&, Context<TestView>&) -> AnyElement {
            // Removes the window from inside its own input handling.
            auto close = [](Window& w, App&) { w.remove(); };
            Div button = div().id("close").size_full();
            if (on_press)
              return std::move(button).on_mouse_down(MouseButton::Left,
                                                     [close](const MouseDownEvent&, Window& w, App& a) { close(w, a); });
            return std::move(button).on_click([close](const ClickEvent&, Window& w, App& a) { close(w, a); });
          }};
        },
        options);
    cx.run_until_parked();
    cx.test_window(id).simulate_click({10, 10});
    // Both variants must end with no open windows.
    EXPECT_TRUE(cx.app().windows().empty()) << on_press;
  }
}

TEST(MouseDispatch, PressFocusesTheInnermostFocusableUnlessPrevented) {
  FocusHandle outer_focus, inner_focus;
  bool prevent = false;
  Fixture f([&](Window&, Context<TestView>& c) -> AnyElement {
    // The handles are made on the first render only and reused afterwards, so the test's copies
    // stay the handles the tree tracks.
    if (!outer_focus.valid()) {
      outer_focus = c.focus_handle();
      inner_focus = c.focus_handle();
    }
    return div()
        .size_full()
        .child(div()
                   .id("outer")
                   .w(px(300))
                   .h(px(300))
                   .track_focus(outer_focus)
                   .child(div()
                              .id("inner")
                              .w(px(100))
                              .h(px(100))
                              .track_focus(inner_focus)
                              .on_mouse_down(MouseButton::Left, [&](const MouseDownEvent&, Window& w, App&) {
                                if (prevent) w.prevent_default();
                              })))
        .child(div().id("plain").w(px(100)).h(px(100)));
  });
  TestWindow& w = f.test_window();
  Window& win = f.window();
  w.simulate_click(f.centre("inner"));
  EXPECT_TRUE(inner_focus.is_focused(win));
  // contains_focused holds for an ancestor of the focused element.
  EXPECT_TRUE(outer_focus.contains_focused(win));
  w.simulate_click({250, 250});  // in outer, outside inner
  // A press in outer but not in inner focuses outer, the innermost focusable under the pointer.
  EXPECT_TRUE(outer_focus.is_focused(win));
  w.simulate_click(f.centre("plain"));  // not focusable: focus stays
  EXPECT_TRUE(outer_focus.is_focused(win));
  prevent = true;
  f.rerender();
  // The inner listener calls prevent_default, so the focus stays where the last step left it.
  w.simulate_click(f.centre("inner"));  // default prevented: no focus change
  EXPECT_TRUE(outer_focus.is_focused(win));
}

TEST(MouseDispatch, ABackdropThatGivesFocusBackPreventsTheFocusOnPress) {
  // A menu layer over an editor: a press on it hides the menu and gives the
  // focus back to the editor. Focusing on press comes after the listeners,
  // so the layer must prevent it, or the press focuses the layer it hid.
  FocusHandle editor, menu;
  bool open = true, prevent = true;
  Fixture f([&](Window&, Context<TestView>& c) -> AnyElement {
    if (!editor.valid()) {
      editor = c.focus_handle();
      menu = c.focus_handle();
    }
    WeakEntity<TestView> view = c.weak_entity();
    Div root = div().size_full().child(div().id("editor").track_focus(editor).w(px(400)).h(px(400)));
    if (!open) return root;
    // The layer covers the window through absolute and inset 0, so the press at (100, 100) hits it
    // rather than the editor under it.
    return std::move(root).child(div().id("layer").absolute().inset(px(0)).track_focus(menu).on_mouse_down(
        MouseButton::Left, [&, view](const MouseDownEvent&, Window& w, App& app) {
          open = false;
          // Focus goes back to the editor first; prevent_default then stops the focus-on-press
          // step that follows the listeners.
          editor.focus(w);
          if (prevent) w.prevent_default();
          // The notify rebuilds the tree without the layer, since open is now false.
          view.update(app, [](TestView&, Context<TestView>& cx) { cx.notify(); });
        }));
  });
  // Runs both ways: with prevention the editor keeps the focus, without it the menu handle ends up
  // focused though its layer is gone.
  for (bool prevented : {true, false}) {
    prevent = prevented;
    open = true;
    f.rerender();
    // The menu is focused directly before each press, as an open menu would be.
    f.cx.app().update_window(f.id, [&](Window& w, App&) { menu.focus(w); });
    f.test_window().simulate_click({100, 100});
    EXPECT_FALSE(f.frame().bounds_of("layer"));
    EXPECT_EQ(editor.is_focused(f.window()), prevented);
    EXPECT_EQ(menu.is_focused(f.window()), !prevented);
  }
}

TEST(MouseDispatch, HoverRepaintsAndSetsTheCursor) {
  Color normal = rgb(0x000001), hovered = rgb(0x000002);
  Fixture f([&](Window&, Context<TestView>&) -> AnyElement {
    return div().size_full().child(div()
                                       .id("button")
                                       .w(px(100))
                                       .h(px(100))
                                       .bg(normal)
                                       .cursor_pointer()
                                       .hover([=](Style& s) { s.background = hovered; }));
  });
  auto background = [&] { return f.frame().scene().quads().at(0)->background; };
  EXPECT_EQ(background(), normal);
  // Baseline taken before the pointer enters the button.
  size_t frames = f.window().frame_count();
  f.test_window().simulate_mouse_move({50, 50});
  EXPECT_EQ(background(), hovered);
  EXPECT_EQ(f.cx.platform().cursor(), CursorStyle::PointingHand);
  f.test_window().simulate_mouse_move({60, 60});  // still over it: no redraw
  // Entering the button cost one frame and the second move inside it added none.
  EXPECT_EQ(f.window().frame_count(), frames + 1);
  f.test_window().simulate_mouse_move({500, 500});
  EXPECT_EQ(background(), normal);
  // Leaving restores both the background and the arrow cursor.
  EXPECT_EQ(f.cx.platform().cursor(), CursorStyle::Arrow);
}

TEST(MouseDispatch, OccludingOverlayBlocksWhatLiesBelow) {
  std::vector<std::string> log;
  Fixture f([&](Window&, Context<TestView>&) -> AnyElement {
    return div()
        .size_full()
        .child(div().id("below").w(px(200)).h(px(200)).on_mouse_down(MouseButton::Left,
                                                                     [&](const MouseDownEvent&, Window&, App&) {
                                                                       log.push_back("below");
                                                                     }))
        .child(div().id("notices").absolute().top(px(0)).left(px(0)).w(px(100)).h(px(100)).occlude());
  });
  f.test_window().simulate_mouse_down({50, 50});
  EXPECT_TRUE(log.empty());
  f.test_window().simulate_mouse_down({150, 150});
  EXPECT_EQ(log, std::vector<std::string>{"below"});
}

TEST(MouseDispatch, ScrollContainerKeepsItsOffsetByIdAndClampsIt) {
  Fixture f([&](Window&, Context<TestView>&) -> AnyElement {
    std::vector<AnyElement> rows;
    // flex_shrink_0 keeps each row at 50 px in the 300 px column instead of shrinking to fit,
    // giving 20 * 50 = 1000 px of content.
    for (int i = 0; i < 20; ++i) rows.push_back(div().id(i).h(px(50)).flex_shrink_0());
    return div().size_full().child(
        div().id("settings-body").flex_col().w(px(200)).h(px(300)).overflow_y_scroll().children(std::move(rows)));
  });
  TestWindow& w = f.test_window();
  w.simulate_scroll({10, 10}, ScrollDelta{ScrollDelta::Unit::Lines, {0, -3}});  // 3 lines of 20 px
  // Rows move up by the scroll offset.
  EXPECT_EQ(f.bounds("0").origin.y, -60);
  f.rerender();
  EXPECT_EQ(f.bounds("0").origin.y, -60);  // kept across renders
  w.simulate_scroll({10, 10}, ScrollDelta{ScrollDelta::Unit::Pixels, {0, -5000}});
  // The largest offset is content 1000 minus viewport 300 = 700, however far the wheel goes.
  EXPECT_EQ(f.bounds("0").origin.y, -(1000 - 300));  // clamped at the end
  // Row 19 starts at 19 * 50 - 700 = 250 and so ends at the bottom edge, 300.
  EXPECT_EQ(f.bounds("19").origin.y, 250);
}

TEST(MouseDispatch, TooltipShowsAfterTheDelayAtThePointerAndHidesOnLeave) {
  // As a tab's tooltip view: an outer box whose top padding keeps the bubble
  // below the pointer.
  Fixture f([&](Window&, Context<TestView>&) -> AnyElement {
    // justify_between puts bottom-tab at the foot of the 600 px column, from y = 570 to 600.
    return div().size_full().flex_col().justify_between().child(
        div().id("tab").w(px(100)).h(px(30)).tooltip([](Window&, App&) -> AnyElement {
          // The tooltip's top padding holds the bubble below its origin, which is the pointer.
          return div().id("tooltip").p_t(rems(1.25f)).child(div().id("bubble").p(px(4)).child("/home/user/file.txt"));
        })).child(div().id("bottom-tab").w(px(100)).h(px(30)).tooltip([](Window&, App&) -> AnyElement {
          return div().id("tooltip").p_t(rems(1.25f)).child(div().id("bubble").h(px(20)).child("/home/user/b.txt"));
        }));
  });
  TestWindow& w = f.test_window();
  // Moves the pointer, checks that nothing shows before the delay, then advances the clock by the
  // platform's delay and lets the tooltip appear.
  auto hover = [&](Point at) {
    w.simulate_mouse_move(at);
    EXPECT_FALSE(f.frame().bounds_of("tooltip"));
    f.cx.advance_clock(f.cx.platform().tooltip_delay());
    f.cx.run_until_parked();
  };
  hover({50, 10});
  ASSERT_TRUE(f.frame().bounds_of("tooltip"));
  EXPECT_EQ(f.frame().scene().text_lines().back(), "/home/user/file.txt");
  EXPECT_EQ(f.bounds("tooltip").origin, (Point{50, 10}));
  EXPECT_EQ(f.bounds("bubble").origin.y, 30);  // 20 px below the pointer
  w.simulate_mouse_move({500, 300});
  f.cx.run_until_parked();
  // Leaving the tab hides the tooltip without waiting on the clock.
  EXPECT_FALSE(f.frame().bounds_of("tooltip"));
  hover({50, 590});  // no room below: it ends at the pointer
  // This tooltip is 20 px padding plus a 20 px bubble, 40 px in all, so it is moved up to end at y
  // = 590.
  EXPECT_EQ(f.bounds("tooltip").origin.y, 590 - 40);
}

TEST(Elements, HoverChangesTheColourOfTheBoxsText) {
  Color muted = rgb(0x777777), bright = rgb(0xeeeeee), accent = rgb(0xff0000);
  Fixture f([&](Window&, Context<TestView>&) -> AnyElement {
    return div().size_full().child(div()
                                       .id("tab")
                                       .w(px(120))
                                       .h(px(30))
                                       .text_color(muted)
                                       .hover([=](Style& s) { s.text.color = bright; })
                                       .child(text("main.rs").highlights({{0, 4, accent, std::nullopt, std::nullopt, std::nullopt}})));
  });
  auto colours = [&] {
    std::vector<Color> out;
    for (const ShapedRun& r : f.frame().scene().texts().at(0)->line.runs()) out.push_back(r.color);
    return out;
  };
  // Two runs: the highlighted part, then the rest in the box's colour.
  EXPECT_EQ(colours(), (std::vector<Color>{accent, muted}));
  f.test_window().simulate_mouse_move({10, 10});
  EXPECT_EQ(colours(), (std::vector<Color>{accent, bright}));  // a highlight keeps its own colour
  f.test_window().simulate_mouse_move({500, 500});
  // Leaving brings the unhighlighted run back to muted.
  EXPECT_EQ(colours(), (std::vector<Color>{accent, muted}));
}

TEST(MouseDispatch, DroppedPathsReachTheInnermostTarget) {
  std::vector<std::filesystem::path> got;
  Fixture f([&](Window&, Context<TestView>&) -> AnyElement {
    return div().id("workspace").size_full().on_drop(
        [&](const std::vector<std::filesystem::path>& paths, Window&, App&) { got = paths; });
  });
  f.test_window().simulate_drop({10, 10}, {"/tmp/a.txt", "/tmp/b.txt", "/tmp/dir"});
  // All paths arrive in the order they were dropped.
  EXPECT_EQ(got, (std::vector<std::filesystem::path>{"/tmp/a.txt", "/tmp/b.txt", "/tmp/dir"}));
}

// ---- keys through the painted tree

VELTO_UI_ACTION(TestUndo, "test::Undo");

TEST(KeyDispatch, PaintedContextsAndListenersServeTheFocusedElement) {
  FocusHandle focus;
  int undos = 0;
  Fixture f([&](Window&, Context<TestView>& c) -> AnyElement {
    // The handle is made once, on the first render, and reused by every later one.
    if (!focus.valid()) focus = c.focus_handle();
    return div().key_context("Workspace").size_full().child(
        div().id("editor").key_context("Editor").track_focus(focus).w(px(100)).h(px(100)).on_action<TestUndo>(
            [&](const TestUndo&, Window&, App&) { ++undos; }));
  });
  // The binding applies only where Editor is on the focused element's context path.
  auto binding = KeyBinding::create("ctrl-z", std::make_shared<const TestUndo>(), "Editor");
  // std::get throws bad_variant_access if create returned anything but a KeyBinding.
  f.cx.app().bind_keys({std::get<KeyBinding>(binding)});
  f.cx.simulate_keystrokes(f.id, "ctrl-z");
  EXPECT_EQ(undos, 0);  // nothing focused: the Editor context is not on the path
  // The press at (10, 10) is inside the editor, which track_focus then focuses.
  f.test_window().simulate_click({10, 10});
  f.cx.simulate_keystrokes(f.id, "ctrl-z");
  EXPECT_EQ(undos, 1);
}

VELTO_UI_ACTION(TestQuickOpen, "test::QuickOpen");
VELTO_UI_ACTION(TestDismiss, "test::Dismiss");

template <typename A>
KeyBinding binding(std::string_view keys, std::string_view context) {
  // Builds a binding for action type A and unwraps it; std::get throws bad_variant_access if
  // create returns anything but a KeyBinding.
  return std::get<KeyBinding>(KeyBinding::create(keys, std::make_shared<const A>(), context));
}

TEST(KeyDispatch, FocusOnNoPaintedElementDispatchesFromTheRootViewsElement) {
  FocusHandle field;
  bool editing = true;
  int opened = 0;
  Fixture f([&](Window&, Context<TestView>& c) -> AnyElement {
    if (!field.valid()) field = c.focus_handle();
    Div tree = div().id("tree").size_full();
    // The field exists only while editing is true.
    if (editing) tree = std::move(tree).child(div().id("field").key_context("Field").track_focus(field).w(px(100)).h(px(20)));
    return div()
        .key_context("Workspace")
        .size_full()
        .on_action<TestQuickOpen>([&](const TestQuickOpen&, Window&, App&) { ++opened; })
        .child(std::move(tree));
  });
  f.cx.app().bind_keys({binding<TestQuickOpen>("ctrl-p", "Workspace")});
  // Focuses the field directly, without a click.
  f.cx.app().update_window(f.id, [&](Window& w, App&) { field.focus(w); });
  f.cx.simulate_keystrokes(f.id, "ctrl-p");
  // The binding lives in Workspace, an ancestor of Field, so the focused field still reaches it.
  EXPECT_EQ(opened, 1);
  editing = false;  // the inline field goes away with the focus on it
  f.rerender();
  // With the focused element no longer painted, the path falls back to the root element's
  // contexts.
  EXPECT_EQ(f.window().key_context_path(), std::vector<KeyContext>{KeyContext("Workspace")});
  f.cx.simulate_keystrokes(f.id, "ctrl-p");
  EXPECT_EQ(opened, 2);
  // With nothing focused, dispatch still starts at the root element.
  f.window().blur();
  f.cx.simulate_keystrokes(f.id, "ctrl-p");
  EXPECT_EQ(opened, 3);
}

TEST(KeyDispatch, ADeferredOverlayKeepsTheContextsItWasDeclaredUnder) {
  FocusHandle popup;
  std::vector<std::string> log;
  Fixture f([&](Window&, Context<TestView>& c) -> AnyElement {
    if (!popup.valid()) popup = c.focus_handle();
    return div()
        .key_context("Workspace")
        .size_full()
        .on_action<TestDismiss>([&](const TestDismiss&, Window&, App&) { log.push_back("workspace dismiss"); })
        .child(div().id("editor").key_context("Editor").w(px(300)).h(px(300)).overflow_hidden().child(
            deferred(anchored().position({10, 10}).child(
                div().id("popup").key_context("ContextMenu").track_focus(popup).w(px(100)).h(px(50))))));
  });
  f.cx.app().bind_keys({binding<TestDismiss>("escape", "ContextMenu")});
  f.cx.app().update_window(f.id, [&](Window& w, App&) { popup.focus(w); });
  EXPECT_EQ(f.window().key_context_path(),
            (std::vector<KeyContext>{KeyContext("Workspace"), KeyContext("Editor"), KeyContext("ContextMenu")}));
  f.cx.simulate_keystrokes(f.id, "escape");
  // Escape matches in ContextMenu, and the action bubbles past Editor to the Workspace listener.
  EXPECT_EQ(log, std::vector<std::string>{"workspace dismiss"});
}

// ---- text input

// A minimal text field: a string with a marked range, in UTF-16 offsets
// (the test keeps to ASCII and two-unit CJK).
struct Field {
  // The field's content; a marked composition, when present, is always its tail.
  std::string text;
  // Offsets of the marked tail, set only while a composition is in progress.
  std::optional<Utf16Range> marked;
  // One entry per replace or mark call, read by the test to check the order of calls.
  std::vector<std::string> log;
};

class FieldInput final : public InputHandler {
 public:
  // app_ is held by reference, so the handler must not outlive the App it was given.
  FieldInput(Entity<Field> field, App& app) : field_(std::move(field)), app_(app) {}
  std::optional<Utf16Range> marked_text_range() override { return field_.read(app_).marked; }
  // Ignores the requested range: drops any marked tail, appends the text at the end and clears the
  // mark.
  void replace_text_in_range(std::optional<Utf16Range>, std::string_view text) override {
    field_.update(app_, [&](Field& f, Context<Field>& c) {
      // Trims the marked tail from the end before the new text goes on.
      if (f.marked) f.text.resize(f.text.size() - marked_bytes(f));
      f.text += text;
      f.marked.reset();
      f.log.push_back("replace " + std::string(text));
      c.notify();
    });
  }
  void replace_and_mark_text_in_range(std::optional<Utf16Range>, std::string_view text,
                                      std::optional<Utf16Range> selected) override {
    field_.update(app_, [&](Field& f, Context<Field>& c) {
      if (f.marked) f.text.resize(f.text.size() - marked_bytes(f));
      size_t start = f.text.size();
      f.text += text;
      // The mark runs from the old end over the appended text's byte length, so marked_bytes later
      // returns exactly that length.
      f.marked = Utf16Range{start, start + text.size()};
      // A selection is logged by its start only, e.g. sel 2.
      f.log.push_back("mark " + std::string(text) + (selected ? " sel " + std::to_string(selected->start) : ""));
      c.notify();
    });
  }
  void unmark_text() override {
    // Clears the mark without notify, so no redraw is asked for.
    field_.update(app_, [&](Field& f, Context<Field>&) { f.marked.reset(); });
  }

 private:
  // Requires marked to hold a value; both callers check it first.
  static size_t marked_bytes(const Field& f) { return f.marked->end - f.marked->start; }
  Entity<Field> field_;
  App& app_;
};

TEST(TextInput, CompositionAndCommitReachTheFocusedElementsHandler) {
  FocusHandle focus;
  std::optional<Entity<Field>> field;
  Fixture f([&](Window&, Context<TestView>& c) -> AnyElement {
    if (!field) {
      focus = c.focus_handle();
      field = c.app().new_entity(Field{});
    }
    Entity<Field> fe = *field;
    FocusHandle fh = focus;
    LayoutStyle s;
    s.width = px(200);
    s.height = px(20);
    // The canvas keeps an int state of 0 from its prepaint callback; its paint callback registers
    // the handler for fh on every frame, which ties the window's handler to that focus.
    return div().size_full().child(div().id("field").track_focus(focus).child(canvas(
        s, [](const Bounds&, ElementContext&) { return 0; },
        [fe, fh](const Bounds&, int&, ElementContext& ecx) {
          ecx.handle_input(fh, std::make_shared<FieldInput>(fe, ecx.app()));
        })));
  });
  f.cx.simulate_ime_composition(f.id, "ni");
  EXPECT_TRUE(field->read(f.cx.app()).log.empty());  // not focused: no handler
  f.test_window().simulate_click(f.centre("field"));
  ASSERT_NE(f.window().input_handler(), nullptr);
  // The selected range is passed through and logged as sel 2.
  f.cx.simulate_ime_composition(f.id, "ni", Utf16Range{2, 2});
  // The new composition replaces the marked ni, leaving nihao marked.
  f.cx.simulate_ime_composition(f.id, "nihao");
  EXPECT_EQ(field->read(f.cx.app()).text, "nihao");
  EXPECT_TRUE(field->read(f.cx.app()).marked);
  // The commit replaces the marked text with the committed bytes and clears the mark.
  f.cx.simulate_ime_commit(f.id, "\xE4\xBD\xA0\xE5\xA5\xBD");
  const Field& done = field->read(f.cx.app());
  EXPECT_EQ(done.text, "\xE4\xBD\xA0\xE5\xA5\xBD");
  EXPECT_FALSE(done.marked);
  EXPECT_EQ(done.log, (std::vector<std::string>{"mark ni sel 2", "mark nihao", "replace \xE4\xBD\xA0\xE5\xA5\xBD"}));
  // Typed text goes to the same handler.
  f.cx.simulate_input(f.id, "!");
  // Plain input is appended after the committed text.
  EXPECT_EQ(field->read(f.cx.app()).text, "\xE4\xBD\xA0\xE5\xA5\xBD!");
  // Once focus moves away, the handler is gone with the next frame.
  f.window().blur();
  f.cx.run_until_parked();
  // A frame painted after blur leaves the window with no handler.
  EXPECT_EQ(f.window().input_handler(), nullptr);
}

// ---- animations

TEST(Animation, RunsWithEasingRequestsFramesAndStops) {
  std::vector<float> seen;
  Fixture f([&](Window&, Context<TestView>&) -> AnyElement {
    // Wraps the div under the name update-mark; the callback gets the eased progress and returns
    // the styled element.
    return div().size_full().child(with_animation(
        div().id("mark").h(px(10)), "update-mark",
        Animation(160ms).with_easing([](float t) { return t * t; }),
        [&](Div d, float t) {
          seen.push_back(t);
          // Width follows progress: 100 * t, so 100 px at the end.
          return std::move(d).w(px(100 * t));
        }));
  });
  ASSERT_FALSE(seen.empty());  // the frames before the clock moves see the start
  // Before the clock moves every frame sees progress 0.
  EXPECT_EQ(seen, std::vector<float>(seen.size(), 0.0f));
  f.cx.advance_clock(80ms);  // animation frames keep coming while it runs
  f.cx.run_until_parked();
  EXPECT_GT(seen.size(), 2u);
  // Halfway through the 160 ms, raw progress 0.5 eases to 0.5 * 0.5 = 0.25, strictly between 0 and
  // 1.
  EXPECT_GT(seen.back(), 0);
  EXPECT_LT(seen.back(), 1);
  f.cx.advance_clock(200ms);
  f.cx.run_until_parked();
  // 280 ms in all have passed, beyond the 160 ms duration, so progress ends at exactly 1.
  EXPECT_EQ(seen.back(), 1);
  EXPECT_EQ(f.bounds("mark").size.width, 100);
  size_t frames = f.window().frame_count();
  f.cx.advance_clock(200ms);  // finished: no more frames
  f.cx.run_until_parked();
  EXPECT_EQ(f.window().frame_count(), frames);
}

TEST(Animation, RepeatingAnimationWrapsAndKeepsRequestingFrames) {
  std::vector<float> seen;
  Fixture f([&](Window&, Context<TestView>&) -> AnyElement {
    return div().size_full().child(with_animation(div().id("sweep").h(px(4)), "update-sweep",
                                                  Animation(1200ms).repeating(), [&](Div d, float t) {
                                                    seen.push_back(t);
                                                    return d;
                                                  }));
  });
  // 1500 ms is one whole 1200 ms round and 300 ms more, and 300 / 1200 = 0.25.
  f.cx.advance_clock(1500ms);
  f.cx.run_until_parked();
  size_t frames = f.window().frame_count();
  EXPECT_NEAR(seen.back(), 0.25f, 0.02f);  // 300 ms into the second round
  f.cx.advance_clock(100ms);
  f.cx.run_until_parked();
  // A repeating animation still asks for frames in its second round.
  EXPECT_GT(f.window().frame_count(), frames);
}

TEST(Anchored, DeferredContentEscapesItsAncestorsClip) {
  Fixture f([&](Window&, Context<TestView>&) -> AnyElement {
    // The menu is declared inside a 50 by 50 box that clips its children.
    return div().size_full().child(div().id("clip").w(px(50)).h(px(50)).overflow_hidden().child(
        deferred(anchored().position({10, 10}).child(div().id("menu").w(px(200)).h(px(100)).bg(rgb(0x123456))))));
  });
  auto quads = f.frame().scene().quads();
  // Only the menu has a background, so it is the one quad.
  ASSERT_EQ(quads.size(), 1u);
  // The menu's mask is the whole window, not the clip box it was declared in.
  EXPECT_EQ(quads[0]->mask, (Bounds{{0, 0}, {800, 600}}));
  EXPECT_EQ(f.bounds("menu"), (Bounds{{10, 10}, {200, 100}}));
}

}  // namespace
}  // namespace velto::ui
