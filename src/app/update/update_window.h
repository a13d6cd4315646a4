// The "Software Update" window: the progress of a check someone asked for,
// then its result (ready to install, up to date, failed) with the buttons
// that fit. There is at most one; a new state replaces the shown one in
// place. While a check runs the window copies its step every 100 ms and
// redraws only when the copy changed.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "app/window/window_layout.h"
#include "app/update/progress.h"
#include "ui/app.h"
#include "ui/element.h"
#include "ui/window.h"

namespace velto {

struct UpdateState {
  enum Kind : std::uint8_t {
    Working,   // a check runs; `progress` is its step
    Ready,     // `text` is the staged version, installed at quit
    UpToDate,  // the installed version is the newest
    Failed,    // `text` is the check's user-facing error
  };
  Kind kind = UpToDate;
  std::shared_ptr<update::Progress> progress;
  std::string text;

  static UpdateState working(std::shared_ptr<update::Progress> progress) { return {Working, std::move(progress), {}}; }
  static UpdateState ready(std::string version) { return {Ready, nullptr, std::move(version)}; }
  static UpdateState up_to_date() { return {UpToDate, nullptr, {}}; }
  static UpdateState failed(std::string message) { return {Failed, nullptr, std::move(message)}; }
};

class UpdateWindow {
 public:
  using Cx = ui::Context<UpdateWindow>;

  explicit UpdateWindow(ui::FocusHandle focus) : focus_handle(std::move(focus)) {}

  // Replaces the state; Working starts polling its progress (replacing any
  // earlier poll), every other state stops it.
  void show(UpdateState next, Cx& cx);
  // Keeps a new copy of the step and redraws, unless it equals the last.
  void observe(update::UpdateStep next, Cx& cx);
  // Enter: restart when ready, otherwise close the window.
  void confirm(ui::Window& window, Cx& cx);

  ui::AnyElement render(ui::Window& window, Cx& cx);

  UpdateState state;
  update::UpdateStep step;
  ui::FocusHandle focus_handle;
  std::optional<ui::Task<void>> poll;

 private:
  ui::AnyElement indicator(const WindowColors& colors) const;
  ui::AnyElement buttons(const WindowColors& colors) const;
};

namespace update_window {

inline constexpr ui::Size SIZE{360, 156};
inline constexpr ui::Duration POLL_INTERVAL = std::chrono::milliseconds(100);

// Shows the state in the update window, opening one (centred on the
// primary display) when there is none; an open one gets the state after
// the current event and comes to the front. A window that cannot be opened
// is logged under "velto::update_window".
void show(UpdateState state, ui::App& app);

struct Texts {
  std::string title;
  std::string detail;
};
// The title and the detail line for a state and, while working, its step.
Texts texts(const UpdateState& state, const update::UpdateStep& step);

// "12.3 MB": bytes in millions with one decimal.
std::string megabytes(std::uint64_t bytes);

// The filled share of the progress bar while downloading with a known,
// non-zero total (limited to 1); nothing for the sweeping bar of every
// other step.
std::optional<float> fraction(const update::UpdateStep& step);

// Easings of the sweep and of the result mark; the argument is limited to 0 … 1.
float ease_in_out(float t);
float ease_out_quint(float t);

}  // namespace update_window
}  // namespace velto
