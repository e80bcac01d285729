/*
 * Checks which owner tag an allocating thread receives, how the tag's byte count follows
 * allocation and free, and what the two free rings hold. Tests that need a new kernel thread run
 * allocate_two through run_on_thread, which joins the thread, and then read the tags from the
 * block headers. The owner state is a global that outlives a single heap, so several tests note a
 * counter or ring position first and expect a change relative to it.
 */
#include "core/heap/heap_owner.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "core/heap/heap_test_walker.h"
#include "platform/sim/kernel.h"

namespace {

using tp::heap_testing::header_of;
using tp::heap_testing::HeapIsConsistent;
using tp::heap_testing::TestHeap;

// Runs `body(heap)` on a kernel thread of the given name (and id, when not 0)
// and waits for it.
struct ThreadRun {
  mem_heap_type* heap;
  void (*body)(ThreadRun&);
  velo_thread_id id = 0;
  void* blocks[2] = {};
};

// The thread works on the caller's run through a pointer, so it must be joined before the return.
// A failed assertion leaves this function, not the calling test.
void run_on_thread(const char* name, velo_thread_id id, ThreadRun& run) {
  if (id != 0) tp::sim::set_next_thread_id(id);
  velo_thread_attr attr{};
  strlcpy(attr.name, name, sizeof attr.name);
  attr.priority = 100;
  attr.affinity = VELO_AFFINITY_ANY;
  attr.stack_size = 4096;
  velo_thread_id thread = 0;
  ASSERT_EQ(velo_thread_create(
                &thread, &attr,
                [](void* arg) {
                  auto& r = *static_cast<ThreadRun*>(arg);
                  r.id = velo_thread_get_id();
                  r.body(r);
                },
                &run),
            0);
  ASSERT_EQ(velo_thread_join(thread, nullptr), 0);
}

void allocate_two(ThreadRun& r) {
  r.blocks[0] = mem_malloc(r.heap, 48);
  r.blocks[1] = mem_malloc(r.heap, 48);
}

std::string tag_name(uint32_t tag) {
  // A stored name of 16 characters has no terminator, hence the bounded length.
  return std::string(mem_heap_owner.tag_names[tag],
                     strnlen(mem_heap_owner.tag_names[tag], MEMHEAP_TAG_NAME_SIZE));
}

class HeapOwner : public TestHeap {};

TEST_F(HeapOwner, ThreadTakesTheNextTagOnItsFirstAllocationAndKeepsIt) {
  const uint16_t before = mem_heap_owner.tag_counter;
  ThreadRun run{heap_, allocate_two};
  run_on_thread("owner_a", 0, run);
  const uint32_t tag = header_of(run.blocks[0])->tag;
  EXPECT_EQ(tag, before + 1u);
  EXPECT_EQ(header_of(run.blocks[1])->tag, tag);
  EXPECT_EQ(mem_heap_owner.tag_counter, before + 1);
  EXPECT_EQ(tag_name(tag), "owner_a");
  EXPECT_NE(mem_heap_owner.status & MEMHEAP_TAG_UNTAGGED_ALLOC, 0u);
  // 48 bytes take a 64-byte block: two are charged, one is credited back.
  EXPECT_EQ(mem_heap_owner.tags[tag].bytes, 128u);
  mem_free(heap_, run.blocks[0]);
  EXPECT_EQ(mem_heap_owner.tags[tag].bytes, 64u);
  EXPECT_EQ(mem_heap_owner.tags[tag].peak, 128u);
  EXPECT_TRUE(HeapIsConsistent(*heap_));
}

TEST_F(HeapOwner, ThreadInTheSlotOfAnEarlierOneInheritsItsTag) {
  ThreadRun first{heap_, allocate_two};
  run_on_thread("slot_first", 0x123, first);
  ASSERT_EQ(first.id, 0x123u);
  const uint16_t counter = mem_heap_owner.tag_counter;
  ThreadRun second{heap_, allocate_two};
  // 0x1123 & 0xFFF is 0x123, the slot the first thread filled, so the cached tag is used again and
  // the counter stays.
  run_on_thread("slot_second", 0x1123, second);
  ASSERT_EQ(second.id, 0x1123u);
  EXPECT_EQ(header_of(second.blocks[0])->tag, header_of(first.blocks[0])->tag);
  EXPECT_EQ(mem_heap_owner.tag_counter, counter);
  // Inheriting a tag also overwrites the name stored for it.
  EXPECT_EQ(tag_name(header_of(first.blocks[0])->tag), "slot_second");
}

TEST_F(HeapOwner, ThreadsBeyondTag509AllocateUntagged) {
  mem_heap_owner.tag_counter = MEMHEAP_MAX_TAG;
  ThreadRun run{heap_, allocate_two};
  // 0x3FE is slot 1022, inside the cache. The slot must still be empty, or the thread would
  // inherit a tag instead of finding none left.
  run_on_thread("late_thread", 0x3FE, run);
  EXPECT_EQ(header_of(run.blocks[0])->tag, 0u);
  EXPECT_EQ(header_of(run.blocks[1])->tag, 0u);
  EXPECT_EQ(mem_heap_owner.tag_counter, MEMHEAP_MAX_TAG);
  mem_free(heap_, run.blocks[0]);
  EXPECT_TRUE(HeapIsConsistent(*heap_));
}

TEST_F(HeapOwner, WithoutAKeyTheHeapRunsUntagged) {
  // Clearing the flag makes the rebuilt heap ask for a key again, which fails once the keys are
  // used up.
  mem_heap_owner.key_created = 0;
  tp::sim::exhaust_tls_keys();
  build(kDefaultArea);
  EXPECT_EQ(heap_->tag_table, nullptr);
  EXPECT_NE(mem_heap_owner.status & MEMHEAP_TAG_NO_KEY, 0u);
  void* p = mem_malloc(heap_, 48);
  EXPECT_EQ(header_of(p)->tag, 0u);
  mem_free(heap_, p);
  EXPECT_TRUE(HeapIsConsistent(*heap_));
}

// The barrier keeps the call from becoming a tail call.
[[gnu::noinline]] void free_here(mem_heap_type* heap, void* p, uintptr_t* here) {
  *here = reinterpret_cast<uintptr_t>(&free_here);
  mem_free(heap, p);
  __asm__ volatile("" ::: "memory");
}

TEST_F(HeapOwner, FreeHistoryKeepsTheLast1024FreesAndWraps) {
  const uint32_t start = mem_heap_owner.free_history_next;
  void* last = nullptr;
  uintptr_t freeing_function = 0;
  // 1025 frees are one more than the ring holds, so the last one lands in the entry at start
  // again.
  for (int i = 0; i <= 1024; ++i) {
    last = mem_malloc(heap_, 16 + i % 100);
    free_here(heap_, last, &freeing_function);
  }
  EXPECT_EQ(mem_heap_owner.free_history_next, (start + 1025) % MEMHEAP_FREE_HISTORY);
  const mem_heap_free_record& entry = mem_heap_owner.free_history[start];
  EXPECT_EQ(entry.heap, heap_);
  EXPECT_EQ(entry.header, header_of(last));
  EXPECT_EQ(entry.thread_id, velo_thread_get_id());
  // The last round has i = 1024 and asks for 16 + 24 = 40 bytes, which makes a block of 71 & ~15 =
  // 64.
  EXPECT_EQ(entry.size, ((16u + 1024 % 100) + 31) & ~15u);
  const auto caller = reinterpret_cast<uintptr_t>(entry.caller);
  // The recorded caller is a return address inside free_here, so it lies above the function's
  // start; 1024 bytes is a generous bound on its length.
  EXPECT_GT(caller, freeing_function);
  EXPECT_LT(caller, freeing_function + 1024);
}

// A lambda passed as a plain function pointer cannot capture, so the heap reaches it through this
// global.
mem_heap_type* null_freeing_heap;

TEST_F(HeapOwner, NullFreeRingHoldsTheLastTwentyThreadObjects) {
  const uint32_t start = mem_heap_owner.null_free_next;
  // One null free from an osal thread, then twenty from this thread: the
  // osal thread's entry is overwritten last.
  null_freeing_heap = heap_;
  static osal_tcb_t tcb;
  static uint8_t stack[4096];
  osal_thread_attr_t attr{sizeof stack, [](void*) { mem_free(null_freeing_heap, nullptr); },
                          nullptr,      "null_freer",
                          100,          stack};
  ASSERT_EQ(osal_create_thread(&tcb, &attr), OSAL_SUCCESS);
  ASSERT_EQ(osal_thread_join(&tcb, nullptr), OSAL_SUCCESS);
  EXPECT_EQ(mem_heap_owner.null_free_threads[start], &tcb);
  for (int i = 0; i < 20; ++i) mem_free(heap_, nullptr);
  // 21 records move the index on by 21 % 20 = 1, and the last of them replaces the osal thread's
  // entry.
  EXPECT_EQ(mem_heap_owner.null_free_next, (start + 21) % MEMHEAP_NULL_FREE_RING);
  EXPECT_EQ(mem_heap_owner.null_free_threads[start], osal_thread_self());
}

}  // namespace
