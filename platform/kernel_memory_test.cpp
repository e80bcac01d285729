/*
 * Checks the one-time heap region, the simulated physical memory, the settable chip words and the
 * bounded copy functions. The memory tests attach a pool, fill in region attributes, create a
 * region and read back the addresses chosen for it. They then compare bytes seen through a mapping
 * with bytes reached by physical address. Heap and physical state is shared across the process, so
 * some expectations depend on what ran before.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "platform/platform.h"
#include "platform/sim/kernel.h"

namespace {

TEST(HeapRegion, HandedOutOnceWithItsSizeInTheFirstWord) {
  tp::sim::set_heap_region_size(1u << 20);
  void* const failed = reinterpret_cast<void*>(intptr_t{-1});
  // Holds only if nothing earlier in the process has taken the region.
  EXPECT_EQ(sys_sbrk(0), failed) << "nothing handed out yet";
  void* region = sys_sbrk(1);
  ASSERT_NE(region, failed);
  uint32_t size = 0;
  std::memcpy(&size, region, sizeof size);
  EXPECT_EQ(size, 1u << 20);
  EXPECT_EQ(sys_sbrk(1), failed) << "the region belongs to its first taker";
  EXPECT_EQ(sys_sbrk(0), region);
}

TEST(HeapRegion, InjectedFailureGivesMinusOne) {
  tp::sim::fail_heap_region(true);
  EXPECT_EQ(sys_sbrk(1), reinterpret_cast<void*>(intptr_t{-1}));
}

TEST(PhysicalMemory, PoolsAttachByNameOnly) {
  velo_mem_pool pool = 0;
  EXPECT_EQ(velo_mem_pool_attach("DEFAULT_PHYSPOOL", &pool), 0);
  EXPECT_EQ(velo_mem_pool_attach("HWIO_POOL", &pool), 0);
  EXPECT_EQ(velo_mem_pool_attach("NO_SUCH_POOL", &pool), -1);
}

TEST(PhysicalMemory, PhysicalRegionShowsTheChipRegisterAndIsFoundByQuery) {
  velo_mem_pool hwio = 0;
  ASSERT_EQ(velo_mem_pool_attach("HWIO_POOL", &hwio), 0);
  // Differs from the built-in 0xA00C0100, so reading it back proves that this write arrived and
  // not just the initial value. No mapping of the page is needed yet.
  tp::sim::set_phys_word(0x01FC8000, 0xA00C0201);
  velo_mem_region_attr attr;
  velo_mem_region_attr_init(&attr);
  attr.type = VELO_REGION_PHYSICAL;
  attr.physical_page = 0x01FC8000 >> 12;
  attr.cache_attr = 0x14;
  velo_mem_region region = 0;
  ASSERT_EQ(velo_mem_region_create(&region, 4096, hwio, &attr), 0);
  velo_mem_region_attr got;
  ASSERT_EQ(velo_mem_region_get_attr(region, &got), 0);
  EXPECT_EQ(got.physical_addr, 0x01FC8000u);
  uint32_t word = 0;
  std::memcpy(&word, reinterpret_cast<void*>(got.virtual_addr), sizeof word);
  EXPECT_EQ(word, 0xA00C0201u);

  uintptr_t found = 0;
  uint32_t cache = 0;
  uint32_t permission = 0;
  // Asks 4 bytes into the page, so the answer must carry the offset over to the virtual address
  // instead of returning the mapping's start.
  EXPECT_EQ(velo_mem_mapping_query(0x01FC8004, 4, &found, &cache, &permission), 0);
  EXPECT_EQ(found, got.virtual_addr + 4);
  EXPECT_EQ(cache, 0x14u);
  EXPECT_EQ(velo_mem_region_close(region), 0);
  EXPECT_EQ(velo_mem_mapping_query(0x01FC8000, 4, &found, &cache, &permission), -1)
      << "closing the region drops its mapping";
}

TEST(PhysicalMemory, VirtualRangeMappedExplicitlySeesThePhysicalBytes) {
  velo_mem_pool hwio = 0;
  ASSERT_EQ(velo_mem_pool_attach("HWIO_POOL", &hwio), 0);
  velo_mem_region_attr attr;
  velo_mem_region_attr_init(&attr);
  attr.type = VELO_REGION_VIRTUAL;
  velo_mem_region region = 0;
  ASSERT_EQ(velo_mem_region_create(&region, 8192, hwio, &attr), 0);
  velo_mem_region_attr got;
  ASSERT_EQ(velo_mem_region_get_attr(region, &got), 0);
  tp::sim::set_phys_word(0x10002000, 0x1234);
  // Covers the whole reserved range from its base. Until this call the range has no access rights,
  // and reading it would fault.
  ASSERT_EQ(velo_mem_mapping_create(got.virtual_addr, 0x10002000, 8192, 4, 3), 0);
  // volatile keeps the compiler from dropping or reordering these accesses, whose effect is
  // checked through another path.
  EXPECT_EQ(*reinterpret_cast<volatile uint32_t*>(got.virtual_addr), 0x1234u);
  *reinterpret_cast<volatile uint32_t*>(got.virtual_addr + 4) = 0x5678;
  EXPECT_EQ(tp::sim::phys_word(0x10002004), 0x5678u) << "writes reach the physical page";
  EXPECT_EQ(velo_mem_mapping_delete(got.virtual_addr, 8192), 0);
  EXPECT_EQ(velo_mem_region_close(region), 0);
  // The count covers the whole process, so regions created by earlier tests must be closed as
  // well.
  EXPECT_EQ(tp::sim::live_region_count(), 0u);
}

TEST(PhysicalMemory, FreshRegionsDoNotOverlapAndFailuresCanBeInjected) {
  velo_mem_pool pool = 0;
  ASSERT_EQ(velo_mem_pool_attach("DEFAULT_PHYSPOOL", &pool), 0);
  velo_mem_region_attr attr;
  velo_mem_region_attr_init(&attr);
  velo_mem_region a = 0;
  velo_mem_region b = 0;
  ASSERT_EQ(velo_mem_region_create(&a, 0x100000, pool, &attr), 0);
  ASSERT_EQ(velo_mem_region_create(&b, 4096, pool, &attr), 0);
  velo_mem_region_attr ra;
  velo_mem_region_attr rb;
  velo_mem_region_get_attr(a, &ra);
  velo_mem_region_get_attr(b, &rb);
  // At least, not exactly: the second region may start later, but never inside the first one's
  // 0x100000 bytes.
  EXPECT_GE(rb.physical_addr, ra.physical_addr + 0x100000);
  tp::sim::fail_region_create(true);
  velo_mem_region c = 0;
  EXPECT_EQ(velo_mem_region_create(&c, 4096, pool, &attr), -1);
}

TEST(Identity, ChipWordsAreSettable) {
  tp::sim::set_chip_words(0x01230004, 0x0201, 0x05060007);
  EXPECT_EQ(velo_chip_id(), 0x01230004u);
  EXPECT_EQ(velo_chip_version(), 0x0201u);
  EXPECT_EQ(velo_platform_info(), 0x05060007u);
}

TEST(BoundedCopy, MemscpyAndStrlcpyNeverOverrun) {
  char dst[4] = {'x', 'x', 'x', 'x'};
  // Copies the smaller of the two sizes, 3 bytes, and adds no terminator, so the last 'x'
  // survives.
  EXPECT_EQ(memscpy(dst, 3, "abcdef", 6), 3u);
  EXPECT_EQ(std::memcmp(dst, "abcx", 4), 0);
  // Four bytes hold "abc" and the terminator. The result 6 is not below the size 4, which is how a
  // caller can tell that the text was cut.
  EXPECT_EQ(strlcpy(dst, "abcdef", sizeof dst), 6u) << "returns the source length";
  EXPECT_STREQ(dst, "abc");
  EXPECT_EQ(strlcpy(dst, "zz", 0), 2u);
  EXPECT_STREQ(dst, "abc") << "size 0 writes nothing";
}

TEST(BoundedCopy, StrlcatAppendsWithinTheSizeAndReturnsTheWholeLength) {
  // size is the limit given to strlcat, not the real length of dst, so the bytes beyond it can
  // serve as guards.
  struct Case {
    const char* name;
    const char* start;
    const char* tail;
    size_t size;
    size_t result;
    const char* text;
  };
  // In "cut at the size", 5 bytes less the 2 in use and 1 for the terminator leave room for "cd",
  // while the result is the uncut length, 2 + 4 = 6.
  const Case cases[] = {
      {"fits", "ab", "cd", 8, 4, "abcd"},
      {"exactly fills", "ab", "cde", 6, 5, "abcde"},
      {"cut at the size", "ab", "cdef", 5, 6, "abcd"},
      {"full before the call", "abcd", "ef", 5, 6, "abcd"},
      {"empty tail", "ab", "", 3, 2, "ab"},
  };
  for (const Case& c : cases) {
    // One byte more than the largest size, 8, so each case has at least one guard byte.
    char dst[9];
    std::memset(dst, 'x', sizeof dst);
    std::memcpy(dst, c.start, std::strlen(c.start) + 1);
    EXPECT_EQ(strlcat(dst, c.tail, c.size), c.result) << c.name;
    EXPECT_STREQ(dst, c.text) << c.name;
    for (size_t i = c.size; i < sizeof dst; ++i) {
      EXPECT_EQ(dst[i], 'x') << c.name << ": wrote past the size at " << i;
    }
  }
}

TEST(BoundedCopy, StrlcatWritesNothingWithoutATerminatorInTheSize) {
  char dst[4] = {'a', 'b', 'c', 'd'};
  // With no terminator in the 4 bytes, the text counts as 4 long, so the result is 4 + 2 = 6. With
  // size 0 it is 0 + 2 = 2.
  EXPECT_EQ(strlcat(dst, "xy", sizeof dst), 6u) << "size plus the tail's length";
  EXPECT_EQ(std::memcmp(dst, "abcd", 4), 0);
  EXPECT_EQ(strlcat(dst, "xy", 0), 2u) << "size 0 writes nothing";
}

}  // namespace
