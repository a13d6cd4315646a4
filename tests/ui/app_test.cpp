/*
 * Tests for the UI app's entities, effects and globals, each run on a fresh TestAppContext.
 * Entities are made through the app and changed only inside update closures, whose return value
 * update passes back; weak handles fail once the last strong one is gone. Events, notifications,
 * deferred calls and global changes queued during an update are delivered in one first-in,
 * first-out flush after the outermost update returns, and release callbacks run in such a flush.
 * Subscriptions stop delivering when dropped or when their subscribing entity is gone.
 */
#include "ui/app.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ui/test/test_platform.h"

namespace velto::ui {
namespace {

struct Counter {
  int value = 0;
};
struct Changed {
  int value;
};
struct Log {
  std::vector<std::string> lines;
};
struct Theme {
  std::string name;
};

TEST(Entities, UpdateReturnsAndReadSeesTheChange) {
  TestAppContext cx;
  Entity<Counter> counter = cx.app().new_entity(Counter{1});
  // ++c.value turns 1 into 2 and the closure returns 2 * 2 = 4, which update hands back unchanged.
  int doubled = counter.update(cx.app(), [](Counter& c, Context<Counter>&) { return ++c.value * 2; });
  EXPECT_EQ(doubled, 4);
  EXPECT_EQ(counter.read(cx.app()).value, 2);
}

TEST(Entities, WeakHandleFailsOnceTheLastStrongHandleIsGone) {
  TestAppContext cx;
  std::vector<std::string> released;
  WeakEntity<Counter> weak;
  {
    Entity<Counter> counter = cx.app().new_entity(Counter{7});
    weak = counter.downgrade();
    // detach keeps the release callback registered though its Subscription is discarded at once.
    cx.app().on_release(counter, [&](Counter& c, App&) { released.push_back(std::to_string(c.value)); }).detach();
    Entity<Counter> copy = counter;
    // Two strong handles are alive here, so update runs and returns true; the 8 it stores is what
    // the release callback later records.
    EXPECT_TRUE(weak.update(cx.app(), [](Counter& c, Context<Counter>&) { c.value = 8; }));
  }
  // Both strong handles left scope above, so upgrade already fails though the release callback has
  // not yet run.
  EXPECT_FALSE(weak.upgrade());
  cx.run_until_parked();  // dropped outside an update: released by the next flush
  EXPECT_EQ(released, std::vector<std::string>{"8"});
  EXPECT_FALSE(weak.upgrade());
  // On a dead entity a void closure's update gives false and a value-returning one's gives
  // std::nullopt.
  EXPECT_FALSE(weak.update(cx.app(), [](Counter&, Context<Counter>&) {}));
  EXPECT_EQ(weak.update(cx.app(), [](Counter& c, Context<Counter>&) { return c.value; }), std::nullopt);
  EXPECT_EQ(cx.app().entity_count(), 0u);
}

TEST(Entities, ReleaseWaitsForTheOutermostUpdate) {
  TestAppContext cx;
  bool released = false;
  Entity<Log> owner = cx.app().new_entity(Log{});
  // Held in an optional so the only strong handle can be dropped from inside the owner's update.
  auto child = std::make_optional(cx.app().new_entity(Counter{}));
  cx.app().on_release(*child, [&](Counter&, App&) { released = true; }).detach();
  WeakEntity<Counter> weak = child->downgrade();
  owner.update(cx.app(), [&](Log&, Context<Log>&) {
    child.reset();
    EXPECT_FALSE(released);       // destroyed in the flush, not in the middle of an update
    EXPECT_FALSE(weak.upgrade());  // but no longer reachable
  });
  // The flush at the end of the owner's update ran the callback.
  EXPECT_TRUE(released);
}

TEST(Entities, IdentityIsById) {
  TestAppContext cx;
  Entity<Counter> a = cx.app().new_entity(Counter{});
  Entity<Counter> b = cx.app().new_entity(Counter{});
  Entity<Counter> a2 = a;
  // Equality goes by id: a copy equals its source, while two entities with equal contents differ.
  EXPECT_EQ(a, a2);
  EXPECT_FALSE(a == b);
  AnyEntity any = a;
  EXPECT_TRUE(any.downcast<Counter>());
  EXPECT_FALSE(any.downcast<Log>());
}

TEST(EntitiesDeathTest, ReentrantUpdateIsAProgrammingError) {
  EXPECT_DEATH(
      {
        TestAppContext cx;
        Entity<Counter> c = cx.app().new_entity(Counter{});
        c.update(cx.app(), [&](Counter&, Context<Counter>& inner) {
          // Updating an entity from within its own update aborts with the message checked below.
          c.update(inner, [](Counter&, Context<Counter>&) {});
        });
      },
      "already being updated");
}

// Every effect kind queued during one update arrives after it returns, in
// the order queued; effects of handlers queue behind the ones already waiting.
TEST(Effects, FlushFirstInFirstOutAfterTheOutermostUpdate) {
  TestAppContext cx;
  App& app = cx.app();
  Entity<Log> log = app.new_entity(Log{});
  Entity<Counter> source = app.new_entity(Counter{});
  auto note = [&](std::string line) {
    log.update(app, [&](Log& l, Context<Log>&) { l.lines.push_back(std::move(line)); });
  };
  Subscription s1 = app.subscribe<Changed>(source, [&](Entity<Counter>, const Changed& e, App& a) {
    note("event " + std::to_string(e.value));
    // Only event 1 queues this, and it lands after event 2, which was already waiting.
    if (e.value == 1) a.defer([&](App&) { note("deferred by handler"); });
  });
  Subscription s2 = app.observe(source, [&](Entity<Counter>, App&) { note("notified"); });
  Subscription s3 = app.observe_global<Theme>([&](App& a) { note("theme " + a.global<Theme>().name); });

  source.update(app, [&](Counter&, Context<Counter>& c) {
    c.emit(Changed{1});
    c.notify();
    c.defer([&](Counter&, Context<Counter>&) { note("deferred"); });
    // Setting a global inside the update is also queued, so the theme observer fires between
    // "deferred" and "event 2".
    c->set_global(Theme{"night"});
    c.emit(Changed{2});
    note("inside");
    // A nested update does not flush: only the outermost one does.
    source.downgrade();
    log.update(c, [&](Log& l, Context<Log>&) { l.lines.push_back("nested"); });
    // Nested updates write at once; only effects wait for the outermost update.
    EXPECT_EQ(log.read(c).lines, (std::vector<std::string>{"inside", "nested"}));
  });
  EXPECT_EQ(log.read(app).lines, (std::vector<std::string>{"inside", "nested", "event 1", "notified", "deferred",
                                                            "theme night", "event 2", "deferred by handler"}));
}

TEST(Effects, DroppingASubscriptionStopsDelivery) {
  TestAppContext cx;
  App& app = cx.app();
  Entity<Counter> source = app.new_entity(Counter{});
  int events = 0;
  int notifies = 0;
  std::optional<Subscription> sub =
      app.subscribe<Changed>(source, [&](Entity<Counter>, const Changed&, App&) { ++events; });
  std::optional<Subscription> obs = app.observe(source, [&](Entity<Counter>, App&) { ++notifies; });
  auto fire = [&] {
    source.update(app, [](Counter&, Context<Counter>& c) {
      c.emit(Changed{0});
      c.notify();
    });
  };
  fire();
  sub.reset();
  obs.reset();
  // With both subscriptions reset, this second round reaches no handler, leaving each count at 1.
  fire();
  EXPECT_EQ(events, 1);
  EXPECT_EQ(notifies, 1);
}

TEST(Effects, SubscriberGoneMeansNoDelivery) {
  TestAppContext cx;
  App& app = cx.app();
  Entity<Counter> source = app.new_entity(Counter{});
  int delivered = 0;
  auto listener = std::make_optional(app.new_entity<Log>([&](Context<Log>&) { return Log{}; }));
  Subscription sub = listener->update(app, [&](Log&, Context<Log>& c) {
    // This Subscription outlives the listener entity, yet the second event below is not delivered
    // because its subscriber is gone.
    return c.subscribe<Changed>(source, [&](Log&, Entity<Counter>, const Changed&, Context<Log>&) { ++delivered; });
  });
  source.update(app, [](Counter&, Context<Counter>& c) { c.emit(Changed{1}); });
  listener.reset();
  source.update(app, [](Counter&, Context<Counter>& c) { c.emit(Changed{2}); });
  EXPECT_EQ(delivered, 1);
}

struct Listener {
  std::vector<int> seen;
  // Kept in the entity's own state so delivery lasts as long as the entity does.
  Subscription sub;
};

TEST(Effects, EntityContextSubscribesObservesAndKeepsItsSubscriptions) {
  TestAppContext cx;
  App& app = cx.app();
  Entity<Counter> source = app.new_entity(Counter{});
  Entity<Listener> listener = app.new_entity<Listener>([&](Context<Listener>& c) {
    Listener l;
    l.sub = c.subscribe<Changed>(source, [](Listener& me, Entity<Counter> from, const Changed& e, Context<Listener>& c) {
      // The handler sees the source's new value: 1 + 10 = 11.
      me.seen.push_back(e.value + from.read(c).value);
    });
    return l;
  });
  source.update(app, [](Counter& s, Context<Counter>& c) {
    s.value = 10;
    c.emit(Changed{1});
  });
  EXPECT_EQ(listener.read(app).seen, std::vector<int>{11});
}

TEST(Globals, SetReadUpdateAndObserve) {
  TestAppContext cx;
  App& app = cx.app();
  EXPECT_FALSE(app.has_global<Theme>());
  std::vector<std::string> seen;
  // Fires on set_global and on update_global alike, giving "night", "paper", "fjord".
  Subscription s = app.observe_global<Theme>([&](App& a) { seen.push_back(a.global<Theme>().name); });
  app.set_global(Theme{"night"});
  EXPECT_TRUE(app.has_global<Theme>());
  size_t len = app.update_global<Theme>([](Theme& t, App&) {
    t.name = "paper";
    return t.name.size();
  });
  // update_global returns the closure's value: "paper" has 5 characters.
  EXPECT_EQ(len, 5u);
  app.set_global(Theme{"fjord"});
  EXPECT_EQ(seen, (std::vector<std::string>{"night", "paper", "fjord"}));
}

TEST(Effects, DeliversTenThousandEventsInOrder) {
  TestAppContext cx;
  App& app = cx.app();
  Entity<Counter> source = app.new_entity(Counter{});
  Entity<Listener> sink = app.new_entity<Listener>([&](Context<Listener>& c) {
    Listener l;
    l.sub = c.subscribe<Changed>(source, [](Listener& me, Entity<Counter>, const Changed& e, Context<Listener>&) {
      me.seen.push_back(e.value);
    });
    return l;
  });
  source.update(app, [](Counter&, Context<Counter>& c) {
    // All 10000 events are queued in one update and flushed afterwards; sorted output with the
    // full count shows order is kept.
    for (int i = 0; i < 10000; ++i) c.emit(Changed{i});
  });
  const auto& seen = sink.read(app).seen;
  ASSERT_EQ(seen.size(), 10000u);
  EXPECT_TRUE(std::is_sorted(seen.begin(), seen.end()));
}

}  // namespace
}  // namespace velto::ui
