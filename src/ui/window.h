// A window, platform-independent part: its root view, focus, the dispatch
// tree that element painting fills each frame (key contexts, focus handles
// and action listeners along the element path), the text input handler of
// the focused element, and the window's own state (title, edited mark,
// bounds, activation).
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ui/app.h"

namespace velto::ui {

struct Utf16Range {
  size_t start = 0;
  size_t end = 0;
  friend bool operator==(const Utf16Range&, const Utf16Range&) = default;
};

struct Utf16Selection {
  Utf16Range range;
  bool reversed = false;
};

// The focused element's side of platform text input, in UTF-16 offsets.
class InputHandler {
 public:
  virtual ~InputHandler() = default;
  virtual std::optional<Utf16Selection> selected_text_range() { return std::nullopt; }
  virtual std::optional<Utf16Range> marked_text_range() { return std::nullopt; }
  // The text of a range and the range actually returned.
  virtual std::optional<std::pair<std::string, Utf16Range>> text_for_range(Utf16Range) { return std::nullopt; }
  virtual void replace_text_in_range(std::optional<Utf16Range> range, std::string_view text) = 0;
  virtual void replace_and_mark_text_in_range(std::optional<Utf16Range>, std::string_view,
                                              std::optional<Utf16Range> /*selected*/) {}
  virtual void unmark_text() {}
  virtual std::optional<Bounds> bounds_for_range(Utf16Range) { return std::nullopt; }
  virtual std::optional<size_t> character_index_for_point(Point) { return std::nullopt; }
};

using ActionListener = std::function<void(const Action&, Window&, App&)>;

struct DispatchNode {
  std::optional<size_t> parent;
  KeyContext context;
  std::optional<FocusId> focus;
  std::vector<std::pair<ActionTypeId, ActionListener>> action_listeners;
};

// The element path of one frame. Painting pushes a node per element that
// declares a key context, a focus handle or action listeners, and pops it
// when the element's children are done; the first node pushed is the root.
// The root view's own element marks its node: dispatch starts there when
// focus is on no painted element. A deferred overlay resumes building under
// the node it was declared in, so its elements keep their ancestors'
// contexts and listeners.
class DispatchTree {
 public:
  void clear();
  size_t push_node(KeyContext context = {}, std::optional<FocusHandle> focus = std::nullopt);
  void pop_node();
  // The node being built (the innermost pushed and not popped).
  size_t current() const;
  // Continues building under `parent`, a node already in the tree.
  void resume_at(size_t parent);
  // Marks the node being built as the root view's element.
  void mark_view_root();
  // Node indices from the root to the root view's element (just the root
  // when that element has no node).
  std::vector<size_t> view_root_path() const;
  // Adds a listener to the node being built.
  template <typename A, typename F>
  void on_action(F listener) {  // listener(const A&, Window&, App&)
    add_listener(action_type_id<A>(), [listener = std::move(listener)](const Action& a, Window& w, App& app) mutable {
      listener(static_cast<const A&>(a), w, app);
    });
  }
  void add_listener(ActionTypeId type, ActionListener listener);

  // Node indices from the root to the node carrying `focus`; empty when no
  // node carries it.
  std::vector<size_t> path_to(FocusId focus) const;
  const DispatchNode& node(size_t index) const { return nodes_[index]; }
  size_t size() const { return nodes_.size(); }

 private:
  std::vector<size_t> path_from_root(size_t node) const;

  std::vector<DispatchNode> nodes_;
  std::vector<size_t> stack_;
  std::optional<size_t> view_root_;
};

class WindowFrame;

class Window {
 public:
  Window(App& app, WindowId id);
  Window(const Window&) = delete;
  Window& operator=(const Window&) = delete;

  WindowId id() const { return id_; }
  App& app() { return app_; }

  // ---- root view
  const AnyView& root_view() const { return root_; }
  template <typename V>
  std::optional<Entity<V>> root() const {
    return root_.entity.downcast<V>();
  }

  // ---- window state
  bool is_active() const;
  void activate();
  // Closes the window without asking its should-close hooks.
  void remove();
  void set_title(std::string title);
  const std::string& title() const { return title_; }
  void set_edited(bool edited);
  bool edited() const { return edited_; }
  // The colour under every frame, painted opaque (translucent content, such
  // as a sidebar, blends over it); cheap to call on every render.
  void set_background(Color color);
  // The content area in screen coordinates (see WindowOptions::bounds).
  Bounds bounds() const;
  // The bounds a maximised or fullscreen window returns to when it leaves
  // that state; those of a windowed window are its bounds.
  Bounds restore_bounds() const;
  WindowState state() const;
  void minimize();
  // Toggles maximised and windowed, as a title bar's double click does.
  void zoom();
  PlatformWindow& platform_window() { return *platform_; }

