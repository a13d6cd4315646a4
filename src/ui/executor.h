// Foreground tasks, timers, background work and races.
//
// Foreground work is a C++20 coroutine returning `Task<T>`. Tasks start
// lazily: `App::spawn` (or awaiting them from another task) schedules the
// first step on the main-thread dispatcher, and every later step is resumed
// from the dispatcher too, never inline, so a wake-up can't re-enter code
// that is running. Dropping a `Task` cancels it: its coroutine frame is
// destroyed at once (or right after the step that dropped it), and every
// wake-up still in flight for it becomes a no-op. `detach()` lets a started
// task run to completion on its own; tasks still suspended when the
// application shuts down are cancelled then.
//
// g++ 12 miscompiles `co_return co_await <temporary awaiter>` when the
// awaiter completes without suspending: await into a named local first.
#pragma once

#include <chrono>
#include <condition_variable>
#include <coroutine>
#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

namespace velto::ui {

using Instant = std::chrono::steady_clock::time_point;
using Duration = std::chrono::steady_clock::duration;

// The platform's scheduling service. `post` and `post_background` may be
// called from any thread; jobs posted with `post` and `post_after` run on
// the main thread in the order posted (timers in order of their due time).
class Dispatcher {
 public:
  virtual ~Dispatcher() = default;
  virtual void post(std::function<void()> job) = 0;
  virtual void post_after(Duration delay, std::function<void()> job) = 0;
  virtual void post_background(std::function<void()> job) = 0;
  virtual Instant now() const = 0;  // monotonic
  virtual bool is_main_thread() const = 0;
};

// A fixed pool of worker threads for platforms that run background work
// for real. Jobs still queued at destruction are dropped.
class ThreadPool {
 public:
  explicit ThreadPool(unsigned threads = std::max(2u, std::thread::hardware_concurrency()));
  ~ThreadPool();
  ThreadPool(const ThreadPool&) = delete;
  ThreadPool& operator=(const ThreadPool&) = delete;
  void post(std::function<void()> job);

 private:
  void work();
  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> jobs_;
  bool stopping_ = false;
  // The first worker starts the others, so the thread making the pool
  // (the main thread, while the program starts) makes one thread only.
  // Only the first worker touches `others_` until it has been joined.
  std::thread first_;
  std::vector<std::thread> others_;
};

template <typename T>
class Task;

namespace detail {

// Reports a programming error and aborts, in every build type.
[[noreturn]] void fail(const char* message);
inline void check(bool condition, const char* message) {
  if (!condition) fail(message);
}

struct TaskCore;
class TaskRegistry;

// Resumes one suspension of one task. Stale wakers (the task moved on, was
// cancelled or is gone) do nothing.
struct Waker {
  std::weak_ptr<TaskCore> core;
  uint64_t generation = 0;
  std::shared_ptr<Dispatcher> dispatcher;

  void wake() const;                  // main thread
  void wake_from_any_thread() const;  // hops to the main thread first
};

struct TaskCore : std::enable_shared_from_this<TaskCore> {
  std::coroutine_handle<> handle;
  std::shared_ptr<Dispatcher> dispatcher;
  std::shared_ptr<void> keep_alive;  // the callable whose captures the frame uses
  std::optional<Waker> continuation;  // the task waiting for this one
  TaskRegistry* registry = nullptr;   // set when started
  uint64_t generation = 0;
  bool started = false;
  bool scheduled = false;
  bool running = false;
  bool cancelled = false;
  bool done = false;

  virtual ~TaskCore();
  void start(std::shared_ptr<Dispatcher> d, TaskRegistry* registry);
  Waker waker() { return {weak_from_this(), generation, dispatcher}; }
  void schedule();
  void run();
  void cancel();
  void complete();

 private:
  void destroy_frame();
};

// The live tasks of one application, cancelled together at shutdown.
class TaskRegistry {
 public:
  void add(const std::shared_ptr<TaskCore>& core);
  void cancel_all();

