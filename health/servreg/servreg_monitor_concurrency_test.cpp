// The monitor under threads: shared nodes, listeners beside state changes,
// and the debug ring's writers.
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <set>
#include <thread>
#include <vector>

#include "health/servreg/servreg_test_fixture.h"

namespace {

using tp::servreg::DebugRing;
using tp::servreg::testing::ServregTest;

constexpr int kThreads = 8;

// Returns only after every thread has been joined, so a body may capture the caller's locals by
// reference.
void run_threads(int count, const std::function<void(int)>& body) {
  std::vector<std::thread> threads;
  for (int i = 0; i < count; ++i) threads.emplace_back(body, i);
  for (std::thread& thread : threads) thread.join();
}

// A thread keeps its reference from round 0 until it ends, so the node cannot vanish between
// rounds. Only the first calls race to create it.
TEST_F(ServregTest, ThreadsSharingOneNameKeepItsReferencesExact) {
  constexpr char kName[] = "zel/modem/audio_pd";
  constexpr int kRounds = 200;
  // Each thread takes kRounds references and gives back all but one.
  run_threads(kThreads, [&](int) {
    std::vector<servreg_mon_node*> held;
    for (int round = 0; round < kRounds; ++round) {
      held.push_back(servreg_alloc_monitor_handle(kName, nullptr));
      // Odd rounds give back the reference just taken, so 200 rounds leave 100 in held. The loop
      // below starts at 1 and returns 99 of them.
      if (round % 2 == 1) {
        EXPECT_EQ(servreg_free_monitor_handle(held.back()), 0);
        held.pop_back();
      }
    }
    for (size_t i = 1; i < held.size(); ++i) EXPECT_EQ(servreg_free_monitor_handle(held[i]), 0);
  });
  servreg_mon_node* node = servreg_monitor_find(kName);
  ASSERT_NE(node, nullptr);
  EXPECT_EQ(node->ref_count, static_cast<uint32_t>(kThreads)) << "one reference per thread is left";
  // The eighth call drops the last reference and removes the node, so the name is no longer found.
  for (int i = 0; i < kThreads; ++i) EXPECT_EQ(servreg_free_monitor_handle(node), 0);
  EXPECT_EQ(servreg_monitor_find(kName), nullptr);
}

TEST_F(ServregTest, ListenersComeAndGoWhileTheStateChanges) {
  servreg_mon_node* node = servreg_alloc_monitor_handle("zel/modem/audio_pd", nullptr);
  ASSERT_NE(node, nullptr);
  std::atomic<bool> done{false};
  std::thread changer([&] {
    for (int i = 0; !done.load(); ++i) {
      // A refused transition also returns 0, so this shows that the call does not fail, not that
      // the state changed.
      EXPECT_EQ(servreg_set_state(node, i % 2 == 0 ? SERVREG_UP : SERVREG_DOWN), 0);
    }
  });
  run_threads(4, [&](int) {
    velo_signal signal;
    velo_signal_init(&signal);
    // The signal lives on this thread's stack, so its listener must be removed before the signal
    // is destroyed.
    const servreg_signal_type record{&signal, 0x1};
    for (int round = 0; round < 100; ++round) {
      EXPECT_EQ(servreg_register_listener(node, SERVREG_LISTENER_SIGNAL, &record), 0);
      EXPECT_EQ(servreg_deregister_listener(node, SERVREG_LISTENER_SIGNAL, &record), 0);
    }
    velo_signal_destroy(&signal);
  });
  // Set only after all 400 registrations and removals, so the state keeps changing beside them.
  // The counts are read after the join, when no other thread of the test touches the node.
  done = true;
  changer.join();
  EXPECT_EQ(node->listener_ref_count, 0u);
  EXPECT_EQ(rcesn_count_observers_handle(node->rcesn_handle), 0u);
}

TEST(ServregDebugRing, WritersShareTheRingWithoutLosingTheIndex) {
  static DebugRing ring;
  constexpr uint32_t kPerThread = 1000;
  run_threads(kThreads, [&](int thread) {
    for (uint32_t i = 0; i < kPerThread; ++i) {
      ring.write(static_cast<uint8_t>(0x10 + thread), static_cast<uint32_t>(thread), i);
    }
  });
  // 8 * 1000 writes are exactly 20 turns of the 400 slots, so the index must be back at 0; a
  // single lost step would leave it at 399.
  EXPECT_EQ(ring.next_slot(), (kThreads * kPerThread) % DebugRing::kEntries)
      << "every write took one slot";
  // Every slot has been written by now, so an id outside 0x10 to 0x17 means an entry was left
  // blank or damaged.
  for (uint32_t slot = 0; slot < DebugRing::kEntries; ++slot) {
    const DebugRing::Entry entry = ring.entry(slot);
    EXPECT_GE(entry.id, 0x10);
    EXPECT_LT(entry.id, 0x10 + kThreads);
  }
}

TEST(ServregDebugRing, WrapsFrom399ToZero) {
  static DebugRing ring;
  for (uint32_t i = 0; i < DebugRing::kEntries; ++i) ring.write(0x56, i, 0);
  EXPECT_EQ(ring.next_slot(), 0u);
  // Write 401 replaces the oldest entry, in slot 0, and must leave slot 399 alone.
  ring.write(0x57, 7, 8);
  EXPECT_EQ(ring.entry(0), (DebugRing::Entry{0x57, 7, 8}));
  EXPECT_EQ(ring.entry(399), (DebugRing::Entry{0x56, 399, 0}));
}

}  // namespace
