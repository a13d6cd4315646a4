// The seam between the framework and the system. A backend (Qt, or the
// headless test platform) implements `Platform` and `PlatformWindow`; the
// framework calls them only from the main thread, and the backend calls the
// framework back only from the main thread (through the callbacks the
// framework installs), except for `Dispatcher::post`, which any thread may call.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/result.h"
#include "ui/action.h"
#include "ui/executor.h"
#include "ui/keystroke.h"

namespace velto::ui {

using WindowId = uint64_t;
using DisplayId = uint32_t;

struct Point {
  float x = 0;
  float y = 0;
  friend bool operator==(const Point&, const Point&) = default;
};
struct Size {
  float width = 0;
  float height = 0;
  friend bool operator==(const Size&, const Size&) = default;
};
struct Bounds {
  Point origin;
  Size size;
  friend bool operator==(const Bounds&, const Bounds&) = default;
};

// Components from 0 to 1, alpha not premultiplied.
struct Color {
  float r = 0, g = 0, b = 0, a = 0;
  friend bool operator==(const Color&, const Color&) = default;
  Color with_alpha(float alpha) const { return {r, g, b, alpha}; }
  Color scaled_alpha(float factor) const { return {r, g, b, a * factor}; }
};

enum class WindowState { Windowed, Maximized, Fullscreen };

// Bounds are always the window's content area (the framework draws in it),
// in screen coordinates: what `Window::bounds` reports is what a window
// opened with those bounds covers.
struct WindowOptions {
  std::optional<Bounds> bounds;  // none: the backend centres a default size
  WindowState state = WindowState::Windowed;
  std::string title;
  std::optional<Size> min_size;
  bool focus = true;  // activate the window when it opens
  bool show = true;
  std::optional<DisplayId> display;
  bool show_menu_bar = true;  // the application's menu bar inside this window
  bool resizable = true;      // the user may resize and maximise it
  bool minimizable = true;    // it has a minimise button
};

struct Display {
  DisplayId id = 0;
  Bounds bounds;
  bool primary = false;
};

// A window of `size` centred on the primary display (at the origin when
// no display is primary).
Bounds centred_on_primary(const std::vector<Display>& displays, Size size);

// One clipboard entry: text, plus optional metadata that only this program
// reads back (for example, whether a copy was of whole lines).
struct ClipboardEntry {
  std::string text;
  std::optional<std::string> metadata;
  friend bool operator==(const ClipboardEntry&, const ClipboardEntry&) = default;
};

struct ClipboardItem {
  std::vector<ClipboardEntry> entries;

  static ClipboardItem plain(std::string text) { return {{ClipboardEntry{std::move(text), std::nullopt}}}; }
  static ClipboardItem with_metadata(std::string text, std::string metadata) {
    return {{ClipboardEntry{std::move(text), std::move(metadata)}}};
  }
  // The texts of all entries, joined.
  std::string text() const;
  // The metadata of the first entry, if any.
  std::optional<std::string> metadata() const;
  friend bool operator==(const ClipboardItem&, const ClipboardItem&) = default;
};

enum class PromptLevel { Info, Warning, Critical };

struct PromptRequest {
  PromptLevel level = PromptLevel::Warning;
  std::string message;
  std::string detail;
  std::vector<std::string> buttons;  // in order; the answer is an index into them
};

struct OpenPanelOptions {
  bool files = true;
  bool directories = false;
  bool multiple = false;
  std::string prompt;  // the confirm button's label
};

struct SavePanelOptions {
  std::filesystem::path directory;
  std::string suggested_name;
};

// Menu bar model. Shortcut texts are for display only: every key goes
// through the framework's keymap.
enum class MenuRole { None, Undo, Redo, Cut, Copy, Paste, SelectAll };
enum class SystemMenu { Services };

struct MenuItem {
  enum class Kind { Action, Separator, Submenu, System };
  Kind kind = Kind::Separator;
  std::string label;
  ActionPtr action;              // Kind::Action
  MenuRole role = MenuRole::None;
  std::string shortcut;          // filled in by the application from the keymap
  std::vector<MenuItem> items;   // Kind::Submenu
  SystemMenu system = SystemMenu::Services;  // Kind::System

