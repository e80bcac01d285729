// Run control under real concurrency: a first use of the table from many
// threads at once, many signallers and waiters on one event, and callback
// lists changed while other threads run them.
#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "runcontrol/runcontrol_test_support.h"

namespace {

using tp::rce_test::RunControlTest;
using tp::rce_test::unique_name;

constexpr int kThreads = 8;

// Starts every thread's body at once, then joins them.
void run_together(int threads, const std::function<void(int)>& body) {
  std::atomic<bool> go{false};
  std::vector<std::thread> running;
  for (int t = 0; t < threads; ++t) {
    running.emplace_back([&, t] {
      while (!go.load(std::memory_order_acquire)) std::this_thread::yield();
      body(t);
    });
  }
  go.store(true, std::memory_order_release);
  for (auto& thread : running) thread.join();
}

TEST(RunControlConcurrency, ParallelFirstUseMakesOneHandlePerName) {
  // Nothing before this has touched the table when the case runs in its own
  // process, so the threads race to build it.
  constexpr int kShared = 40;
  constexpr int kOwn = 40;
  std::vector<std::vector<rce_handle_type*>> shared(kThreads);
  std::vector<std::vector<std::string>> own_names(kThreads);
  run_together(kThreads, [&](int t) {
    for (int i = 0; i < kShared; ++i) {
      shared[t].push_back(rcevt_create_name(unique_name(std::to_string(i).c_str()).c_str()));
    }
    for (int i = 0; i < kOwn; ++i) {
      own_names[t].push_back(
          unique_name(("own" + std::to_string(t) + "_" + std::to_string(i)).c_str()));
      rcesn_create_name(own_names[t].back().c_str());
    }
  });
  std::set<rce_handle_type*> distinct;
  for (int t = 0; t < kThreads; ++t) {
    EXPECT_EQ(shared[t], shared[0]) << "thread " << t << " got other handles for the same names";
    for (const std::string& name : own_names[t]) {
      rce_handle_type* handle = rcecb_search_name(name.c_str());
      ASSERT_NE(handle, nullptr) << name << " was lost";
      distinct.insert(handle);
    }
  }
  for (rce_handle_type* handle : shared[0]) distinct.insert(handle);
  EXPECT_EQ(distinct.size(), size_t{kShared + kThreads * kOwn});
}

TEST_F(RunControlTest, ManySignallersAndWaitersLoseNothing) {
  constexpr uint32_t kSignalsEach = 400;
  constexpr uint32_t kTotal = kThreads * kSignalsEach;
  static std::atomic<uint32_t> callbacks_run{0};
  callbacks_run = 0;
  const std::string name = unique_name();
  rce_handle_type* handle = rcecb_register_name(name.c_str(), [] { ++callbacks_run; });
  std::atomic<uint32_t> waits_done{0};

  run_together(2 * kThreads, [&](int t) {
    if (t < kThreads) {
      for (uint32_t i = 0; i < kSignalsEach; ++i) rcevt_signal_handle(handle);
      return;
    }
    if (t % 2 == 0) {
      // Steps through the count on a kernel signal object of its own.
      velo_signal signal{};
      const rcevt_velo_record record{&signal, 0x1};
      for (uint32_t threshold = t; threshold <= kTotal; threshold += kTotal / 16) {
        EXPECT_EQ(rcevt_wait_handle_obj(handle, threshold, RCEVT_KIND_VELO_SIGNAL, &record),
                  handle);
        EXPECT_GE(rcevt_get_count_name(name.c_str()), threshold);
      }
      rcevt_unregister_handle(handle, RCEVT_KIND_VELO_SIGNAL, &record);
    } else {
      EXPECT_EQ(rcevt_wait_count_handle(handle, kTotal), handle);
    }
    ++waits_done;
  });

  EXPECT_EQ(rcevt_get_count_name(name.c_str()), kTotal);
  EXPECT_EQ(callbacks_run.load(), kTotal);
  EXPECT_EQ(waits_done.load(), uint32_t{kThreads});
  EXPECT_EQ(rcevt_count_waiters_name(name.c_str()), 0u);
  EXPECT_EQ(defined_timers(), 0u);
}

// A callback that must never run once its registrar has unregistered it.
struct Slot {
  std::atomic<bool> registered{false};
  std::atomic<uint32_t> stale_calls{0};
};

void check_slot(void* slot, void*) {
  auto* s = static_cast<Slot*>(slot);
  if (!s->registered.load(std::memory_order_acquire)) ++s->stale_calls;
}

TEST_F(RunControlTest, CallbackListsChangedWhileRunningCallNothingStale) {
  constexpr int kRounds = 300;
  rce_handle_type* handle = rcecb_create_name(unique_name().c_str());
  std::vector<Slot> slots(kThreads);
  std::atomic<int> registrars_left{kThreads};

  run_together(2 * kThreads, [&](int t) {
    if (t >= kThreads) {
      while (registrars_left.load() > 0) rcevt_signal_handle(handle);
      return;
    }
    Slot& slot = slots[t];
    for (int round = 0; round < kRounds; ++round) {
      slot.registered.store(true, std::memory_order_release);
      ASSERT_EQ(rcecb_register_ctx_handle(handle, check_slot, &slot, nullptr), handle);
      ASSERT_EQ(rcecb_unregister_ctx_handle(handle, check_slot, &slot, nullptr), handle);
      // Once unregistering has returned, no run may call this slot.
      slot.registered.store(false, std::memory_order_release);
    }
    --registrars_left;
  });

  for (int t = 0; t < kThreads; ++t) {
    EXPECT_EQ(slots[t].stale_calls.load(), 0u) << "slot " << t << " was called after unregister";
  }
  EXPECT_EQ(handle->registrations, nullptr) << "every node went back";
}

}  // namespace
