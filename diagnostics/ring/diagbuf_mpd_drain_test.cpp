// The drain trigger of the shared ring: the threshold of committed bytes and
// the drain timer on the manual clock.
#include <gtest/gtest.h>

#include "diagnostics/ring/diag_ring_test_fixture.h"
#include "platform/rootdomain/timers.h"
#include "platform/sim/kernel.h"
#include "tasks/tasks.h"

namespace {

using tp::testing::RingTest;

constexpr uint32_t kMsg = DIAGBUF_ALLOC_REQUEST_MSG;
// The simulated timer counts 19.2 MHz ticks, so a 50 ms period is 50 × 19'200 = 960'000 ticks.
constexpr uint64_t kTicksPerMs = 19'200;

void commit_one(uint32_t length) {
  diagbuf_mpd_commit(diagbuf_mpd_alloc(0x55, length, 0, kMsg, 0, 0));
}

class RingThreshold : public RingTest {
 protected:
  RingThreshold() : RingTest(1024, 100) {}
};

// Four commits of 20 leave the count at 80, below the threshold of 100. The fifth makes exactly
// 100, which is enough: the count need not exceed the threshold.
TEST_F(RingThreshold, ReachingTheThresholdAsksForADrainAndRestartsTheCount) {
  for (int i = 0; i < 4; ++i) commit_one(20);
  EXPECT_EQ(drain_requests(), 0u);
  EXPECT_EQ(hdr_->committed_bytes, 80u);
  commit_one(20);
  EXPECT_EQ(drain_requests(), 1u);
  EXPECT_EQ(hdr_->committed_bytes, 0u);
}

class RingThresholdZero : public RingTest {
 protected:
  RingThresholdZero() : RingTest(1024, 0) {}
};

TEST_F(RingThresholdZero, EveryCommitAsksForADrain) {
  for (int i = 0; i < 3; ++i) commit_one(4);
  EXPECT_EQ(drain_requests(), 3u);
}

// The drain timer defined as the client's start-up defines it, over the
// timer client and the simulated "/dev/timers" on the manual clock.
class RingDrainTimer : public RingTest {
 protected:
  RingDrainTimer() : RingTest(1024, 100) {}

  // The simulated driver and the manual clock are in place before the timer client and osal start.
  // The timer is defined last, on the header's own field, because a timer is known by its address.
  void SetUp() override {
    RingTest::SetUp();
    tp::sim::install_timers_driver();
    tp::sim::clock_set_manual(1'000'000'000);
    pax_init(-1, 0, 0, nullptr, nullptr, 0, 0, nullptr, nullptr);
    timer_client_user_init();
    osal_init();
    ASSERT_EQ(diag_drain_timer_def(&hdr_->drain_timer, nullptr, diag_drain_timer_cb, 0),
              OSAL_SUCCESS);
  }

  uint64_t remaining_ticks() { return osal_get_remaining_time(&hdr_->drain_timer); }

  // Checks made after this see the expiry's effect because it waits for the worker. A failed
  // ASSERT_TRUE leaves only this helper, and the calling test runs on.
  void advance_ms(uint64_t ms) {
    tp::sim::clock_advance(ms * kTicksPerMs);
    ASSERT_TRUE(tp::sim::timers_driver().wait_until_idle())
        << "the worker must deliver what is due";
  }
};

TEST_F(RingDrainTimer, ACommitBelowTheThresholdArmsTheIdleTimerOnceAndItsExpiryDrains) {
  hdr_->drain_period = 50;
  commit_one(10);
  EXPECT_EQ(remaining_ticks(), 50 * kTicksPerMs);
  advance_ms(20);
  commit_one(10);
  // Arming again at the second commit would show the full 50 ms here. The 20 bytes committed stay
  // below 100, so the later request can come only from the timer.
  EXPECT_EQ(remaining_ticks(), 30 * kTicksPerMs) << "a running timer is not armed again";
  EXPECT_EQ(drain_requests(), 0u);
  advance_ms(30);
  EXPECT_EQ(drain_requests(), 1u) << "the expiry asks for a drain";
  EXPECT_EQ(remaining_ticks(), 0u);
}

TEST_F(RingDrainTimer, ReachingTheThresholdStopsTheTimer) {
  hdr_->drain_period = 50;
  commit_one(60);
  EXPECT_NE(remaining_ticks(), 0u);
  // 60 + 60 = 120 passes the threshold of 100, so this commit requests the drain itself.
  commit_one(60);
  EXPECT_EQ(drain_requests(), 1u);
  EXPECT_EQ(remaining_ticks(), 0u);
  // 100 ms is well past the 50 ms period, so a timer still running would raise the count to 2.
  advance_ms(100);
  EXPECT_EQ(drain_requests(), 1u) << "a stopped timer asks for nothing";
}

TEST_F(RingDrainTimer, WithoutAPeriodNoTimerRuns) {
  commit_one(10);
  EXPECT_EQ(remaining_ticks(), 0u);
  advance_ms(1000);
  EXPECT_EQ(drain_requests(), 0u);
}

}  // namespace
