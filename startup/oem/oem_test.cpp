/*
 * Drives the OEM start-up code against a simulated kernel, simulated device drivers and a clock
 * that moves only when a test advances it. Results are judged by the threads created, the
 * service's registry node, the shared g_oem record and the diagnostic messages sent. The fixture
 * fixes the process id before a test starts anything, because the worker names are built from it.
 * Failures are arranged in the simulator just before the call that must meet them.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "health/servreg/servreg_test_fixture.h"
#include "health/testing/crash_expect.h"
#include "platform/rootdomain/open_only.h"
#include "platform/rootdomain/timers.h"
#include "platform/sim/kernel.h"
#include "platform/testing/wait_until.h"
#include "startup/oem/oem_state.h"

namespace tp::oem {
namespace {

using ::testing::Contains;
using ::testing::Not;
using tp::tms::testing::Message;

constexpr char kServiceFullName[] = "zel/modem/tidepool/tidepool/srv1";
// The blank and the digit come from the pid set in SetUp; another pid there changes both worker
// names.
constexpr char kVloName[] = "OEM_VLO_PD_ 7";
constexpr char kPaxName[] = "OEM_PAX_PD_ 7";
// Equals the workers' period of 10000 ms in ticks, so one advance by this amount expires an armed
// timer exactly once.
constexpr uint64_t kWakeTicks = 10 * VELO_TICKS_PER_SECOND;

class OemTest : public tp::servreg::testing::ServregTest {
 protected:
  void SetUp() override {
    ServregTest::SetUp();
    enable_messages(0, 0x4);
    enable_messages(8500, 0x1C);
    sim::install_open_only_drivers();
    sim::set_pid(7);
  }

  static servreg_mon_node* service_node() { return servreg_monitor_find(kServiceFullName); }

  static bool has_thread(const char* name) {
    sim::ThreadRecord thread;
    return sim::find_thread_by_name(name, &thread);
  }
};

TEST_F(OemTest, StartsBothWorkersUnderThePidNamesAndSetsTheServiceUp) {
  tidepool_init();
  sim::ThreadRecord thread;
  ASSERT_TRUE(sim::find_thread_by_name(kVloName, &thread)) << "width 2: a blank, then 7";
  EXPECT_EQ(thread.priority, 205);
  EXPECT_EQ(thread.stack_size, 4096u);
  ASSERT_TRUE(sim::find_thread_by_name(kPaxName, &thread));
  EXPECT_EQ(thread.priority, 205);
  ASSERT_NE(service_node(), nullptr);
  EXPECT_EQ(servreg_get_service_state(service_node()), SERVREG_UP);
  EXPECT_EQ(g_oem.service, service_node());
  const auto sent = messages();
  EXPECT_THAT(sent, Contains(::testing::Field(&Message::id, 0xF801C010)));
  EXPECT_THAT(sent, Contains(::testing::Field(&Message::id, 0xF801C018)));
}

TEST_F(OemTest, AKernelWorkerThatIsRefusedRegistersNothingAndThePaxWorkerStillStarts) {
  // The refusal is tied to one thread name, so the pax worker's creation is not affected by it.
  sim::fail_next_thread_create(kVloName);
  tidepool_init();
  EXPECT_EQ(service_node(), nullptr);
  EXPECT_TRUE(has_thread(kPaxName));
  EXPECT_THAT(messages(), Contains(::testing::Field(&Message::id, 0xF801A020)));
}

TEST_F(OemTest, AServiceStateThatCannotBeSetIsReportedAndTheHandleFreed) {
  // The test holds a reference of its own, so the node outlives the failed registration and the
  // count can still be read: 1 is this reference alone.
  servreg_mon_node* node = servreg_alloc_monitor_handle("zel/modem/tidepool", "tidepool/srv1");
  ASSERT_NE(node, nullptr);
  rcesn_signal_handle(node->rcesn_handle, 0x1234);  // no state value: transitions fail
  EXPECT_EQ(tidepool_register_service(), -1);
  EXPECT_EQ(g_oem.service, nullptr);
  EXPECT_EQ(node->ref_count, 1u) << "the registration gave its reference back";
  // The argument is -1 seen as an unsigned 32-bit word.
  EXPECT_THAT(messages(), Contains(Message{0xF801A000, {0xFFFFFFFF}}));
}

TEST_F(OemTest, ThePaxWorkersCounterReadsZeroAgainAfter256WakeUps) {
  tidepool_init();
  for (uint32_t wake = 1; wake <= 256; ++wake) {
    // The clock may move only once the timer is armed. Advanced earlier, the worker would arm for
    // ten seconds after the new time and this wake-up would never come.
    ASSERT_TRUE(tp::testing::wait_until("the pax worker arms its timer",
                                        [] { return timer_is_active(&g_oem.pax_timer) == 1; }));
    sim::clock_advance(kWakeTicks);
    ASSERT_TRUE(sim::timers_driver().wait_until_idle());
    // An expired timer only makes the worker ready to run, so the count needs its own wait.
    // Wake-up 255 expects 255, and wake-up 256 expects 0.
    ASSERT_TRUE(tp::testing::wait_until("the pax worker counts the wake-up",
                                        [wake] { return g_oem.pax_counter.load() == wake % 256; }))
        << "wake-up " << wake;
  }
  EXPECT_EQ(g_oem.pax_counter.load(), 0u);
  // Its lines for the last wake-up are sent once it has armed the timer again;
  // the fixture's tear-down must not reset the ring under them.
  ASSERT_TRUE(tp::testing::wait_until("the pax worker waits again",
                                      [] { return timer_is_active(&g_oem.pax_timer) == 1; }));
}

TEST_F(OemTest, SecureBootAnswersOneAfterAFailedOpen) {
  EXPECT_EQ(secboot_dak_client_init(), 0);
  // Arranged after a successful first call, which shows that a later call tries the open again.
  sim::fail_open(sim::kSecbootPath, -3);
  EXPECT_EQ(secboot_dak_client_init(), 1);
  EXPECT_THAT(messages(), Contains(Message{0xF8000030, {0, 0, 0}}));
}

TEST_F(OemTest, TheTraceBufferIsHandedOverOnce) {
  tidepool_f3_trace_init();
  // The refusal must be absent here, or finding it below would not prove that the second call
  // caused it.
  EXPECT_THAT(messages(), Not(Contains(Message{0xF801A030, {}})));
  tidepool_f3_trace_init();
  EXPECT_THAT(messages(), Contains(Message{0xF801A030, {}}))
      << "the trace was set up already: the second hand-over is refused";
}

TEST_F(OemTest, TheQueueIsInitialisedOnce) {
  EXPECT_EQ(tidepool_queue_init(), 1);
  q_link_type link{};
  // One linked item makes the count 1; initialising the queue again would set it back to 0.
  q_put(&g_oem.queue, q_link(&link, &link));
  EXPECT_EQ(tidepool_queue_init(), 1);
  EXPECT_EQ(g_oem.queue.cnt, 1) << "a second call leaves the queue alone";
}

// Unlike the secure-boot client, which reports a failed open and returns 1, this client treats it
// as fatal.
TEST_F(OemTest, AFailedRunControlDeviceOpenEndsTheDomain) {
  EXPECT_CRASH(
      {
        sim::fail_open(sim::kRcecpdPath, -3);
        rce_dak_client_init();
      },
      {.file = "tidepool_oem", .text = "rce_dak_client_handle :dak_open failed\n"});
}

}  // namespace
}  // namespace tp::oem
