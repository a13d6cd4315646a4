// The application model: one `App` on the main thread owns every entity,
// the globals, the windows, the keymap, the action registry and the task
// registry.
//
// Work happens inside updates. What an update causes for others
// (notifications, emitted events, changed globals, focus changes, deferred
// closures, released entities) is queued and flushed, first in first out,
// when the outermost update returns, until nothing is left; then the dirty
// windows are drawn. Updating an entity that is already being updated is a
// programming error and aborts.
#pragma once

#include <cassert>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <vector>

#include "ui/action.h"
#include "ui/channel.h"
#include "ui/executor.h"
#include "ui/focus.h"
#include "ui/keymap.h"
#include "ui/platform.h"

namespace velto::ui {

class App;
class Window;
enum class FocusEvent { In, Out, Focus, Blur };
template <typename T>
class Context;
template <typename T>
class Entity;

using EntityId = uint64_t;

namespace detail {

struct EntityStore;

// One entity's value and counts, shared by the app and the handles.
struct EntitySlot {
  EntityId id = 0;
  TypeKey type = nullptr;
  std::optional<uint64_t> window;  // the window it was created for, if any
  void* value = nullptr;
  void (*destroy)(void*) = nullptr;
  int strong = 0;
  bool leased = false;
  std::weak_ptr<EntityStore> store;

  bool alive() const { return strong > 0 && value != nullptr; }
};

void retain(EntitySlot& slot);
void release(EntitySlot& slot);


// A registered callback; its `Subscription` switches it off.
struct ListenerBase {
  bool active = true;
  virtual ~ListenerBase() = default;
};
template <typename Fn>
struct Listener : ListenerBase {
  explicit Listener(Fn f) : fn(std::move(f)) {}
  Fn fn;
};
template <typename Fn>
using ListenerList = std::vector<std::shared_ptr<Listener<Fn>>>;

}  // namespace detail

// Delivery stops when this is dropped; `detach()` keeps it for the app's life.
class [[nodiscard]] Subscription {
 public:
  Subscription() = default;
  explicit Subscription(std::shared_ptr<detail::ListenerBase> listener) : listener_(std::move(listener)) {}
  Subscription(Subscription&&) noexcept = default;
  Subscription& operator=(Subscription&& other) noexcept {
    if (this != &other) {
      stop();
      listener_ = std::move(other.listener_);
    }
    return *this;
  }
  ~Subscription() { stop(); }
  void detach() { listener_.reset(); }

 private:
  void stop() {
    if (listener_) listener_->active = false;
    listener_.reset();
  }
  std::shared_ptr<detail::ListenerBase> listener_;
};

// A strong, counted handle of an entity of any type.
class AnyEntity {
 public:
  AnyEntity() = default;
  explicit AnyEntity(std::shared_ptr<detail::EntitySlot> slot) : slot_(std::move(slot)) {
    if (slot_) detail::retain(*slot_);
  }
  AnyEntity(const AnyEntity& other) : AnyEntity(other.slot_) {}
  AnyEntity(AnyEntity&& other) noexcept : slot_(std::move(other.slot_)) {}
  AnyEntity& operator=(AnyEntity other) noexcept {
    std::swap(slot_, other.slot_);
    return *this;
  }
  ~AnyEntity() {
    if (slot_) detail::release(*slot_);
  }

  EntityId id() const { return slot_ ? slot_->id : 0; }
  TypeKey type() const { return slot_ ? slot_->type : nullptr; }
  bool valid() const { return slot_ != nullptr; }
  template <typename T>
  std::optional<Entity<T>> downcast() const;

  friend bool operator==(const AnyEntity& a, const AnyEntity& b) { return a.id() == b.id(); }

 protected:
  std::shared_ptr<detail::EntitySlot> slot_;
  template <typename>
  friend class WeakEntity;
};

template <typename T>
class WeakEntity;

template <typename T>
class Entity : public AnyEntity {
 public:
  Entity() = default;
  explicit Entity(std::shared_ptr<detail::EntitySlot> slot) : AnyEntity(std::move(slot)) {}

