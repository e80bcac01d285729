// The subsystem-event listener against the simulated "sys_m_listen/": the
// open's refusals, plain and collected events, who is waited for, and texts
// the driver leaves unterminated.
#include "health/ssevent/sys_m_listen.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "health/health.h"
#include "health/tms_test_support.h"
#include "platform/rootdomain/dog.h"
#include "platform/rootdomain/sys_m_listen.h"
#include "platform/sim/driver.h"
#include "platform/sim/kernel.h"
#include "platform/testing/case_name.h"
#include "platform/testing/wait_until.h"
#include "runcontrol/runcontrol_test_support.h"

namespace {

// Drives the real listener task against a simulated driver and checks both ends: the run-control
// events it raises and the acknowledgements the driver receives. The fixture brings up run
// control, the health logs and the driver before the task starts, because the task opens its
// handle as soon as it runs. Tests then raise a text and wait on the driver's read counter and its
// waiting-reader state instead of sleeping. The assertions here tie the listener's constants to
// the simulator's own copies, so a change to one side alone does not compile.
static_assert(std::string_view(SYS_M_LISTEN_PREFIX) == tp::sim::kSysMListenPrefix);
static_assert(SYS_M_LISTEN_METHOD_READ == tp::sim::kSysMListenMethodRead);
static_assert(SYS_M_LISTEN_METHOD_ACK == tp::sim::kSysMListenMethodAck);

using tp::testing::wait_until;
using tp::tms::testing::records_on;

constexpr char kUserPath[] = "sys_m_listen/USER";

class Listener : public tp::tms::testing::HealthRingTest {
 protected:
  // The driver has to be installed before a test starts the listener, since a refused open ends
  // the task for good. The call log is switched on here so that opens() has something to count.
  void SetUp() override {
    HealthRingTest::SetUp();
    tp::rce_test::start_run_control();
    tms_init();
    tp::sim::install_sys_m_listen_driver();
    tp::sim::enable_call_log(true);
  }

  // Returns once the task is blocked in its read, so a text raised afterwards meets a listener
  // that is ready.
  static void start_listener() {
    sys_m_listen_init();
    ASSERT_TRUE(wait_until("smlworker waits for an event",
                           [] { return tp::sim::sys_m_listen_reader_waiting(); }));
  }

  // Raises a text and waits until the listener has read it and is back.
  static void raise_and_settle(const std::string& text) {
    // The counter is sampled before the raise; sampled afterwards, it could already include this
    // text, and settle would wait for a read that never comes.
    const uint64_t reads = tp::sim::sys_m_listen_reads();
    tp::sim::sys_m_listen_raise(text);
    settle(reads + 1);
  }

  // Waits until the listener has read `reads` texts in all and waits for the
  // next, its lines of the last one written.
  static void settle(uint64_t reads) {
    // The read count alone is not enough: it can reach the target while the listener is still
    // raising the event or writing its lines. A reader waiting again shows that the loop body has
    // finished.
    ASSERT_TRUE(wait_until("the listener is done with the text", [&] {
      return tp::sim::sys_m_listen_reads() == reads && tp::sim::sys_m_listen_reader_waiting();
    }));
  }

