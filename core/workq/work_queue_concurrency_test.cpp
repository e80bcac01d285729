// Many producers into the containers of one queue while its loop drains and
// a container is added: every item is handled exactly once, in order per
// producer and container, and none is left.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "core/workq/workq_test_support.h"

namespace {

constexpr int kProducers = 8;
constexpr int kContainers = 3;
constexpr int kRounds = 1000;
// Items handled before the third container joins (fewer than the first half
// of the rounds puts into the first two).
constexpr int kJoinAfter = 200;
constexpr auto kPatience = std::chrono::seconds(120);

struct Item {
  int producer;
  int container;
  int sequence;
};

// Written only by the loop's thread; read by the test once every item has
// been counted (the acquire on `handled` pairs with the handler's release).
struct Seen {
  int next[kProducers][kContainers] = {};
  int out_of_order = 0;
  std::atomic<int> handled{0};
};
Seen g_seen;

void handle(void* raw) {
  const Item& item = *static_cast<Item*>(raw);
  int& next = g_seen.next[item.producer][item.container];
  if (item.sequence != next) ++g_seen.out_of_order;
  next = item.sequence + 1;
  g_seen.handled.fetch_add(1, std::memory_order_release);
}

TEST(WorkQueueConcurrency, EveryItemHandledOnceInOrderWhileAContainerJoins) {
  CoreWorkQueue* queue = nullptr;
  ASSERT_EQ(CoreWorkQueue_Create("wq_stress", 8192, 100, &queue), 0);
  CoreWorkContainer* containers[kContainers] = {};
  for (CoreWorkContainer*& c : containers) {
    ASSERT_EQ(CoreWorkContainer_Create(&c, handle, 16, 64, sizeof(Item)), 0);
  }
  for (int c = 0; c < 2; ++c) ASSERT_EQ(CoreWorkQueue_AddContainer(containers[c], queue), 0);

  std::atomic<bool> third_added{false};
  int sent[kProducers][kContainers] = {};  // each row written by its producer only
  auto produce = [&](int producer) {
    for (int round = 0; round < kRounds; ++round) {
      // Halfway, every producer waits until the third container has joined.
      while (round == kRounds / 2 && !third_added.load(std::memory_order_acquire)) {
        std::this_thread::yield();
      }
      for (int c = 0; c < kContainers; ++c) {
        if (c == 2 && round < kRounds / 2) continue;
        void* raw = nullptr;
        ASSERT_EQ(CoreWorkContainer_AllocItem(containers[c], &raw), 0);
        *static_cast<Item*>(raw) = {producer, c, sent[producer][c]++};
        ASSERT_EQ(CoreWorkContainer_PutAndSignal(containers[c], raw), 0);
      }
    }
  };
  std::vector<std::thread> producers;
  for (int p = 0; p < kProducers; ++p) producers.emplace_back(produce, p);
  // Joins while the loop is draining the first two.
  const auto deadline = std::chrono::steady_clock::now() + kPatience;
  while (g_seen.handled.load(std::memory_order_acquire) < kJoinAfter &&
         std::chrono::steady_clock::now() < deadline) {
    std::this_thread::yield();
  }
  ASSERT_EQ(CoreWorkQueue_AddContainer(containers[2], queue), 0);
  third_added.store(true, std::memory_order_release);
  for (std::thread& t : producers) t.join();

  int total = 0;
  for (const auto& row : sent) {
    for (int count : row) total += count;
  }
  while (g_seen.handled.load(std::memory_order_acquire) < total &&
         std::chrono::steady_clock::now() < deadline) {
    std::this_thread::yield();
  }
  ASSERT_EQ(g_seen.handled.load(std::memory_order_acquire), total) << "items were lost";
  EXPECT_EQ(g_seen.out_of_order, 0) << "items of one producer and container keep their order";
  for (int p = 0; p < kProducers; ++p) {
    for (int c = 0; c < kContainers; ++c) {
      EXPECT_EQ(g_seen.next[p][c], sent[p][c]) << "producer " << p << ", container " << c;
    }
  }
  for (CoreWorkContainer* c : containers) {
    tp::dalsys::SyncScope scope(c->sync);
    EXPECT_EQ(c->items->count, 0u) << "nothing is left queued";
  }
}

}  // namespace