  const T& read(const App& app) const;
  // Runs `f(T&, Context<T>&)` inside an update; returns what `f` returns.
  template <typename F>
  auto update(App& app, F&& f) const -> std::invoke_result_t<F, T&, Context<T>&>;
  WeakEntity<T> downgrade() const;
};

template <typename T>
class WeakEntity {
 public:
  WeakEntity() = default;
  explicit WeakEntity(std::shared_ptr<detail::EntitySlot> slot) : slot_(std::move(slot)) {}

  EntityId id() const { return slot_ ? slot_->id : 0; }
  std::optional<Entity<T>> upgrade() const {
    if (!slot_ || !slot_->alive()) return std::nullopt;
    return Entity<T>(slot_);
  }
  // Like Entity::update, but reports failure once the entity is gone: false
  // for a void `f`, an empty optional otherwise.
  template <typename F>
  auto update(App& app, F&& f) const;

  friend bool operator==(const WeakEntity& a, const WeakEntity& b) { return a.id() == b.id(); }

 private:
  std::shared_ptr<detail::EntitySlot> slot_;
};

// A type-erased root view: an entity and the hook that renders it. Views
// are made into root views by `make_view` (ui/frame.h).
struct AnyView {
  AnyEntity entity;
  std::function<void(Window&, App&)> render;  // may be empty
};

// What a keystroke produced, for interceptors and observers.
struct KeystrokeEvent {
  Keystroke keystroke;
  ActionPtr action;  // the action the keymap dispatched, if any
};

class App {
 public:
  explicit App(std::shared_ptr<Platform> platform);
  ~App();
  App(const App&) = delete;
  App& operator=(const App&) = delete;

  // Runs the platform's event loop; `launched` runs inside an update once it is ready.
  void run(std::function<void(App&)> launched);

  // Runs `f(App&)` as an update: effects are flushed when the outermost one returns.
  template <typename F>
  auto update(F&& f) -> std::invoke_result_t<F, App&>;

  // ---- entities
  template <typename T, typename Build>
  Entity<T> new_entity(Build&& build);  // build(Context<T>&) -> T
  template <typename T>
  Entity<T> new_entity(T value) {
    return new_entity<T>([&](Context<T>&) { return std::move(value); });
  }
  void notify(EntityId id);
  template <typename E>
  void emit(EntityId emitter, E event);
  // handler(Entity<U> emitter, const E&, App&)
  template <typename E, typename U, typename F>
  Subscription subscribe(const Entity<U>& emitter, F handler);
  // handler(Entity<U>, App&) on every notify of `entity`
  template <typename U, typename F>
  Subscription observe(const Entity<U>& entity, F handler);
  // handler(T&, App&) just before the entity's value is destroyed
  template <typename T, typename F>
  Subscription on_release(const Entity<T>& entity, F handler);
  size_t entity_count() const;

  // ---- globals
  template <typename G>
  void set_global(G value);
  template <typename G>
  G& global();
  template <typename G>
  bool has_global() const;
  // Counts changes of any global: a view may read any of them while it
  // renders, so a cached view renders again at the next frame once this
  // moves. Setting a global draws nothing by itself.
  uint64_t globals_version() const { return globals_version_; }
  template <typename G, typename F>
  auto update_global(F&& f);  // f(G&, App&)
  template <typename G, typename F>
  Subscription observe_global(F handler);  // handler(App&)

  // ---- deferred work and tasks
  void defer(std::function<void(App&)> fn);
  // Spawns f(App&) -> Task<R> on the main thread. Captures must be by value.
  template <typename F>
  auto spawn(F f) -> std::invoke_result_t<F&, App&>;
  // Runs f() -> R on the background pool; the task resumes on the main thread.
  template <typename F>
  auto background_spawn(F f) -> Task<std::invoke_result_t<F&>>;
  Task<void> timer(Duration delay);
  Instant now() const;
  const std::shared_ptr<Dispatcher>& dispatcher() const { return dispatcher_; }

