// The framework's platform on Qt 6 Widgets (X11, Wayland, or headless with
// QT_QPA_PLATFORM=offscreen). It creates the Qt application object unless
// one exists already, runs the Qt event loop, and provides the services the
// framework asks of a desktop: windows, clipboard, prompts, file panels, the
// menu bar, the file manager, displays and cursors. Closing the last window
// does not end the loop: the application decides when to quit, and a quit
// asked for from outside (the session ending, QCoreApplication::quit) goes
// to the application as a quit request, so its quit hooks run first.
#pragma once

#include <future>
#include <memory>
#include <string>
#include <vector>

#include "ui/platform.h"
#include "ui/qt/dispatcher.h"
#include "ui/qt/text_system.h"

class QApplication;
class QObject;
class QWidget;

namespace velto::ui::qt {

class QtWindow;
class InstanceServer;

// The MIME type that carries a clipboard entry's metadata next to its text.
inline constexpr const char* kClipboardMetadataMime = "application/x-velto-clipboard-metadata";

class QtPlatform final : public Platform {
 public:
  // `app_name` names the program to the desktop (window class, D-Bus).
  explicit QtPlatform(std::string app_name = "velto");
  ~QtPlatform() override;
  QtPlatform(const QtPlatform&) = delete;
  QtPlatform& operator=(const QtPlatform&) = delete;

  std::shared_ptr<Dispatcher> dispatcher() override { return dispatcher_; }
  void set_callbacks(PlatformCallbacks callbacks) override { callbacks_ = std::move(callbacks); }
  void run(std::function<void()> launched) override;
  void quit() override;

  Result<std::unique_ptr<PlatformWindow>, std::string> open_window(WindowId id, const WindowOptions& options,
                                                                   PlatformWindowCallbacks callbacks) override;
  std::vector<Display> displays() const override;

  void activate(bool ignoring_other_apps) override;
  void hide() override;
  void hide_other_apps() override {}
  void unhide_all() override;

  void write_to_clipboard(const ClipboardItem& item) override;
  std::optional<ClipboardItem> read_from_clipboard() override;

  void prompt_for_paths(const OpenPanelOptions& options,
                        std::function<void(std::optional<std::vector<std::filesystem::path>>)> answer) override;
  void prompt_for_new_path(const SavePanelOptions& options,
                           std::function<void(std::optional<std::filesystem::path>)> answer) override;

  void set_menus(const std::vector<Menu>& menus) override;
  void reveal_path(const std::filesystem::path& path, DesktopDone done) override;
  void open_with_system(const std::filesystem::path& path, DesktopDone done) override;
  void set_cursor_style(CursorStyle style) override;

  std::shared_ptr<TextSystem> text_system() override { return text_system_; }
  Duration double_click_interval() const override;
  QtTextSystem& qt_text_system() { return *text_system_; }

  // Takes open requests from later launches on `socket_path` (see
  // single_instance.h); their paths arrive as open-paths requests. False
  // when the socket can't be served.
  bool serve_open_requests(const std::filesystem::path& socket_path);

  // ---- backend internals and tests
  QtWindow* window(WindowId id) const;
  const std::vector<QtWindow*>& windows() const { return windows_; }
  const std::vector<Menu>& menus() const { return menus_; }
  void dispatch_menu_action(const Action& action);
  void forget(QtWindow* window);

 private:
  QWidget* dialog_parent() const;
  // Starts xdg-open with `path` and tells `done` how it ended.
  void open_with_desktop(const std::filesystem::path& path, DesktopDone done);

  // The Qt application keeps references to these for its whole life.
  int argc_ = 1;
  std::string arg0_;
  std::vector<char*> argv_;
  std::shared_future<void> fonts_ready_;
  std::unique_ptr<QApplication> owned_app_;
  std::shared_ptr<QtDispatcher> dispatcher_;
  std::shared_ptr<QtTextSystem> text_system_ = std::make_shared<QtTextSystem>();
  PlatformCallbacks callbacks_;
  std::vector<QtWindow*> windows_;
  std::vector<Menu> menus_;
  std::unique_ptr<InstanceServer> instance_server_;
  std::unique_ptr<QObject> quit_filter_;
  // Owns the desktop helpers still running and the file manager's pending answers.
  std::unique_ptr<QObject> desktop_helpers_;
};

}  // namespace velto::ui::qt
