/*
 * Tests the UI executor through a TestAppContext, whose dispatcher runs spawned coroutine steps
 * only when the test calls run_until_parked or advance_clock; advance_clock also moves the fake
 * clock that app timers and sleep_for wait on. Each coroutine reports through values captured by
 * shared_ptr, so the test can read them after the frame has ended or been destroyed. The tests
 * cover results and nested awaits, timer order, cancellation by dropping a Task, detached tasks,
 * tasks tied to an entity's lifetime, background work, unbounded and oneshot channels fed from
 * other threads, and race between two awaitables.
 */
#include "ui/executor.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "ui/channel.h"
#include "ui/test/test_platform.h"

namespace velto::ui {
namespace {

using namespace std::chrono_literals;

// Entity state for the entity-task test; a line is added only if the late update reaches a live
// entity.
struct Note {
  std::vector<std::string> lines;
};

TEST(Tasks, RunOnTheDispatcherAndYieldTheirResult) {
  TestAppContext cx;
  auto shared = std::make_shared<std::vector<std::string>>();
  Task<int> task = cx.app().spawn([shared](App&) -> Task<int> {
    shared->push_back("started");
    co_return 42;
  });
  EXPECT_TRUE(shared->empty());  // spawning only schedules the first step
  // Running the dispatcher lets the coroutine reach co_return in one go, so the Task holds 42
  // afterwards.
  cx.run_until_parked();
  EXPECT_EQ(*shared, std::vector<std::string>{"started"});
  ASSERT_TRUE(task.is_ready());
  EXPECT_EQ(task.take(), 42);
}

// A nested coroutine that needs the fake clock to pass 10ms before it yields a + b.
Task<int> add_later(App& app, int a, int b) {
  co_await app.timer(10ms);
  co_return a + b;
}

TEST(Tasks, AwaitOtherTasksAndTimersOnTheFakeClock) {
  TestAppContext cx;
  auto result = std::make_shared<int>(0);
  Task<void> task = cx.app().spawn([result](App& app) -> Task<void> {
    int x = co_await add_later(app, 1, 2);
    co_await sleep_for(100ms);
    *result = x * 10;
  });
  // After this the task is suspended in add_later's 10ms timer, so nothing is stored yet.
  cx.run_until_parked();
  EXPECT_EQ(*result, 0);
  // At 50ms the 10ms timer has fired and x is 3, but sleep_for(100ms) began at 10ms and is due at
  // 110ms.
  cx.advance_clock(50ms);
  EXPECT_EQ(*result, 0);
  // 50 + 60 = 110ms reaches the sleep's due time, so result becomes 3 * 10 = 30.
  cx.advance_clock(60ms);
  EXPECT_EQ(*result, 30);
  EXPECT_TRUE(task.is_ready());
}

TEST(Tasks, TimersFireInDueOrder) {
  TestAppContext cx;
  auto order = std::make_shared<std::vector<int>>();
  std::vector<Task<void>> tasks;
  // Tasks are spawned in the order 300, 100, 200 so that due-time order differs from spawn order.
  for (int ms : {300, 100, 200}) {
    tasks.push_back(cx.app().spawn([order, ms](App&) -> Task<void> {
      co_await sleep_for(std::chrono::milliseconds(ms));
      order->push_back(ms);
    }));
  }
  // No run_until_parked comes first, so advance_clock must also run each first step that registers
  // its sleep before firing them by due time.
  cx.advance_clock(1s);
  EXPECT_EQ(*order, (std::vector<int>{100, 200, 300}));
}

TEST(Tasks, DroppingATaskCancelsItAndDestroysItsFrame) {
  TestAppContext cx;
  auto log = std::make_shared<std::vector<std::string>>();
  struct Witness {
    std::shared_ptr<std::vector<std::string>> log;
    ~Witness() {
      if (log) log->push_back("frame destroyed");
    }
  };
  {
    // The Witness lives in the coroutine frame, so its destructor shows when that frame is
    // destroyed.
    Task<void> task = cx.app().spawn([log](App&) -> Task<void> {
      Witness w{log};
      log->push_back("before");
      co_await sleep_for(1s);
      log->push_back("after");
    });
    cx.run_until_parked();
  }
  // Leaving the block dropped the Task while it waited in sleep_for; the frame was destroyed then,
  // not at a later wake.
  EXPECT_EQ(*log, (std::vector<std::string>{"before", "frame destroyed"}));
  cx.advance_clock(2s);
  // The cancelled sleep's due time passes, but nothing resumes, so "after" is never logged.
  EXPECT_EQ(log->size(), 2u);
}

TEST(Tasks, DetachedTaskRunsToCompletion) {
  TestAppContext cx;
  auto done = std::make_shared<bool>(false);
  // detach drops the handle without cancelling, unlike the drop in the test above.
  cx.app()
      .spawn([done](App&) -> Task<void> {
        co_await sleep_for(5s);
        *done = true;
      })
      .detach();
  cx.advance_clock(5s);
  EXPECT_TRUE(*done);
}

TEST(Tasks, SuspendedDetachedTasksEndWithTheApp) {
  auto log = std::make_shared<std::vector<std::string>>();
  {
    TestAppContext cx;
    // tx and rx are declared after cx, so they are destroyed before it; even if dropping tx wakes
    // the receiver, no step runs before the app goes.
    auto [tx, rx] = unbounded<int>();
    cx.app()
        .spawn([log, rx = std::make_shared<Receiver<int>>(std::move(rx))](App&) -> Task<void> {
          struct Witness {
            std::shared_ptr<std::vector<std::string>> log;
            ~Witness() { log->push_back("ended"); }
          } w{log};
          co_await rx->recv();  // never answered
          log->push_back("received");
        })
        .detach();
    cx.run_until_parked();
    EXPECT_TRUE(log->empty());
  }
  // Destroying the app destroyed the suspended detached frame, running the Witness destructor
  // without resuming to "received".
  EXPECT_EQ(*log, std::vector<std::string>{"ended"});
}

TEST(Tasks, EntityTaskEndsQuietlyWhenTheEntityIsGone) {
  TestAppContext cx;
  // Held in an optional so the test can drop this entity handle while the task still runs.
  auto entity = std::make_optional(cx.app().new_entity(Note{}));
  auto reached = std::make_shared<int>(0);
  // update hands back the Task that the closure's Context::spawn returns; the coroutine gets only
  // a WeakEntity of its owner.
  Task<void> task = entity->update(cx.app(), [reached](Note&, Context<Note>& c) {
    return c.spawn([reached](WeakEntity<Note> self, App& app) -> Task<void> {
      co_await sleep_for(1s);
      bool ok = self.update(app, [](Note& n, Context<Note>&) { n.lines.push_back("late"); });
      *reached = ok ? 1 : 2;
    });
  });
  // The task is not cancelled with the entity: it resumes after 1s and its weak update returns
  // false, giving 2.
  entity.reset();
  cx.advance_clock(1s);
  EXPECT_EQ(*reached, 2);
}

TEST(Tasks, BackgroundWorkResumesOnTheMainThread) {
  TestAppContext cx;
  auto result = std::make_shared<std::string>();
  Task<void> task = cx.app().spawn([result](App& app) -> Task<void> {
    // The closure runs as background work and the awaiting coroutine resumes with its string on
    // the dispatcher.
    std::string text = co_await app.background_spawn([] { return std::string("computed"); });
    *result = text + " then shown";
  });
  cx.run_until_parked();
  EXPECT_EQ(*result, "computed then shown");
}

TEST(Channels, ValuesFromAnotherThreadWakeAForegroundTask) {
  TestAppContext cx;
  auto [tx, rx] = unbounded<int>();
  auto received = std::make_shared<std::vector<int>>();
  // The loop stops only when recv yields nullopt, which happens once every sender is gone.
  Task<void> task = cx.app().spawn([received, rx = std::make_shared<Receiver<int>>(std::move(rx))](App&) -> Task<void> {
    for (;;) {
      std::optional<int> value = co_await rx->recv();
      if (!value) break;
      received->push_back(*value);
    }
    received->push_back(-1);  // every sender gone
  });
  cx.run_until_parked();
  // The only sender moves into the thread and is destroyed when the thread ends, so after join the
  // channel holds 1, 2, 3 and then closes.
  std::thread producer([tx = std::move(tx)] {
    for (int i = 1; i <= 3; ++i) tx.send(i);
  });
  producer.join();
  // One drive delivers all three values and then the close, which appends -1.
  cx.run_until_parked();
  EXPECT_EQ(*received, (std::vector<int>{1, 2, 3, -1}));
}

TEST(Channels, SendFailsOnceTheReceiverIsGone) {
  auto [tx, rx] = unbounded<int>();
  EXPECT_TRUE(tx.send(1));
  { auto gone = std::move(rx); }
  // send reports delivery with a bool: false once no receiver exists.
  EXPECT_FALSE(tx.send(2));
}

// A language server's reply may come in after the app is gone, on the
// client's thread: the last sender of the reply channel then goes there,
// and other threads may still post. None of it may keep the dispatcher
// (and what its queue holds) alive.
TEST(Channels, ThreadsOutlivingTheAppLeaveNothingBehind) {
  std::weak_ptr<Dispatcher> dispatcher;
  std::optional<Sender<int>> late;
  {
    TestAppContext cx;
    // A weak pointer observes the dispatcher's lifetime without extending it.
    dispatcher = cx.app().dispatcher();
    auto [tx, rx] = unbounded<int>();
    late.emplace(std::move(tx));
    cx.app()
        .spawn([rx = std::make_shared<Receiver<int>>(std::move(rx))](App&) -> Task<void> {
          std::optional<int> value = co_await rx->recv();
          (void)value;
        })
        .detach();
    cx.run_until_parked();  // the task waits on the channel when the app goes
  }
  // lock() takes a strong reference before the thread starts; the posted closure copies it, so the
  // dispatcher expires only if that queued closure is dropped too.
  std::thread([&late, posting = dispatcher.lock()]() mutable {
    EXPECT_FALSE(late->send(1));
    late.reset();  // the channel ends: its waiter was the task that is gone
    // Posting to a dispatcher whose app is gone must not leave this closure stored where it keeps
    // the dispatcher alive.
    posting->post([kept = posting] {});
    posting.reset();
  }).join();
  EXPECT_TRUE(dispatcher.expired());
}

TEST(Channels, OneshotYieldsNothingWhenTheSenderIsDropped) {
  TestAppContext cx;
  auto results = std::make_shared<std::vector<std::optional<int>>>();
  auto [tx1, rx1] = oneshot<int>();
  auto [tx2, rx2] = oneshot<int>();
  Task<void> task = cx.app().spawn([results, r1 = std::make_shared<OneshotReceiver<int>>(std::move(rx1)),
                                    r2 = std::make_shared<OneshotReceiver<int>>(std::move(rx2))](App&) -> Task<void> {
    // Each recv yields an optional: a value if one was sent, nullopt if its sender was dropped
    // unsent.
    results->push_back(co_await r1->recv());
    results->push_back(co_await r2->recv());
  });
  cx.run_until_parked();
  // Both senders resolve before the dispatcher runs again, so one drive completes both awaits in
  // order.
  std::move(tx1).send(5);
  { auto dropped = std::move(tx2); }
  cx.run_until_parked();
  EXPECT_EQ(*results, (std::vector<std::optional<int>>{5, std::nullopt}));
}

TEST(Race, FirstFinisherWinsAndTheOtherIsCancelled) {
  TestAppContext cx;
  auto [tx, rx] = unbounded<std::string>();
  auto receiver = std::make_shared<Receiver<std::string>>(std::move(rx));
  auto outcomes = std::make_shared<std::vector<std::string>>();
  Task<void> task = cx.app().spawn([receiver, outcomes](App&) -> Task<void> {
    for (int round = 0; round < 2; ++round) {
      // race yields a variant whose index says which awaitable finished first; a new timer is made
      // each round.
      auto r = co_await race(receiver->recv(), timer(1s));
      if (r.index() == 0) outcomes->push_back("message " + std::get<0>(r).value_or("?"));
      else outcomes->push_back("timeout");
    }
  });
  cx.run_until_parked();
  // Round one: the message arrives before 1s has passed, so index 0 wins and its timer is
  // cancelled.
  tx.send("hi");
  cx.run_until_parked();
  // Round two waits on its own fresh 1s timer, which fires now and records "timeout".
  cx.advance_clock(1s);
  EXPECT_EQ(*outcomes, (std::vector<std::string>{"message hi", "timeout"}));
  // The losing timer of round one must not have woken round two early.
  EXPECT_TRUE(task.is_ready());
}

}  // namespace
}  // namespace velto::ui