  // ---- actions and keys
  ActionRegistry& actions() { return actions_; }
  Keymap& keymap() { return keymap_; }
  // Replaces the whole keymap and redraws every window.
  void clear_key_bindings();
  void bind_keys(std::vector<KeyBinding> bindings);
  // Application-level handler, reached when no listener on the focused path
  // takes the action. Every handler registered for an action runs, in
  // registration order (so independent parts, such as the workspace and the
  // updater, may each register theirs); one registered while the action is
  // being handled first runs for the next dispatch.
  template <typename A, typename F>
  void on_action(F handler);  // handler(const A&, App&)
  // Dispatches into the active window's focused path, or straight to the application handlers.
  void dispatch_action(const Action& action);
  // Interceptors see every keystroke first and consume it by returning true.
  Subscription intercept_keystrokes(std::function<bool(const KeystrokeEvent&, Window&, App&)> fn);
  Subscription observe_keystrokes(std::function<void(const KeystrokeEvent&, Window&, App&)> fn);
  // The shortcut of an action for display ("Ctrl+Shift+P"): its first binding, or empty.
  std::string shortcut_text(const Action& action) const;
  FocusHandle focus_handle();

  // ---- windows
  // build(Window&, App&) returns the root view, usually `make_view(entity)`.
  // When the platform cannot open the window, nothing is built and the
  // reason comes back.
  Result<WindowId, std::string> open_window(const WindowOptions& options,
                                            std::function<AnyView(Window&, App&)> build);
  std::vector<WindowId> windows() const;  // in opening order
  Window* window(WindowId id);
  std::optional<WindowId> active_window() const;
  // The window whose update, event or construction is running, if any.
  std::optional<WindowId> current_window() const { return current_window_; }
  // Runs f(Window&, App&) in an update; false when the window is gone.
  bool update_window(WindowId id, const std::function<void(Window&, App&)>& f);
  Subscription observe_window_activation(WindowId id, std::function<void(Window&, App&)> fn);
  Subscription observe_window_bounds(WindowId id, std::function<void(Window&, App&)> fn);
  // Each hook may keep the window open by returning false.
  Subscription on_window_should_close(WindowId id, std::function<bool(Window&, App&)> fn);
  // Called after any window has closed, however it closed: the window is no
  // longer listed and its root view has been let go. fn(closed window id, App&).
  Subscription on_window_closed(std::function<void(WindowId, App&)> fn);
  std::vector<Display> displays() const;
  void refresh_windows();

  // ---- platform services
  void write_to_clipboard(const ClipboardItem& item);
  std::optional<ClipboardItem> read_from_clipboard();
  // The answer is the button index; nothing when the window went away first.
  OneshotReceiver<size_t> prompt(WindowId window, PromptRequest request);
  OneshotReceiver<std::optional<std::vector<std::filesystem::path>>> prompt_for_paths(const OpenPanelOptions& options);
  OneshotReceiver<std::optional<std::filesystem::path>> prompt_for_new_path(const SavePanelOptions& options);
  // Installs the menu bar, filling in each item's shortcut from the current keymap.
  void set_menus(std::vector<Menu> menus);
  const std::vector<Menu>& menus() const { return menus_; }
  // Called with each list of paths another process asks to open (see
  // PlatformCallbacks::open_paths).
  void on_open_paths(std::function<void(std::vector<std::filesystem::path>)> handler);
  // Shows a path in the file manager, or opens it with the desktop's
  // default program. The answer comes once the desktop's helper has done
  // its part: nothing, or why it failed, as a clause naming the helper
  // ("xdg-open could not be started (No such file or directory)").
  OneshotReceiver<Result<void, std::string>> reveal_path(const std::filesystem::path& path);
  OneshotReceiver<Result<void, std::string>> open_with_system(const std::filesystem::path& path);
  void activate(bool ignoring_other_apps);
  void hide();
  void hide_other_apps();
  void unhide_all();
  void set_cursor_style(CursorStyle style);
  Platform& platform() { return *platform_; }

  // Quit hooks run in registration order, each awaited before the next;
  // then the platform quits.
  Subscription on_app_quit(std::function<Task<void>(App&)> hook);
  void quit();

