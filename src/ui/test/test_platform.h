// The headless, deterministic platform for tests: a fake clock and a
// single-threaded dispatcher that runs foreground and background jobs only
// when asked (`run_until_parked`, `advance_clock`), simulated keystrokes and
// typed text, scripted answers to prompts and panels, an in-memory
// clipboard, and a record of menus, quits, hides and reveals.
#pragma once

#include <deque>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "ui/app.h"
#include "ui/frame.h"
#include "ui/input.h"
#include "ui/platform.h"
#include "ui/test/test_text_system.h"
#include "ui/window.h"

namespace velto::ui {

class TestDispatcher final : public Dispatcher {
 public:
  TestDispatcher();
  void post(std::function<void()> job) override;
  void post_after(Duration delay, std::function<void()> job) override;
  void post_background(std::function<void()> job) override;
  Instant now() const override;
  bool is_main_thread() const override { return std::this_thread::get_id() == main_thread_; }

  // Runs posted and background jobs until none is left. Timers wait for the clock.
  void run_until_parked();
  // Moves the clock forward, running every timer that falls due on the way, in order.
  void advance_clock(Duration by);
  bool has_pending_work() const;
  size_t pending_timers() const;
  // Drops every job and timer still queued and refuses later ones, as the
  // Qt dispatcher does once its platform is gone. Jobs hold the dispatcher,
  // so one queued after the app had finished (a thread of a language-server
  // client delivering late, say) would keep it alive for good.
  void shut_down();

 private:
  bool run_one();
  mutable std::mutex mutex_;
  std::deque<std::function<void()>> foreground_;
  std::deque<std::function<void()>> background_;
  std::multimap<Instant, std::function<void()>> timers_;
  bool shut_down_ = false;
  Instant now_;
  std::thread::id main_thread_;
};

class TestPlatform;

class TestWindow final : public PlatformWindow {
 public:
  TestWindow(TestPlatform& platform, WindowId id, const WindowOptions& options, PlatformWindowCallbacks callbacks);
  ~TestWindow() override;

  Bounds bounds() const override { return bounds_; }
  Bounds restore_bounds() const override { return restore_bounds_; }
  WindowState state() const override { return state_; }
  bool is_active() const override;
  void activate() override;
  void set_title(const std::string& title) override { title_ = title; }
  void set_edited(bool edited) override { edited_ = edited; }
  void set_background(Color color) override { background_ = color; }
  void minimize() override { minimized_ = true; }
  void restore() override { minimized_ = false; }
  void zoom() override;
  // A frame is shown as soon as it is asked for.
  void request_frame() override {
    ++frame_requests_;
    if (callbacks_.presented) callbacks_.presented();
  }
  void close() override;
  void prompt(const PromptRequest& request, std::function<void(size_t)> answer) override;

  // ---- simulation
  // The user asks to close the window; true when the hooks let it close.
  bool simulate_close_request();
  // The window takes these bounds and state, as the window system reports
  // them; a maximised or fullscreen one keeps its restore bounds.
  void simulate_resize(Bounds bounds, WindowState state = WindowState::Windowed);
  bool simulate_keystroke(const Keystroke& stroke) { return callbacks_.key_down(stroke); }
  // Pointer input at window positions.
  bool simulate_input(const PlatformInput& input) { return callbacks_.input && callbacks_.input(input); }
  void simulate_mouse_down(Point at, MouseButton button = MouseButton::Left, Modifiers modifiers = {});
  void simulate_mouse_up(Point at, MouseButton button = MouseButton::Left, Modifiers modifiers = {});
  void simulate_mouse_move(Point at, std::optional<MouseButton> pressed = std::nullopt, Modifiers modifiers = {});
  // The pointer leaves the window.
  void simulate_mouse_exit() { deliver(PlatformInput{MouseExitEvent{}}); }
  // A press and a release at one point.
  void simulate_click(Point at, MouseButton button = MouseButton::Left, Modifiers modifiers = {});
  void simulate_scroll(Point at, ScrollDelta delta, Modifiers modifiers = {});
  void simulate_drop(Point at, std::vector<std::filesystem::path> paths);

  WindowId id() const { return id_; }
  // The options it was opened with.
  const WindowOptions& options() const { return options_; }
  const std::string& title() const { return title_; }
  bool edited() const { return edited_; }
  std::optional<Color> background() const { return background_; }
  bool minimized() const { return minimized_; }
  size_t frame_requests() const { return frame_requests_; }
  bool closed() const { return closed_; }

