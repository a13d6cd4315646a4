// Styles of elements: lengths (px, rem at 16 px, percent of the parent),
// colours, the flex layout properties, the visual box (background, border,
// corner radii, shadows, opacity, cursor) and the inherited text style.
// Plain values: elements copy and refine them while building each frame.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "ui/platform.h"

namespace velto::ui {

inline constexpr float kRemSize = 16.0f;

// ---- geometry helpers over Point / Size / Bounds

inline Point operator+(Point a, Point b) { return {a.x + b.x, a.y + b.y}; }
inline Point operator-(Point a, Point b) { return {a.x - b.x, a.y - b.y}; }
inline float right(const Bounds& b) { return b.origin.x + b.size.width; }
inline float bottom(const Bounds& b) { return b.origin.y + b.size.height; }
bool contains(const Bounds& b, Point p);
// The overlap of two boxes; an empty box at a's origin when they do not meet.
Bounds intersect(const Bounds& a, const Bounds& b);
inline Bounds offset(Bounds b, Point by) { return {b.origin + by, b.size}; }

// ---- colours

// (Color itself lives with the platform's geometry types, ui/platform.h.)
// 0xRRGGBB, opaque.
Color rgb(uint32_t hex);
// 0xRRGGBBAA.
Color rgba(uint32_t hex);
inline Color transparent() { return {}; }

// ---- lengths

struct Length {
  enum class Kind : uint8_t { Auto, Px, Percent };
  Kind kind = Kind::Auto;
  float value = 0;  // pixels, or a fraction of the parent for Percent

  bool is_auto() const { return kind == Kind::Auto; }
  // Pixels against `parent` (the parent's content size on the same axis);
  // nothing for auto, or for a percent of an unknown parent size.
  std::optional<float> resolve(std::optional<float> parent) const {
    if (kind == Kind::Px) return value;
    if (kind == Kind::Percent && parent) return *parent * value;
    return std::nullopt;
  }
  friend bool operator==(const Length&, const Length&) = default;
};
inline Length auto_length() { return {}; }
inline Length px(float v) { return {Length::Kind::Px, v}; }
inline Length rems(float v) { return {Length::Kind::Px, v * kRemSize}; }
inline Length relative(float fraction) { return {Length::Kind::Percent, fraction}; }
inline Length percent(float p) { return {Length::Kind::Percent, p / 100.0f}; }

template <typename T>
struct Edges {
  T top{}, right{}, bottom{}, left{};
  static Edges all(T v) { return {v, v, v, v}; }
  friend bool operator==(const Edges&, const Edges&) = default;
};

struct Corners {
  float top_left = 0, top_right = 0, bottom_right = 0, bottom_left = 0;
  static Corners all(float r) { return {r, r, r, r}; }
  friend bool operator==(const Corners&, const Corners&) = default;
};

// ---- layout

enum class Position : uint8_t { Relative, Absolute };
enum class FlexDirection : uint8_t { Row, Column };
enum class FlexWrap : uint8_t { NoWrap, Wrap };
enum class Align : uint8_t { Start, End, Center, Stretch };
enum class Justify : uint8_t { Start, End, Center, SpaceBetween, SpaceAround, SpaceEvenly };
enum class Overflow : uint8_t { Visible, Hidden, Scroll };

struct LayoutStyle {
  Position position = Position::Relative;
  FlexDirection direction = FlexDirection::Row;
  FlexWrap wrap = FlexWrap::NoWrap;
  Align align_items = Align::Stretch;
  std::optional<Align> align_self;
  Justify justify = Justify::Start;
  float grow = 0;
  float shrink = 1;
  Length basis;
  Length width, height;
  Length min_width, min_height;  // auto: the content's minimum for visible overflow, else 0
  Length max_width, max_height;  // auto: none
  Edges<Length> margin{px(0), px(0), px(0), px(0)};
  Edges<Length> padding{px(0), px(0), px(0), px(0)};
  Edges<float> border;
  Edges<Length> inset;  // absolute positioning; auto sides are free
  Length gap_x = px(0), gap_y = px(0);
  Overflow overflow_x = Overflow::Visible, overflow_y = Overflow::Visible;
};

// ---- text

enum class FontStyle : uint8_t { Normal, Italic };
using FontWeight = uint16_t;  // 100 ... 900
inline constexpr FontWeight kNormalWeight = 400;
inline constexpr FontWeight kBoldWeight = 700;

enum class WhiteSpace : uint8_t { Normal, NoWrap };

struct TextStyle {
  std::string family = "sans-serif";
  float size = kRemSize;
  FontWeight weight = kNormalWeight;
  FontStyle style = FontStyle::Normal;
  Color color = rgb(0x000000);
  Length line_height = relative(1.25f);  // percent: a multiple of the size
  WhiteSpace white_space = WhiteSpace::Normal;
  bool ellipsis = false;                 // cut overflowing lines with "…"
  std::optional<size_t> line_clamp;      // at most this many lines

  float line_height_px() const;
};

// What an element changes of the text style it inherits.
struct TextStyleRefinement {
  std::optional<std::string> family;
  std::optional<float> size;
  std::optional<FontWeight> weight;
  std::optional<FontStyle> style;
  std::optional<Color> color;
  std::optional<Length> line_height;
  std::optional<WhiteSpace> white_space;
  std::optional<bool> ellipsis;
  std::optional<size_t> line_clamp;

  bool empty() const {
    return !family && !size && !weight && !style && !color && !line_height && !white_space && !ellipsis &&
           !line_clamp;
  }
  void apply_to(TextStyle& style) const;
};

// ---- the whole box

struct BoxShadow {
  Color color;
  Point offset;
  float blur = 0;
  float spread = 0;
};

struct Style {
  LayoutStyle layout;
  std::optional<Color> background;
  Color border_color;
  Corners radii;
  std::vector<BoxShadow> shadows;
  float opacity = 1;
  std::optional<CursorStyle> cursor;
  TextStyleRefinement text;
};

}  // namespace velto::ui
