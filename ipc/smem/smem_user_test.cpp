// The shared-memory client over the simulated "/dev/smem".
#include "ipc/smem/smem_user.h"

#include <gtest/gtest.h>

#include <array>
#include <thread>
#include <vector>

#include "core/core.h"
#include "core/heap/default_heap_testing.h"
#include "core/ulog/ulog_testing.h"
#include "diagnostics/ring/diag_ring_test_fixture.h"
#include "platform/rootdomain/smem.h"
#include "platform/sim/driver.h"
#include "platform/sim/kernel.h"

namespace {

constexpr uint16_t kKey = 0xFFFF;
constexpr uint16_t kType = 469;
constexpr uint32_t kSize = 4096;
constexpr uint32_t kFlags = 2;

class SmemTest : public ::testing::Test {
 protected:
  void SetUp() override { tp::sim::register_driver(tp::sim::kSmemPath, &driver_); }
  void TearDown() override {
    // The simulation was given the address of driver_, so it is unregistered before the member
    // dies; armed failures are not tied to the driver and are cleared apart from it.
    tp::sim::unregister_driver(&driver_);
    tp::sim::clear_failures();
  }

  tp::sim::SmemDriver driver_;
};

TEST_F(SmemTest, TheSameItemAndSizeGivesTheFirstHandleWithoutAskingTheDriver) {
  const int handle = smem_user_alloc(kKey, kType, kSize, kFlags);
  ASSERT_GE(handle, 0);
  EXPECT_EQ(smem_user_alloc(kKey, kType, kSize, kFlags), handle);
  EXPECT_EQ(driver_.calls(SMEM_USER_METHOD_ALLOC), 1u);
  EXPECT_EQ(driver_.open_handles(), 1u);
  EXPECT_EQ(driver_.item(kKey, kType), std::vector<uint8_t>(kSize, 0)) << "created zero-filled";

  // Only the type changes, to 470: a record lookup by key alone would find the first item here.
  const int other = smem_user_alloc(kKey, kType + 1, 64, kFlags);
  EXPECT_GE(other, 0);
  EXPECT_NE(other, handle) << "another item type is another item";
}

TEST_F(SmemTest, RefusedRequestsLeaveNoHandleOpen) {
  ASSERT_GE(smem_user_alloc(kKey, kType, kSize, kFlags), 0);
  struct Case {
    const char* what;
    uint16_t type;
    uint32_t size;
    int expected;
  };
  // The first case asks for 2048 bytes of an item open with 4096. The second uses type 7, which
  // this test has not opened, so the zero size is the only ground for refusing it.
  const Case cases[] = {
      {"an open item asked with another size", kType, kSize / 2, SMEM_USER_ERR_OTHER_SIZE},
      {"size 0", 7, 0, SMEM_USER_ERR_SIZE_ZERO},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(smem_user_alloc(kKey, c.type, c.size, kFlags), c.expected) << c.what;
  }
  EXPECT_EQ(driver_.calls(SMEM_USER_METHOD_ALLOC), 1u);
  EXPECT_EQ(driver_.open_handles(), 1u);
}

TEST_F(SmemTest, ARefusedAllocationClosesItsHandleAndKeepsNoRecord) {
  tp::sim::fail_method(tp::sim::kSmemPath, SMEM_USER_METHOD_ALLOC, 5);
  EXPECT_EQ(smem_user_alloc(kKey, kType, kSize, kFlags), SMEM_USER_ERR_REFUSED);
  EXPECT_EQ(driver_.open_handles(), 0u);

  const int handle = smem_user_alloc(kKey, kType, kSize, kFlags);
  EXPECT_GE(handle, 0) << "nothing was listed: the next request asks the driver again";
  // One for two requests: the call that the armed failure answered is not counted, and that
  // failure is used up by then, since the second request succeeds.
  EXPECT_EQ(driver_.calls(SMEM_USER_METHOD_ALLOC), 1u);
}

TEST_F(SmemTest, NoMemoryForTheRecordClosesItsHandle) {
  tp::sim::set_heap_region_size(size_t{1} << 20);
  (void)tp::testing::exhaust_default_heap();
  EXPECT_EQ(smem_user_alloc(kKey, kType, kSize, kFlags), SMEM_USER_ERR_NO_MEMORY);
  EXPECT_EQ(driver_.open_handles(), 0u);
  // The record's memory is obtained before the driver is asked, so running out leaves no allocated
  // item that the client has no record of.
  EXPECT_EQ(driver_.calls(SMEM_USER_METHOD_ALLOC), 0u);
}

TEST_F(SmemTest, WritesLandInsideTheItemOnly) {
  const int handle = smem_user_alloc(kKey, kType, kSize, kFlags);
  ASSERT_GE(handle, 0);
  const std::array<uint8_t, 4> bytes = {'a', 'b', 'c', 'd'};

  // 4092 + 4 = 4096, the last place where four bytes fit; 4093 + 4 = 4097 is the first that does
  // not.
  EXPECT_EQ(smem_user_write(handle, kSize - 4, 4, bytes.data()), 0);
  EXPECT_NE(smem_user_write(handle, kSize - 3, 4, bytes.data()), 0) << "one byte past the end";
  EXPECT_NE(smem_user_write(handle, kSize + 1, 0, bytes.data()), 0) << "an offset past the end";
  // In 32 bits 4 + 0xFFFFFFFF gives 3, which a check of the plain sum against the size would let
  // through.
  EXPECT_NE(smem_user_write(handle, 4, UINT32_MAX, bytes.data()), 0) << "a length that wraps";
  const auto item = driver_.item(kKey, kType);
  ASSERT_TRUE(item.has_value());
  // Bytes 4091 to 4095: the 0 shows that the good write began no earlier than 4092, and the
  // letters that the refused write at 4093 left no partial copy.
  EXPECT_EQ(std::vector<uint8_t>(item->end() - 5, item->end()),
            (std::vector<uint8_t>{0, 'a', 'b', 'c', 'd'}));

  const uint32_t driver_writes = driver_.calls(SMEM_USER_METHOD_WRITE);
  EXPECT_EQ(smem_user_write(-1, 0, 4, bytes.data()), -1);
  EXPECT_EQ(smem_user_write(handle, 0, 4, nullptr), -1);
  EXPECT_EQ(driver_.calls(SMEM_USER_METHOD_WRITE), driver_writes) << "refused before the driver";
}

TEST_F(SmemTest, ThreadsOpeningTheSameItemsShareOneHandleAndOneAllocationEach) {
  constexpr int kThreads = 8;
  std::array<std::array<int, 2>, kThreads> handles{};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&handles, t] {
      for (int i = 0; i < 2; ++i) {
        // Even threads ask for item 0 and then 1, odd threads for 1 and then 0, so both items are
        // contended in opposite orders. Each thread writes only its own row of handles, which the
        // join makes readable.
        const int item = (t + i) % 2;
        handles[t][item] = smem_user_alloc(kKey, static_cast<uint16_t>(kType + item), kSize, kFlags);
      }
    });
  }
  for (std::thread& thread : threads) thread.join();

  for (int t = 0; t < kThreads; ++t) {
    EXPECT_GE(handles[t][0], 0);
    EXPECT_EQ(handles[t][0], handles[0][0]) << "thread " << t;
    EXPECT_EQ(handles[t][1], handles[0][1]) << "thread " << t;
  }
  EXPECT_NE(handles[0][0], handles[0][1]);
  EXPECT_EQ(driver_.calls(SMEM_USER_METHOD_ALLOC), 2u);
  EXPECT_EQ(driver_.open_handles(), 2u);
}

