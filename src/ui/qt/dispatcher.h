// The framework's scheduling service on the Qt event loop. Foreground jobs
// and timers are queued calls on a receiver object that lives on the main
// thread, so they run in the order posted, between Qt's own events. Any
// thread may post: Qt's event queue is thread-safe, and a mutex guards the
// receiver so a post racing with shutdown is dropped instead of reaching a
// destroyed object. Background work runs on the framework's thread pool.
#pragma once

#include <memory>
#include <mutex>
#include <thread>

#include "ui/executor.h"

class QObject;

namespace velto::ui::qt {

class QtDispatcher final : public Dispatcher {
 public:
  // Call on the main thread, after the Qt application object exists.
  QtDispatcher();
  ~QtDispatcher() override;
  QtDispatcher(const QtDispatcher&) = delete;
  QtDispatcher& operator=(const QtDispatcher&) = delete;

  void post(std::function<void()> job) override;
  void post_after(Duration delay, std::function<void()> job) override;
  void post_background(std::function<void()> job) override;
  Instant now() const override { return std::chrono::steady_clock::now(); }
  bool is_main_thread() const override { return std::this_thread::get_id() == main_thread_; }

  // Drops every job still queued and refuses new ones; the pool's workers
  // are joined. Called when the platform goes away, on the main thread.
  void shut_down();

 private:
  std::mutex mutex_;
  QObject* receiver_ = nullptr;  // owned; null once shut down
  std::thread::id main_thread_;
  std::unique_ptr<ThreadPool> pool_;
};

}  // namespace velto::ui::qt
