// Random operation sequences against a shadow of what each live block must
// hold, with the walker after every step; and the same from several threads
// on one locked heap.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <random>
#include <thread>
#include <vector>

#include "core/heap/heap.h"
#include "core/heap/heap_test_walker.h"
#include "platform/testing/case_name.h"
#include "platform/testing/wait_until.h"

namespace {

using tp::heap_testing::HeapIsConsistent;
using tp::heap_testing::TestHeap;

struct Live {
  uint8_t* ptr;
  size_t size;
  uint8_t fill;
};

// One random step on `live`: allocate (plain, zeroed or aligned), resize
// through a new block, or free; returns false when a block lost its bytes.
bool random_step(mem_heap_type* heap, std::mt19937& rng, std::vector<Live>& live) {
  auto pick_size = [&] {
    const uint32_t kind = rng() % 10;
    if (kind < 6) return size_t{1} + rng() % 256;
    if (kind < 9) return size_t{257} + rng() % 4000;
    return size_t{4097} + rng() % 40000;
  };
  auto intact = [](const Live& l) {
    for (size_t i = 0; i < l.size; ++i) {
      if (l.ptr[i] != l.fill) return false;
    }
    return true;
  };
  const uint32_t op = rng() % 8;
  if (op < 4 || live.empty()) {
    const size_t size = pick_size();
    uint8_t* p = nullptr;
    if (op == 0) {
      p = static_cast<uint8_t*>(mem_calloc(heap, 1, size));
      for (size_t i = 0; p != nullptr && i < size; ++i) {
        if (p[i] != 0) return false;
      }
    } else if (op == 1) {
      const size_t alignment = size_t{32} << (rng() % 8);
      p = static_cast<uint8_t*>(mem_memalign(heap, alignment, size));
      if (p != nullptr && reinterpret_cast<uintptr_t>(p) % alignment != 0) return false;
    } else {
      p = static_cast<uint8_t*>(mem_malloc(heap, size));
    }
    if (p == nullptr) return true;  // a full heap is allowed
    const auto fill = static_cast<uint8_t>(rng());
    std::memset(p, fill, size);
    live.push_back({p, size, fill});
    return true;
  }
  const size_t index = rng() % live.size();
  Live& l = live[index];
  if (!intact(l)) return false;
  if (op == 4) {
    const size_t size = pick_size();
    auto* moved = static_cast<uint8_t*>(mem_malloc(heap, size));
    if (moved == nullptr) return true;
    std::memcpy(moved, l.ptr, std::min(size, l.size));
    std::memset(moved + std::min(size, l.size), l.fill, size - std::min(size, l.size));
    mem_free(heap, l.ptr);
    l = {moved, size, l.fill};
    return true;
  }
  mem_free(heap, l.ptr);
  live[index] = live.back();
  live.pop_back();
  return true;
}

class HeapRandom : public TestHeap, public ::testing::WithParamInterface<uint32_t> {};

TEST_P(HeapRandom, SequenceKeepsEveryBlockAndTheHeapIntact) {
  build(512 * 1024);
  std::mt19937 rng(GetParam());
  std::vector<Live> live;
  for (int step = 0; step < 3000; ++step) {
    ASSERT_TRUE(random_step(heap_, rng, live)) << "step " << step;
    ASSERT_TRUE(HeapIsConsistent(*heap_)) << "step " << step;
  }
  for (const Live& l : live) mem_free(heap_, l.ptr);
  EXPECT_EQ(heap_->total_blocks, 1u);
  EXPECT_TRUE(HeapIsConsistent(*heap_));
}

INSTANTIATE_TEST_SUITE_P(Seeds, HeapRandom, ::testing::Values(1u, 2u, 3u, 42u, 20240101u),
                         tp::testing::CaseName());

class HeapThreads : public TestHeap {};

TEST_F(HeapThreads, ShareOneLockedHeap) {
  build(4 * 1024 * 1024);
  std::vector<std::thread> threads;
  std::atomic<int> damaged{0};
  for (uint32_t t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      std::mt19937 rng(100 + t);
      std::vector<Live> live;
      for (int step = 0; step < 4000; ++step) {
        if (!random_step(heap_, rng, live)) ++damaged;
      }
      for (const Live& l : live) mem_free(heap_, l.ptr);
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(damaged.load(), 0);
  EXPECT_EQ(heap_->total_blocks, 1u);
  EXPECT_EQ(heap_->used_bytes, 0u);
  EXPECT_TRUE(HeapIsConsistent(*heap_));
}

// A block's owner may set its caller word at any time, outside the lock.  A
// free of the block behind it must go by the used header alone, even when
// the owner's last bytes happen to read as a footer that points at it.
TEST_F(HeapThreads, AFreeBehindABlockLeavesItsCallerWordToItsOwner) {
  build(64 * 1024);
  auto* owned = static_cast<uint8_t*>(mem_malloc(heap_, 64));
  const auto* header = reinterpret_cast<const mem_block_header_type*>(owned - 16);
  const uint32_t footer[2] = {heap_->magic_num, header->forw_offset};
  std::memcpy(owned + header->forw_offset - 16 - sizeof footer, footer, sizeof footer);
  std::atomic<bool> done{false};
  std::atomic<uint32_t> sets{0};
  std::thread owner([&] {
    while (!done) {
      mem_set_caller(heap_, owned, &sets);
      sets.fetch_add(1);
    }
  });
  ASSERT_TRUE(tp::testing::wait_until("the owner sets its caller word", [&] { return sets > 0; }));
  for (int i = 0; i < 2000; ++i) mem_free(heap_, mem_malloc(heap_, 64));
  done = true;
  owner.join();
  mem_free(heap_, owned);
  EXPECT_EQ(heap_->total_blocks, 1u);
  EXPECT_TRUE(HeapIsConsistent(*heap_));
}

}  // namespace