TEST_F(SmemTest, TheLogHoldsItsFirstMessageOnce) {
  smem_ulog_init();
  smem_ulog_init();
  const ULogHandle* log = ULogCore_FindByName(SMEM_ULOG_NAME);
  ASSERT_NE(log, nullptr);
  EXPECT_EQ(tp::ulog::testing::records_of(log).size(), 1u);
}

// The open's failure travels as message 0xF8002008 {path, error}.
class SmemOpenFailureTest : public tp::testing::RingTest {
 protected:
  SmemOpenFailureTest() : RingTest(4096) {}
};

TEST_F(SmemOpenFailureTest, AFailedOpenIsReportedAndReturned) {
  enable_messages(0, 0x8);
  tp::sim::SmemDriver driver;
  tp::sim::register_driver(tp::sim::kSmemPath, &driver);
  tp::sim::fail_open(tp::sim::kSmemPath, -7);

  EXPECT_EQ(smem_user_alloc(kKey, kType, kSize, kFlags), -7);
  // driver_ is RingTest's here, not the smem driver, which is the local one.
  driver_.drain();
  const auto messages = drained_messages();
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0].index, (0xF8002008u - MSG_V4_ID_BASE) >> 3);
  // The path travels as an address word, not as text, and -7 as 0xFFFFFFF9.
  EXPECT_EQ(messages[0].args,
            (std::vector<uint32_t>{tp::address_word(SMEM_USER_DEVICE_PATH), uint32_t(-7)}));
  tp::sim::unregister_driver(&driver);
}

}  // namespace
