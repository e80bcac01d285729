/*
 * Runs the message-trace, pym, dhms and file-system clients against simulated devices and checks
 * what reaches the drivers, what the clients keep in their globals and how a failed start ends the
 * domain. The fixture installs the simulated drivers, fixes the clock and brings up DAL before a
 * test calls an init function. A test arranges a driver's answers or failures first, runs the init
 * and then reads back the records. The pym tests initialise message trace beforehand, because
 * pym_user_init records through it. The fatal cases pair an arranged failure with the source name
 * and text expected from the crash.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <functional>

#include "health/testing/crash_expect.h"
#include "ipc/utility/utility_clients.h"
#include "platform/rootdomain/dal_dispatcher.h"
#include "platform/rootdomain/mtrace.h"
#include "platform/rootdomain/open_only.h"
#include "platform/rootdomain/pym.h"
#include "platform/sim/driver.h"
#include "platform/sim/kernel.h"
#include "platform/testing/case_name.h"

namespace {

using ::testing::ElementsAre;
using tp::sim::MtraceRecord;

class UtilityTest : public ::testing::Test {
 protected:
  // Wider than 32 bits, so a time stamp cut to its low word would read 0x1234 and fail the
  // init_time check.
  static constexpr uint64_t kClock = 0x7'0000'1234;

  void SetUp() override {
    // This style re-executes the test binary for the child of a death test, so SetUp runs again
    // there and threads of the parent do no harm.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    tp::sim::install_mtrace_driver();
    tp::sim::install_pym_driver();
    tp::sim::install_open_only_drivers();
    tp::sim::install_dal_dispatcher();
    tp::sim::clock_set_manual(kClock);
    ASSERT_EQ(DALRemoteInit(), DAL_SUCCESS);
  }
};

// ---------------------------------------------------------------- mtrace and pym

TEST_F(UtilityTest, MessageTraceRecordsReachTheDeviceWithTheirResult) {
  mtrace_user_init();
  tp::sim::mtrace_driver().set_result(7);
  EXPECT_EQ(mtrace_user_record(0xF8026001, 1, 2, 3), 7);
  EXPECT_THAT(tp::sim::mtrace_driver().records(), ElementsAre(MtraceRecord{0xF8026001, {1, 2, 3}}));
}

TEST_F(UtilityTest, PymReadsItsWordsInOrderAndTracesValueBFirstAndValueAThird) {
  tp::sim::pym_driver().set_words({0xA1, 0xB2, 0x1111, 0x2222});
  mtrace_user_init();
  pym_user_init();
  EXPECT_THAT(tp::sim::pym_driver().methods_called(), ElementsAre(256, 257, 261, 262));
  // Both records end with value A: the second carries value B first, then the tag, then 0x1111
  // once more.
  EXPECT_THAT(tp::sim::mtrace_driver().records(),
              ElementsAre(MtraceRecord{0xF8026000, {0x1111, 0x1F14, 0x1111}},
                          MtraceRecord{0xF8026065, {0x2222, 0x1F14, 0x1111}}));
  EXPECT_EQ(pym_user.state_a, 0xA1u);
  EXPECT_EQ(pym_user.state_b, 0xB2u);
}

TEST_F(UtilityTest, PymGoesOnWithZeroWordsWhenItsDeviceDoesNotOpen) {
  tp::sim::pym_driver().set_words({1, 2, 3, 4});
  mtrace_user_init();
  tp::sim::fail_open(tp::sim::kPymPath, -3);
  pym_user_init();
  EXPECT_EQ(pym_user.handle, -3);
  // The OR is 0 only if all four words are, although the driver holds 1 to 4 ready.
  EXPECT_EQ(pym_user.state_a | pym_user.state_b | pym_user.value_a | pym_user.value_b, 0u);
  EXPECT_THAT(tp::sim::mtrace_driver().records(),
              ElementsAre(MtraceRecord{0xF8026000, {0, 0x1F14, 0}},
                          MtraceRecord{0xF8026065, {0, 0x1F14, 0}}));
}

// ---------------------------------------------------------------- dhms and file system

TEST_F(UtilityTest, DhmsKeepsItsHandle) {
  dhms_dak_client_init();
  EXPECT_GE(dhms_dak_client_handle, 16);
  EXPECT_EQ(tp::sim::open_only_driver(tp::sim::kDhmsPath).opens(), 1u);
}

TEST_F(UtilityTest, TheFileSystemClientPreparesItsDebugRecordHandleAndKey) {
  efs_dak_client_init();
  const efs_dak_debug_info& dbg = efs_dak_client.dbg_info;
  EXPECT_EQ(dbg.start_magic, EFS_DAK_STRUCT_START_MAGIC);
  EXPECT_EQ(dbg.end_magic, EFS_DAK_STRUCT_END_MAGIC);
  EXPECT_NE(dbg.timer_handle, nullptr);
  EXPECT_EQ(dbg.init_time, kClock);
  EXPECT_EQ(dbg.word_20, 20u);
  EXPECT_EQ(dbg.word_1, 1u);
  // ASSERT stops at the first byte that is not zero instead of reporting up to 3364 of them.
  for (uint8_t byte : dbg.reserved) ASSERT_EQ(byte, 0);
  EXPECT_GE(efs_dak_client.handle, 16);
  EXPECT_EQ(velo_tls_set(efs_dak_client.tls_key, nullptr), 0) << "the key exists";
  EXPECT_EQ(velo_rmutex_try_lock(&efs_dak_client.mutex), 0) << "init leaves the state unlocked";
  velo_rmutex_unlock(&efs_dak_client.mutex);
}

// Runs |entry| on a kernel thread of its own and waits for its end.
void run_thread(velo_thread_entry entry) {
  velo_thread_attr attr{};
  // Seven letters and the terminator make the 8 bytes.
  std::memcpy(attr.name, "efs_tls", 8);
  attr.affinity = VELO_AFFINITY_ANY;
  velo_thread_id id = 0;
  ASSERT_EQ(velo_thread_create(&id, &attr, entry, nullptr), VELO_EOK);
  int status = 0;
  ASSERT_EQ(velo_thread_join(id, &status), 0);
}

TEST_F(UtilityTest, TheThreadLocalDestructorFreesAndCountsEachValue) {
  efs_dak_client_init();
  constexpr uint32_t kThreads = 4;
  for (uint32_t i = 0; i < kThreads; ++i) {
    // The value comes from malloc because free_thread_value hands it to free; run_thread joins, so
    // the threads run one after another.
    run_thread([](void*) { velo_tls_set(efs_dak_client.tls_key, std::malloc(16)); });
  }
  // free_thread_value returns on null before it counts, so this fifth thread leaves the count at 4
  // even if the kernel should call it.
  run_thread([](void*) { velo_tls_set(efs_dak_client.tls_key, nullptr); });
  EXPECT_EQ(std::atomic_ref<uint32_t>(efs_dak_client.tls_destructor_calls).load(), kThreads)
      << "one call per value; a thread without one runs no destructor";
}

// ---------------------------------------------------------------- fatal paths

struct FatalCase {
  const char* name;
  std::function<void()> arrange;
  void (*init)();
  const char* file;
  // The format string itself, with %d unexpanded: the cases list it as ERR_FATAL is given it.
  const char* text;
};

class UtilityFatalTest : public UtilityTest, public ::testing::WithParamInterface<FatalCase> {};

TEST_P(UtilityFatalTest, EndsTheDomain) {
  EXPECT_CRASH(
      {
        GetParam().arrange();
        GetParam().init();
      },
      {.file = GetParam().file, .text = GetParam().text});
}

INSTANTIATE_TEST_SUITE_P(
    Failures, UtilityFatalTest,
    ::testing::Values(
        FatalCase{"MtraceOpen", [] { tp::sim::fail_open(tp::sim::kMtracePath, -3); },
                  mtrace_user_init, "mtrace_user", "mtrace_user_init: dak_open failed"},
        FatalCase{"DhmsOpen", [] { tp::sim::fail_open(tp::sim::kDhmsPath, -3); },
                  dhms_dak_client_init, "dhms_dak_client",
                  "dhms_dak_client_handle :dak_open failed\n"},
        FatalCase{"EfsOpen", [] { tp::sim::fail_open(tp::sim::kEfsPath, -3); }, efs_dak_client_init,
                  "efs_dak_client", "[%d] velo_dak_open failed"},
        FatalCase{"SystemTimerAttach",
                  [] {
                    // Armed after SetUp, so DALRemoteInit has already succeeded and the failure
                    // meets the "SystemTimer" attach.
                    tp::sim::fail_method(tp::sim::kDalDispatcherPath, tp::sim::kDalDispatcherAttach,
                                         -7);
                  },
                  efs_dak_client_init, "efs_dak_client", "[%d] DalTimeTick_Attach failed"},
        FatalCase{"ThreadLocalKey", [] { tp::sim::exhaust_tls_keys(); }, efs_dak_client_init,
                  "efs_dak_client", "[%d] velo_tls_create_key failed"},
        FatalCase{"NoDebugRecord", [] {}, [] { efs_dak_debug_info_init(nullptr); },
                  "efs_dak_client", "dbg_info is NULL"}),
    tp::testing::CaseName());

}  // namespace