 private:
  std::vector<std::weak_ptr<TaskCore>> cores_;
  size_t prune_at_ = 64;
};

template <typename T>
struct TaskState : TaskCore {
  std::optional<T> result;
};
template <>
struct TaskState<void> : TaskCore {};

struct PromiseBase {
  std::shared_ptr<TaskCore> core_ptr;

  std::suspend_always initial_suspend() noexcept { return {}; }
  struct FinalAwaiter {
    TaskCore* core;
    bool await_ready() noexcept { return false; }
    void await_suspend(std::coroutine_handle<>) noexcept { core->complete(); }
    void await_resume() noexcept {}
  };
  FinalAwaiter final_suspend() noexcept { return {core_ptr.get()}; }
  void unhandled_exception() { std::terminate(); }
};

template <typename T>
struct Promise : PromiseBase {
  std::shared_ptr<TaskState<T>> state = std::make_shared<TaskState<T>>();
  Promise() { core_ptr = state; }
  Task<T> get_return_object();
  template <typename U>
  void return_value(U&& value) {
    state->result.emplace(std::forward<U>(value));
  }
};

template <>
struct Promise<void> : PromiseBase {
  std::shared_ptr<TaskState<void>> state = std::make_shared<TaskState<void>>();
  Promise() { core_ptr = state; }
  Task<void> get_return_object();
  void return_void() {}
};

// The task a coroutine step belongs to, for awaiters that must wake it.
template <typename P>
TaskCore& core_of(std::coroutine_handle<P> h) {
  return *h.promise().core_ptr;
}

}  // namespace detail

template <typename T>
class [[nodiscard]] Task {
 public:
  using promise_type = detail::Promise<T>;
  using value_type = T;

  Task() = default;
  explicit Task(std::shared_ptr<detail::TaskState<T>> state) : state_(std::move(state)) {}
  Task(Task&& other) noexcept = default;
  Task& operator=(Task&& other) noexcept {
    if (this != &other) {
      cancel();
      state_ = std::move(other.state_);
    }
    return *this;
  }
  Task(const Task&) = delete;
  Task& operator=(const Task&) = delete;
  ~Task() { cancel(); }

  // Keeps a started task running after this handle is gone.
  void detach() {
    detail::check(!state_ || state_->started, "detaching a task that was never started");
    state_.reset();
  }
  bool valid() const { return state_ != nullptr; }
  bool is_ready() const { return state_ && state_->done; }

  // Awaiting starts a task that was not started yet, on the awaiting task's
  // dispatcher.
  bool await_ready() const {
    detail::check(state_ != nullptr, "awaiting an empty task");
    return state_->done;
  }
  template <typename P>
  void await_suspend(std::coroutine_handle<P> h) {
    detail::TaskCore& parent = detail::core_of(h);
    if (!state_->started) state_->start(parent.dispatcher, parent.registry);
    state_->continuation = parent.waker();
  }
  T await_resume() {
    if constexpr (!std::is_void_v<T>) return std::move(*state_->result);
  }

  // Takes the result of a finished task.
  T take() {
    detail::check(is_ready(), "taking the result of an unfinished task");
    if constexpr (!std::is_void_v<T>) return std::move(*state_->result);
  }

  // Internal: schedules the first step. `keep_alive` outlives the frame.
  void start(std::shared_ptr<Dispatcher> dispatcher, detail::TaskRegistry* registry,
             std::shared_ptr<void> keep_alive = nullptr) {
    state_->keep_alive = std::move(keep_alive);
    state_->start(std::move(dispatcher), registry);
  }

