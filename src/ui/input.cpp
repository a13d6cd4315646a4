/*
 * Returns the position field of whichever event alternative the input holds.
 */
#include "ui/input.h"

namespace velto::ui {

Point PlatformInput::position() const {
  return std::visit([](const auto& e) { return e.position; }, event);
}

}  // namespace velto::ui
