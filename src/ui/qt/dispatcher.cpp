#include "ui/qt/dispatcher.h"

#include <QMetaObject>
#include <QObject>
#include <QTimer>

#include <cassert>

namespace velto::ui::qt {

QtDispatcher::QtDispatcher()
    : receiver_(new QObject), main_thread_(std::this_thread::get_id()), pool_(std::make_unique<ThreadPool>()) {}

QtDispatcher::~QtDispatcher() { shut_down(); }

void QtDispatcher::shut_down() {
  QObject* receiver = nullptr;
  std::unique_ptr<ThreadPool> pool;
  {
    std::lock_guard lock(mutex_);
    receiver = receiver_;
    receiver_ = nullptr;
    pool = std::move(pool_);
  }
  // Deleting the receiver discards its queued calls and pending timers;
  // workers are joined outside the lock, since a running job may post.
  delete receiver;
  pool.reset();
}

void QtDispatcher::post(std::function<void()> job) {
  std::lock_guard lock(mutex_);
  if (!receiver_) return;
  QMetaObject::invokeMethod(receiver_, std::move(job), Qt::QueuedConnection);
}

void QtDispatcher::post_after(Duration delay, std::function<void()> job) {
  using std::chrono::duration_cast;
  using std::chrono::milliseconds;
  // Round up so a timer never fires before its due time on our clock.
  auto ms = std::max<int64_t>(0, duration_cast<milliseconds>(delay + milliseconds(1) - Duration(1)).count());
  if (!is_main_thread()) {
    // Qt timers belong to the thread that starts them: start it from the main thread.
    post([this, ms, job = std::move(job)]() mutable {
      std::lock_guard lock(mutex_);
      if (receiver_) QTimer::singleShot(std::chrono::milliseconds(ms), Qt::PreciseTimer, receiver_, std::move(job));
    });
    return;
  }
  std::lock_guard lock(mutex_);
  if (receiver_) QTimer::singleShot(std::chrono::milliseconds(ms), Qt::PreciseTimer, receiver_, std::move(job));
}

void QtDispatcher::post_background(std::function<void()> job) {
  std::lock_guard lock(mutex_);
  if (pool_) pool_->post(std::move(job));
}

}  // namespace velto::ui::qt
