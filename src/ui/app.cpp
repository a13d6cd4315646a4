/*
 * Runs the application core: a store of counted entities, a queue of effects, listener lists for
 * observers, events, windows, focus, keys and quitting, and the wiring of platform callbacks. Work
 * enters through `update`, which raises `update_depth_`. Effects pushed meanwhile wait in
 * `effects_` and run when the outermost update ends, after which dirty windows are drawn. An
 * entity whose strong count falls to zero is queued in the store and destroyed during a flush,
 * after its release listeners run. Listener lists are walked by index and looked up again after
 * each call, because handlers may add listeners, drop lists or close windows.
 */
#include "ui/app.h"

#include <algorithm>

#include "ui/frame.h"
#include "ui/window.h"

namespace velto::ui {
namespace detail {

// Held through a shared_ptr so slots can reach it through a weak pointer and do nothing once the
// app is gone.
struct EntityStore {
  std::unordered_map<EntityId, std::shared_ptr<EntitySlot>> live;
  std::vector<EntityId> released;  // strong count reached zero, value not yet destroyed
  EntityId next_id = 1;
  // Set while the app lives: a handle dropped outside any update asks for a
  // flush through it.
  std::function<void()> request_flush;
  // Lets a batch of releases request only one flush; release_entities clears it.
  bool flush_requested = false;
};

void retain(EntitySlot& slot) { ++slot.strong; }

void release(EntitySlot& slot) {
  assert(slot.strong > 0);
  // Only the last release queues the id; destruction waits for a flush rather than happening
  // inside the caller's work.
  if (--slot.strong > 0) return;
  auto store = slot.store.lock();
  if (!store) return;
  store->released.push_back(slot.id);
  if (store->request_flush && !store->flush_requested) {
    store->flush_requested = true;
    store->request_flush();
  }
}

namespace {

// Drops switched-off listeners once they make up half of a list.
template <typename Fn>
void prune(ListenerList<Fn>& list) {
  size_t inactive = 0;
  // Counting first avoids an erase pass on every call: with 3 of 6 listeners inactive the list is
  // compacted, with 2 of 6 it is kept.
  for (auto& l : list) inactive += l->active ? 0 : 1;
  if (inactive * 2 >= list.size() && inactive > 0)
    std::erase_if(list, [](const auto& l) { return !l->active; });
}

template <typename Fn>
Subscription add_listener(ListenerList<Fn>& list, Fn fn) {
  // The returned Subscription shares this listener object with the list.
  auto listener = std::make_shared<Listener<Fn>>(std::move(fn));
  list.push_back(listener);
  return Subscription(listener);
}

}  // namespace
}  // namespace detail

using detail::add_listener;
using detail::prune;

// Marks a window as the one being worked in for a scope.
struct App::InWindow {
  App& app;
  std::optional<WindowId> previous;
  // The previous window comes back on scope exit, so nested scopes for different windows unwind in
  // order.
  InWindow(App& a, WindowId id) : app(a), previous(a.current_window_) { app.current_window_ = id; }
  ~InWindow() { app.current_window_ = previous; }
  InWindow(const InWindow&) = delete;
  InWindow& operator=(const InWindow&) = delete;
};

App::App(std::shared_ptr<Platform> platform)
    : platform_(std::move(platform)), dispatcher_(platform_->dispatcher()),
      store_(std::make_shared<detail::EntityStore>()) {
  // Outside an update nothing would flush a release: post one.
  store_->request_flush = [this, store = std::weak_ptr<detail::EntityStore>(store_)] {
    // Inside an update or a flush, the queued release is picked up by the flush already on its
    // way; only outside them is one posted.
    if (update_depth_ > 0 || flushing_) return;
    dispatcher_->post([this, store] {
      // An empty update is enough, since its end runs the flush; the weak pointer and the
      // request_flush check make a task that runs after teardown began do nothing.
      if (auto s = store.lock(); s && s->request_flush) update([](App&) {});
    });
  };
  platform_->set_callbacks({
      [this](const Action& action) { dispatch_action(action); },
      [this](std::vector<std::filesystem::path> paths) {
        // Opened paths are handled inside an update so the effects the handler queues flush when
        // it returns.
        if (open_paths_handler_) update([&](App&) { open_paths_handler_(std::move(paths)); });
      },
      [this] { quit(); },
  });
}

App::~App() {
  // Cleared first so the releases that teardown causes post no flushes.
  store_->request_flush = nullptr;
  platform_->set_callbacks({});
  tasks_.cancel_all();
  quit_task_.reset();
  // Windows first (their root views hold entities), then every entity left;
  // destroying one value can release others, so repeat until none is left.
  windows_.clear();
  globals_.clear();
  // Each pass moves the live map out before destroying values, so any slot added while destroying
  // lands in the emptied map and is handled by the next pass.
  while (!store_->live.empty()) {
    auto live = std::move(store_->live);
    store_->live.clear();
    for (auto& [id, slot] : live) {
      if (slot->value) {
        void* value = slot->value;
        // The value is nulled before destroy, so a later release of the same slot finds nothing to
        // destroy twice.
        slot->value = nullptr;
        slot->destroy(value);
      }
    }
    // Tasks that destructors started are cancelled on every pass.
    tasks_.cancel_all();
  }
  // Effects queued during teardown are dropped without running.
  effects_.clear();
}

void App::run(std::function<void(App&)> launched) {
  // The launch callback runs inside an update, so what it queues is flushed before the loop waits
  // for events.
  platform_->run([this, launched = std::move(launched)] { update(launched); });
}

// ---- entities

std::shared_ptr<detail::EntitySlot> App::allocate_slot(TypeKey type) {
  auto slot = std::make_shared<detail::EntitySlot>();
  slot->id = store_->next_id++;
  slot->type = type;
  // A new entity records the window current at its creation, if any.
  slot->window = current_window_;
  slot->store = store_;
  store_->live.emplace(slot->id, slot);
  return slot;
}

void* App::entity_value(const detail::EntitySlot& slot) const {
  detail::check(slot.value != nullptr, "reading a released entity");
  return slot.value;
}

size_t App::entity_count() const { return store_->live.size(); }

void App::notify(EntityId id) {
  Effect e;
  e.kind = Effect::Kind::Notify;
  e.entity = id;
  push_effect(std::move(e));
}

Subscription App::add_event_listener(EntityId emitter, TypeKey type, EventFn fn) {
  return add_listener(event_listeners_[{emitter, type}], std::move(fn));
}

Subscription App::add_observer(EntityId entity, AppFn fn) { return add_listener(observers_[entity], std::move(fn)); }

Subscription App::add_release_listener(EntityId entity, ReleaseFn fn) {
  return add_listener(release_listeners_[entity], std::move(fn));
}

Subscription App::add_global_observer(TypeKey type, AppFn fn) {
  return add_listener(global_observers_[type], std::move(fn));
}

// ---- effects

void App::push_effect(Effect effect) {
  effects_.push_back(std::move(effect));
  // Outside any update an effect is applied at once; inside one it waits until end_update brings
  // the depth to zero.
  if (update_depth_ == 0) flush_effects();
}

void App::end_update() {
  assert(update_depth_ > 0);
  if (--update_depth_ == 0) flush_effects();
}

void App::flush_effects() {
  // A flush reached again from inside an effect returns; the outer flush's loop picks up what was
  // queued.
  if (flushing_) return;
  flushing_ = true;
  ++update_depth_;  // effects run as one update; their own effects queue behind
  drain_effects();
  // Rendering may queue effects of its own; they are flushed now, and the
  // windows they dirty are drawn by the next flush.
  draw_dirty_windows();
  // Effects queued by drawing run here; the windows they dirty stay dirty until the next flush
  // draws them.
  drain_effects();
  --update_depth_;
  flushing_ = false;
}

void App::drain_effects() {
  for (;;) {
    // Effects go before releases, so release listeners see the state after queued notifications;
    // destroying a value can queue more of either, and the loop only ends when both are empty.
    if (!effects_.empty()) {
      Effect effect = std::move(effects_.front());
      effects_.pop_front();
      apply(effect);
    } else if (!store_->released.empty()) {
      release_entities();
    } else {
      return;
    }
  }
}

void App::apply(Effect& effect) {
  switch (effect.kind) {
    case Effect::Kind::Notify: {
      for (auto& w : windows_)
        if (w->renders(effect.entity)) w->refresh();
      auto it = observers_.find(effect.entity);
      if (it == observers_.end()) return;
      for (size_t i = 0; i < it->second.size(); ++i) {
        // Walking by index picks up listeners added during a call, and the map lookup is redone
        // because a handler may erase this entry or add others to the map.
        auto listener = it->second[i];  // the list may grow while handlers run
        if (listener->active) listener->fn(*this);
        it = observers_.find(effect.entity);
        if (it == observers_.end()) return;
      }
      prune(it->second);
      return;
    }
    case Effect::Kind::Emit: {
      auto key = std::make_pair(effect.entity, effect.type);
      auto it = event_listeners_.find(key);
      if (it == event_listeners_.end()) return;
      for (size_t i = 0; i < it->second.size(); ++i) {
        auto listener = it->second[i];
        if (listener->active) listener->fn(effect.payload.get(), *this);
        it = event_listeners_.find(key);
        if (it == event_listeners_.end()) return;
      }
      prune(it->second);
      return;
    }
    case Effect::Kind::Global: {
      // The version rises on every global change, observed or not.
      ++globals_version_;
      auto it = global_observers_.find(effect.type);
      if (it == global_observers_.end()) return;
      for (size_t i = 0; i < it->second.size(); ++i) {
        auto listener = it->second[i];
        if (listener->active) listener->fn(*this);
        it = global_observers_.find(effect.type);
      }
      prune(it->second);
      return;
    }
    case Effect::Kind::Defer:
      effect.fn(*this);
      return;
    case Effect::Kind::Focus:
      apply_focus_change(effect.entity, effect.previous_focus);
      return;
  }
}

void App::release_entities() {
  // Swapped out so releases caused by destroying these values queue into a fresh list for the next
  // pass of the drain loop.
  std::vector<EntityId> ids = std::move(store_->released);
  store_->released.clear();
  // Clearing the flag lets the next release request a flush again.
  store_->flush_requested = false;
  for (EntityId id : ids) {
    auto it = store_->live.find(id);
    if (it == store_->live.end()) continue;
    std::shared_ptr<detail::EntitySlot> slot = it->second;
    // An id retained again after it was queued, or one already destroyed, is skipped.
    if (slot->strong > 0 || !slot->value) continue;
    if (auto rl = release_listeners_.find(id); rl != release_listeners_.end()) {
      // Listeners are moved out and the entry erased before the calls, so each runs at most once,
      // while the value is still alive.
      auto listeners = std::move(rl->second);
      release_listeners_.erase(rl);
      for (auto& l : listeners)
        if (l->active) l->fn(slot->value, *this);
    }
    store_->live.erase(id);
    observers_.erase(id);
    // Event listeners keyed by this entity as the emitter are dropped with it.
    std::erase_if(event_listeners_, [id](const auto& entry) { return entry.first.first == id; });
    void* value = slot->value;
    slot->value = nullptr;
    slot->destroy(value);  // may release more entities; the flush loop picks them up
  }
}

void App::defer(std::function<void(App&)> fn) {
  Effect e;
  e.kind = Effect::Kind::Defer;
  e.fn = std::move(fn);
  push_effect(std::move(e));
}

// ---- tasks and time

Task<void> App::timer(Duration delay) {
  // Started with `tasks_` so that tearing down the app cancels it.
  Task<void> t = ui::timer(delay);
  t.start(dispatcher_, &tasks_);
  return t;
}

Instant App::now() const { return dispatcher_->now(); }

// ---- actions and keys

void App::clear_key_bindings() {
  keymap_.clear();
  refresh_windows();
}

void App::bind_keys(std::vector<KeyBinding> bindings) {
  keymap_.add(std::move(bindings));
  refresh_windows();
}

void App::add_action_handler(ActionTypeId type, std::function<void(const Action&, App&)> fn) {
  action_handlers_[type].push_back(std::move(fn));
}

bool App::run_app_action_handlers(const Action& action) {
  auto it = action_handlers_.find(action.type_id());
  if (it == action_handlers_.end() || it->second.empty()) return false;
  auto handlers = it->second;  // a copy: a handler may register more
  for (auto& handler : handlers) handler(action, *this);
  return true;
}

void App::dispatch_action(const Action& action) {
  update([&](App&) {
    if (auto active = active_window()) {
      if (Window* w = window(*active)) {
        InWindow scope(*this, *active);
        // With an active window the action follows that window's dispatch path, and app handlers
        // run only when no node there listens; with no active window the app handlers get it
        // directly.
        return dispatch_in_window(*w, action);
      }
    }
    run_app_action_handlers(action);
  });
}

void App::dispatch_in_window(Window& window, const Action& action) {
  std::vector<size_t> path = window.dispatch_path();
  // The path is walked from its end toward its start, and the first node listening for this type
  // handles the action alone.
  for (size_t i = path.size(); i-- > 0;) {
    for (const auto& [type, listener] : window.tree_.node(path[i]).action_listeners) {
      if (type != action.type_id()) continue;
      ActionListener l = listener;  // the tree may be rebuilt by the listener
      l(action, window, *this);
      return;
    }
  }
  run_app_action_handlers(action);
}

Subscription App::intercept_keystrokes(std::function<bool(const KeystrokeEvent&, Window&, App&)> fn) {
  return add_listener(key_interceptors_, std::move(fn));
}

Subscription App::observe_keystrokes(std::function<void(const KeystrokeEvent&, Window&, App&)> fn) {
  return add_listener(key_observers_, std::move(fn));
}

namespace {

constexpr Duration kMultiStrokeTimeout = std::chrono::seconds(1);

bool types_text(const Keystroke& stroke) {
  return stroke.key_char && !stroke.key_char->empty() && !stroke.modifiers.commands();
}

}  // namespace

bool App::dispatch_keystroke(WindowId id, const Keystroke& stroke) {
  return update([&](App&) {
    Window* w = window(id);
    if (!w) return false;
    InWindow scope(*this, id);
    KeystrokeEvent event{stroke, nullptr};
    for (size_t i = 0; i < key_interceptors_.size(); ++i) {
      auto interceptor = key_interceptors_[i];
      // An interceptor returning true consumes the stroke before the keymap sees it; a window
      // closed by an interceptor ends dispatch as handled.
      if (interceptor->active && interceptor->fn(event, *w, *this)) return true;
      if (!(w = window(id))) return true;
    }
    prune(key_interceptors_);

    Instant now = dispatcher_->now();
    // A prefix older than one second is dropped, so a second stroke typed two seconds after the
    // first starts a new sequence.
    if (!w->pending_.empty() && now - w->pending_at_ >= kMultiStrokeTimeout) w->pending_.clear();
    std::vector<KeyContext> path = w->key_context_path();
    KeymapMatch m = keymap_.match(w->pending_, stroke, path);
    if (m.kind == KeymapMatch::Kind::None && !w->pending_.empty()) {
      w->pending_.clear();  // the prefix led nowhere: this stroke starts afresh
      m = keymap_.match({}, stroke, path);
    }
    bool handled = true;
    switch (m.kind) {
      case KeymapMatch::Kind::Pending:
        w->pending_.push_back(stroke);
        // The time of the last prefix stroke, which the timeout above is measured from.
        w->pending_at_ = now;
        break;
      case KeymapMatch::Kind::Matched:
        w->pending_.clear();
        // Set so observers see which action the stroke triggered.
        event.action = m.action;
        dispatch_in_window(*w, *m.action);
        break;
      case KeymapMatch::Kind::None:
        if (types_text(stroke) && w->input_handler_) {
          auto handler = w->input_handler_;
          handler->replace_text_in_range(std::nullopt, *stroke.key_char);
        } else {
          // A stroke that neither matched a binding nor typed text is reported as unhandled.
          handled = false;
        }
        break;
    }
    // Observers see every stroke that passed the interceptors, with the window looked up again
    // because the action may have closed it.
    if ((w = window(id))) {
      for (size_t i = 0; i < key_observers_.size(); ++i) {
        auto observer = key_observers_[i];
        if (observer->active) observer->fn(event, *w, *this);
        if (!(w = window(id))) break;
      }
      prune(key_observers_);
    }
    return handled;
  });
}

std::string App::shortcut_text(const Action& action) const {
  std::vector<const KeyBinding*> bindings = keymap_.bindings_for(action);
  if (bindings.empty()) return {};
  // Only the first binding found for the action is shown.
  return keystrokes_display(bindings.front()->keystrokes);
}

FocusHandle App::focus_handle() { return FocusHandle(next_focus_id_++); }

// ---- windows

Result<WindowId, std::string> App::open_window(const WindowOptions& options,
                                               std::function<AnyView(Window&, App&)> build) {
  WindowId id = next_window_id_++;
  PlatformWindowCallbacks callbacks{
      [this, id](const Keystroke& stroke) { return dispatch_keystroke(id, stroke); },
      [this, id](bool) { notify_window_observers(activation_observers_, id, true); },
      // A window that only moved draws nothing new: frames depend on its size alone.
      [this, id]() {
        Window* w = window(id);
        // Redraw is asked only when the size differs from the one last drawn.
        notify_window_observers(bounds_observers_, id, w && w->bounds().size != w->drawn_size_);
      },
      [this, id]() {
        return update([&](App&) {
          auto it = close_hooks_.find(id);
          // Any active hook returning false vetoes the close; if a hook closed the window, closing
          // goes ahead.
          for (size_t i = 0; it != close_hooks_.end() && i < it->second.size(); ++i) {
            auto l = it->second[i];
            Window* w = window(id);
            if (!w) return true;
            if (l->active && !l->fn(*w, *this)) return false;
            it = close_hooks_.find(id);
          }
          return true;
        });
      },
      [this, id]() { update([&](App&) { close_window(id); }); },
  };
  callbacks.input = [this, id](const PlatformInput& input) {
    Window* w = window(id);
    return w && dispatch_input(*w, *this, input);
  };
  callbacks.scene = [this, id]() -> const Scene* {
    Window* w = window(id);
    return w ? &w->frame().scene() : nullptr;
  };
  callbacks.presented = [this, id]() {
    // Deferred, so the window's `presented` runs as an effect after the work in progress.
    defer([id](App& app) {
      if (Window* w = app.window(id)) w->presented();
    });
  };
  callbacks.with_input_handler = [this, id](const std::function<void(InputHandler&)>& f) {
    // Only from the event loop: inside an update (a toolkit asking while
    // focus moves, say) the handler's entity may be the one being updated.
    if (update_depth_ > 0) return false;
    return update([&](App&) {
      Window* w = window(id);
      if (!w || !w->input_handler_) return false;
      auto handler = w->input_handler_;  // alive while `f` runs, even if a frame replaces it
      f(*handler);
      return true;
    });
  };
  return update([&](App&) -> Result<WindowId, std::string> {
    auto window = std::make_unique<Window>(*this, id);
    window->title_ = options.title;
    Window& w = *window;
    // The window joins the list before the platform opens it, so callbacks fired while opening
    // find it; on failure it is removed again.
    windows_.push_back(std::move(window));
    auto opened = platform_->open_window(id, options, std::move(callbacks));
    if (!opened) {
      std::erase_if(windows_, [id](const auto& each) { return each->id() == id; });
      return unexpected(std::move(opened).error());
    }
    w.platform_ = std::move(opened).value();
    InWindow scope(*this, id);
    // The root is built with this window current, so entities created here record it.
    w.root_ = build(w, *this);
    w.rendered_ = {w.root_.entity.id()};
    w.refresh();
    return id;
  });
}

void App::notify_window_observers(std::unordered_map<WindowId, detail::ListenerList<WindowFn>>& lists, WindowId id,
                                  bool redraw) {
  update([&](App&) {
    if (redraw) mark_dirty(id);
    InWindow scope(*this, id);
    auto it = lists.find(id);
    for (size_t i = 0; it != lists.end() && i < it->second.size(); ++i) {
      auto l = it->second[i];  // the list may change while observers run
      Window* w = window(id);
      if (!w) return;
      if (l->active) l->fn(*w, *this);
      it = lists.find(id);
    }
  });
}

std::vector<WindowId> App::windows() const {
  std::vector<WindowId> ids;
  for (const auto& w : windows_) ids.push_back(w->id());
  return ids;
}

Window* App::window(WindowId id) {
  for (auto& w : windows_)
    if (w->id() == id) return w.get();
  return nullptr;
}

std::optional<WindowId> App::active_window() const {
  for (const auto& w : windows_)
    if (w->platform_ && w->platform_->is_active()) return w->id();
  return std::nullopt;
}

bool App::update_window(WindowId id, const std::function<void(Window&, App&)>& f) {
  return update([&](App&) {
    Window* w = window(id);
    if (!w) return false;
    InWindow scope(*this, id);
    f(*w, *this);
    return true;
  });
}

Subscription App::observe_window_activation(WindowId id, std::function<void(Window&, App&)> fn) {
  return add_listener(activation_observers_[id], std::move(fn));
}

Subscription App::observe_window_bounds(WindowId id, std::function<void(Window&, App&)> fn) {
  return add_listener(bounds_observers_[id], std::move(fn));
}

Subscription App::on_window_should_close(WindowId id, std::function<bool(Window&, App&)> fn) {
  return add_listener(close_hooks_[id], std::move(fn));
}

Subscription App::on_window_closed(std::function<void(WindowId, App&)> fn) {
  return add_listener(closed_observers_, std::move(fn));
}

void App::close_window(WindowId id) {
  auto it = std::find_if(windows_.begin(), windows_.end(), [id](const auto& w) { return w->id() == id; });
  if (it == windows_.end()) return;
  // Moved out of the list first, so callbacks that look the window up while it closes find
  // nothing.
  std::unique_ptr<Window> gone = std::move(*it);
  windows_.erase(it);
  activation_observers_.erase(id);
  bounds_observers_.erase(id);
  close_hooks_.erase(id);
  if (gone->platform_) gone->platform_->close();
  // Dropping the window drops its root view's handle; the entity is
  // released in this update's flush.
  gone.reset();
  // Closed observers run after the window and its platform window are gone, so they receive only
  // the id.
  for (size_t i = 0; i < closed_observers_.size(); ++i) {
    auto observer = closed_observers_[i];  // the list may grow while observers run
    if (observer->active) observer->fn(id, *this);
  }
  prune(closed_observers_);
}

std::vector<Display> App::displays() const { return platform_->displays(); }

void App::refresh_windows() {
  update([](App& app) {
    for (auto& w : app.windows_) w->refresh();
  });
}

void App::mark_dirty(WindowId id) {
  if (Window* w = window(id)) w->refresh();
}

void App::draw_dirty_windows() {
  // Indexing keeps the loop valid if drawing adds windows to the list.
  for (size_t i = 0; i < windows_.size(); ++i) {
    if (!windows_[i]->dirty()) continue;
    InWindow scope(*this, windows_[i]->id());
    windows_[i]->draw();
  }
}

void App::queue_focus_change(WindowId window, std::vector<FocusId> previous_path) {
  Effect e;
  e.kind = Effect::Kind::Focus;
  e.entity = window;
  e.previous_focus = std::move(previous_path);
  push_effect(std::move(e));
}

void App::apply_focus_change(WindowId id, const std::vector<FocusId>& previous) {
  Window* w = window(id);
  if (!w) return;
  InWindow scope(*this, id);
  // Each listener is checked against the old and new paths: Out and In fire when a focus id leaves
  // or enters the path, Blur and Focus only when it stops or starts being the last entry. From [1,
  // 2, 3] to [1, 2, 5]: 3 gets Out and Blur, 5 gets In and Focus, and 2 gets nothing.
  std::vector<FocusId> current = w->focus_path();
  auto contains = [](const std::vector<FocusId>& path, FocusId f) {
    return std::find(path.begin(), path.end(), f) != path.end();
  };
  auto is_exact = [](const std::vector<FocusId>& path, FocusId f) { return !path.empty() && path.back() == f; };
  auto fires = [&](const Window::FocusListener& l) {
    switch (l.kind) {
      case FocusEvent::Out: return contains(previous, l.focus) && !contains(current, l.focus);
      case FocusEvent::Blur: return is_exact(previous, l.focus) && !is_exact(current, l.focus);
      case FocusEvent::In: return !contains(previous, l.focus) && contains(current, l.focus);
      case FocusEvent::Focus: return !is_exact(previous, l.focus) && is_exact(current, l.focus);
    }
    return false;
  };
  // Losing focus is reported before gaining it.
  for (bool losing : {true, false}) {
    for (size_t i = 0; i < w->focus_listeners_.size(); ++i) {
      auto l = w->focus_listeners_[i];
      bool kind_matches = losing == (l->fn.kind == FocusEvent::Out || l->fn.kind == FocusEvent::Blur);
      if (l->active && kind_matches && fires(l->fn)) l->fn.fn(*w, *this);
      // A listener may close the window, which ends the walk.
      if (!(w = window(id))) return;
    }
  }
  prune(w->focus_listeners_);
}

// ---- platform services

void App::write_to_clipboard(const ClipboardItem& item) { platform_->write_to_clipboard(item); }

std::optional<ClipboardItem> App::read_from_clipboard() { return platform_->read_from_clipboard(); }

OneshotReceiver<size_t> App::prompt(WindowId id, PromptRequest request) {
  Window* w = window(id);
  if (!w) return oneshot<size_t>().second;  // its sender is gone: no answer
  return w->prompt(std::move(request));
}

namespace {

// A platform callback that answers through a one-shot channel; when the
// platform drops the callback unanswered, the receiver gets nothing.
template <typename T>
std::pair<std::function<void(T)>, OneshotReceiver<T>> answer_channel() {
  auto [tx, rx] = oneshot<T>();
  // Shared so the std::function stays copyable; reset after the first send, so later calls send
  // nothing.
  auto sender = std::make_shared<std::optional<OneshotSender<T>>>(std::move(tx));
  std::function<void(T)> answer = [sender](T value) {
    if (*sender) {
      std::move(**sender).send(std::move(value));
      sender->reset();
    }
  };
  return {std::move(answer), std::move(rx)};
}

}  // namespace

OneshotReceiver<std::optional<std::vector<std::filesystem::path>>> App::prompt_for_paths(
    const OpenPanelOptions& options) {
  auto [answer, rx] = answer_channel<std::optional<std::vector<std::filesystem::path>>>();
  platform_->prompt_for_paths(options, std::move(answer));
  return std::move(rx);
}

OneshotReceiver<std::optional<std::filesystem::path>> App::prompt_for_new_path(const SavePanelOptions& options) {
  auto [answer, rx] = answer_channel<std::optional<std::filesystem::path>>();
  platform_->prompt_for_new_path(options, std::move(answer));
  return std::move(rx);
}

namespace {

void fill_shortcuts(std::vector<MenuItem>& items, const App& app) {
  for (MenuItem& item : items) {
    if (item.kind == MenuItem::Kind::Action && item.action) item.shortcut = app.shortcut_text(*item.action);
    // Submenus get the same fill, to any depth.
    if (item.kind == MenuItem::Kind::Submenu) fill_shortcuts(item.items, app);
  }
}

}  // namespace

void App::set_menus(std::vector<Menu> menus) {
  // Shortcut texts come from the keymap as it is when the menus are set.
  for (Menu& menu : menus) fill_shortcuts(menu.items, *this);
  menus_ = std::move(menus);
  platform_->set_menus(menus_);
}

void App::on_open_paths(std::function<void(std::vector<std::filesystem::path>)> handler) {
  open_paths_handler_ = std::move(handler);
}

OneshotReceiver<Result<void, std::string>> App::reveal_path(const std::filesystem::path& path) {
  auto [answer, rx] = answer_channel<Result<void, std::string>>();
  platform_->reveal_path(path, std::move(answer));
  return std::move(rx);
}
OneshotReceiver<Result<void, std::string>> App::open_with_system(const std::filesystem::path& path) {
  auto [answer, rx] = answer_channel<Result<void, std::string>>();
  platform_->open_with_system(path, std::move(answer));
  return std::move(rx);
}
void App::activate(bool ignoring_other_apps) { platform_->activate(ignoring_other_apps); }
void App::hide() { platform_->hide(); }
void App::hide_other_apps() { platform_->hide_other_apps(); }
void App::unhide_all() { platform_->unhide_all(); }
void App::set_cursor_style(CursorStyle style) { platform_->set_cursor_style(style); }

// ---- quitting

Subscription App::on_app_quit(std::function<Task<void>(App&)> hook) {
  return add_listener(quit_hooks_, std::move(hook));
}

Task<void> App::run_quit_hooks() {
  for (size_t i = 0; i < quit_hooks_.size(); ++i) {
    auto hook = quit_hooks_[i];
    if (!hook->active) continue;
    // Hooks run in turn: each task is awaited before the next hook starts, and an invalid task
    // means that hook has nothing to wait for.
    Task<void> task = hook->fn(*this);
    if (task.valid()) co_await task;
  }
  // The platform quits only after the loop has passed every hook.
  platform_->quit();
}

void App::quit() {
  // A second quit while the hooks run is ignored.
  if (quitting_) return;
  quitting_ = true;
  // Kept in `quit_task_` so the coroutine lives until it ends; the destructor resets it.
  quit_task_.emplace(run_quit_hooks());
  quit_task_->start(dispatcher_, &tasks_);
}

}  // namespace velto::ui