 private:
  void cancel() {
    if (state_) state_->cancel();
    state_.reset();
  }
  std::shared_ptr<detail::TaskState<T>> state_;
};

namespace detail {

template <typename T>
Task<T> Promise<T>::get_return_object() {
  state->handle = std::coroutine_handle<Promise<T>>::from_promise(*this);
  return Task<T>(state);
}
inline Task<void> Promise<void>::get_return_object() {
  state->handle = std::coroutine_handle<Promise<void>>::from_promise(*this);
  return Task<void>(state);
}

// Suspends until a delay has passed on the dispatcher's clock.
struct TimerAwaiter {
  Duration delay;
  bool await_ready() const { return false; }
  template <typename P>
  void await_suspend(std::coroutine_handle<P> h) {
    TaskCore& core = core_of(h);
    core.dispatcher->post_after(delay, [w = core.waker()] { w.wake(); });
  }
  void await_resume() const {}
};

// Resumes after the main-thread jobs posted so far, such as input and frames.
struct YieldAwaiter {
  bool await_ready() const { return false; }
  template <typename P>
  void await_suspend(std::coroutine_handle<P> h) {
    core_of(h).waker().wake();
  }
  void await_resume() const {}
};

// Runs a callable on the background pool and resumes with its result.
template <typename R, typename F>
struct BackgroundAwaiter {
  std::shared_ptr<F> fn;
  std::shared_ptr<std::optional<std::conditional_t<std::is_void_v<R>, bool, R>>> slot =
      std::make_shared<std::optional<std::conditional_t<std::is_void_v<R>, bool, R>>>();

  bool await_ready() const { return false; }
  template <typename P>
  void await_suspend(std::coroutine_handle<P> h) {
    TaskCore& core = core_of(h);
    core.dispatcher->post_background([fn = fn, slot = slot, w = core.waker()] {
      if constexpr (std::is_void_v<R>) {
        (*fn)();
        slot->emplace(true);
      } else {
        slot->emplace((*fn)());
      }
      w.wake_from_any_thread();
    });
  }
  R await_resume() {
    if constexpr (!std::is_void_v<R>) return std::move(**slot);
  }
};

template <typename R, typename F>
Task<R> run_in_background(std::shared_ptr<F> fn) {
  BackgroundAwaiter<R, F> awaiter{std::move(fn)};
  if constexpr (std::is_void_v<R>) {
    co_await awaiter;
  } else {
    R value = co_await awaiter;
    co_return value;
  }
}

// Suspends until either of two tasks is done (starting them if needed).
template <typename A, typename B>
struct FirstOf {
  Task<A>& a;
  Task<B>& b;
  bool await_ready() const { return a.is_ready() || b.is_ready(); }
  template <typename P>
  void await_suspend(std::coroutine_handle<P> h) {
    a.await_suspend(h);
    b.await_suspend(h);
  }
  void await_resume() const {}
};

template <typename T>
using RaceValue = std::conditional_t<std::is_void_v<T>, std::monostate, T>;

}  // namespace detail

// Suspends the current task for `delay` on the platform's clock.
inline detail::TimerAwaiter sleep_for(Duration delay) { return {delay}; }

// Lets the event loop run what is queued before the task goes on: long
// main-thread work cut into slices stays out of the way of input and frames.
inline detail::YieldAwaiter yield_now() { return {}; }

// A task that finishes after `delay`; useful in races.
Task<void> timer(Duration delay);

// Completes with the result of whichever task finishes first (index 0 for
// `a`, 1 for `b`); the other one is cancelled. A void result is monostate.
template <typename A, typename B>
Task<std::variant<detail::RaceValue<A>, detail::RaceValue<B>>> race(Task<A> a, Task<B> b) {
  using Out = std::variant<detail::RaceValue<A>, detail::RaceValue<B>>;
  co_await detail::FirstOf<A, B>{a, b};
  if (a.is_ready()) {
    if constexpr (std::is_void_v<A>) co_return Out(std::in_place_index<0>, std::monostate{});
    else co_return Out(std::in_place_index<0>, a.take());
  }
  if constexpr (std::is_void_v<B>) co_return Out(std::in_place_index<1>, std::monostate{});
  else co_return Out(std::in_place_index<1>, b.take());
}

}  // namespace velto::ui
