// Focus handles. Entities create them; elements carry them into the window's
// dispatch tree while painting. `is_focused` means exactly this handle;
// `contains_focused` means this handle or one of its descendants in the
// tree. Focus may rest on a handle whose element is gone: key dispatch then
// starts at the window root.
#pragma once

#include <cstdint>

namespace velto::ui {

class Window;
using FocusId = uint64_t;

class FocusHandle {
 public:
  FocusHandle() = default;
  explicit FocusHandle(FocusId id) : id_(id) {}

  FocusId id() const { return id_; }
  bool valid() const { return id_ != 0; }

  void focus(Window& window) const;
  bool is_focused(const Window& window) const;
  bool contains_focused(const Window& window) const;

  friend bool operator==(const FocusHandle&, const FocusHandle&) = default;

 private:
  FocusId id_ = 0;
};

}  // namespace velto::ui
