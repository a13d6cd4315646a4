// Unbounded multi-producer channels that carry work between the language
// server client's threads and its callers. A channel ends for the receiver
// once every sender is gone and the queue is empty; a send into a channel
// whose receiver is gone fails and drops the value.
//
// The receiver can be waited on (blocking, or up to a deadline) or observed
// through a notify callback, which lets a UI loop adapt it to its own
// asynchronous channels without this layer knowing about that loop.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

namespace velto {

// The value of a channel that only signals.
struct Signal {};

namespace channel_detail {

template <typename T>
struct State {
  std::mutex mutex;
  std::condition_variable ready;
  std::deque<T> items;
  std::size_t senders = 0;
  bool receiver = true;
  std::shared_ptr<std::function<void()>> notify;

  void wake(std::unique_lock<std::mutex>& lock) {
    auto hook = notify;
    lock.unlock();
    ready.notify_all();
    if (hook && *hook) (*hook)();
  }
};

}  // namespace channel_detail

template <typename T>
class Receiver;

template <typename T>
class Sender {
 public:
  Sender() = default;
  Sender(const Sender& other) : state_(other.state_) { attach(); }
  Sender(Sender&& other) noexcept : state_(std::move(other.state_)) {}
  Sender& operator=(Sender other) noexcept {
    std::swap(state_, other.state_);
    return *this;
  }
  ~Sender() { reset(); }

  // Queues the value; false (and the value dropped) when nobody receives.
  bool send(T value) const {
    if (!state_) return false;
    std::unique_lock lock(state_->mutex);
    if (!state_->receiver) return false;
    state_->items.push_back(std::move(value));
    state_->wake(lock);
    return true;
  }

  // Gives up this sending end; the last one to go ends the channel.
  void reset() {
    if (!state_) return;
    auto state = std::move(state_);
    std::unique_lock lock(state->mutex);
    if (--state->senders == 0) {
      state->wake(lock);
    }
  }

  explicit operator bool() const { return state_ != nullptr; }

 private:
  template <typename U>
  friend std::pair<Sender<U>, Receiver<U>> channel();

  explicit Sender(std::shared_ptr<channel_detail::State<T>> state) : state_(std::move(state)) { attach(); }
  void attach() {
    if (!state_) return;
    std::lock_guard lock(state_->mutex);
    ++state_->senders;
  }

  std::shared_ptr<channel_detail::State<T>> state_;
};

template <typename T>
class Receiver {
 public:
  Receiver() = default;
  Receiver(Receiver&&) noexcept = default;
  Receiver& operator=(Receiver&& other) noexcept {
    close();
    state_ = std::move(other.state_);
    return *this;
  }
  Receiver(const Receiver&) = delete;
  Receiver& operator=(const Receiver&) = delete;
  ~Receiver() { close(); }

  // Waits for the next value; nothing once the channel has ended. (No
  // spinning first: a thread woken on the processor of its waker runs at
  // once, and one that spins keeps the thread it waits for off its own.)
  std::optional<T> recv() {
    if (!state_) return std::nullopt;
    std::unique_lock lock(state_->mutex);
    state_->ready.wait(lock, [&] { return !state_->items.empty() || state_->senders == 0; });
    return take(lock);
  }

  // Like recv, but gives nothing when the deadline passes first.
  std::optional<T> recv_until(std::chrono::steady_clock::time_point deadline) {
    if (!state_) return std::nullopt;
    std::unique_lock lock(state_->mutex);
    state_->ready.wait_until(lock, deadline, [&] { return !state_->items.empty() || state_->senders == 0; });
    return take(lock);
  }

  std::optional<T> try_recv() {
    if (!state_) return std::nullopt;
    std::unique_lock lock(state_->mutex);
    return take(lock);
  }

  // True once every sender is gone and every value has been taken.
  bool ended() const {
    if (!state_) return true;
    std::lock_guard lock(state_->mutex);
    return state_->items.empty() && state_->senders == 0;
  }

  // Called on the sending thread after each send and when the channel ends;
  // it must not block. Called at once when values are already waiting.
  void set_notify(std::function<void()> notify) {
    if (!state_) return;
    auto hook = std::make_shared<std::function<void()>>(std::move(notify));
    std::unique_lock lock(state_->mutex);
    state_->notify = hook;
    bool pending = !state_->items.empty() || state_->senders == 0;
    lock.unlock();
    if (pending && *hook) (*hook)();
  }

 private:
  template <typename U>
  friend std::pair<Sender<U>, Receiver<U>> channel();

  explicit Receiver(std::shared_ptr<channel_detail::State<T>> state) : state_(std::move(state)) {}

  std::optional<T> take(std::unique_lock<std::mutex>&) {
    if (state_->items.empty()) return std::nullopt;
    T value = std::move(state_->items.front());
    state_->items.pop_front();
    return value;
  }

  void close() {
    if (!state_) return;
    std::deque<T> dropped;
    {
      std::lock_guard lock(state_->mutex);
      state_->receiver = false;
      state_->notify.reset();
      dropped.swap(state_->items);
    }
    state_.reset();
  }

  std::shared_ptr<channel_detail::State<T>> state_;
};

template <typename T>
std::pair<Sender<T>, Receiver<T>> channel() {
  auto state = std::make_shared<channel_detail::State<T>>();
  return {Sender<T>(state), Receiver<T>(state)};
}

}  // namespace velto