namespace velto::ui {
namespace {

TEST(Tasks, DroppedBackgroundTaskNeverResumes) {
  TestAppContext cx;
  auto log = std::make_shared<std::vector<std::string>>();
  {
    Task<void> task = cx.app().spawn([log](App& app) -> Task<void> {
      int v = co_await app.background_spawn([] { return 1; });
      log->push_back("resumed " + std::to_string(v));
    });
    // Let the step that hands the work to the pool run, but not the work.
    cx.dispatcher().post([] {});
  }
  // The Task was dropped before the background result came back, so running everything left does
  // not resume it.
  cx.run_until_parked();
  EXPECT_TRUE(log->empty());
}

TEST(Tasks, LazyCoroutineStartsWhenAwaited) {
  TestAppContext cx;
  auto log = std::make_shared<std::vector<std::string>>();
  // Calling step only creates a Task; its body runs when something awaits it.
  auto step = [log](std::string name) -> Task<void> {
    log->push_back(name);
    co_return;
  };
  Task<void> task = cx.app().spawn([log, step](App&) -> Task<void> {
    Task<void> later = step("child");
    log->push_back("parent");
    co_await later;
    log->push_back("after child");
  });
  cx.run_until_parked();
  // "child" comes after "parent" because step("child") did not run until co_await later.
  EXPECT_EQ(*log, (std::vector<std::string>{"parent", "child", "after child"}));
}

}  // namespace
}  // namespace velto::ui
