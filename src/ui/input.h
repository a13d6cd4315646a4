// Pointer input as the platform reports it and as element listeners see
// it: presses and releases with the framework's click count, moves with the
// pressed button, wheel deltas in lines or pixels, paths dropped from
// outside the program, and the pointer leaving the window.
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <variant>
#include <vector>

#include "ui/keystroke.h"
#include "ui/platform.h"

namespace velto::ui {

enum class MouseButton { Left, Right, Middle, Back, Forward };

struct MouseDownEvent {
  MouseButton button = MouseButton::Left;
  Point position;
  Modifiers modifiers;
  size_t click_count = 1;  // filled in by the framework
};

struct MouseUpEvent {
  MouseButton button = MouseButton::Left;
  Point position;
  Modifiers modifiers;
  size_t click_count = 1;  // that of the press it ends
};

struct MouseMoveEvent {
  Point position;
  std::optional<MouseButton> pressed_button;
  Modifiers modifiers;
};

struct ScrollDelta {
  enum class Unit { Lines, Pixels };
  Unit unit = Unit::Pixels;
  Point delta;  // positive y: content moves down (scrolling towards the top)
  // The delta in pixels, a line being `line_height` high.
  Point pixels(float line_height) const {
    return unit == Unit::Lines ? Point{delta.x * line_height, delta.y * line_height} : delta;
  }
};

struct ScrollWheelEvent {
  Point position;
  ScrollDelta delta;
  Modifiers modifiers;
};

// The pointer left the window: until it comes back it is over nothing, so
// no element is hovered and every tooltip goes.
struct MouseExitEvent {
  Point position{-1, -1};
  Modifiers modifiers;
};

// Paths dragged from outside the program and released over the window.
struct FileDropEvent {
  Point position;
  std::vector<std::filesystem::path> paths;
};

// A press and a release on the same element.
struct ClickEvent {
  MouseDownEvent down;
  MouseUpEvent up;
  size_t click_count() const { return up.click_count; }
};

struct PlatformInput {
  std::variant<MouseDownEvent, MouseUpEvent, MouseMoveEvent, ScrollWheelEvent, FileDropEvent, MouseExitEvent> event;
  Point position() const;
};

}  // namespace velto::ui
