// SPDX-License-Identifier: Apache-2.0
// Copyright (c) 2026 The Tarnel camera SDK developers
// The native listener's slot: a setter waits for the call in progress, and only for that one.
#include "preview/ListenerSlot.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>

namespace tarnel {
namespace {

using namespace std::chrono_literals;

struct Listener {
  std::atomic<int> calls{0};
};

// The engine thread's side: calls the slot back to back, each call slow, as
// delivery does with a slow listener and frames always waiting.
class BusyCaller {
 public:
  BusyCaller(ListenerSlot<Listener>& slot, std::chrono::milliseconds each) {
    thread_ = std::thread([&slot, each, this] {
      while (!stop_) {
        slot.call([&](Listener& l) {
          ++l.calls;
          std::this_thread::sleep_for(each);
        });
      }
    });
  }
  ~BusyCaller() {
    stop_ = true;
    thread_.join();
  }

 private:
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

TEST(ListenerSlotTest, SetterIsNotKeptOutByCallsBackToBack) {
  ListenerSlot<Listener> slot;
  Listener a, b;
  slot.set(&a);
  std::future<void> setter;
  {
    BusyCaller caller(slot, 2ms);
    while (a.calls == 0) std::this_thread::yield();
    setter = std::async(std::launch::async, [&] {
      for (int i = 0; i <= 200; ++i) slot.set(i % 2 == 0 ? &b : &a);
    });
    // 201 sets each wait for one call of 2 ms at most, under half a second in
    // all; with a plain mutex each waits for 50 to 130 calls as a rule, for
    // as long as the calls go on.
    EXPECT_EQ(setter.wait_for(10s), std::future_status::ready) << "the setter was kept out by the calls";
    // The caller goes on with the listener set last.
    const auto until = std::chrono::steady_clock::now() + 10s;
    while (b.calls == 0 && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(1ms);
    EXPECT_GT(b.calls.load(), 0);
  }
  setter.get();
}

TEST(ListenerSlotTest, SetReturnsAfterTheCallInProgressAndTheOldListenerIsNotCalledAgain) {
  ListenerSlot<Listener> slot;
  Listener a;
  slot.set(&a);
  std::atomic<bool> entered{false}, left{false};
  std::thread call([&] {
    slot.call([&](Listener& l) {
      ++l.calls;
      entered = true;
      std::this_thread::sleep_for(100ms);
      left = true;
    });
  });
  while (!entered) std::this_thread::yield();
  slot.set(nullptr);
  EXPECT_TRUE(left) << "set returned while the replaced listener was still being called";
  call.join();
  slot.call([](Listener& l) { ++l.calls; });
  EXPECT_EQ(a.calls.load(), 1);
  EXPECT_EQ(slot.get(), nullptr);
}

}  // namespace
}  // namespace tarnel