  struct PendingPrompt {
    PromptRequest request;
    std::function<void(size_t)> answer;
  };
  std::vector<PendingPrompt>& prompts() { return prompts_; }
  PlatformWindowCallbacks& callbacks() { return callbacks_; }

 private:
  // Delivers pointer input, then runs what it queued.
  void deliver(const PlatformInput& input);

  TestPlatform& platform_;
  WindowId id_;
  PlatformWindowCallbacks callbacks_;
  WindowOptions options_;
  Bounds bounds_;
  Bounds restore_bounds_;  // where a maximised or fullscreen window returns to
  WindowState state_;
  std::string title_;
  bool edited_ = false;
  std::optional<Color> background_;
  bool minimized_ = false;
  bool closed_ = false;
  size_t frame_requests_ = 0;
  std::vector<PendingPrompt> prompts_;
};

class TestPlatform final : public Platform {
 public:
  TestPlatform();
  ~TestPlatform() override;

  std::shared_ptr<Dispatcher> dispatcher() override { return dispatcher_; }
  void set_callbacks(PlatformCallbacks callbacks) override { callbacks_ = std::move(callbacks); }
  void run(std::function<void()> launched) override { launched(); }
  void quit() override { ++quit_count_; }

  Result<std::unique_ptr<PlatformWindow>, std::string> open_window(WindowId id, const WindowOptions& options,
                                                                   PlatformWindowCallbacks callbacks) override;
  std::vector<Display> displays() const override { return displays_; }
  void activate(bool) override { ++activations_; }
  void hide() override;
  void hide_other_apps() override {}
  void unhide_all() override;

  void write_to_clipboard(const ClipboardItem& item) override { clipboard_ = item; }
  std::optional<ClipboardItem> read_from_clipboard() override { return clipboard_; }

  void prompt_for_paths(const OpenPanelOptions& options,
                        std::function<void(std::optional<std::vector<std::filesystem::path>>)> answer) override;
  void prompt_for_new_path(const SavePanelOptions& options,
                           std::function<void(std::optional<std::filesystem::path>)> answer) override;
  void set_menus(const std::vector<Menu>& menus) override { menus_ = menus; }
  void reveal_path(const std::filesystem::path& path, DesktopDone done) override;
  void open_with_system(const std::filesystem::path& path, DesktopDone done) override;
  void set_cursor_style(CursorStyle style) override { cursor_ = style; }
  std::shared_ptr<TextSystem> text_system() override { return text_system_; }

  // ---- scripting and inspection
  TestDispatcher& test_dispatcher() { return *dispatcher_; }
  TestWindow* window(WindowId id);
  TestWindow* active_window();
  void set_active(TestWindow* window);  // reports deactivation and activation
  void set_displays(std::vector<Display> displays) { displays_ = std::move(displays); }
  // The next window fails to open with this reason.
  void fail_next_window(std::string reason) { window_failure_ = std::move(reason); }
  // Revealing and opening paths fail with this reason (nothing: they succeed
  // again); a failed request is not recorded. Either way the answer comes
  // at once.
  void fail_desktop(std::optional<std::string> reason) { desktop_failure_ = std::move(reason); }

  // Prompts: scripted answers are taken in order as prompts appear; without
  // one, the prompt waits for `answer_prompt`.
  void script_prompt_answer(size_t button) { prompt_script_.push_back(button); }
  bool has_pending_prompt() const;
  const PromptRequest* pending_prompt() const;  // the oldest one
  void answer_prompt(size_t button);            // answers the oldest pending prompt
  // Panels likewise; an answer of nothing means cancelled.
  void script_open_panel(std::optional<std::vector<std::filesystem::path>> answer) {
    open_script_.push_back(std::move(answer));
  }
  void script_save_panel(std::optional<std::filesystem::path> answer) { save_script_.push_back(std::move(answer)); }
  const std::vector<OpenPanelOptions>& open_panel_requests() const { return open_requests_; }
  const std::vector<SavePanelOptions>& save_panel_requests() const { return save_requests_; }
  bool answer_open_panel(std::optional<std::vector<std::filesystem::path>> answer);
  bool answer_save_panel(std::optional<std::filesystem::path> answer);