  // Internal plumbing for handles, contexts and windows.
  detail::TaskRegistry& task_registry() { return tasks_; }
  void* entity_value(const detail::EntitySlot& slot) const;
  void queue_focus_change(WindowId window, std::vector<FocusId> previous_path);
  void dispatch_in_window(Window& window, const Action& action);
  bool dispatch_keystroke(WindowId window, const Keystroke& stroke);
  void mark_dirty(WindowId window);

 private:
  struct Effect {
    enum class Kind { Notify, Emit, Global, Defer, Focus };
    Kind kind = Kind::Defer;
    EntityId entity = 0;
    TypeKey type = nullptr;
    std::shared_ptr<void> payload;
    std::function<void(App&)> fn;
    std::vector<FocusId> previous_focus;
  };
  struct EventKeyHash {
    size_t operator()(const std::pair<EntityId, TypeKey>& k) const {
      return std::hash<EntityId>()(k.first) * 31 + std::hash<TypeKey>()(k.second);
    }
  };
  using AppFn = std::function<void(App&)>;
  using EventFn = std::function<void(const void*, App&)>;
  using ReleaseFn = std::function<void(void*, App&)>;
  using WindowFn = std::function<void(Window&, App&)>;
  using CloseFn = std::function<bool(Window&, App&)>;
  using KeyInterceptFn = std::function<bool(const KeystrokeEvent&, Window&, App&)>;
  using KeyObserveFn = std::function<void(const KeystrokeEvent&, Window&, App&)>;
  using QuitFn = std::function<Task<void>(App&)>;
  using ClosedFn = std::function<void(WindowId, App&)>;

  std::shared_ptr<detail::EntitySlot> allocate_slot(TypeKey type);
  void push_effect(Effect effect);
  void begin_update() { ++update_depth_; }
  void end_update();
  void flush_effects();
  void drain_effects();
  void apply(Effect& effect);
  void release_entities();
  void draw_dirty_windows();
  void apply_focus_change(WindowId window, const std::vector<FocusId>& previous);
  Subscription add_event_listener(EntityId emitter, TypeKey type, EventFn fn);
  Subscription add_observer(EntityId entity, AppFn fn);
  Subscription add_release_listener(EntityId entity, ReleaseFn fn);
  Subscription add_global_observer(TypeKey type, AppFn fn);
  void add_action_handler(ActionTypeId type, std::function<void(const Action&, App&)> fn);
  bool run_app_action_handlers(const Action& action);
  Task<void> run_quit_hooks();
  void close_window(WindowId id);
  // Runs the window's observers of one kind; `redraw` also draws the window again.
  void notify_window_observers(std::unordered_map<WindowId, detail::ListenerList<WindowFn>>& lists, WindowId id,
                               bool redraw);

  std::shared_ptr<Platform> platform_;
  std::shared_ptr<Dispatcher> dispatcher_;
  std::shared_ptr<detail::EntityStore> store_;
  detail::TaskRegistry tasks_;
  std::deque<Effect> effects_;
  int update_depth_ = 0;
  bool flushing_ = false;

  std::unordered_map<std::pair<EntityId, TypeKey>, detail::ListenerList<EventFn>, EventKeyHash> event_listeners_;
  std::unordered_map<EntityId, detail::ListenerList<AppFn>> observers_;
  std::unordered_map<EntityId, detail::ListenerList<ReleaseFn>> release_listeners_;

  struct GlobalSlot {
    std::shared_ptr<void> value;
    bool leased = false;
  };
  std::unordered_map<TypeKey, GlobalSlot> globals_;
  uint64_t globals_version_ = 0;
  std::unordered_map<TypeKey, detail::ListenerList<AppFn>> global_observers_;

  ActionRegistry actions_;
  Keymap keymap_;
  std::unordered_map<ActionTypeId, std::vector<std::function<void(const Action&, App&)>>> action_handlers_;
  detail::ListenerList<KeyInterceptFn> key_interceptors_;
  detail::ListenerList<KeyObserveFn> key_observers_;
  FocusId next_focus_id_ = 1;

