// A window's root view for testing one embedded view, standing in for the
// workspace: its root element is focusable (a press on content without a
// focusable element of its own focuses it) and holds the view, in a box of
// a given size or over the whole window.
#pragma once

#include <optional>
#include <utility>

#include "ui/div.h"
#include "ui/test/test_platform.h"

namespace velto::testing {

template <typename V>
struct ViewHost {
  std::optional<ui::Entity<V>> view;
  ui::FocusHandle focus_handle;
  std::optional<ui::Size> box;

  ui::AnyElement render(ui::Window&, ui::Context<ViewHost>&) {
    ui::Div root = ui::div().size_full().flex_col().track_focus(focus_handle);
    if (!view) return root;
    ui::Div holder = ui::div().flex_col();
    if (box) std::move(holder).w(ui::px(box->width)).h(ui::px(box->height));
    return std::move(root).child(std::move(holder).child(ui::AnyElement(*view)));
  }

  // A window of `size` whose root is a host.
  static std::pair<ui::WindowId, ui::Entity<ViewHost>> open(ui::TestAppContext& cx, ui::Size size,
                                                           std::optional<ui::Size> box = std::nullopt) {
    ui::WindowOptions options;
    options.bounds = ui::Bounds{{0, 0}, size};
    return cx.open_window<ViewHost>([box](ui::Context<ViewHost>& c) { return ViewHost{std::nullopt, c.focus_handle(), box}; },
                                    options);
  }
  // Shows `entity` in the host.
  static void show(ui::TestAppContext& cx, const ui::Entity<ViewHost>& host, const ui::Entity<V>& entity) {
    host.update(cx.app(), [&](ViewHost& h, ui::Context<ViewHost>& c) {
      h.view = entity;
      c.notify();
    });
    cx.run_until_parked();
  }
};

}  // namespace velto::testing
