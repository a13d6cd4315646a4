// The element that draws a text field's single line: the text (or its
// placeholder), input-method marked text, the selection and the caret,
// scrolled horizontally so the caret stays inside. While the field has the
// focus it registers the field as the window's text-input handler; every
// paint leaves the line, bounds and scroll in `TextField::last_paint` for
// the input handler's geometry answers and the field's mouse presses.
#pragma once

#include "ui/entity_input_handler.h"

#include <optional>
#include <utility>

#include "app/editor/text_field.h"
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

using FieldInputHandler = ui::EntityInputHandler<TextField>;

}  // namespace velto