  // Counts logged opens under the listener prefix, which shows whether a refused name got as far
  // as the driver.
  static size_t opens() {
    size_t count = 0;
    for (const auto& call : tp::sim::call_log()) {
      if (call.method == DAK_METHOD_OPEN && call.path.starts_with(SYS_M_LISTEN_PREFIX)) ++count;
    }
    return count;
  }
};

TEST_F(Listener, OpensUserAndRunsAsSmlworker) {
  start_listener();
  EXPECT_EQ(tp::sim::sys_m_listen_opened_name(), "USER");
  tp::sim::ThreadRecord task{};
  ASSERT_TRUE(tp::sim::find_thread_by_name("smlworker", &task));
  EXPECT_EQ(task.priority, 152);
  EXPECT_EQ(task.stack_size, 2048u);
}

TEST_F(Listener, OpenRefusesBadNamesWithoutCallingTheDriver) {
  EXPECT_EQ(sys_m_listen_open(nullptr), -1);
  // This name has exactly 16 characters, the first length that is refused; the 15-character name
  // below is the longest accepted.
  EXPECT_EQ(sys_m_listen_open("sixteen_chars_xx"), -1);
  EXPECT_EQ(opens(), 0u);
  EXPECT_GE(sys_m_listen_open("fifteen_chars_x"), 0);
  EXPECT_EQ(tp::sim::sys_m_listen_opened_name(), "fifteen_chars_x");
}

TEST_F(Listener, ARefusedOpenEndsOnlyTheTask) {
  tp::sim::fail_open(kUserPath, DAK_ERR_NO_DEVICE);
  sys_m_listen_init();
  tp::sim::ThreadRecord task{};
  ASSERT_TRUE(tp::sim::find_thread_by_name("smlworker", &task));
  int status = 0;
  // Joining waits for the task to end and also fetches its exit status, so no separate wait is
  // needed.
  EXPECT_EQ(velo_thread_join(task.id, &status), 0);
  EXPECT_EQ(status, 1);
}

TEST_F(Listener, APlainTextIsRaisedAndNeverAcknowledged) {
  start_listener();
  raise_and_settle("abc");
  EXPECT_EQ(rcevt_get_count_name("abc"), 1u);
  EXPECT_EQ(tp::sim::sys_m_listen_acks(), 0u);
  const auto lines = records_on(TMS_SHUTDOWN_LOG_NAME);
  // A plain text writes the read line alone; the two "complete" lines belong to collected texts.
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_THAT(lines[0].text,
              ::testing::MatchesRegex("sys_m_listen_user:[0-9]+:sys_m_listen_read event: abc"));
  const auto extended = extended_messages();
  ASSERT_FALSE(extended.empty());
  EXPECT_EQ(extended.back().text, "TALO:sys_m_listen_read event: abc");
}

// With no waiters the target equals the current acknowledgement count, so the wait is already met
// and the driver is told without anyone signalling "ssr:ack".
TEST_F(Listener, ARestartStepWithoutWaitersIsAcknowledgedAtOnce) {
  start_listener();
  raise_and_settle("rci:x");
  EXPECT_EQ(rcevt_get_count_name("rci:x"), 1u);
  EXPECT_EQ(tp::sim::sys_m_listen_acks(), 1u);
  const auto lines = records_on(TMS_SHUTDOWN_LOG_NAME);
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_THAT(lines[1].text, ::testing::HasSubstr(":sys_m_listen_read event complete: rci:x"));
  EXPECT_THAT(lines[2].text, ::testing::HasSubstr(":sys_m_listen_ack complete: rci:x"));
}

class ListenerCollects : public Listener, public ::testing::WithParamInterface<const char*> {};

// Waiting on the registered signal proves that the raise has happened, so the zero that follows
// shows the listener holding back and not merely being late.
TEST_P(ListenerCollects, TheRootIsToldOnlyAfterTheWaiterAcknowledges) {
  start_listener();
  velo_signal waiter{};
  const rcevt_velo_record record{&waiter, 0x1};
  ASSERT_NE(rcevt_register_name(GetParam(), RCEVT_KIND_VELO_SIGNAL, &record), nullptr);
  tp::sim::sys_m_listen_raise(GetParam());
  velo_signal_wait(&waiter, 0x1, VELO_SIGNAL_ANY);
  EXPECT_EQ(tp::sim::sys_m_listen_acks(), 0u);
  rcevt_signal_name("ssr:ack");
  settle(1);
  EXPECT_EQ(tp::sim::sys_m_listen_acks(), 1u);
}

// The middle text has its marker away from the start, which covers the search inside the text.
INSTANTIATE_TEST_SUITE_P(Texts, ListenerCollects,
                         ::testing::Values("ssr:restart", "x-ssr:y", "rci:stop"),
                         tp::testing::CaseName());

// The early waiter's wake-up shows that the listener has already counted its waiters. The second
// registration therefore leaves the target at one, and a single "ssr:ack" completes the
// collection.
TEST_F(Listener, AWaiterAddedAfterTheRaiseIsNotWaitedFor) {
  start_listener();
  velo_signal early{};
  velo_signal late{};
  const rcevt_velo_record early_record{&early, 0x1};
  const rcevt_velo_record late_record{&late, 0x1};
  ASSERT_NE(rcevt_register_name("ssr:late", RCEVT_KIND_VELO_SIGNAL, &early_record), nullptr);
  tp::sim::sys_m_listen_raise("ssr:late");
  velo_signal_wait(&early, 0x1, VELO_SIGNAL_ANY);
  ASSERT_NE(rcevt_register_name("ssr:late", RCEVT_KIND_VELO_SIGNAL, &late_record), nullptr);
  rcevt_signal_name("ssr:ack");
  settle(1);
  EXPECT_EQ(tp::sim::sys_m_listen_acks(), 1u) << "one acknowledgement is enough";
}

TEST_F(Listener, ShutdownWithTheHeartbeatIsAcknowledgedAfterItsAck) {
  tp::sim::install_dog_driver();
  tp::sim::dog_set_disable_byte(DOG_DISABLE_GRACE);
  dog_vir_init();
  dog_hb_init();
  // The heartbeat must be registered before the text is raised; otherwise the listener would count
  // no waiters and acknowledge without it.
  ASSERT_TRUE(wait_until("the heartbeat waits for shutdown",
                         [] { return rcevt_count_waiters_name("ssr:shutdown") == 1; }));
  start_listener();
  const uint32_t acks = rcevt_get_count_name("ssr:ack");
  raise_and_settle("ssr:shutdown");
  EXPECT_EQ(tp::sim::sys_m_listen_acks(), 1u);
  EXPECT_EQ(rcevt_get_count_name("ssr:ack"), acks + 1);
}

// The 64 characters fill the whole event buffer, and the listener overwrites the last one with the
// terminator, so the event raised has 63.
TEST_F(Listener, ASixtyFourByteTextWithoutTerminatorReadsAsSixtyThree) {
  start_listener();
  raise_and_settle(std::string(64, 'z'));
  EXPECT_EQ(rcevt_get_count_name(std::string(63, 'z').c_str()), 1u);
}

TEST_F(Listener, FailedReadsAreRetriedAfterAPause) {
  // The first three reads fail, so the reader is seen waiting only after the retries. The read
  // count is sampled after that and the failures cannot disturb it.
  tp::sim::fail_method(kUserPath, SYS_M_LISTEN_METHOD_READ, DAK_ERR_NO_DEVICE, 3);
  start_listener();
  raise_and_settle("after");
  EXPECT_EQ(rcevt_get_count_name("after"), 1u);
}

}  // namespace