  WindowId next_window_id_ = 1;
  std::vector<std::unique_ptr<Window>> windows_;
  std::optional<WindowId> current_window_;
  struct InWindow;
  std::unordered_map<WindowId, detail::ListenerList<WindowFn>> activation_observers_;
  std::unordered_map<WindowId, detail::ListenerList<WindowFn>> bounds_observers_;
  std::unordered_map<WindowId, detail::ListenerList<CloseFn>> close_hooks_;
  detail::ListenerList<ClosedFn> closed_observers_;

  std::vector<Menu> menus_;
  std::function<void(std::vector<std::filesystem::path>)> open_paths_handler_;
  detail::ListenerList<QuitFn> quit_hooks_;
  std::optional<Task<void>> quit_task_;
  bool quitting_ = false;

  template <typename T>
  friend class Context;
  template <typename T>
  friend class Entity;
  friend class Window;
};

// What an entity's update gets: the app, plus operations on behalf of the
// entity being updated. Converts to `App&`.
template <typename T>
class Context {
 public:
  Context(App& app, std::shared_ptr<detail::EntitySlot> slot) : app_(app), slot_(std::move(slot)) {}

  App& app() { return app_; }
  operator App&() { return app_; }
  App* operator->() { return &app_; }

  EntityId entity_id() const { return slot_->id; }
  // The window this entity was created for (inside that window's update or
  // its root view's construction), if any.
  std::optional<WindowId> window_id() const { return slot_->window; }
  WeakEntity<T> weak_entity() const { return WeakEntity<T>(slot_); }
  Entity<T> entity() const { return Entity<T>(slot_); }

  void notify() { app_.notify(slot_->id); }
  template <typename E>
  void emit(E event) {
    app_.emit<E>(slot_->id, std::move(event));
  }
  // handler(T&, Entity<U> emitter, const E&, Context<T>&); skipped once this entity is gone.
  template <typename E, typename U, typename F>
  Subscription subscribe(const Entity<U>& emitter, F handler) {
    WeakEntity<T> self = weak_entity();
    return app_.subscribe<E>(emitter, [self, handler = std::move(handler)](Entity<U> from, const E& e, App& app) mutable {
      self.update(app, [&](T& me, Context<T>& cx) { handler(me, from, e, cx); });
    });
  }
  // handler(T&, Entity<U>, Context<T>&) on every notify of `other`.
  template <typename U, typename F>
  Subscription observe(const Entity<U>& other, F handler) {
    WeakEntity<T> self = weak_entity();
    return app_.observe(other, [self, handler = std::move(handler)](Entity<U> from, App& app) mutable {
      self.update(app, [&](T& me, Context<T>& cx) { handler(me, from, cx); });
    });
  }
  // handler(T&, Context<T>&) whenever the global G is set or updated.
  template <typename G, typename F>
  Subscription observe_global(F handler) {
    WeakEntity<T> self = weak_entity();
    return app_.observe_global<G>([self, handler = std::move(handler)](App& app) mutable {
      self.update(app, [&](T& me, Context<T>& cx) { handler(me, cx); });
    });
  }
  // f(T&, Context<T>&) after the current effects; skipped when the entity is gone.
  template <typename F>
  void defer(F f) {
    WeakEntity<T> self = weak_entity();
    app_.defer([self, f = std::move(f)](App& app) mutable { self.update(app, f); });
  }
  // handler(T&, App&) just before this entity's value is destroyed.
  template <typename F>
  Subscription on_release(F handler) {
    return app_.on_release(entity(), std::move(handler));
  }
  // f(WeakEntity<T>, App&) -> Task<R>; the task reaches the entity only
  // through the weak handle, so work for a dropped entity ends quietly.
  template <typename F>
  auto spawn(F f) {
    WeakEntity<T> self = weak_entity();
    return app_.spawn([self, f = std::move(f)](App& app) mutable { return f(self, app); });
  }
  // hook(T&, Context<T>&) -> Task<void>, run at quit while the entity exists.
  template <typename F>
  Subscription on_app_quit(F hook) {
    WeakEntity<T> self = weak_entity();
    return app_.on_app_quit([self, hook = std::move(hook)](App& app) mutable -> Task<void> {
      std::optional<Task<void>> task;
      self.update(app, [&](T& me, Context<T>& cx) { task.emplace(hook(me, cx)); });
      return task ? std::move(*task) : Task<void>();
    });
  }
  FocusHandle focus_handle() { return app_.focus_handle(); }

