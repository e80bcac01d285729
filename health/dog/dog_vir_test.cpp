// The virtual-watchdog client: the open and the root's byte, the start-up
// grace timer on the manual clock, the task and the report.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "health/dog/dog_test_fixture.h"
#include "health/testing/crash_expect.h"
#include "platform/sim/kernel.h"
#include "platform/testing/case_name.h"

namespace {

using tp::dog::testing::DogTest;
using tp::tms::testing::Message;

// These tie the client's constants to the simulated driver's own, so a mismatch stops the build
// instead of letting the tests call the wrong method.
static_assert(std::string_view(DOG_DEVICE_PATH) == tp::sim::kDogPath);
static_assert(DOG_METHOD_START == tp::sim::kDogMethodStart);
static_assert(DOG_METHOD_EVENT == tp::sim::kDogMethodEvent);
static_assert(DOG_METHOD_REPORT == tp::sim::kDogMethodReport);
static_assert(DOG_EVENT_PING == tp::sim::kDogEventPing);

// The manual clock advances in ticks, while the grace timer is set in seconds.
constexpr uint64_t kSecond = VELO_TICKS_PER_SECOND;

// The open passes the name with its terminator, so eighteen characters give a length of 19. The
// root's byte, 0x20 with 0x3, is kept whole and logged as 0x23.
TEST_F(DogTest, OpensWithTheDomainNameAndKeepsTheRootsByte) {
  start_virtual_watchdog(DOG_DISABLE_GRACE | 0x3);
  EXPECT_EQ(tp::sim::dog_open_name(), "zel/modem/tidepool");
  EXPECT_EQ(tp::sim::dog_open_length(), 19u);
  EXPECT_EQ(disable_state(), DOG_DISABLE_GRACE | 0x3);
  EXPECT_THAT(new_messages(), ::testing::Contains(Message{0xF800C008, {0x23}}));
  EXPECT_EQ(tp::sim::dog_start_calls(), 1u);
}

TEST_F(DogTest, ARefusedOpenEndsTheDomain) {
  tp::sim::fail_open(DOG_DEVICE_PATH, DAK_ERR_NO_DEVICE);
  EXPECT_CRASH(dog_vir_init(), {.file = "dog_virtual_user", .text = "User-pd dog_dak_init failed"});
}

TEST_F(DogTest, TheTaskIsNamedAfterTheProcessIdInHex) {
  // Set before the start because dog_vir_init formats the task name from the process id: 0x1f
  // gives the suffix "1f".
  tp::sim::set_pid(0x1f);
  start_virtual_watchdog();
  tp::sim::ThreadRecord task{};
  ASSERT_TRUE(tp::sim::find_thread_by_name("dog_vir_task1f", &task));
  EXPECT_EQ(task.priority, 93);
  EXPECT_EQ(task.stack_size, 2048u);
}

// No heartbeat task runs in this test, so nothing clears the bit once dog_hb_ping has set it.
TEST_F(DogTest, RootPingsWakeTheHeartbeat) {
  start_virtual_watchdog();
  tp::sim::dog_ping();
  ASSERT_TRUE(tp::testing::wait_until("the heartbeat is pinged", [] {
    return (velo_signal_get(&dog_hb_signal) & DOG_HB_SIG_ROOT_PING) != 0;
  }));
}

// The start helper returns when the task is waiting for the root, which happens only after the
// three failing calls and their pauses. Both checks can therefore run without a further wait.
TEST_F(DogTest, AFailingEventCallPingsNothing) {
  // The driver writes the ping bit and fails all the same: the word is not
  // the root's answer.
  tp::sim::dog_fail_events(3);
  start_virtual_watchdog();
  EXPECT_EQ(calls_to(DOG_METHOD_EVENT, DAK_ERR_NO_DEVICE), 3u);
  EXPECT_EQ(velo_signal_get(&dog_hb_signal) & DOG_HB_SIG_ROOT_PING, 0u);
}

struct ReportCase {
  const char* name;
  int result;
};

class DogReport : public DogTest, public ::testing::WithParamInterface<ReportCase> {};

// The report compares with -1 alone, so other negative results pass too; MinusTwo is the case that
// would catch a test for any negative value.
TEST_P(DogReport, AnyResultButMinusOnePasses) {
  start_virtual_watchdog();
  tp::sim::dog_set_report_result(GetParam().result);
  dog_vir_report();
  EXPECT_EQ(tp::sim::dog_reports(), 1u);
}

INSTANTIATE_TEST_SUITE_P(Results, DogReport,
                         ::testing::Values(ReportCase{"Zero", 0}, ReportCase{"MinusTwo", -2}),
                         tp::testing::CaseName());

TEST_F(DogTest, AReportOfMinusOneEndsTheDomain) {
  start_virtual_watchdog();
  tp::sim::dog_set_report_result(-1);
  EXPECT_CRASH(dog_vir_report(),
               {.file = "dog_virtual_user", .text = "DOG_VIRTUAL: User-pd dog report failed"});
}

// The clock stops at 39 seconds, just inside the grace, when "initgroups" is signalled. end_grace
// then stops and undefines the timer and unregisters itself. The two further seconds make 41, past
// the deadline, and the domain must still be running.
TEST_F(DogTest, WithoutTheGraceBitTheTimerIsArmedUntilInitgroups) {
  start_virtual_watchdog(0);
  EXPECT_EQ(initgroups_callbacks(), 1u);
  EXPECT_EQ(timer_is_active(&startup_grace_timer), 1);
  // The whole grace remains because the manual clock has not moved since the arming.
  EXPECT_EQ(timer_get_64(&startup_grace_timer, T_SEC), DOG_VIR_GRACE_SECONDS);
  tp::sim::clock_advance(39 * kSecond);
  rcevt_signal_name(DOG_VIR_GRACE_END_NAME);
  EXPECT_EQ(timer_is_active(&startup_grace_timer), 0);
  EXPECT_EQ(tp::sim::timers_driver().timers().size(), 0u) << "the timer is undefined";
  EXPECT_EQ(initgroups_callbacks(), 0u) << "the callback removes itself";
  tp::sim::clock_advance(2 * kSecond);
  EXPECT_EQ(timer_is_active(&startup_grace_timer), 0);
}

TEST_F(DogTest, WithTheGraceBitNoTimerAndNoCallbackButTheTaskStarts) {
  tp::sim::set_pid(0x2a);
  start_virtual_watchdog(DOG_DISABLE_GRACE);
  EXPECT_EQ(initgroups_callbacks(), 0u);
  EXPECT_EQ(timer_is_active(&startup_grace_timer), 0);
  EXPECT_EQ(tp::sim::timers_driver().timers().size(), 0u);
  tp::sim::ThreadRecord task{};
  EXPECT_TRUE(tp::sim::find_thread_by_name("dog_vir_task2a", &task));
}

TEST_F(DogTest, StalledInitGroupsEndTheDomainAfterFortySeconds) {
  start_virtual_watchdog(0);
  // The wait on a signal that nobody sets keeps the statement from finishing before the expired
  // timer has ended the domain.
  EXPECT_CRASH(
      {
        tp::sim::clock_advance(DOG_VIR_GRACE_SECONDS * kSecond);
        velo_signal never{};
        velo_signal_wait(&never, 0x1, VELO_SIGNAL_ANY);
      },
      {.file = "dog_virtual_user",
       .text = "USER-PD DOG detects stalled initialization, triage with IMAGE OWNER"});
}

struct GraceFailure {
  const char* name;
  // The method of the simulated timer driver that is made to fail.
  uint32_t method;
  const char* text;
};

void PrintTo(const GraceFailure& c, std::ostream* os) {
  *os << c.name;
}

class DogGraceTimerRefused : public DogTest, public ::testing::WithParamInterface<GraceFailure> {};

// Calls dog_vir_init directly, as the domain ends before any task could wait for the root. The
// disable byte must be 0, or the timer would not be touched and the failure never met.
TEST_P(DogGraceTimerRefused, EndsTheDomain) {
  tp::sim::dog_set_disable_byte(0);
  tp::sim::fail_method(tp::sim::kTimersPath, GetParam().method, TE_TIMER_NOT_DEFINED);
  EXPECT_CRASH(dog_vir_init(), {.file = "dog_virtual_user", .text = GetParam().text});
}

// Refusing the set call leaves the definition before it intact, so each case reaches its own fatal
// text.
INSTANTIATE_TEST_SUITE_P(
    Steps, DogGraceTimerRefused,
    ::testing::Values(GraceFailure{"Definition", tp::sim::timers::kMethodDefineNotify,
                                   "Dog vir_user startup_grace_timer def failed"},
                      GraceFailure{"Arming", tp::sim::timers::kMethodSet,
                                   "Dog vir_user startup_grace_timer set failed"}),
    tp::testing::CaseName());

}  // namespace
