// SPDX-License-Identifier: MIT
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "pelto/platform/NotificationCenter.hpp"

using pelto::platform::applicationDidBecomeActiveNotification;
using pelto::platform::Notification;
using pelto::platform::NotificationCenter;

TEST(NotificationCenter, DeliversSynchronouslyOnThePostingThreadInOrder) {
  NotificationCenter center;
  std::vector<std::string> calls;
  std::thread::id poster;
  auto first = center.addObserver("ping", [&](const Notification& n) {
    calls.push_back("first:" + n.name + ":" + n.userInfo.value("k", ""));
    poster = std::this_thread::get_id();
  });
  auto second = center.addObserver("ping", [&](const Notification&) { calls.push_back("second"); });
  auto other = center.addObserver("pong", [&](const Notification&) { calls.push_back("pong"); });

  std::thread thread([&] {
    center.post("ping", {{"k", "v"}});
    // Synchronous: both observers ran before post returned, on this very thread.
    EXPECT_EQ(calls.size(), 2u);
    EXPECT_EQ(poster, std::this_thread::get_id());
  });
  thread.join();
  center.post("nobody-listens");
  EXPECT_EQ(calls, (std::vector<std::string>{"first:ping:v", "second"}));
}

TEST(NotificationCenter, DefaultCenterCarriesTheActivationNotification) {
  auto& center = NotificationCenter::defaultCenter();
  EXPECT_EQ(&center, &NotificationCenter::defaultCenter());
  int activations = 0;
  auto token = center.addObserver(std::string(applicationDidBecomeActiveNotification),
                                  [&](const Notification& n) {
                                    EXPECT_TRUE(n.userInfo.is_null());
                                    ++activations;
                                  });
  center.post(applicationDidBecomeActiveNotification);
  center.post(applicationDidBecomeActiveNotification);
  EXPECT_EQ(activations, 2);
}

TEST(NotificationCenter, RemovedOrDestroyedObserversAreNotCalled) {
  NotificationCenter center;
  int removed = 0, destroyed = 0, reassigned = 0, kept = 0;
  auto removedToken = center.addObserver("n", [&](const Notification&) { ++removed; });
  auto keptToken = center.addObserver("n", [&](const Notification&) { ++kept; });
  auto reassignedToken = center.addObserver("n", [&](const Notification&) { ++reassigned; });
  {
    auto scoped = center.addObserver("n", [&](const Notification&) { ++destroyed; });
    center.post("n");
  }
  EXPECT_TRUE(removedToken);
  center.removeObserver(removedToken);
  EXPECT_FALSE(removedToken);
  center.removeObserver(removedToken);  // twice is harmless
  NotificationCenter::ObserverToken empty;
  center.removeObserver(empty);
  reassignedToken = NotificationCenter::ObserverToken();
  center.post("n");
  EXPECT_EQ(removed, 1);
  EXPECT_EQ(destroyed, 1);
  EXPECT_EQ(reassigned, 1);
  EXPECT_EQ(kept, 2);
}

TEST(NotificationCenter, CallbacksMayRemovePostAndAddDuringAPost) {
  NotificationCenter center;
  NotificationCenter::ObserverToken self, victim, late;
  int selfCalls = 0, victimCalls = 0, lateCalls = 0, nestedCalls = 0;
  self = center.addObserver("n", [&](const Notification&) {
    ++selfCalls;
    center.removeObserver(self);    // removing itself must not deadlock
    center.removeObserver(victim);  // a later observer of the same post is skipped
    late = center.addObserver("n", [&](const Notification&) { ++lateCalls; });
    center.post("nested");
  });
  victim = center.addObserver("n", [&](const Notification&) { ++victimCalls; });
  auto nested = center.addObserver("nested", [&](const Notification&) { ++nestedCalls; });

  center.post("n");
  EXPECT_EQ(selfCalls, 1);
  EXPECT_EQ(victimCalls, 0);
  EXPECT_EQ(lateCalls, 0);  // added during the post: not part of it
  EXPECT_EQ(nestedCalls, 1);
  center.post("n");
  EXPECT_EQ(selfCalls, 1);
  EXPECT_EQ(lateCalls, 1);
}

TEST(NotificationCenter, RemovalWaitsForACallRunningOnAnotherThread) {
  NotificationCenter center;
  std::mutex mutex;
  std::condition_variable changed;
  bool entered = false, removing = false;
  std::atomic<bool> finished{false};
  auto token = center.addObserver("n", [&](const Notification&) {
    std::unique_lock lock(mutex);
    entered = true;
    changed.notify_all();
    changed.wait(lock, [&] { return removing; });
    lock.unlock();
    // Widen the window in which a removal that does not wait would return early.
    for (int i = 0; i < 2000; ++i) std::this_thread::yield();
    finished = true;
  });
  std::thread poster([&] { center.post("n"); });
  {
    std::unique_lock lock(mutex);
    ASSERT_TRUE(changed.wait_for(lock, std::chrono::seconds(30), [&] { return entered; }));
    removing = true;
    changed.notify_all();
  }
  center.removeObserver(token);
  EXPECT_TRUE(finished.load());
  poster.join();
}

TEST(NotificationCenter, ConcurrentPostsAddsAndRemovesNeverCallARemovedObserver) {
  NotificationCenter center;
  std::atomic<bool> stop{false};
  std::atomic<long> delivered{0};
  auto longLived = center.addObserver("n", [&](const Notification&) { ++delivered; });
  auto postLoop = [&] {
    // At least some posts even if the removal rounds finish before this thread is scheduled.
    for (int i = 0; i < 20000 && (i < 500 || !stop.load()); ++i) center.post("n", {{"i", i}});
  };
  std::thread posterA(postLoop), posterB(postLoop);
  for (int i = 0; i < 10'000'000 && delivered.load() == 0; ++i) std::this_thread::yield();
  // Each observer touches state that is freed as soon as its removal returns: a call after
  // removal is a use after free that the sanitizers report.
  for (int round = 0; round < 300; ++round) {
    auto state = std::make_unique<std::atomic<long>>(0);  // both posters may call it at once
    auto token = center.addObserver("n", [s = state.get()](const Notification& n) {
      *s += n.userInfo["i"].get<long>() >= 0 ? 1 : 0;
    });
    std::this_thread::yield();
    center.removeObserver(token);
    state.reset();
  }
  stop = true;
  posterA.join();
  posterB.join();
  EXPECT_GT(delivered.load(), 0);
}