  // Window observers on behalf of this entity: f(T&, Window&, Context<T>&),
  // skipped once the entity is gone.
  template <typename F>
  Subscription observe_window_activation(WindowId window, F f) {
    return app_.observe_window_activation(window, for_window(std::move(f)));
  }
  template <typename F>
  Subscription observe_window_bounds(WindowId window, F f) {
    return app_.observe_window_bounds(window, for_window(std::move(f)));
  }
  // Focus moving in or out of a handle, on behalf of this entity (see
  // Window::on_focus_event): f(T&, Window&, Context<T>&).
  template <typename F>
  Subscription on_focus_event(Window& window, const FocusHandle& handle, FocusEvent kind, F f);
  // f(T&, Window&, Context<T>&) -> bool; false keeps the window open. A gone
  // entity does not hold the window.
  template <typename F>
  Subscription on_window_should_close(WindowId window, F f) {
    WeakEntity<T> self = weak_entity();
    return app_.on_window_should_close(window, [self, f = std::move(f)](Window& w, App& app) mutable {
      return self.update(app, [&](T& me, Context<T>& cx) { return f(me, w, cx); }).value_or(true);
    });
  }

 private:
  template <typename F>
  std::function<void(Window&, App&)> for_window(F f) {
    WeakEntity<T> self = weak_entity();
    return [self, f = std::move(f)](Window& w, App& app) mutable {
      self.update(app, [&](T& me, Context<T>& cx) { f(me, w, cx); });
    };
  }

