// The process allocator over the default heap.  Sanitizer builds keep their
// own allocator, and these cases skip there.
#include <errno.h>
#include <malloc.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "core/heap/default_heap.h"
#include "core/heap/heap_test_walker.h"
#include "health/testing/crash_expect.h"

namespace {

using tp::heap_testing::HeapIsConsistent;

class ProcessAllocator : public ::testing::Test {
 protected:
  // GTEST_SKIP returns from SetUp, and googletest then leaves the test body out. The threadsafe
  // style re-executes the binary for a death test instead of carrying on in a plain fork, which
  // matters once threads have run.
  void SetUp() override {
#if !TP_MALLOC_INTERPOSED
    GTEST_SKIP() << "sanitizer builds keep the sanitizer's allocator";
#endif
    GTEST_FLAG_SET(death_test_style, "threadsafe");
  }
  // Looks at the default heap's first section only. Comparing a - s.start with the size, once a >=
  // s.start holds, cannot wrap as s.start + s.size could.
  static bool in_default_heap(const void* p) {
    const mem_heap_section_type& s = brimheap_default_heap.sections[0];
    const auto a = reinterpret_cast<uintptr_t>(p);
    return a >= s.start && a - s.start < s.size;
  }
  // malloc and free through the PLT, as other code calls them.
  static void* (*volatile malloc_fn)(size_t);
};
// Volatile forces a load of the pointer at each call, so the compiler cannot recognise malloc,
// pair it with free and drop both.
void* (*volatile ProcessAllocator::malloc_fn)(size_t) = &malloc;

TEST_F(ProcessAllocator, HeapWasBuiltBeforeMainAndServesEveryAllocator) {
  EXPECT_EQ(brimheap_init_state, BRIMHEAP_READY);
  EXPECT_EQ(mem_heap_count, 1);
  void* p = malloc_fn(100);
  // 200 characters do not fit a string's inline buffer, so data() is a second heap block, apart
  // from the string object.
  auto object = std::make_unique<std::string>(200, 'x');
  EXPECT_TRUE(in_default_heap(p));
  EXPECT_TRUE(in_default_heap(object.get()));
  EXPECT_TRUE(in_default_heap(object->data()));
  free(p);
}

TEST_F(ProcessAllocator, FreeGivesTheBlockBack) {
  // The counter must move by exactly the requested 1000 bytes, so nothing else may take or release
  // heap memory between these reads.
  const uint32_t used = brimheap_default_heap.used_bytes;
  void* p = malloc_fn(1000);
  EXPECT_EQ(brimheap_default_heap.used_bytes, used + 1000);
  free(p);
  EXPECT_EQ(brimheap_default_heap.used_bytes, used);
  // The heap is ready by now, so this null goes on to brimheap_free_from; the early return in free
  // applies only before that.
  free(nullptr);
}

TEST_F(ProcessAllocator, ReallocKeepsTheBytes) {
  auto* p = static_cast<char*>(realloc(nullptr, 10));
  ASSERT_NE(p, nullptr);
  std::memcpy(p, "0123456789", 10);
  // A change of size moves the block and copies the smaller of the two sizes: 10 bytes here, 4 in
  // the shrink below.
  p = static_cast<char*>(realloc(p, 5000));
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(std::string(p, 10), "0123456789");
  EXPECT_EQ(malloc_usable_size(p), 5000u);
  p = static_cast<char*>(realloc(p, 4));
  EXPECT_EQ(std::string(p, 4), "0123");
  EXPECT_EQ(realloc(p, 0), nullptr);
  EXPECT_TRUE(HeapIsConsistent(brimheap_default_heap));
}

TEST_F(ProcessAllocator, CallocZeroesAndRefusesOverflow) {
  auto* p = static_cast<uint8_t*>(calloc(100, 7));
  ASSERT_NE(p, nullptr);
  for (int i = 0; i < 700; ++i) EXPECT_EQ(p[i], 0);
  free(p);
  // Three times SIZE_MAX / 2 does not fit size_t. Volatile hides the constant from the compiler.
  volatile size_t huge = SIZE_MAX / 2;
  errno = 0;
  EXPECT_EQ(calloc(huge, 3), nullptr);
  EXPECT_EQ(errno, ENOMEM);
}

TEST_F(ProcessAllocator, AlignedEntriesHonourTheirAlignment) {
  void* p = nullptr;
  ASSERT_EQ(posix_memalign(&p, 64, 100), 0);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % 64, 0u);
  free(p);
  // 48 is a multiple of the pointer size but no power of two; the next alignment is a power of two
  // but too small. Both calls return before p is written.
  EXPECT_EQ(posix_memalign(&p, 48, 100), EINVAL);
  EXPECT_EQ(posix_memalign(&p, sizeof(void*) / 2, 100), EINVAL) << "below a pointer's width";
  void* q = aligned_alloc(4096, 10);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(q) % 4096, 0u);
  free(q);
  void* r = memalign(128, 300);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(r) % 128, 0u);
  EXPECT_GE(malloc_usable_size(r), 300u);  // an already aligned block keeps its padding
  free(r);
  auto* aligned = new (std::align_val_t{256}) double[4];
  EXPECT_EQ(reinterpret_cast<uintptr_t>(aligned) % 256, 0u);
  ::operator delete[](aligned, std::align_val_t{256});
  EXPECT_TRUE(HeapIsConsistent(brimheap_default_heap));
}

TEST_F(ProcessAllocator, RequestBeyondTheRegionFailsWithEnomem) {
  errno = 0;
  EXPECT_EQ(malloc_fn(size_t{1} << 31), nullptr);
  EXPECT_EQ(errno, ENOMEM);
  EXPECT_GE(brimheap_failure_count, 1u);
}

TEST_F(ProcessAllocator, ThreadsAllocateConcurrently) {
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([t] {
      std::vector<std::unique_ptr<std::string>> kept;
      for (int i = 0; i < 2000; ++i) {
        // Lengths run from 16 to 615, so block sizes vary between threads and rounds. The erase
        // below frees out of allocation order, and its index stays in range because an element was
        // just added.
        kept.push_back(
            std::make_unique<std::string>(static_cast<size_t>(16 + (i * 37 + t) % 600), 'a'));
        if (i % 3 == 0) kept.erase(kept.begin() + (i % static_cast<int>(kept.size())));
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_TRUE(HeapIsConsistent(brimheap_default_heap));
}

TEST_F(ProcessAllocator, FreeOfAPointerTheHeapNeverGaveEndsTheDomain) {
  static uint8_t elsewhere[64];
  // Static storage lies outside the heap; volatile keeps the compiler from seeing that free gets
  // such a pointer.
  void* volatile foreign = elsewhere + 32;
  EXPECT_CRASH(free(foreign),
               {.file = "memheap",
                .text = "In task 0x%x, Assertion BOUNDARY_CHECK_SECTIONS(theBlock, heap_ptr) "
                        "failed. heap is 0x%x and theBlock is 0x%x"});
}

}  // namespace