  // ---- focus
  void focus(const FocusHandle& handle);
  void blur();
  std::optional<FocusId> focused() const { return focused_; }
  // A handle of the focused element, to give the focus back later.
  std::optional<FocusHandle> focused_handle() const {
    return focused_ ? std::optional<FocusHandle>(FocusHandle(*focused_)) : std::nullopt;
  }
  // Focus ids from the root to the focused one; just the focused id when
  // its element is gone from the tree.
  std::vector<FocusId> focus_path() const;
  // Key contexts from the root to the focused element; from the root to the
  // root view's element when nothing is focused or focus rests on a handle
  // whose element is gone.
  std::vector<KeyContext> key_context_path() const;
  // Listener on focus moving into (In) or out of (Out) the handle or its
  // descendants, or onto (Focus) or off (Blur) exactly the handle; run after
  // the change, outs before ins.
  Subscription on_focus_event(const FocusHandle& handle, FocusEvent kind, std::function<void(Window&, App&)> fn);

  // ---- dispatch
  DispatchTree& dispatch_tree() { return tree_; }
  const DispatchTree& dispatch_tree() const { return tree_; }
  // Starts an empty dispatch tree for a new frame; the last one is kept
  // until that frame is handed to the platform.
  void start_dispatch_tree();
  void set_input_handler(std::shared_ptr<InputHandler> handler) { input_handler_ = std::move(handler); }
  InputHandler* input_handler() const { return input_handler_.get(); }
  // Dispatches from the focused element up to the root, then to the
  // application handlers, after the current effects.
  void dispatch_action(ActionPtr action);
  const std::vector<Keystroke>& pending_keystrokes() const { return pending_; }

  // ---- pointer events (ui/frame.h): what a listener may do to the event being dispatched
  void stop_propagation() { propagate_ = false; }
  void prevent_default() { default_prevented_ = true; }
  bool default_prevented() const { return default_prevented_; }
  bool propagation_stopped() const { return !propagate_; }
  void begin_event() {
    propagate_ = true;
    default_prevented_ = false;
  }
  // The painted frames of this window: scene, hitboxes, pointer state.
  WindowFrame& frame();

  // ---- platform services of this window
  OneshotReceiver<size_t> prompt(PromptRequest request);

  // ---- drawing
  // Runs `fn` once the platform has next shown a frame of this window: for
  // work that must not hold up that frame.
  void after_next_present(std::function<void(Window&, App&)> fn) { present_waiters_.push_back(std::move(fn)); }
  void refresh();
  bool dirty() const { return dirty_; }
  size_t frame_count() const { return frames_; }
  // Tracks entities the last frame rendered, so their notifications redraw.
  void set_rendered_entities(std::vector<EntityId> ids) { rendered_ = std::move(ids); }
  bool renders(EntityId id) const;

 private:
  friend class App;
  struct FocusListener {
    FocusId focus;
    FocusEvent kind;
    std::function<void(Window&, App&)> fn;
  };
  // The dispatch path: node indices from the root to the focused node, or
  // to the root view's element when focus is on no painted element.
  std::vector<size_t> dispatch_path() const;
  void draw();
  // Runs and forgets the functions waiting for a shown frame.
  void presented();

  App& app_;
  WindowId id_;
  std::unique_ptr<PlatformWindow> platform_;
  AnyView root_;
  std::string title_;
  bool edited_ = false;
  std::optional<Color> background_;
  std::optional<FocusId> focused_;
  DispatchTree tree_;
  DispatchTree retired_tree_;
  std::shared_ptr<InputHandler> input_handler_;
  std::vector<Keystroke> pending_;
  Instant pending_at_{};
  detail::ListenerList<FocusListener> focus_listeners_;
  bool dirty_ = true;
  size_t frames_ = 0;
  std::vector<EntityId> rendered_;
  Size drawn_size_;  // the content size of the last frame
  std::vector<std::function<void(Window&, App&)>> present_waiters_;
  std::shared_ptr<WindowFrame> frame_;
  bool propagate_ = true;
  bool default_prevented_ = false;
};

template <typename T>
template <typename F>
Subscription Context<T>::on_focus_event(Window& window, const FocusHandle& handle, FocusEvent kind, F f) {
  return window.on_focus_event(handle, kind, for_window(std::move(f)));
}

}  // namespace velto::ui
