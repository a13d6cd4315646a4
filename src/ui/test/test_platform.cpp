/*
 * Implements a headless platform for tests. TestDispatcher keeps foreground, background and timer
 * queues under one mutex and runs them only when a test drives it. TestWindow records what the app
 * asks of a window and turns simulated user actions into its callbacks. TestPlatform tracks open
 * windows, the active one, and scripted or waiting answers for prompts and panels. Simulated input
 * drains the dispatcher afterwards, so a test sees every job the input queued. TestAppContext owns
 * the platform and the App, and tears them down in a fixed order: App, drain, shut down.
 */
#include "ui/test/test_platform.h"

#include <algorithm>
#include <cassert>
#include <cctype>

namespace velto::ui {

// ---- dispatcher

TestDispatcher::TestDispatcher()
    : now_(Instant{} + std::chrono::hours(1)), main_thread_(std::this_thread::get_id()) {}

// A refused job is destroyed by the caller after the lock is released: it
// may hold the last reference to this dispatcher.
void TestDispatcher::post(std::function<void()> job) {
  std::lock_guard lock(mutex_);
  if (!shut_down_) foreground_.push_back(std::move(job));
}

void TestDispatcher::post_after(Duration delay, std::function<void()> job) {
  std::lock_guard lock(mutex_);
  // Negative delays clamp to zero, so such a timer is due now and runs on the next advance_clock,
  // even one by zero. The multimap keeps timers with equal due times in the order they were
  // posted.
  if (!shut_down_) timers_.emplace(now_ + std::max(delay, Duration::zero()), std::move(job));
}

void TestDispatcher::post_background(std::function<void()> job) {
  std::lock_guard lock(mutex_);
  if (!shut_down_) background_.push_back(std::move(job));
}

Instant TestDispatcher::now() const {
  std::lock_guard lock(mutex_);
  return now_;
}

// Foreground jobs always go before background ones. The job is moved out and run after the lock is
// released, so it may post again, which takes the same mutex.
bool TestDispatcher::run_one() {
  std::function<void()> job;
  {
    std::lock_guard lock(mutex_);
    if (!foreground_.empty()) {
      job = std::move(foreground_.front());
      foreground_.pop_front();
    } else if (!background_.empty()) {
      job = std::move(background_.front());
      background_.pop_front();
    } else {
      return false;
    }
  }
  job();
  return true;
}

void TestDispatcher::run_until_parked() {
  assert(is_main_thread());
  // A job that posts another keeps the loop going. The loop ends only when both queues are empty;
  // timers are left alone.
  while (run_one()) {
  }
}

// Example: now is T, with timers at T+1s and T+3s, and advance_clock(2s) is called. The queues
// drain, the T+1s timer runs with now at T+1s, and the queues drain again. The T+3s timer is past
// the target, so the loop stops and now ends at T+2s. A timer posted from inside with a 0.5s delay
// lands at T+1.5s and still runs in this call.
void TestDispatcher::advance_clock(Duration by) {
  Instant target;
  {
    std::lock_guard lock(mutex_);
    target = now_ + by;
  }
  for (;;) {
    run_until_parked();
    std::function<void()> job;
    {
      std::lock_guard lock(mutex_);
      auto it = timers_.begin();
      // A timer due exactly at the target still runs, since only later ones stop the loop.
      if (it == timers_.end() || it->first > target) break;
      // The clock is set to the timer's due time before it runs, so now() inside it reads that
      // time and its own delays count from there.
      now_ = it->first;
      job = std::move(it->second);
      timers_.erase(it);
    }
    job();
  }
  {
    std::lock_guard lock(mutex_);
    // The clock ends at the target even when no timer fell due.
    now_ = target;
  }
  run_until_parked();
}

bool TestDispatcher::has_pending_work() const {
  std::lock_guard lock(mutex_);
  return !foreground_.empty() || !background_.empty();
}

// The queued jobs are swapped into locals and destroyed when the function returns, outside the
// lock, so destructors they trigger can call back into the dispatcher without blocking on the
// mutex.
void TestDispatcher::shut_down() {
  std::deque<std::function<void()>> foreground, background;
  std::multimap<Instant, std::function<void()>> timers;
  {
    std::lock_guard lock(mutex_);
    shut_down_ = true;
    foreground.swap(foreground_);
    background.swap(background_);
    timers.swap(timers_);
  }
}

size_t TestDispatcher::pending_timers() const {
  std::lock_guard lock(mutex_);
  return timers_.size();
}

// ---- windows

TestWindow::TestWindow(TestPlatform& platform, WindowId id, const WindowOptions& options,
                       PlatformWindowCallbacks callbacks)
    : platform_(platform), id_(id), callbacks_(std::move(callbacks)), options_(options),
      bounds_(options.bounds.value_or(Bounds{{360, 150}, {1200, 780}})), restore_bounds_(bounds_),
      state_(options.state), title_(options.title) {}

// The platform drops its raw pointer only here, so a closed but undestroyed window is still found
// by id.
TestWindow::~TestWindow() { platform_.forget(this); }

bool TestWindow::is_active() const { return platform_.active_ == this; }

void TestWindow::activate() { platform_.set_active(this); }

void TestWindow::close() {
  closed_ = true;
  prompts_.clear();  // prompts go with their window, unanswered
  // Activation is cleared without calling any active_changed callback.
  if (platform_.active_ == this) platform_.active_ = nullptr;
}

// Scripted answers are taken in order by whichever window prompts next. The answer is posted, so
// it arrives on the next drain rather than during this call, and the prompt is never listed as
// waiting.
void TestWindow::prompt(const PromptRequest& request, std::function<void(size_t)> answer) {
  if (!platform_.prompt_script_.empty()) {
    size_t button = platform_.prompt_script_.front();
    platform_.prompt_script_.pop_front();
    platform_.dispatcher_->post([answer = std::move(answer), button] { answer(button); });
    return;
  }
  prompts_.push_back({request, std::move(answer)});
}

bool TestWindow::simulate_close_request() {
  // With no should_close hook the close goes ahead; a refusal leaves closed uncalled.
  if (callbacks_.should_close && !callbacks_.should_close()) return false;
  auto closed = callbacks_.closed;  // may destroy this window
  if (closed) closed();
  return true;
}

void TestWindow::zoom() {
  // Non-resizable and fullscreen windows ignore zoom; a maximised one toggles back to its restore
  // bounds.
  if (!options_.resizable || state_ == WindowState::Fullscreen) return;
  if (state_ == WindowState::Maximized) {
    simulate_resize(restore_bounds_, WindowState::Windowed);
    return;
  }
  // Maximising takes the first display's bounds. With no displays the bounds stay as they are, but
  // the state still becomes Maximized.
  Bounds screen = platform_.displays_.empty() ? bounds_ : platform_.displays_.front().bounds;
  simulate_resize(screen, WindowState::Maximized);
}

void TestWindow::simulate_resize(Bounds bounds, WindowState state) {
  bounds_ = bounds;
  state_ = state;
  // Only windowed bounds become restore bounds, so leaving a maximised state returns to the last
  // windowed size.
  if (state == WindowState::Windowed) restore_bounds_ = bounds;
  if (callbacks_.bounds_changed) callbacks_.bounds_changed();
}

// ---- platform

TestPlatform::TestPlatform()
    : dispatcher_(std::make_shared<TestDispatcher>()),
      displays_{Display{1, Bounds{{0, 0}, {1920, 1080}}, true}} {}

TestPlatform::~TestPlatform() = default;

Result<std::unique_ptr<PlatformWindow>, std::string> TestPlatform::open_window(WindowId id,
                                                                               const WindowOptions& options,
                                                                               PlatformWindowCallbacks callbacks) {
  // A scripted failure applies to one open only and is cleared as it is returned.
  if (window_failure_) {
    std::string reason = std::move(*window_failure_);
    window_failure_.reset();
    return unexpected(std::move(reason));
  }
  // The raw pointer stays registered until the TestWindow destructor calls forget.
  auto window = std::make_unique<TestWindow>(*this, id, options, std::move(callbacks));
  windows_.push_back(window.get());
  if (options.focus && options.show) {
    // The new window becomes active at once and the one it replaces hears
    // about it; the new one hears once the loop runs, as from a window
    // system, so that what its root view observes from the start sees it.
    TestWindow* previous = active_;
    active_ = window.get();
    if (previous && previous->callbacks().active_changed) previous->callbacks().active_changed(false);
    // The job holds only a weak reference to alive_ and looks the window up by id. If the platform
    // is gone, or the window was closed or lost focus meanwhile, nothing is reported.
    dispatcher_->post([this, alive = std::weak_ptr<int>(alive_), id] {
      if (alive.expired()) return;
      TestWindow* w = this->window(id);
      if (w && w == active_ && w->callbacks().active_changed) w->callbacks().active_changed(true);
    });
  }
  return std::unique_ptr<PlatformWindow>(std::move(window));
}

void TestPlatform::forget(TestWindow* window) {
  std::erase(windows_, window);
  if (active_ == window) active_ = nullptr;
}

// A linear search that returns the first match, including closed windows not yet destroyed.
TestWindow* TestPlatform::window(WindowId id) {
  for (TestWindow* w : windows_)
    if (w->id() == id) return w;
  return nullptr;
}

TestWindow* TestPlatform::active_window() { return active_; }

// Setting the same window again is a no-op. Otherwise the previous window hears false before the
// new one hears true; nullptr leaves no window active.
void TestPlatform::set_active(TestWindow* window) {
  if (active_ == window) return;
  TestWindow* previous = active_;
  active_ = window;
  if (previous && previous->callbacks().active_changed) previous->callbacks().active_changed(false);
  if (window && window->callbacks().active_changed) window->callbacks().active_changed(true);
}

void TestPlatform::reveal_path(const std::filesystem::path& path, DesktopDone done) {
  // On failure, done is called at once and nothing is recorded. On success, the path is recorded
  // and then done gets an empty success value.
  if (desktop_failure_) return done(unexpected(*desktop_failure_));
  revealed_.push_back(path);
  done({});
}

void TestPlatform::open_with_system(const std::filesystem::path& path, DesktopDone done) {
  if (desktop_failure_) return done(unexpected(*desktop_failure_));
  opened_.push_back(path);
  done({});
}

// Every window is minimised; unhide_all restores all of them, including any that were minimised
// before.
void TestPlatform::hide() {
  hidden_ = true;
  for (TestWindow* w : windows_) w->minimize();
}

void TestPlatform::unhide_all() {
  hidden_ = false;
  for (TestWindow* w : windows_) w->restore();
}

namespace {

// Answers from the script when one is queued (on the dispatcher, as a real
// panel would), else keeps the request waiting.
template <typename Answer>
void ask_panel(Dispatcher& dispatcher, std::deque<Answer>& script,
               std::deque<std::function<void(Answer)>>& pending, std::function<void(Answer)> answer) {
  // With no scripted answer, the callback waits in FIFO order for answer_open_panel or
  // answer_save_panel.
  if (script.empty()) {
    pending.push_back(std::move(answer));
    return;
  }
  Answer scripted = std::move(script.front());
  script.pop_front();
  // The scripted answer is posted, so it arrives on the next drain, as from a real panel.
  dispatcher.post([answer = std::move(answer), scripted = std::move(scripted)] { answer(scripted); });
}

// Answers the oldest waiting callback synchronously; returns false when none is waiting.
template <typename Answer>
bool answer_panel(std::deque<std::function<void(Answer)>>& pending, Answer answer) {
  if (pending.empty()) return false;
  // The callback is popped before it runs, so a panel it opens queues behind any others.
  auto callback = std::move(pending.front());
  pending.pop_front();
  callback(std::move(answer));
  return true;
}

}  // namespace

void TestPlatform::prompt_for_paths(const OpenPanelOptions& options,
                                    std::function<void(std::optional<std::vector<std::filesystem::path>>)> answer) {
  // Every request is recorded, whether it is scripted or left waiting.
  open_requests_.push_back(options);
  ask_panel(*dispatcher_, open_script_, open_pending_, std::move(answer));
}

void TestPlatform::prompt_for_new_path(const SavePanelOptions& options,
                                       std::function<void(std::optional<std::filesystem::path>)> answer) {
  save_requests_.push_back(options);
  ask_panel(*dispatcher_, save_script_, save_pending_, std::move(answer));
}

bool TestPlatform::answer_open_panel(std::optional<std::vector<std::filesystem::path>> answer) {
  return answer_panel(open_pending_, std::move(answer));
}

bool TestPlatform::answer_save_panel(std::optional<std::filesystem::path> answer) {
  return answer_panel(save_pending_, std::move(answer));
}

bool TestPlatform::has_pending_prompt() const { return pending_prompt() != nullptr; }

// Windows are scanned in opening order, so this is the front prompt of the earliest-opened window
// that has one.
const PromptRequest* TestPlatform::pending_prompt() const {
  for (TestWindow* w : windows_)
    if (!w->prompts().empty()) return &w->prompts().front().request;
  return nullptr;
}

void TestPlatform::answer_prompt(size_t button) {
  for (TestWindow* w : windows_) {
    if (w->prompts().empty()) continue;
    // The prompt is removed before its answer runs, so the answer may prompt again or close the
    // window.
    auto answer = std::move(w->prompts().front().answer);
    w->prompts().erase(w->prompts().begin());
    answer(button);
    return;
  }
  // With no prompt waiting, the test fails through detail::fail.
  detail::fail("no prompt is waiting for an answer");
}

void TestPlatform::simulate_open_paths(std::vector<std::filesystem::path> paths) {
  // This and the two simulations below do nothing until the app has installed the matching
  // callback.
  if (callbacks_.open_paths) callbacks_.open_paths(std::move(paths));
}

void TestPlatform::simulate_quit_request() {
  if (callbacks_.quit_requested) callbacks_.quit_requested();
}

void TestPlatform::simulate_menu_action(const Action& action) {
  if (callbacks_.menu_action) callbacks_.menu_action(action);
}

// ---- app context

TestAppContext::TestAppContext()
    : platform_(std::make_shared<TestPlatform>()), app_(std::make_unique<App>(platform_)) {}

TestAppContext::~TestAppContext() {
  // The App goes first, so whatever its teardown posts is still accepted and run below.
  app_.reset();
  run_until_parked();  // let jobs still queued for cancelled tasks run out
  dispatcher().shut_down();  // nothing is left for timers or late wake-ups to reach
}

// Examples: "shift-a" gets key_char "A", "space" gets " ", and "ctrl-a" gets none. Multi-character
// keys such as "enter" get none, and a key_char the parse already set is kept.
Keystroke test_keystroke(std::string_view text) {
  auto parsed = Keystroke::parse(text);
  detail::check(std::holds_alternative<Keystroke>(parsed), "a simulated keystroke does not parse");
  Keystroke stroke = std::get<Keystroke>(std::move(parsed));
  const Modifiers& m = stroke.modifiers;
  if (!m.commands() && !stroke.key_char) {
    if (stroke.key == "space") {
      stroke.key_char = " ";
    } else if (stroke.key.size() == 1) {
      char c = stroke.key[0];
      // toupper takes the byte as unsigned char, since a negative char value is undefined for it.
      if (m.shift) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
      stroke.key_char = std::string(1, c);
    }
  }
  return stroke;
}

// Strokes are split on whitespace, and the queue drains after each one, so the second stroke of
// "ctrl-k ctrl-w" sees the state the first left.
void TestAppContext::simulate_keystrokes(WindowId window, std::string_view strokes) {
  size_t p = 0;
  while (p < strokes.size()) {
    while (p < strokes.size() && std::isspace(static_cast<unsigned char>(strokes[p]))) ++p;
    size_t start = p;
    while (p < strokes.size() && !std::isspace(static_cast<unsigned char>(strokes[p]))) ++p;
    // Only trailing whitespace was left.
    if (p == start) break;
    // The window is looked up for each stroke, since an earlier one may have closed it.
    TestWindow* w = platform_->window(window);
    detail::check(w != nullptr, "simulating keystrokes in a window that is not open");
    w->simulate_keystroke(test_keystroke(strokes.substr(start, p - start)));
    run_until_parked();
  }
}

void TestAppContext::simulate_input(WindowId window, std::string_view text) {
  // Does nothing when the window is missing or has no input handler.
  app_->update([&](App& app) {
    Window* w = app.window(window);
    if (w && w->input_handler()) w->input_handler()->replace_text_in_range(std::nullopt, text);
  });
  run_until_parked();
}

// ---- pointer and input-method simulation

void TestWindow::simulate_mouse_down(Point at, MouseButton button, Modifiers modifiers) {
  deliver(PlatformInput{MouseDownEvent{button, at, modifiers, 1}});
}

void TestWindow::simulate_mouse_up(Point at, MouseButton button, Modifiers modifiers) {
  deliver(PlatformInput{MouseUpEvent{button, at, modifiers, 1}});
}

void TestWindow::simulate_mouse_move(Point at, std::optional<MouseButton> pressed, Modifiers modifiers) {
  deliver(PlatformInput{MouseMoveEvent{at, pressed, modifiers}});
}

void TestWindow::simulate_click(Point at, MouseButton button, Modifiers modifiers) {
  // These are copied before the press, because the press may destroy this window; the later lookup
  // by id tells whether it survived.
  TestPlatform& platform = platform_;
  WindowId id = id_;
  simulate_mouse_down(at, button, modifiers);
  // The press may have closed this window: then there is nothing to release over.
  if (platform.window(id) == this) simulate_mouse_up(at, button, modifiers);
}

void TestWindow::deliver(const PlatformInput& input) {
  // A listener may close and free this window while the input is handled:
  // keep a copy of the callback and touch no member afterwards.
  TestPlatform& platform = platform_;
  auto callback = callbacks_.input;
  if (callback) callback(input);
  // The dispatcher is reached through the saved platform reference, never through this window.
  platform.test_dispatcher().run_until_parked();
}

void TestWindow::simulate_scroll(Point at, ScrollDelta delta, Modifiers modifiers) {
  deliver(PlatformInput{ScrollWheelEvent{at, delta, modifiers}});
}

void TestWindow::simulate_drop(Point at, std::vector<std::filesystem::path> paths) {
  deliver(PlatformInput{FileDropEvent{at, std::move(paths)}});
}

void TestAppContext::simulate_ime_composition(WindowId window, std::string_view text,
                                              std::optional<Utf16Range> selected) {
  app_->update([&](App& app) {
    Window* w = app.window(window);
    if (w && w->input_handler()) w->input_handler()->replace_and_mark_text_in_range(std::nullopt, text, selected);
  });
  run_until_parked();
}

void TestAppContext::simulate_ime_commit(WindowId window, std::string_view text) {
  app_->update([&](App& app) {
    Window* w = app.window(window);
    if (!w || !w->input_handler()) return;
    w->input_handler()->replace_text_in_range(std::nullopt, text);
    // The text is unmarked after the replacement, which ends the composition.
    w->input_handler()->unmark_text();
  });
  run_until_parked();
}

}  // namespace velto::ui