  static MenuItem action_item(std::string label, ActionPtr action, MenuRole role = MenuRole::None);
  static MenuItem separator() { return {}; }
  static MenuItem submenu(std::string label, std::vector<MenuItem> items);
  static MenuItem system_menu(std::string label, SystemMenu kind);
};

struct Menu {
  std::string title;
  std::vector<MenuItem> items;
};

enum class CursorStyle {
  Arrow,
  IBeam,
  PointingHand,
  ResizeLeftRight,
  ResizeUpDown,
  ResizeColumn,
  ResizeRow,
  OperationNotAllowed,
  DragCopy,
};

class TextSystem;
struct PlatformInput;
class Scene;
class InputHandler;

// What a platform window reports back to the framework.
struct PlatformWindowCallbacks {
  std::function<bool(const Keystroke&)> key_down;  // true: handled
  std::function<void(bool active)> active_changed;
  std::function<void()> bounds_changed;
  std::function<bool()> should_close;  // false keeps the window open
  std::function<void()> closed;        // the window is gone
  std::function<bool(const PlatformInput&)> input = {};  // pointer input; true: handled
  // The scene of the window's last frame, for painting.
  std::function<const Scene*()> scene = {};
  // Runs the function with the focused element's input handler inside an
  // update (the platform input method's way in); false when there is none.
  std::function<bool(const std::function<void(InputHandler&)>&)> with_input_handler = {};
  // The platform has shown the window's latest frame.
  std::function<void()> presented = {};
};

class PlatformWindow {
 public:
  virtual ~PlatformWindow() = default;
  virtual Bounds bounds() const = 0;
  // The bounds a maximised or fullscreen window returns to; a windowed
  // window's own bounds.
  virtual Bounds restore_bounds() const = 0;
  virtual WindowState state() const = 0;
  virtual bool is_active() const = 0;
  virtual void activate() = 0;
  virtual void set_title(const std::string& title) = 0;
  virtual void set_edited(bool edited) = 0;
  // What the window paints before each frame's scene, opaque.
  virtual void set_background(Color color) = 0;
  virtual void minimize() = 0;
  virtual void restore() = 0;
  // Toggles between maximised and windowed (a title bar's double click);
  // nothing for a fullscreen or fixed-size window.
  virtual void zoom() = 0;
  virtual void request_frame() = 0;  // the scene changed; draw soon
  virtual void close() = 0;          // close without asking
  // Shows a prompt; `answer` gets the button index. A prompt dismissed with
  // its window is never answered (the callback is dropped).
  virtual void prompt(const PromptRequest& request, std::function<void(size_t)> answer) = 0;
};

// What the platform reports to the application.
struct PlatformCallbacks {
  std::function<void(const Action&)> menu_action;
  // Files and folders another process asks the application to open: absolute
  // paths, their bytes as the file system names them.
  std::function<void(std::vector<std::filesystem::path> paths)> open_paths;
  std::function<void()> quit_requested;  // the system asks the application to quit
};

class Platform {
 public:
  virtual ~Platform() = default;

  virtual std::shared_ptr<Dispatcher> dispatcher() = 0;
  virtual void set_callbacks(PlatformCallbacks callbacks) = 0;
  // Runs the event loop; `launched` runs once it is ready. Returns when it ends.
  virtual void run(std::function<void()> launched) = 0;
  virtual void quit() = 0;  // ends the event loop

  // The window, or the reason it could not be opened.
  virtual Result<std::unique_ptr<PlatformWindow>, std::string> open_window(WindowId id, const WindowOptions& options,
                                                                           PlatformWindowCallbacks callbacks) = 0;
  virtual std::vector<Display> displays() const = 0;

  virtual void activate(bool ignoring_other_apps) = 0;
  virtual void hide() = 0;              // minimise the application's windows
  virtual void hide_other_apps() = 0;   // nothing to do on Linux
  virtual void unhide_all() = 0;        // restore the application's windows

  virtual void write_to_clipboard(const ClipboardItem& item) = 0;
  virtual std::optional<ClipboardItem> read_from_clipboard() = 0;

  // Panels answer on the main thread: the chosen paths, or nothing when cancelled.
  virtual void prompt_for_paths(const OpenPanelOptions& options,
                                std::function<void(std::optional<std::vector<std::filesystem::path>>)> answer) = 0;
  virtual void prompt_for_new_path(const SavePanelOptions& options,
                                   std::function<void(std::optional<std::filesystem::path>)> answer) = 0;

  virtual void set_menus(const std::vector<Menu>& menus) = 0;
  // Shows the path in the file manager, or opens it with the desktop's
  // default program. `done` hears once, on the main thread, how it went:
  // nothing, or why it failed as a clause naming the helper ("xdg-open
  // could not be started (No such file or directory)").
  using DesktopDone = std::function<void(Result<void, std::string>)>;
  virtual void reveal_path(const std::filesystem::path& path, DesktopDone done) = 0;
  virtual void open_with_system(const std::filesystem::path& path, DesktopDone done) = 0;
  virtual void set_cursor_style(CursorStyle style) = 0;

  // ---- text and pointer metrics
  virtual std::shared_ptr<TextSystem> text_system() = 0;
  // Presses this close in time and space count as one multi-click.
  virtual Duration double_click_interval() const { return std::chrono::milliseconds(500); }
  virtual float double_click_distance() const { return 4.0f; }
  // How long the pointer rests on an element before its tooltip shows.
  virtual Duration tooltip_delay() const { return std::chrono::milliseconds(500); }
};

}  // namespace velto::ui
