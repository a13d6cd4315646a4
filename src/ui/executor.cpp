#include "ui/executor.h"

#include <cstdio>
#include <cstdlib>

namespace velto::ui {

ThreadPool::ThreadPool(unsigned threads) {
  first_ = std::thread([this, threads] {
    for (unsigned i = 1; i < threads; ++i) others_.emplace_back([this] { work(); });
    work();
  });
}

ThreadPool::~ThreadPool() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    jobs_.clear();
  }
  wake_.notify_all();
  first_.join();
  for (std::thread& t : others_) t.join();
}

void ThreadPool::post(std::function<void()> job) {
  {
    std::lock_guard lock(mutex_);
    jobs_.push_back(std::move(job));
  }
  wake_.notify_one();
}

void ThreadPool::work() {
  for (;;) {
    std::function<void()> job;
    {
      std::unique_lock lock(mutex_);
      wake_.wait(lock, [this] { return stopping_ || !jobs_.empty(); });
      if (stopping_) return;
      job = std::move(jobs_.front());
      jobs_.pop_front();
    }
    job();
  }
}

Task<void> timer(Duration delay) { co_await sleep_for(delay); }

namespace detail {

void fail(const char* message) {
  std::fprintf(stderr, "velto::ui: %s\n", message);
  std::abort();
}

void Waker::wake() const {
  std::shared_ptr<TaskCore> c = core.lock();
  if (!c || c->generation != generation || c->cancelled || c->done) return;
  c->schedule();
}

void Waker::wake_from_any_thread() const {
  // A task that is gone has nothing to resume: a sender on another thread
  // may outlive the app, and its wake-up must not post into a dispatcher
  // that has shut down. The job holds no dispatcher of its own, so one left
  // queued never keeps its dispatcher alive.
  if (!dispatcher || core.expired()) return;
  dispatcher->post([w = Waker{core, generation, nullptr}] { w.wake(); });
}

TaskCore::~TaskCore() = default;

void TaskCore::start(std::shared_ptr<Dispatcher> d, TaskRegistry* r) {
  if (started) return;
  started = true;
  dispatcher = std::move(d);
  registry = r;
  if (registry) registry->add(shared_from_this());
  schedule();
}

void TaskCore::schedule() {
  if (scheduled || cancelled || done || !dispatcher) return;
  scheduled = true;
  dispatcher->post([self = shared_from_this()] { self->run(); });
}

void TaskCore::run() {
  scheduled = false;
  if (cancelled || done || !handle) return;
  ++generation;  // wakers handed out for the previous suspension go stale
  std::shared_ptr<TaskCore> self = shared_from_this();
  running = true;
  handle.resume();
  running = false;
  if (done || cancelled) destroy_frame();
}

void TaskCore::cancel() {
  if (cancelled) return;
  cancelled = true;
  continuation.reset();
  if (!running) destroy_frame();
}

void TaskCore::complete() {
  done = true;
  if (continuation) {
    Waker w = *continuation;
    continuation.reset();
    w.wake();
  }
}

void TaskCore::destroy_frame() {
  if (!handle) return;
  std::shared_ptr<TaskCore> self = shared_from_this();  // the frame holds a reference
  std::coroutine_handle<> h = handle;
  handle = {};
  h.destroy();
  keep_alive.reset();  // after the frame: the frame refers to the callable's captures
}

void TaskRegistry::add(const std::shared_ptr<TaskCore>& core) {
  if (cores_.size() >= prune_at_) {
    std::erase_if(cores_, [](const std::weak_ptr<TaskCore>& w) {
      auto c = w.lock();
      return !c || c->done || c->cancelled;
    });
    prune_at_ = std::max<size_t>(64, cores_.size() * 2);
  }
  cores_.push_back(core);
}

void TaskRegistry::cancel_all() {
  // Cancelling one frame can drop handles of others; loop until quiet.
  while (!cores_.empty()) {
    std::vector<std::weak_ptr<TaskCore>> cores = std::move(cores_);
    cores_.clear();
    for (auto& w : cores)
      if (auto c = w.lock()) c->cancel();
  }
}

}  // namespace detail
}  // namespace velto::ui
