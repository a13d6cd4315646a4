// The element that draws a text field's single line: the text (or its
// placeholder), input-method marked text, the selection and the caret,
// scrolled horizontally so the caret stays inside. While the field has the
// focus it registers the field as the window's text-input handler; every
// paint leaves the line, bounds and scroll in `TextField::last_paint` for
// the input handler's geometry answers and the field's mouse presses.
#pragma once

#include <optional>
#include <utility>

#include "app/text_field.h"
#include "ui/element.h"
#include "ui/window.h"

namespace velto {

class FieldElement final : public ui::Element {
 public:
  explicit FieldElement(ui::Entity<TextField> field) : field_(std::move(field)) {}

  struct Quad {
    ui::Bounds bounds;
    ui::Color color;
  };
  struct Prepainted {
    ui::ShapedLine line;
    std::optional<Quad> selection;
    std::optional<Quad> caret;
    float scroll = 0;
  };

  ui::LayoutId request_layout(ui::ElementContext& cx) override;
  void prepaint(const ui::Bounds& bounds, ui::ElementContext& cx) override;
  void paint(const ui::Bounds& bounds, ui::ElementContext& cx) override;

 private:
  ui::Entity<TextField> field_;
  std::optional<Prepainted> prepainted_;
};

// The field's side of platform text input: the field's own operations, run
// inside an update of it; nothing once the field is gone.
class FieldInputHandler final : public ui::InputHandler {
 public:
  FieldInputHandler(ui::WeakEntity<TextField> field, ui::App& app) : field_(std::move(field)), app_(app) {}

  std::optional<ui::Utf16Selection> selected_text_range() override;
  std::optional<ui::Utf16Range> marked_text_range() override;
  std::optional<std::pair<std::string, ui::Utf16Range>> text_for_range(ui::Utf16Range range) override;
  void replace_text_in_range(std::optional<ui::Utf16Range> range, std::string_view text) override;
  void replace_and_mark_text_in_range(std::optional<ui::Utf16Range> range, std::string_view text,
                                      std::optional<ui::Utf16Range> selected) override;
  void unmark_text() override;
  std::optional<ui::Bounds> bounds_for_range(ui::Utf16Range range) override;
  std::optional<size_t> character_index_for_point(ui::Point point) override;

 private:
  ui::WeakEntity<TextField> field_;
  ui::App& app_;
};

}  // namespace velto
