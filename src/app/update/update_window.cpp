/*
 * Drives the Software Update window. `update_window::show` either finds an open window whose root
 * is an UpdateWindow and hands it the new state in a deferred call, or opens and focuses a new
 * one. `UpdateWindow::show` stores the state and, for Working, starts the `follow` task, which
 * copies the Progress step into `observe` every POLL_INTERVAL until the view is gone or the task
 * is dropped. `render` builds the header, the progress track or result mark, the detail from
 * `texts`, and the buttons. The Dismiss and Confirm actions are bound under the "UpdateWindow" key
 * context.
 */
#include "app/update/update_window.h"

#include <fmt/format.h>

#include <algorithm>

#include "app/config/actions.h"
#include "app/update/updater.h"
#include "app/update/version.h"
#include "core/log.h"
#include "ui/animation.h"
#include "ui/div.h"
#include "ui/frame.h"
#include "ui/text.h"

namespace velto {
namespace {

constexpr std::string_view LOG_TARGET = "velto::update_window";
constexpr float MARK_SIZE = 22;

using update::UpdateStep;

// Follows a running check until the view or the application is gone, or
// the view stops the poll by dropping this task.
ui::Task<void> follow(ui::App& app, ui::WeakEntity<UpdateWindow> view, std::shared_ptr<update::Progress> progress) {
  // The loop has no exit of its own: it stops only when `view.update` fails because the entity is
  // gone, or when the task held in `poll` is destroyed.
  for (;;) {
    co_await ui::sleep_for(update_window::POLL_INTERVAL);
    UpdateStep step = progress->step();
    // `observe` compares the new step with the stored one, so polling every 100 ms redraws only
    // when the progress actually changed.
    if (!view.update(app, [&](UpdateWindow& window, UpdateWindow::Cx& cx) { window.observe(std::move(step), cx); }))
      co_return;
  }
}

// The result mark: a disc that grows in and fades in once.
ui::AnyElement mark(const char* glyph, ui::Color color, ui::Color glyph_color) {
  ui::Div disc = ui::div()
                     .size(ui::px(MARK_SIZE))
                     .flex_shrink_0()
                     .rounded(9999)
                     .bg(color)
                     .flex_row()
                     .items_center()
                     .justify_center()
                     .text_size(ui::px(13))
                     .text_color(glyph_color)
                     .child(ui::text(glyph));
  // Over 160 ms, t runs from 0 to 1 through ease_out_quint: the disc grows from 0.6 × 22 = 13.2 px
  // to 22 px while its opacity rises from 0 to 1.
  return ui::with_animation(std::move(disc), "update-mark",
                            ui::Animation(std::chrono::milliseconds(160)).with_easing(update_window::ease_out_quint),
                            [](ui::Div d, float t) {
                              return std::move(d).opacity(t).size(ui::px((0.6f + 0.4f * t) * MARK_SIZE));
                            });
}

// The bar that sweeps across the track while the share of the work done is
// unknown.
ui::AnyElement sweep(ui::Color color) {
  ui::Div bar = ui::div().absolute().top(ui::px(0)).w(ui::relative(0.35f)).h_full().rounded(9999).bg(color);
  // `left` runs from −0.35 to 1.0 of the track width as t goes from 0 to 1, so the 35%-wide bar
  // starts just off the left edge and ends just past the right one; the track's overflow_hidden
  // clips it.
  return ui::with_animation(
      std::move(bar), "update-sweep",
      ui::Animation(std::chrono::milliseconds(1200)).repeating().with_easing(update_window::ease_in_out),
      [](ui::Div d, float t) { return std::move(d).left(ui::relative(1.35f * t - 0.35f)); });
}

}  // namespace

void UpdateWindow::show(UpdateState next, Cx& cx) {
  if (next.kind == UpdateState::Working) {
    observe(next.progress->step(), cx);
    // Storing the new task in `poll` drops any earlier one and so stops its polling; the step is
    // read once right away so the first frame is not up to 100 ms out of date.
    poll = cx.spawn([progress = next.progress](ui::WeakEntity<UpdateWindow> self, ui::App& app) {
      return follow(app, std::move(self), progress);
    });
  } else {
    // Dropping the task ends polling; the last step stays stored, but `texts` ignores it outside
    // Working.
    poll.reset();
  }
  state = std::move(next);
  cx.notify();
}

void UpdateWindow::observe(UpdateStep next, Cx& cx) {
  if (next == step) return;
  step = std::move(next);
  cx.notify();
}

void UpdateWindow::confirm(ui::Window& window, Cx& cx) {
  if (state.kind == UpdateState::Ready)
    update::restart(cx.app());
  else
    window.remove();
}

ui::AnyElement UpdateWindow::indicator(const WindowColors& colors) const {
  // A result shows a mark (the error colour for Failed, the accent for Ready and UpToDate), while
  // Working falls through to the progress track.
  switch (state.kind) {
    case UpdateState::Failed:
      return mark("!", colors.error, colors.background);
    case UpdateState::Ready:
    case UpdateState::UpToDate:
      return mark("\xE2\x9C\x93", colors.accent, colors.background);
    case UpdateState::Working:
      break;
  }
  ui::Div track = ui::div()
                      .id("update-progress")
                      .relative_position()
                      .w_full()
                      .h(ui::px(4))
                      .flex_shrink_0()
                      .rounded(9999)
                      .overflow_hidden()
                      .bg(colors.active_background);
  // A known share draws a plain bar of that width (30 MB of 120 MB gives 0.25); otherwise the
  // sweeping bar stands in.
  if (std::optional<float> share = update_window::fraction(step))
    return std::move(track).child(
        ui::div().id("update-progress-bar").h_full().w(ui::relative(*share)).rounded(9999).bg(colors.accent));
  return std::move(track).child(sweep(colors.accent));
}

ui::AnyElement UpdateWindow::buttons(const WindowColors& colors) const {
  // Hide, Later and OK only remove the window; nothing here stops a running check.
  auto close = [](const ui::ClickEvent&, ui::Window& window, ui::App&) { window.remove(); };
  ui::Div row = ui::div().flex_row().justify_end().gap(ui::rems(0.5f)).flex_shrink_0();
  switch (state.kind) {
    case UpdateState::Working:
      return std::move(row).child(window_layout::button("update-hide", "Hide", colors).on_click(close));
    case UpdateState::Ready: {
      ui::Color accent = colors.accent;
      return std::move(row)
          .child(window_layout::button("update-later", "Later", colors).on_click(close))
          .child(ui::div()
                     .id("update-restart")
                     .h(ui::px(24))
                     .p_x(ui::rems(0.75f))
                     .flex_row()
                     .items_center()
                     .justify_center()
                     .rounded(ui::rems(0.375f).value)
                     .bg(accent)
                     .text_color(colors.background)
                     .cursor_pointer()
                     .hover([](ui::Style& s) { s.opacity = 0.85f; })
                     .on_click([](const ui::ClickEvent&, ui::Window&, ui::App& app) { update::restart(app); })
                     .child(ui::text("Restart Now")));
    }
    case UpdateState::UpToDate:
    case UpdateState::Failed:
      break;
  }
  return std::move(row).child(window_layout::button("update-ok", "OK", colors).on_click(close));
}

ui::AnyElement UpdateWindow::render(ui::Window&, Cx& cx) {
  WindowColors colors = WindowColors::of(cx.app());
  update_window::Texts texts = update_window::texts(state, step);
  bool working = state.kind == UpdateState::Working;

  ui::Div header = ui::div().flex_row().items_center().gap(ui::rems(0.5f)).flex_shrink_0();
  // Only a result puts the mark in the header beside the title; while working, the progress track
  // goes under the header through the `when` below.
  if (!working) std::move(header).child(indicator(colors));
  std::move(header).child(ui::div().font_weight(500).child(ui::text(std::move(texts.title))));

  // The Confirm handler holds only a weak handle, so a keypress arriving after the view is gone
  // does nothing.
  ui::WeakEntity<UpdateWindow> self = cx.weak_entity();
  return ui::div()
      .key_context("UpdateWindow")
      .track_focus(focus_handle)
      .on_action<update_window::Dismiss>([](const update_window::Dismiss&, ui::Window& w, ui::App&) { w.remove(); })
      .on_action<update_window::Confirm>([self](const update_window::Confirm&, ui::Window& w, ui::App& app) {
        self.update(app, [&](UpdateWindow& view, Cx& c) { view.confirm(w, c); });
      })
      .size_full()
      .flex_col()
      .p_t(ui::rems(1))
      .p_x(ui::rems(1.25f))
      .p_b(ui::rems(1))
      .gap(ui::rems(0.75f))
      .bg(colors.background)
      .text_color(colors.text)
      .text_size(ui::px(13))
      .child(std::move(header))
      .when(working, [&](ui::Div&& d) -> ui::Div&& { return std::move(d).child(indicator(colors)); })
      .child(ui::div()
                 .id("update-detail")
                 .flex_1()
                 .text_size(ui::px(11))
                 .text_color(colors.text_muted)
                 .line_clamp(3)
                 .overflow_hidden()
                 .child(ui::text(std::move(texts.detail))))
      .child(buttons(colors));
}

namespace update_window {

void show(UpdateState state, ui::App& app) {
  // The first window whose root is an UpdateWindow receives the state, which keeps it to one
  // window; the hand-over is deferred until after the current event rather than done while `app`
  // is iterating its windows.
  for (ui::WindowId id : app.windows()) {
    ui::Window* window = app.window(id);
    if (!window || !window->root<UpdateWindow>()) continue;
    app.defer([id, state = std::move(state)](ui::App& a) mutable {
      a.update_window(id, [&](ui::Window& w, ui::App& inner) {
        auto view = w.root<UpdateWindow>();
        // By the time the deferred call runs, the window may be gone or show another root; nothing
        // happens then.
        if (!view) return;
        view->update(inner, [&](UpdateWindow& v, UpdateWindow::Cx& cx) { v.show(std::move(state), cx); });
        w.activate();
      });
    });
    return;
  }
  ui::WindowOptions options = window_layout::fixed_window(app, "Software Update", update_window::SIZE);
  std::optional<ui::Entity<UpdateWindow>> view;
  // The entity is created inside the open callback and kept in `view`, so it can be focused and
  // given its state once the window exists.
  auto opened = app.open_window(options, [&](ui::Window&, ui::App& a) {
    view = a.new_entity<UpdateWindow>([](UpdateWindow::Cx& cx) { return UpdateWindow(cx.focus_handle()); });
    return ui::make_view(*view);
  });
  if (!opened) {
    log::error(LOG_TARGET, "failed to open the update window: {}", opened.error());
    return;
  }
  // Focusing the view's handle lets its "UpdateWindow" key context receive Dismiss and Confirm
  // without a click.
  if (ui::Window* window = app.window(*opened)) window->focus(view->read(app).focus_handle);
  view->update(app, [&](UpdateWindow& v, UpdateWindow::Cx& cx) { v.show(std::move(state), cx); });
}

Texts texts(const UpdateState& state, const UpdateStep& step) {
  switch (state.kind) {
    case UpdateState::Ready:
      return {fmt::format("Velto {} is ready", state.text), "Restart now, or it installs when Velto quits."};
    case UpdateState::UpToDate:
      return {"Velto is up to date", fmt::format("{} is the newest version.", update::VERSION)};
    case UpdateState::Failed:
      return {"Velto can't update right now", state.text};
    case UpdateState::Working:
      break;
  }
  switch (step.kind) {
    case UpdateStep::Downloading:
      // Without a total the detail is just the amount received, such as "4.2 MB"; with one it
      // reads "4.2 MB of 120.0 MB".
      return {fmt::format("Downloading Velto {}\xE2\x80\xA6", step.version),
              step.total ? fmt::format("{} of {}", megabytes(step.received), megabytes(*step.total))
                         : megabytes(step.received)};
    case UpdateStep::Verifying:
      return {fmt::format("Verifying Velto {}\xE2\x80\xA6", step.version), "Checking its signature and its files."};
    case UpdateStep::Checking:
      break;
  }
  // Reached for the Checking step; the detail shows the installed version.
  return {"Checking for updates\xE2\x80\xA6", fmt::format("You have Velto {}.", update::VERSION)};
}

std::string megabytes(std::uint64_t bytes) {
  // Decimal megabytes with one decimal place: 999,999 bytes gives "1.0 MB".
  return fmt::format("{:.1f} MB", static_cast<double>(bytes) / 1'000'000.0);
}

std::optional<float> fraction(const UpdateStep& step) {
  // A total of zero is treated like an unknown total, so no division by zero happens; more
  // received than the total, such as 130 of 120, is held at 1.
  if (step.kind != UpdateStep::Downloading || !step.total || *step.total == 0) return std::nullopt;
  return std::min(1.0f, static_cast<float>(step.received) / static_cast<float>(*step.total));
}

float ease_in_out(float t) {
  t = std::clamp(t, 0.0f, 1.0f);
  // Quadratic at both ends: t = 0.25 gives 0.125, both branches give 0.5 at t = 0.5, and t = 0.75
  // gives u = 0.5 and 1 − 0.125 = 0.875.
  if (t < 0.5f) return 2 * t * t;
  float u = 2 - 2 * t;
  return 1 - u * u / 2;
}

float ease_out_quint(float t) {
  t = std::clamp(t, 0.0f, 1.0f);
  float u = 1 - t;
  // This is 1 − (1 − t)^5: t = 0.5 already gives 0.96875, so most of the movement happens early.
  return 1 - u * u * u * u * u;
}

}  // namespace update_window
}  // namespace velto
