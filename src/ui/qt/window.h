// One framework window on Qt: a top-level shell (native decorations, the
// application's menu bar inside it unless the options leave it out) around
// one canvas widget that the framework draws into (the window's background
// colour, then the scene) and that receives keys, mouse, wheel,
// input-method events and drops. Closing asks the framework's should-close hook; the
// framework then removes the window, which hides the shell and deletes it
// once control is back in the event loop (it may be inside its own close
// event at that moment).
#pragma once

#include <QImage>
#include <QPointer>

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "ui/platform.h"
#include "ui/scene.h"

class QWidget;
class QMainWindow;
class QPainter;
class QRegion;

namespace velto::ui::qt {

class QtPlatform;
class WindowShell;
class Canvas;

class QtWindow final : public PlatformWindow {
 public:
  QtWindow(QtPlatform& platform, WindowId id, const WindowOptions& options, PlatformWindowCallbacks callbacks);
  ~QtWindow() override;
  QtWindow(const QtWindow&) = delete;
  QtWindow& operator=(const QtWindow&) = delete;

  Bounds bounds() const override;
  Bounds restore_bounds() const override;
  WindowState state() const override;
  bool is_active() const override;
  void activate() override;
  void set_title(const std::string& title) override;
  void set_edited(bool edited) override;
  void set_background(Color color) override;
  void minimize() override;
  void restore() override;
  void zoom() override;
  void request_frame() override;
  void close() override;
  void prompt(const PromptRequest& request, std::function<void(size_t)> answer) override;

  WindowId id() const { return id_; }
  const PlatformWindowCallbacks& callbacks() const { return callbacks_; }
  QMainWindow* frame() const;
  // Bounds are the canvas's: its place on screen and its size (the menu
  // bar and the window system's decorations are not part of them).
  QWidget* canvas() const;
  // The framework's content area in logical pixels, and its scale.
  Size content_size() const;
  float scale_factor() const;
  // Draws the window's content into an image of its device pixels.
  QImage render() const;
  // Writes `render()` to a PNG file; false when it can't be written.
  bool save_png(const std::filesystem::path& path) const;
  // Draws the content within `region` with `painter`, in logical pixels (the
  // canvas's paint event and `render` both come here).
  void paint(QPainter& painter, const QRegion& region) const;

  // Set while the canvas hands a typed key to the framework.
  void set_echoing(bool echoing) { echoing_ = echoing; }
  // Set while the canvas paints, so that a frame drawn meanwhile waits.
  void set_painting(bool painting) { painting_ = painting; }
  // Called after the canvas painted, before Qt sends the frame to the display.
  void painted();

  void rebuild_menu_bar(const std::vector<Menu>& menus);
  void set_cursor(CursorStyle style);
  std::string frame_title() const;

 private:
  void update_title();
  void prefault_backing_store();
  void settle_backing_store();

  QtPlatform& platform_;
  WindowId id_;
  PlatformWindowCallbacks callbacks_;
  QPointer<WindowShell> frame_;
  QPointer<Canvas> canvas_;
  std::string title_;
  bool edited_ = false;
  bool closed_ = false;
  bool show_menu_bar_ = true;
  bool resizable_ = true;
  bool echoing_ = false;
  bool painting_ = false;
  bool settle_pending_ = false;
  bool x11_ = false;  // the X11 backing store, which waits on the server
  Color background_{1, 1, 1, 1};
  // The primitives of the scene last handed to the canvas: the next frame
  // repaints only where its scene differs (see damage.h). None: repaint all.
  std::optional<std::vector<Primitive>> on_screen_;
};

}  // namespace velto::ui::qt
