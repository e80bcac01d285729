// The handle table: the name hash, one handle per name across the three
// interfaces, pool growth, and the failures of create and pool expansion.
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "core/core.h"
#include "core/heap/default_heap_testing.h"
#include "health/testing/crash_expect.h"
#include "platform/testing/case_name.h"
#include "runcontrol/runcontrol_test_support.h"

namespace {

using tp::rce_test::unique_name;

// One name and the bucket it must hash to. For "a" the hash is just the character code, 97, and 97
// modulo 31 is 4; the empty name never enters the hash loop, so its bucket is 0.
struct HashCase {
  const char* name;
  uint32_t bucket;
};
// googletest finds this by argument-dependent lookup and prints the name for a failing case
// instead of the raw bytes of the struct.
void PrintTo(const HashCase& c, std::ostream* os) {
  *os << '"' << c.name << '"';
}

// Buckets worked out with an independent script of the hash (shift 4, add,
// fold the top nibble into bits 4-7, clear it; modulo 31).  The alphabet is
// long enough for the fold to matter.
constexpr HashCase kHashCases[] = {
    {"", 0},
    {"a", 4},
    {"initgroups", 14},
    {"ssr:ack", 8},
    {"rcinit_lite:task:hs", 27},
    {"abcdefghijklmnopqrstuvwxyz", 23},
};

class NameHash : public ::testing::TestWithParam<HashCase> {};

TEST_P(NameHash, GivesTheBucket) {
  EXPECT_EQ(rce_name_hash(GetParam().name), GetParam().bucket);
}

INSTANTIATE_TEST_SUITE_P(Names, NameHash, ::testing::ValuesIn(kHashCases),
                         tp::testing::CaseName());

// The three interfaces only forward to one search and one create, so whichever creates the name
// first, the others must return the same pointer and add no second handle.
TEST(HandleTable, OneNameIsOneHandleThroughEveryInterface) {
  const std::string name = unique_name();
  rce_handle_type* event = rcevt_create_name(name.c_str());
  ASSERT_NE(event, nullptr);
  EXPECT_EQ(rcesn_create_name(name.c_str()), event);
  EXPECT_EQ(rcecb_create_name(name.c_str()), event);
  EXPECT_EQ(rcesn_search_name(name.c_str()), event);
  // The temporary string lives until the end of the full expression, long enough for the search,
  // which falls back to strcmp when the pointers differ.
  EXPECT_EQ(rcecb_search_name(std::string(name).c_str()), event)
      << "an equal string in other memory names the same handle";
  EXPECT_EQ(event->magic, RCE_HANDLE_MAGIC);
  EXPECT_STREQ(event->name, name.c_str());
  EXPECT_NE(event->name, name.c_str()) << "the handle keeps its own copy of the name";
}

// The comparison runs through the terminator, so a name that is the start of another is no match,
// whether or not the two fall into the same bucket.
TEST(HandleTable, APrefixNamesAnotherHandle) {
  const std::string longer = unique_name("prefix_and_more");
  // Cuts the last nine characters, the length of "_and_more".
  const std::string prefix = longer.substr(0, longer.size() - 9);
  rce_handle_type* first = rcevt_create_name(longer.c_str());
  rce_handle_type* second = rcevt_create_name(prefix.c_str());
  ASSERT_NE(first, nullptr);
  ASSERT_NE(second, nullptr);
  EXPECT_NE(first, second);
  EXPECT_EQ(rcevt_search_name(prefix.c_str()), second);
}

// Null is turned away before it reaches the hash, which would read through it. Create refuses it
// as well, without taking a handle from the pool.
TEST(HandleTable, SearchFindsNothingUntilCreated) {
  const std::string name = unique_name();
  EXPECT_EQ(rcevt_search_name(name.c_str()), nullptr);
  EXPECT_EQ(rcevt_search_name(nullptr), nullptr);
  EXPECT_EQ(rcevt_create_name(nullptr), nullptr);
  rce_handle_type* handle = rcevt_create_name(name.c_str());
  EXPECT_EQ(rcevt_search_name(name.c_str()), handle);
}

// Elements on a pool's free list, and its chunks (test thread only).
template <typename T>
size_t free_elements(const rce_pool_type<T>& pool) {
  size_t n = 0;
  for (const T* e = pool.free_list; e != nullptr; e = e->next) ++n;
  return n;
}
// Handles have no next field: while free they are chained through bucket_link, the same field that
// links them in a bucket once named.
template <>
size_t free_elements(const rce_pool_type<rce_handle_type>& pool) {
  size_t n = 0;
  for (const rce_handle_type* e = pool.free_list; e != nullptr; e = e->bucket_link) ++n;
  return n;
}
template <typename T>
size_t chunks(const rce_pool_type<T>& pool) {
  size_t n = 0;
  for (auto* c = pool.chunks; c != nullptr; c = c->link) ++n;
  return n;
}

// Drains the free list exactly, then takes one handle more. This relies on every name being new,
// since creating an existing name returns its handle and takes nothing from the pool.
TEST(HandleTable, TheHandleAfterTheLastFreeOneComesFromANewHeapChunk) {
  rcevt_init();
  auto& pool = rce_table.handle_pool;
  // Counted rather than taken as 16, because any handle created earlier in the process has already
  // left the first chunk.
  const size_t free_before = free_elements(pool);
  const size_t chunks_before = chunks(pool);
  for (size_t i = 0; i < free_before; ++i) {
    ASSERT_NE(rcevt_create_name(unique_name(std::to_string(i).c_str()).c_str()), nullptr);
  }
  EXPECT_EQ(chunks(pool), chunks_before) << "free handles are used before the pool grows";
  rce_handle_type* next = rcevt_create_name(unique_name("one_more").c_str());
  ASSERT_EQ(chunks(pool), chunks_before + 1);
  // A new chunk goes to the head of the chunk list, so the head is the one just added.
  const auto* newest = pool.chunks;
  EXPECT_EQ(next, &newest->elements[0]) << "the new chunk's first element is handed out first";
  // Growth happens only when the free list is empty, so what is free now is the new chunk less the
  // handle just taken: 16 - 1 = 15.
  EXPECT_EQ(free_elements(pool), RCE_CHUNK_ELEMENTS - 1);
  EXPECT_EQ(next->magic, RCE_HANDLE_MAGIC);
  EXPECT_NE(next->lock, nullptr) << "each handle of a chunk gets its lock";
}

TEST(HandleTable, TheFirstChunksAreStaticAndFilledAtInit) {
  rcevt_init();
  EXPECT_EQ(rce_table.marker.load(), RCE_TABLE_READY);
  EXPECT_EQ(rce_table.growth_allowed, 1);
  // Chunks are listed newest first, so following the links to the end reaches the chunk added by
  // the table's build.
  const auto* first_node_chunk = rce_table.node_pool.chunks;
  while (first_node_chunk->link != nullptr) first_node_chunk = first_node_chunk->link;
  // Holds for nodes in use as well as free ones: neither handing out nor giving back touches the
  // magic.
  for (const rce_node_type& node : first_node_chunk->elements) {
    EXPECT_EQ(node.magic, RCE_NODE_MAGIC);
  }
}

TEST(HandleTable, ANameWithoutMemoryForItsCopyGivesNullAndKeepsTheHandle) {
  // Small, so that a name that cannot fit stays cheap; it takes effect when
  // the first name copy builds the heap below (each case runs in its own
  // process under CTest).
  tp::sim::set_heap_region_size(size_t{1} << 20);
  ASSERT_NE(rcevt_create_name(unique_name("builds_the_heap").c_str()), nullptr);
  // Counted after the first create, which has taken its own handle, so that only the failing
  // create can change the number.
  const size_t free_before = free_elements(rce_table.handle_pool);
  // As many characters as the heap has bytes, and the terminator on top, so the copy can never be
  // allocated.
  const std::string too_long(brimheap_default_heap.total_bytes, 'n');

  EXPECT_EQ(rcevt_create_name(too_long.c_str()), nullptr);
  // Create takes the handle before it allocates the copy, so the failure path has to return it or
  // each failed create would lose one.
  EXPECT_EQ(free_elements(rce_table.handle_pool), free_before)
      << "the handle taken for the name goes back to the pool";
  EXPECT_EQ(rcevt_search_name(too_long.c_str()), nullptr) << "nothing was linked";
  EXPECT_NE(rcevt_create_name(unique_name().c_str()), nullptr) << "the table still works";
}

TEST(HandleTable, APoolThatCannotGrowEndsTheDomain) {
  // In this style the child process starts the test program afresh and runs this test from its
  // beginning, rather than continuing from a fork of the parent.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  rcevt_init();
  // The loop has no exit of its own. Nodes still free are handed out first, and the first call
  // that finds the free list empty asks the exhausted heap for a chunk and ends the domain.
  EXPECT_CRASH(
      {
        (void)tp::testing::exhaust_default_heap();
        for (;;) rce_node_alloc();
      },
      {.file = "rce", .text = "no resource, pool expansion exhausted"});
}

}  // namespace
