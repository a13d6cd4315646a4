// One-shot and unbounded channels. Senders may live on any thread; the
// receiving end is awaited by a foreground task on the main thread. A send
// to a channel whose receiver is gone fails (returns false); a receive after
// every sender is gone and nothing is left yields nothing.
#pragma once

#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include "ui/executor.h"

namespace velto::ui {
namespace detail {

template <typename T>
struct ChannelState {
  std::mutex mutex;
  std::deque<T> queue;
  size_t senders = 1;
  bool receiver_alive = true;
  std::optional<Waker> waiter;

  // Wakes the receiver, if one waits; called without the lock held.
  static void wake(std::optional<Waker> w) {
    if (w) w->wake_from_any_thread();
  }
  // g++ 12 takes a moved-from optional of a vector, inlined into a
  // coroutine frame, for uninitialised; the value is always constructed.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
  std::optional<T> pop() {
    std::lock_guard lock(mutex);
    if (queue.empty()) return std::nullopt;
    T value = std::move(queue.front());
    queue.pop_front();
    return value;
  }
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif
  std::optional<Waker> take_waiter() {
    std::optional<Waker> w = std::move(waiter);
    waiter.reset();
    return w;
  }
};

template <typename T>
struct RecvAwaiter {
  std::shared_ptr<ChannelState<T>> state;

  bool ready_locked() const { return !state->queue.empty() || state->senders == 0; }
  bool await_ready() const {
    std::lock_guard lock(state->mutex);
    return ready_locked();
  }
  template <typename P>
  bool await_suspend(std::coroutine_handle<P> h) {
    std::lock_guard lock(state->mutex);
    if (ready_locked()) return false;  // a send slipped in since await_ready
    state->waiter = core_of(h).waker();
    return true;
  }
  std::optional<T> await_resume() { return state->pop(); }
};

template <typename T>
Task<std::optional<T>> receive(std::shared_ptr<ChannelState<T>> state) {
  // Named locals: g++ 12 miscompiles `co_return co_await <temporary>` when
  // the awaiter does not suspend.
  RecvAwaiter<T> awaiter{std::move(state)};
  std::optional<T> value = co_await awaiter;
  co_return value;
}

}  // namespace detail

template <typename T>
class Sender {
 public:
  explicit Sender(std::shared_ptr<detail::ChannelState<T>> state) : state_(std::move(state)) {}
  Sender(const Sender& other) : state_(other.state_) {
    std::lock_guard lock(state_->mutex);
    ++state_->senders;
  }
  Sender(Sender&&) noexcept = default;
  Sender& operator=(Sender other) noexcept {
    std::swap(state_, other.state_);
    return *this;
  }
  ~Sender() { close(); }

  // Queues a value; false when the receiver is gone. Never blocks.
  bool send(T value) const {
    std::optional<detail::Waker> w;
    {
      std::lock_guard lock(state_->mutex);
      if (!state_->receiver_alive) return false;
      state_->queue.push_back(std::move(value));
      w = state_->take_waiter();
    }
    detail::ChannelState<T>::wake(std::move(w));
    return true;
  }

 private:
  void close() {
    if (!state_) return;
    std::optional<detail::Waker> w;
    {
      std::lock_guard lock(state_->mutex);
      if (--state_->senders == 0) w = state_->take_waiter();
    }
    detail::ChannelState<T>::wake(std::move(w));
    state_.reset();
  }
  std::shared_ptr<detail::ChannelState<T>> state_;
};

template <typename T>
class Receiver {
 public:
  explicit Receiver(std::shared_ptr<detail::ChannelState<T>> state) : state_(std::move(state)) {}
  Receiver(Receiver&&) noexcept = default;
  Receiver& operator=(Receiver&&) noexcept = default;
  ~Receiver() {
    if (!state_) return;
    std::lock_guard lock(state_->mutex);
    state_->receiver_alive = false;
    state_->queue.clear();
  }

  // The next value, or nothing once every sender is gone and the queue is
  // empty. A task, so it can be raced with other tasks.
  Task<std::optional<T>> recv() { return detail::receive(state_); }

  std::optional<T> try_recv() { return state_->pop(); }

 private:
  std::shared_ptr<detail::ChannelState<T>> state_;
};

// An unbounded multi-producer channel.
template <typename T>
std::pair<Sender<T>, Receiver<T>> unbounded() {
  auto state = std::make_shared<detail::ChannelState<T>>();
  return {Sender<T>(state), Receiver<T>(state)};
}

// A channel that carries at most one value: the sender is consumed by send.
template <typename T>
class OneshotSender {
 public:
  explicit OneshotSender(Sender<T> inner) : inner_(std::move(inner)) {}
  bool send(T value) && {
    bool ok = inner_->send(std::move(value));
    inner_.reset();
    return ok;
  }

 private:
  std::optional<Sender<T>> inner_;
};

template <typename T>
class OneshotReceiver {
 public:
  explicit OneshotReceiver(Receiver<T> inner) : inner_(std::move(inner)) {}
  // The value, or nothing when the sender was dropped without sending.
  Task<std::optional<T>> recv() { return inner_.recv(); }
  std::optional<T> try_recv() { return inner_.try_recv(); }

 private:
  Receiver<T> inner_;
};

template <typename T>
std::pair<OneshotSender<T>, OneshotReceiver<T>> oneshot() {
  auto [tx, rx] = unbounded<T>();
  return {OneshotSender<T>(std::move(tx)), OneshotReceiver<T>(std::move(rx))};
}

}  // namespace velto::ui
