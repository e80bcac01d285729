// The PDC upcalls and their driver, and the user interrupt service thread.
// The driver handle and the started flag are the process's: every case runs
// in a process of its own.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <latch>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "devaccess/devaccess.h"
#include "health/testing/crash_expect.h"
#include "platform/rootdomain/pdc_int.h"
#include "platform/sim/driver.h"
#include "platform/sim/kernel.h"
#include "platform/testing/case_name.h"

namespace {

using tp::sim::pdc_int_driver;

constexpr auto kPatience = std::chrono::seconds(60);

using Upcall256 = uint8_t (*)(uint32_t, uint8_t, uint8_t);
using UpcallWord = uint8_t (*)(uint32_t);

class PdcDak : public ::testing::Test {
 protected:
  // Kind 5 lets the open succeed, where kind 4 would end the process. The log is cleared before it
  // is enabled, so it holds this case's calls alone. Registering only hands over addresses and
  // leaves the driver closed, so each case starts without a handle.
  void SetUp() override {
    tp::sim::install_pdc_int_driver();
    tp::sim::set_process_attr("tidepool", 5);
    tp::sim::clear_failures();
    tp::sim::clear_call_log();
    tp::sim::enable_call_log(true);
    pdcDak_RegisterCallbacks();
  }

  static Upcall256 upcall_256() { return reinterpret_cast<Upcall256>(tp::sim::user_callback(0)); }
  // The cast must restore the type the function was registered with: only indices 1 and 2 belong
  // here, as the upcall at index 0 takes three arguments.
  static UpcallWord upcall(int index) {
    return reinterpret_cast<UpcallWord>(tp::sim::user_callback(index));
  }

  static int opens_of_driver() {
    int opens = 0;
    for (const tp::sim::CallRecord& call : tp::sim::call_log()) {
      opens += call.method == DAK_METHOD_OPEN && call.path == tp::sim::kPdcIntPath ? 1 : 0;
    }
    return opens;
  }
};

TEST_F(PdcDak, RegistrationGivesTheKernelTheThreeUpcalls) {
  EXPECT_EQ(tp::sim::user_callback(0), reinterpret_cast<uintptr_t>(&pdcDak_CallMethod256));
  EXPECT_EQ(tp::sim::user_callback(1), reinterpret_cast<uintptr_t>(&pdcDak_CallMethod257));
  EXPECT_EQ(tp::sim::user_callback(2), reinterpret_cast<uintptr_t>(&pdcDak_CallMethod258));
}

// Nothing has called pdcDak_Init here: the upcall finds the handle at -1, opens the driver itself
// and then invokes method 257 on the fresh handle.
TEST_F(PdcDak, UpcallBeforeInitOpensTheDriverAndForwards) {
  pdc_int_driver().set_result(257, 0x21);
  EXPECT_EQ(upcall(1)(0xCAFE), 0x21);
  EXPECT_EQ(opens_of_driver(), 1);
  const auto calls = pdc_int_driver().calls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].method, 257u);
  EXPECT_EQ(calls[0].words, std::vector<dak_word>{0xCAFE});
}

TEST_F(PdcDak, Method256HandsTheDriverTheAddressOfBothBytes) {
  upcall_256()(17, 0x12, 0x34);
  const auto calls = pdc_int_driver().calls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].method, 256u);
  // The second word is the address of a local array in the upcall, so only the first has a fixed
  // value to compare. The bytes must have been read while the call ran, as that array is gone by
  // now.
  EXPECT_EQ(calls[0].words[0], 17u);
  EXPECT_EQ(calls[0].bytes[0], 0x12);
  EXPECT_EQ(calls[0].bytes[1], 0x34);
}

TEST_F(PdcDak, EachUpcallReturnsTheLowByteOfItsResult) {
  struct Case {
    uint32_t method;
    int result;
    uint8_t expected;
  };
  // The result -2 is 0xFFFFFFFE and comes out as 0xFE, and 0x100 comes out as 0, so the returned
  // byte alone cannot tell an error or a large value from a small result.
  const Case cases[] = {
      {256, 0x1FF, 0xFF}, {257, 0x1FF, 0xFF}, {258, 0x1FF, 0xFF},
      {256, 0x100, 0x00}, {257, -2, 0xFE},    {258, 0x7A, 0x7A},
  };
  for (const Case& c : cases) {
    pdc_int_driver().set_result(c.method, c.result);
    const uint8_t got = c.method == 256 ? upcall_256()(1, 0, 0) : upcall(c.method - 256)(1);
    EXPECT_EQ(got, c.expected) << "method " << c.method << " result " << c.result;
  }
}

TEST_F(PdcDak, RacingFirstUpcallsOpenTheDriverOnce) {
  constexpr int kThreads = 16;
  // The latch releases the threads together, so that several may find no handle at once. One opens
  // the driver under the lock; the others test the handle again once they hold it and leave. The
  // calls alternate between methods 257 and 258, so the race also crosses two upcalls.
  std::latch start(kThreads);
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) {
    threads.emplace_back([&, i] {
      start.arrive_and_wait();
      upcall(1 + i % 2)(static_cast<uint32_t>(i));
    });
  }
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(opens_of_driver(), 1);
  // A thread that lost the race must still read the new handle and forward its call, so all 16
  // calls arrive.
  EXPECT_EQ(pdc_int_driver().calls().size(), static_cast<size_t>(kThreads));
  pdcDak_Init();
  EXPECT_EQ(opens_of_driver(), 1) << "an open driver is not opened again";
}