  void simulate_open_paths(std::vector<std::filesystem::path> paths);
  void simulate_menu_action(const Action& action);
  void simulate_quit_request();

  const std::optional<ClipboardItem>& clipboard() const { return clipboard_; }
  const std::vector<Menu>& menus() const { return menus_; }
  size_t quit_count() const { return quit_count_; }
  bool hidden() const { return hidden_; }
  const std::vector<std::filesystem::path>& revealed() const { return revealed_; }
  const std::vector<std::filesystem::path>& opened() const { return opened_; }
  std::optional<CursorStyle> cursor() const { return cursor_; }

 private:
  friend class TestWindow;
  void forget(TestWindow* window);

  std::shared_ptr<TestDispatcher> dispatcher_;
  std::shared_ptr<TestTextSystem> text_system_ = std::make_shared<TestTextSystem>();
  PlatformCallbacks callbacks_;
  std::vector<TestWindow*> windows_;
  TestWindow* active_ = nullptr;
  std::vector<Display> displays_;
  std::optional<ClipboardItem> clipboard_;
  std::deque<size_t> prompt_script_;
  std::deque<std::optional<std::vector<std::filesystem::path>>> open_script_;
  std::deque<std::optional<std::filesystem::path>> save_script_;
  std::vector<OpenPanelOptions> open_requests_;
  std::vector<SavePanelOptions> save_requests_;
  std::deque<std::function<void(std::optional<std::vector<std::filesystem::path>>)>> open_pending_;
  std::deque<std::function<void(std::optional<std::filesystem::path>)>> save_pending_;
  std::vector<Menu> menus_;
  std::vector<std::filesystem::path> revealed_;
  std::vector<std::filesystem::path> opened_;
  std::optional<CursorStyle> cursor_;
  size_t quit_count_ = 0;
  size_t activations_ = 0;
  bool hidden_ = false;
  std::optional<std::string> window_failure_;
  std::optional<std::string> desktop_failure_;
  std::shared_ptr<int> alive_ = std::make_shared<int>(0);  // for jobs posted to the dispatcher
};

// An app on the test platform with the helpers tests use most.
class TestAppContext {
 public:
  TestAppContext();
  ~TestAppContext();

  App& app() { return *app_; }
  TestPlatform& platform() { return *platform_; }
  TestDispatcher& dispatcher() { return platform_->test_dispatcher(); }

  void run_until_parked() { dispatcher().run_until_parked(); }
  void advance_clock(Duration by) { dispatcher().advance_clock(by); }

  // Opens a window whose root view is a new entity built by `build`.
  template <typename V, typename Build>
  std::pair<WindowId, Entity<V>> open_window(Build&& build, WindowOptions options = {}) {
    std::optional<Entity<V>> root;
    auto opened = app_->open_window(options, [&](Window&, App& app) {
      root = app.new_entity<V>(std::forward<Build>(build));
      return make_view(*root);
    });
    detail::check(opened.has_value(), "the test platform did not open a window");
    return {*opened, *root};
  }
  Window& window(WindowId id) { return *app_->window(id); }

  // Presses the strokes of a shortcut text in turn ("ctrl-shift-p", "ctrl-k ctrl-w").
  // Strokes without ctrl, super, alt or fn type their key's character.
  void simulate_keystrokes(WindowId window, std::string_view strokes);
  // Types text into the focused input handler, as an input method would commit it.
  void simulate_input(WindowId window, std::string_view text);
  // An input method's composition update: the focused input handler's
  // marked text becomes `text`, with `selected` (UTF-16, within the text)
  // as the selection inside it.
  void simulate_ime_composition(WindowId window, std::string_view text,
                                std::optional<Utf16Range> selected = std::nullopt);
  // The input method commits `text` in place of the composition.
  void simulate_ime_commit(WindowId window, std::string_view text);
  TestWindow& test_window(WindowId id) { return *platform_->window(id); }
  // The last painted frame of a window.
  const WindowFrame& frame(WindowId id) { return app_->window(id)->frame(); }

 private:
  std::shared_ptr<TestPlatform> platform_;
  std::unique_ptr<App> app_;
};

// The keystroke a key press of `text` produces on the test platform, with
// the typed character filled in. Asserts the text parses.
Keystroke test_keystroke(std::string_view text);

}  // namespace velto::ui
