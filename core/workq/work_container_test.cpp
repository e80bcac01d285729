/*
 * Checks the container operations one at a time on the test thread, against a queue that has an
 * event and a sync but no loop to consume items or triggers. Each table entry runs on a fresh
 * fixture holding one container of four items; entries that look at signalling first join it to
 * the queue, and the rest leave it unattached, so their puts trigger nothing. A second table
 * covers the calls that must end in a fatal error, each run as a death test with the source name
 * expected in the report.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/workq/workq_test_support.h"
#include "health/testing/crash_expect.h"
#include "platform/testing/case_name.h"

namespace {

using tp::workq::testing::release_container;
using tp::workq::testing::take_trigger;

constexpr uint32_t kItemBytes = 24;

void no_handler(void*) {}

// A container of a queue without a loop: the test thread owns the queue's
// work event, so every trigger shows as its signal bit.
class WorkContainer : public ::testing::Test {
 public:
  void SetUp() override {
    // Four initial items with growth 0: enough for the ordering case without growing, and the
    // basis for the chunk count in the growth case.
    ASSERT_EQ(CoreWorkContainer_Create(&container_, no_handler, 4, 0, kItemBytes), 0);
    ASSERT_EQ(DALSYS_EventCreate(DALSYS_EVENT_ATTR_OWNER_ON_RESET, &queue_.work_event, nullptr),
              DAL_SUCCESS);
    // CoreWorkQueue_AddContainer returns -1 for a queue whose sync is null, so join_queue depends
    // on this.
    ASSERT_EQ(DALSYS_SyncCreate(DALSYS_SYNC_ATTR_PLAIN, &queue_.sync, nullptr), DAL_SUCCESS);
  }
  void TearDown() override {
    release_container(container_);
    DALSYS_DestroyObject(queue_.work_event);
    DALSYS_DestroyObject(queue_.sync);
  }

  void join_queue() { ASSERT_EQ(CoreWorkQueue_AddContainer(container_, &queue_), 0); }

  // The expectation is non-fatal because gtest's ASSERT macros need a void function; after a
  // failure the caller gets null.
  void* alloc() {
    void* item = nullptr;
    EXPECT_EQ(CoreWorkContainer_AllocItem(container_, &item), 0);
    return item;
  }

  // Takes every item, oldest first.
  std::vector<void*> drain() {
    std::vector<void*> items;
    // Ends at the first -1, which Get gives for an empty list. The items are only unlinked, not
    // freed, so they stay out of the pool.
    for (void* item = nullptr; CoreWorkContainer_Get(container_, &item) == 0;) {
      items.push_back(item);
    }
    return items;
  }

  // Follows the link that each free element stores in its first word. The comparison uses the
  // header's address because that, not the item's, is where the pool element starts.
  bool in_free_list(void* item) {
    const CorePool& pool = container_->items->pool;
    for (void* e = pool.free_list; e != nullptr; e = *static_cast<void**>(e)) {
      if (e == CoreWorkItem_Header(item)) return true;
    }
    return false;
  }

  CoreWorkContainer* container_ = nullptr;
  CoreWorkQueue queue_{};
};

// The lambdas in the table capture nothing, so they convert to this plain function pointer and
// reach the fixture through its public members.
struct ContainerCase {
  const char* name;
  void (*run)(WorkContainer&);
};

class WorkContainerCases : public WorkContainer,
                           public ::testing::WithParamInterface<ContainerCase> {};

// A chunk allocator that records what it is asked for and can refuse.
struct ChunkAllocations {
  // Static because the pool takes a plain function pointer; the values outlive a test, so a case
  // must reset them before use.
  static inline std::vector<size_t> sizes;
  static inline bool refuse = false;
  static void* allocate(size_t size) {
    sizes.push_back(size);
    return refuse ? nullptr : Core_Malloc(size);
  }
};

const ContainerCase kContainerCases[] = {
    {"SameItemPutTwiceIsOneEntry",
     [](WorkContainer& t) {
       void* a = t.alloc();
       EXPECT_EQ(CoreWorkContainer_PutAndSignal(t.container_, a), 0);
       // The lone item's link is null, so only the comparison with head and tail shows that it is
       // queued.
       EXPECT_EQ(CoreWorkContainer_PutAndSignal(t.container_, a), 0);
       EXPECT_EQ(t.container_->items->count, 1u) << "a lone item is head and tail, link 0";
       EXPECT_EQ(t.drain(), std::vector<void*>{a});
     }},
    {"TailItemPutAgainStaysLast",
     [](WorkContainer& t) {
       void* a = t.alloc();
       void* b = t.alloc();
       CoreWorkContainer_PutAndSignal(t.container_, a);
       CoreWorkContainer_PutAndSignal(t.container_, b);
       // b is the tail with a null link and is caught by the tail comparison; a links to b and is
       // caught by its link. Neither moves, although b asks for the head.
       EXPECT_EQ(CoreWorkContainer_Put(t.container_, b, 0, 0), 0);
       EXPECT_EQ(CoreWorkContainer_Put(t.container_, a, 1, 0), 0);
       EXPECT_EQ(t.container_->items->count, 2u) << "queued items keep their place";
       EXPECT_EQ(t.drain(), (std::vector<void*>{a, b}));
     }},
    {"PutAtHeadAndAtTailOrderTheList",
     [](WorkContainer& t) {
       void* a = t.alloc();
       void* b = t.alloc();
       void* c = t.alloc();
       void* d = t.alloc();
       CoreWorkContainer_Put(t.container_, a, 1, 0);
       CoreWorkContainer_Put(t.container_, b, 0, 0);  // any value other than 1: the head
       CoreWorkContainer_Put(t.container_, c, 1, 0);
       // The list grows as a, then b a, then b a c, then d b a c: 2 counts as the head just as 0
       // does.
       CoreWorkContainer_Put(t.container_, d, 2, 0);
       EXPECT_EQ(t.drain(), (std::vector<void*>{d, b, a, c}));
       EXPECT_EQ(t.container_->items->count, 0u);
     }},
    {"OnlyThePutIntoAnEmptyListSignals",
     [](WorkContainer& t) {
       t.join_queue();
       CoreWorkContainer_PutAndSignal(t.container_, t.alloc());
       EXPECT_TRUE(take_trigger(t.queue_)) << "empty to non-empty signals";
       CoreWorkContainer_PutAndSignal(t.container_, t.alloc());
       // Putting at the head is no exception: the list's emptiness before the put decides, not the
       // end used.
       CoreWorkContainer_Put(t.container_, t.alloc(), 0, 0);
       EXPECT_FALSE(take_trigger(t.queue_)) << "a non-empty list does not";
     }},
    {"PutWithoutSignalWaitsForCoreWorkQueueSignal",
     [](WorkContainer& t) {
       t.join_queue();
       // The fourth argument suppresses only the trigger; the item is still linked, and
       // CoreWorkQueue_Signal triggers without looking at the list.
       EXPECT_EQ(CoreWorkContainer_Put(t.container_, t.alloc(), 1, 1), 0);
       EXPECT_FALSE(take_trigger(t.queue_));
       EXPECT_EQ(CoreWorkQueue_Signal(t.container_), 0);
       EXPECT_TRUE(take_trigger(t.queue_));
     }},
    {"GetFromEmptyGivesMinusOneAndNull",
     [](WorkContainer& t) {
       // Starts non-null so that the null seen afterwards must have been written by Get.
       void* item = &t;
       EXPECT_EQ(CoreWorkContainer_Get(t.container_, &item), -1);
       EXPECT_EQ(item, nullptr);
     }},
    {"KeepWordKeepsTheElementOutOfThePool",
     [](WorkContainer& t) {
       void* kept = t.alloc();
       void* freed = t.alloc();
       CoreWorkItem_Header(kept)->keep = 1;
       EXPECT_EQ(CoreWorkContainer_Free(t.container_, kept), 0);
       EXPECT_EQ(CoreWorkContainer_Free(t.container_, freed), 0);
       EXPECT_FALSE(t.in_free_list(kept));
       EXPECT_TRUE(t.in_free_list(freed));
     }},
    {"AllocatedItemsAreZeroedHeaderIncluded",
     [](WorkContainer& t) {
       void* item = t.alloc();
       std::memset(item, 0xA5, kItemBytes);
       // Free returns the element to the pool only with a zero keep word; otherwise the next
       // allocation could not give the same element back.
       CoreWorkItem_Header(item)->keep = 0;
       CoreWorkContainer_Free(t.container_, item);
       void* again = t.alloc();
       ASSERT_EQ(again, item) << "the pool hands back the element freed last";
       const auto* bytes = reinterpret_cast<const uint8_t*>(CoreWorkItem_Header(again));
       // Starts at the header, so a leftover free-list link would show up as well as the 0xA5
       // fill.
       for (uint32_t i = 0; i < CORE_WORK_ITEM_HEADER_BYTES + kItemBytes; ++i) {
         ASSERT_EQ(bytes[i], 0) << "byte " << i;
       }
     }},
    {"GrowthZeroGrowsByTheFirstChunkUntilAChunkIsRefused",
     [](WorkContainer& t) {
       CorePool& pool = t.container_->items->pool;
       const uint32_t first_chunk = pool.chunks->size;
       // Replaced after creation, so the first chunk is not recorded and the list holds growth
       // requests only.
       pool.chunk_allocator = ChunkAllocations::allocate;
       ChunkAllocations::sizes.clear();
       ChunkAllocations::refuse = false;
       // Items 0 to 3 come from the first chunk; item 4 forces one request of the same size, whose
       // four elements serve items 4 to 7.
       for (int i = 0; i < 8; ++i) EXPECT_NE(t.alloc(), nullptr) << "item " << i;
       EXPECT_EQ(ChunkAllocations::sizes, std::vector<size_t>{first_chunk});
       ChunkAllocations::refuse = true;
       void* item = &t;
       EXPECT_EQ(CoreWorkContainer_AllocItem(t.container_, &item), -1);
       EXPECT_EQ(item, nullptr);
       // The ninth allocation needs a third chunk; the refused request is recorded before null is
       // returned, hence two entries.
       EXPECT_EQ(ChunkAllocations::sizes.size(), 2u);
       pool.chunk_allocator = Core_Malloc;
     }},
    {"NullArgumentsGiveMinusOne",
     [](WorkContainer& t) {
       CoreWorkContainer* c = t.container_;
       void* item = t.alloc();
       void* out = &t;
       EXPECT_EQ(CoreWorkContainer_Create(nullptr, no_handler, 1, 0, 4), -1);
       EXPECT_EQ(CoreWorkContainer_AllocItem(nullptr, &out), -1);
       EXPECT_EQ(out, nullptr);
       EXPECT_EQ(CoreWorkContainer_AllocItem(c, nullptr), -1);
       EXPECT_EQ(CoreWorkContainer_Put(nullptr, item, 1, 0), -1);
       EXPECT_EQ(CoreWorkContainer_Put(c, nullptr, 1, 0), -1);
       EXPECT_EQ(CoreWorkContainer_PutAndSignal(nullptr, item), -1);
       EXPECT_EQ(CoreWorkContainer_Get(nullptr, &out), -1);
       EXPECT_EQ(CoreWorkContainer_Get(c, nullptr), -1);
       EXPECT_EQ(CoreWorkContainer_Free(nullptr, item), -1);
       EXPECT_EQ(CoreWorkContainer_Free(c, nullptr), -1);
       EXPECT_EQ(CoreWorkQueue_AddContainer(nullptr, &t.queue_), -1);
       EXPECT_EQ(CoreWorkQueue_AddContainer(c, nullptr), -1);
       EXPECT_EQ(CoreWorkQueue_Create(nullptr, 4096, 100, nullptr), -1);
       EXPECT_EQ(c->items->count, 0u) << "nothing was queued";
     }},
    {"AddContainerRefusesAContainerThatHasAQueue",
     [](WorkContainer& t) {
       t.join_queue();
       // Were it accepted, the walk to the end of the list would store the container in its own
       // next link, and the loop's pass over later containers would circle on it.
       EXPECT_EQ(CoreWorkQueue_AddContainer(t.container_, &t.queue_), -1);
       EXPECT_EQ(t.queue_.first, t.container_);
       EXPECT_EQ(t.container_->next, nullptr);
       CoreWorkQueue no_sync{};
       CoreWorkContainer* other = nullptr;
       ASSERT_EQ(CoreWorkContainer_Create(&other, no_handler, 1, 0, 4), 0);
       EXPECT_EQ(CoreWorkQueue_AddContainer(other, &no_sync), -1) << "a queue without sync";
       // The queue's sync is checked before anything is changed, so the refused container can
       // still join another queue.
       EXPECT_EQ(other->queue, nullptr);
       release_container(other);
     }},
};

TEST_P(WorkContainerCases, Behaves) { GetParam().run(*this); }

INSTANTIATE_TEST_SUITE_P(Cases, WorkContainerCases, ::testing::ValuesIn(kContainerCases),
                         tp::testing::CaseName());

// ---------------------------------------------------------------- fatal

struct FatalCase {
  const char* name;
  void (*run)();
  // The name the fatal error is reported under, such as the one work_queue.cpp gives to
  // ERR_FATAL_SOURCE; it tells a failure in the queue from one in the pool.
  const char* file;
};

const FatalCase kFatalCases[] = {
    {"SignalOfNull", [] { CoreWorkQueue_Signal(nullptr); }, "CoreWorkQueue"},
    {"SignalWithoutQueue",
     [] {
       CoreWorkContainer* c = nullptr;
       // A new container has no queue, so Signal finds a null pointer and has no event to trigger.
       CoreWorkContainer_Create(&c, no_handler, 1, 0, 4);
       CoreWorkQueue_Signal(c);
     },
     "CoreWorkQueue"},
    {"InitialCountZero",
     [] {
       CoreWorkContainer* c = nullptr;
       // The growth of 4 does not make up for an empty start: the pool is initialised with the
       // count of 0 before any growth is set.
       CoreWorkContainer_Create(&c, no_handler, 0, 4, 4);
     },
     "core_pool"},
};

class WorkContainerDeathTest : public ::testing::TestWithParam<FatalCase> {};

TEST_P(WorkContainerDeathTest, EndsTheDomain) {
  // In this style the child process runs the test binary again from the start instead of
  // continuing from a fork, so it does not inherit locks held by other threads.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_CRASH(GetParam().run(), {.file = GetParam().file, .text = ""});
}

INSTANTIATE_TEST_SUITE_P(Cases, WorkContainerDeathTest, ::testing::ValuesIn(kFatalCases),
                         tp::testing::CaseName());

}  // namespace