TEST_F(PdcDak, InitOpensTheDriverOnce) {
  pdcDak_Init();
  pdcDak_Init();
  EXPECT_EQ(opens_of_driver(), 1);
}

struct FatalCase {
  const char* name;
  void (*arrange)();
  unsigned line;
};

// The checks run in this order, and each arrangement breaks one check while SetUp satisfies those
// before it, so the line tells which check ended the domain.
const FatalCase kFatalCases[] = {
    {"AttributesUnreadable", [] { tp::sim::fail_generic_method(DAK_METHOD_PROCESS_ATTR, -5); },
     238},
    {"ProcessOfKind4", [] { tp::sim::set_process_attr("tidepool", 4); }, 241},
    {"OpenRefused", [] { tp::sim::fail_open(tp::sim::kPdcIntPath, DAK_ERR_NO_DEVICE); }, 249},
};

class PdcDakDeathTest : public PdcDak, public ::testing::WithParamInterface<FatalCase> {};

TEST_P(PdcDakDeathTest, InitEndsTheDomainWithFileAndLine) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The failure is arranged inside the statement, so it takes effect in the process that dies and
  // not in the test's own.
  EXPECT_CRASH(
      {
        GetParam().arrange();
        pdcDak_Init();
      },
      {.file = "pdcDak_user", .text = "", .line = GetParam().line});
}

TEST_P(PdcDakDeathTest, FirstUpcallEndsTheDomainTheSameWay) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_CRASH(
      {
        GetParam().arrange();
        upcall(2)(0);
      },
      {.file = "pdcDak_user", .text = "", .line = GetParam().line});
}

INSTANTIATE_TEST_SUITE_P(Cases, PdcDakDeathTest, ::testing::ValuesIn(kFatalCases),
                         tp::testing::CaseName());

// ---------------------------------------------------------------- UIST

// What the callbacks posted to the kernel's loop saw.
struct Ran {
  std::mutex mu;
  std::condition_variable changed;
  std::vector<std::pair<uintptr_t, velo_thread_id>> runs;  // guarded by mu

  bool wait_for(size_t count) {
    std::unique_lock lock(mu);
    // The predicate is tested before waiting, so runs recorded earlier count; a timeout returns
    // false.
    return changed.wait_for(lock, kPatience, [&] { return runs.size() >= count; });
  }
};
Ran g_ran;

void record_run(void* arg) {
  std::lock_guard lock(g_ran.mu);
  g_ran.runs.emplace_back(reinterpret_cast<uintptr_t>(arg), velo_thread_get_id());
  g_ran.changed.notify_all();
}

tp::sim::ThreadRecord uist_record() {
  tp::sim::ThreadRecord record{};
  // ASSERT_TRUE needs a function returning void, so a missing thread is only noted here and the
  // caller goes on with a zeroed record.
  EXPECT_TRUE(tp::sim::find_thread_by_name("UIST", &record));
  return record;
}

TEST(UInterruptController, InitTwiceStartsOneThreadWithItsAttributes) {
  uInterruptController_Init();
  // A second creation would be refused and end the domain.
  tp::sim::fail_next_thread_create("UIST");
  uInterruptController_Init();
  const tp::sim::ThreadRecord uist = uist_record();
  EXPECT_EQ(uist.priority, 60);
  EXPECT_EQ(uist.stack_size, 2048u);
  EXPECT_NE(uist.stack_addr, nullptr);
  EXPECT_TRUE(uist.callback_thread);
}

TEST(UInterruptController, PostedCallbacksRunInOrderOnUist) {
  uInterruptController_Init();
  for (uintptr_t arg = 1; arg <= 3; ++arg) {
    tp::sim::post_callback(record_run, reinterpret_cast<void*>(arg));
  }
  ASSERT_TRUE(g_ran.wait_for(3));
  const velo_thread_id uist = uist_record().id;
  std::lock_guard lock(g_ran.mu);
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(g_ran.runs[i].first, i + 1) << "callbacks run in the order posted";
    EXPECT_EQ(g_ran.runs[i].second, uist) << "callbacks run on UIST";
  }
}

TEST(UInterruptController, NullFunctionEndsTheThread) {
  uInterruptController_Init();
  const velo_thread_id uist = uist_record().id;
  tp::sim::post_callback(nullptr, nullptr);
  int status = -1;
  // The join returns only once the thread has ended, so a loop that went on after the null
  // function would hang here and not fail.
  EXPECT_EQ(velo_thread_join(uist, &status), 0) << "UIST ended";
}

TEST(UInterruptControllerDeathTest, RefusedThreadEndsTheDomain) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_CRASH(
      {
        tp::sim::fail_next_thread_create("UIST");
        uInterruptController_Init();
      },
      {.file = "uInterruptController",
       .text = "Assertion nErr == VELO_EOK failed",
       .line = 142u});
}

}  // namespace