  App& app_;
  std::shared_ptr<detail::EntitySlot> slot_;
};

// ---- template definitions

template <typename T>
std::optional<Entity<T>> AnyEntity::downcast() const {
  if (!slot_ || slot_->type != type_key<T>()) return std::nullopt;
  return Entity<T>(slot_);
}

template <typename T>
const T& Entity<T>::read(const App& app) const {
  detail::check(slot_ && !slot_->leased, "reading an entity while it is being updated");
  return *static_cast<const T*>(app.entity_value(*slot_));
}

template <typename T>
template <typename F>
auto Entity<T>::update(App& app, F&& f) const -> std::invoke_result_t<F, T&, Context<T>&> {
  detail::check(slot_ && slot_->value, "updating a released entity");
  detail::check(!slot_->leased, "updating an entity that is already being updated");
  app.begin_update();
  slot_->leased = true;
  Context<T> cx(app, slot_);
  T& value = *static_cast<T*>(slot_->value);
  struct Lease {  // returns the lease and flushes even on early exits
    App& app;
    detail::EntitySlot& slot;
    ~Lease() {
      slot.leased = false;
      app.end_update();
    }
  } lease{app, *slot_};
  return std::forward<F>(f)(value, cx);
}

template <typename T>
WeakEntity<T> Entity<T>::downgrade() const {
  return WeakEntity<T>(slot_);
}

template <typename T>
template <typename F>
auto WeakEntity<T>::update(App& app, F&& f) const {
  using R = std::invoke_result_t<F, T&, Context<T>&>;
  auto strong = upgrade();
  if constexpr (std::is_void_v<R>) {
    if (!strong) return false;
    strong->update(app, std::forward<F>(f));
    return true;
  } else {
    if (!strong) return std::optional<R>();
    return std::optional<R>(strong->update(app, std::forward<F>(f)));
  }
}

template <typename F>
auto App::update(F&& f) -> std::invoke_result_t<F, App&> {
  begin_update();
  struct Guard {
    App& app;
    ~Guard() { app.end_update(); }
  } guard{*this};
  return std::forward<F>(f)(*this);
}

template <typename T, typename Build>
Entity<T> App::new_entity(Build&& build) {
  std::shared_ptr<detail::EntitySlot> slot = allocate_slot(type_key<T>());
  Entity<T> handle(slot);
  update([&](App& app) {
    slot->leased = true;  // no updates of it while it is being built
    Context<T> cx(app, slot);
    T* value = new T(std::forward<Build>(build)(cx));
    slot->value = value;
    slot->destroy = [](void* p) { delete static_cast<T*>(p); };
    slot->leased = false;
  });
  return handle;
}

template <typename E>
void App::emit(EntityId emitter, E event) {
  Effect e;
  e.kind = Effect::Kind::Emit;
  e.entity = emitter;
  e.type = type_key<E>();
  e.payload = std::make_shared<E>(std::move(event));
  push_effect(std::move(e));
}

template <typename E, typename U, typename F>
Subscription App::subscribe(const Entity<U>& emitter, F handler) {
  WeakEntity<U> weak = emitter.downgrade();
  return add_event_listener(emitter.id(), type_key<E>(),
                            [weak, handler = std::move(handler)](const void* event, App& app) mutable {
                              if (auto from = weak.upgrade()) handler(*from, *static_cast<const E*>(event), app);
                            });
}

template <typename U, typename F>
Subscription App::observe(const Entity<U>& entity, F handler) {
  WeakEntity<U> weak = entity.downgrade();
  return add_observer(entity.id(), [weak, handler = std::move(handler)](App& app) mutable {
    if (auto e = weak.upgrade()) handler(*e, app);
  });
}

template <typename T, typename F>
Subscription App::on_release(const Entity<T>& entity, F handler) {
  return add_release_listener(entity.id(), [handler = std::move(handler)](void* value, App& app) mutable {
    handler(*static_cast<T*>(value), app);
  });
}

template <typename G>
void App::set_global(G value) {
  GlobalSlot& slot = globals_[type_key<G>()];
  detail::check(!slot.leased, "setting a global while it is being updated");
  slot.value = std::make_shared<G>(std::move(value));
  update([](App& app) {
    Effect e;
    e.kind = Effect::Kind::Global;
    e.type = type_key<G>();
    app.push_effect(std::move(e));
  });
}

template <typename G>
G& App::global() {
  auto it = globals_.find(type_key<G>());
  detail::check(it != globals_.end() && it->second.value, "reading a global that was never set");
  return *static_cast<G*>(it->second.value.get());
}

template <typename G>
bool App::has_global() const {
  auto it = globals_.find(type_key<G>());
  return it != globals_.end() && it->second.value != nullptr;
}

template <typename G, typename F>
auto App::update_global(F&& f) {
  return update([&](App& app) {
    GlobalSlot& slot = app.globals_.at(type_key<G>());
    detail::check(!slot.leased, "updating a global that is already being updated");
    std::shared_ptr<void> keep = slot.value;
    slot.leased = true;
    struct Lease {
      App& app;
      TypeKey type;
      ~Lease() {
        app.globals_[type].leased = false;
        Effect e;
        e.kind = Effect::Kind::Global;
        e.type = type;
        app.push_effect(std::move(e));
      }
    } lease{app, type_key<G>()};
    return std::forward<F>(f)(*static_cast<G*>(keep.get()), app);
  });
}

template <typename G, typename F>
Subscription App::observe_global(F handler) {
  return add_global_observer(type_key<G>(), std::move(handler));
}

template <typename F>
auto App::spawn(F f) -> std::invoke_result_t<F&, App&> {
  auto holder = std::make_shared<F>(std::move(f));
  auto task = (*holder)(*this);
  if (task.valid()) task.start(dispatcher_, &tasks_, holder);
  return task;
}

template <typename F>
auto App::background_spawn(F f) -> Task<std::invoke_result_t<F&>> {
  using R = std::invoke_result_t<F&>;
  auto task = detail::run_in_background<R>(std::make_shared<F>(std::move(f)));
  task.start(dispatcher_, &tasks_);
  return task;
}

template <typename A, typename F>
void App::on_action(F handler) {
  add_action_handler(action_type_id<A>(), [handler = std::move(handler)](const Action& a, App& app) mutable {
    handler(static_cast<const A&>(a), app);
  });
}

}  // namespace velto::ui
