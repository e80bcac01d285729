// The timer client: every call's dak method and words (from the call log),
// the unit conversions, the client's own refusals and its fatal paths.
#include <gtest/gtest.h>

#include <ostream>

#include <string>

#include "health/testing/crash_expect.h"
#include "platform/testing/case_name.h"
#include "tasks/tasks_test_support.h"

namespace {

using tp::tasks_test::TimerTest;

// The call table drives the client through plain function pointers and compares the logged driver
// words with expected ones, while the fixture tests check returned values and driver state. These
// objects sit at file scope because a lambda that converts to a function pointer cannot capture
// locals, and because their addresses are themselves expected words. The start-up tests at the end
// avoid the fixture, since they need a client that has not been initialised.
timer_type g_timer;
timer_group_type g_group;
pax_tcb_type g_tcb;
// Serves both as a notification object and as an out pointer; in the table its address is what
// matters.
uint64_t g_out;

void callback(timer_cb_data_type) {}

// Two overloads are needed because a function pointer does not convert to const void*.
dak_word w(const void* p) { return reinterpret_cast<dak_word>(p); }
dak_word w(timer_t1_cb_type f) { return reinterpret_cast<dak_word>(f); }

// The expected words are the complete list in sending order. For methods 276 and 295 a 0 as third
// word means that the out pointer is not compared.
struct CallCase {
  const char* name;
  void (*call)();
  uint32_t method;
  std::vector<dak_word> words;
};
void PrintTo(const CallCase& c, std::ostream* os) { *os << c.name; }

// For method 273 the words are timer, time high, time low, reload high, reload low and unit. In
// set_slow_clock the reload is scaled like the time: 3 x 586 = 1758. In set_64 unit 0 is not
// scaled, and 0x123456789A splits into 0x12 and 0x3456789A.
std::vector<CallCase> call_cases() {
  return {
      {"group_deferrable", [] { timer_group_set_deferrable(&g_group, true); }, 256, {w(&g_group), 1}},
      {"group_not_deferrable", [] { timer_group_set_deferrable(&g_group, false); }, 256,
       {w(&g_group), 0}},
      {"default_group_deferrable",
       [] { timer_group_set_deferrable(&timer_default_group, true); }, 256,
       {w(&timer_default_group), 1}},
      {"group_enable", [] { timer_group_enable(&g_group); }, 258, {w(&g_group)}},
      {"def", [] { timer_def(&g_timer, &g_group, &g_tcb, 0x30, callback, 77); }, 268,
       {w(&g_timer), w(&g_group), w(&g_tcb), 0x30, w(callback), 77, 1}},
      {"def_null_group_is_default",
       [] { timer_def_core(&g_timer, nullptr, nullptr, 0, callback, 5, 0); }, 268,
       {w(&g_timer), w(&timer_default_group), 0, 0, w(callback), 5, 0}},
      {"def_notify",
       [] { timer_def_notify(&g_timer, &g_group, TIMER_SIGNAL_NOTIFY, &g_out, 0x4); }, 270,
       {w(&g_timer), w(&g_group), 1, w(&g_out), 4, 1}},
      {"def_notify_core_null_group",
       [] { timer_def_notify_core(&g_timer, nullptr, TIMER_FUNC1_NOTIFY, &g_out, 9, 0); }, 270,
       {w(&g_timer), w(&timer_default_group), 4, w(&g_out), 9, 0}},
      // 10 slow-clock ticks are 5860 system ticks.
      {"set_slow_clock", [] { timer_set(&g_timer, 10, 3, T_TICK); }, 273,
       {w(&g_timer), 0, 5860, 0, 1758, 0}},
      {"set_slow_clock_past_32_bits", [] { timer_set(&g_timer, 8'000'000, 0, T_TICK); }, 273,
       {w(&g_timer), 1, 0x176D3400, 0, 0, 0}},
      {"set_usec", [] { timer_set(&g_timer, 10, 0, T_USEC); }, 273, {w(&g_timer), 0, 10, 0, 0, 1}},
      {"set_msec", [] { timer_set(&g_timer, 10, 20, T_MSEC); }, 273,
       {w(&g_timer), 0, 10, 0, 20, 2}},
      {"set_sec", [] { timer_set(&g_timer, 4, 0, T_SEC); }, 273, {w(&g_timer), 0, 4, 0, 0, 3}},
      {"set_64", [] { timer_set_64(&g_timer, 0x123456789AULL, 0x200000001ULL, T_TICK); }, 273,
       {w(&g_timer), 0x12, 0x3456789A, 2, 1, 0}},
      {"get_64", [] { timer_get_64(&g_timer, T_MSEC); }, 276, {w(&g_timer), 2, 0}},
      {"clear_64", [] { timer_clear_64(&g_timer, T_SEC); }, 295, {w(&g_timer), 3, 0}},
      {"stop", [] { timer_stop(&g_timer, T_USEC, &g_out); }, 295, {w(&g_timer), 1, w(&g_out)}},
      {"is_active", [] { timer_is_active(&g_timer); }, 279, {w(&g_timer)}},
      {"undef", [] { timer_undef(&g_timer); }, 286, {w(&g_timer)}},
  };
}

// Takes the parameter through WithParamInterface because TimerTest already supplies the test base
// class.
class TimerClientCall : public TimerTest, public ::testing::WithParamInterface<CallCase> {};

TEST_P(TimerClientCall, SendsItsMethodAndWords) {
  GetParam().call();
  // Taken before the closing timer_undef, which would otherwise add a second call. The count of
  // one also relies on the log leaving out the group calls made by start-up.
  const auto calls = timer_calls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].method, GetParam().method);
  std::vector<dak_word> words = calls[0].words;
  // The out pointer of 276 and 295 is the client's own local.
  if ((GetParam().method == 276 || GetParam().method == 295) && GetParam().words[2] == 0) {
    // The address of a local differs from run to run, so it is blanked. The "stop" case expects
    // the address of g_out, which is not 0, and is therefore compared in full.
    words[2] = 0;
  }
  EXPECT_EQ(words, GetParam().words);
  // g_timer is shared by the cases, and the definition cases leave it defined. The status is
  // ignored because in other cases there is nothing to undefine.
  timer_undef(&g_timer);
}

INSTANTIATE_TEST_SUITE_P(Table, TimerClientCall, ::testing::ValuesIn(call_cases()),
                         tp::testing::CaseName());

using TimerClient = TimerTest;

TEST_F(TimerClient, RefusesWithoutSendingAnything) {
  EXPECT_EQ(timer_group_set_deferrable(nullptr, true), TE_INVALID_PARAMETERS);
  EXPECT_EQ(timer_group_set_deferrable(&timer_default_group, false), TE_INVALID_PARAMETERS);
  EXPECT_EQ(timer_group_set_deferrable(&timer_non_defer_group, true), TE_INVALID_PARAMETERS);
  EXPECT_EQ(timer_group_enable(nullptr), TE_INVALID_PARAMETERS);
  EXPECT_EQ(timer_def_core(nullptr, nullptr, &g_tcb, 1, nullptr, 0, 1), TE_INVALID_PARAMETERS);
  // The timer is valid here, so the refusal can come only from flag 2, the first value above the
  // limit.
  EXPECT_EQ(timer_def_core(&g_timer, nullptr, &g_tcb, 1, nullptr, 0, 2), TE_INVALID_PARAMETERS);
  EXPECT_EQ(timer_def_notify_core(nullptr, nullptr, TIMER_SIGNAL_NOTIFY, &g_out, 1, 1),
            TE_INVALID_PARAMETERS);
  EXPECT_EQ(timer_stop(nullptr, T_MSEC, &g_out), TE_INVALID_PARAMETERS);
  EXPECT_EQ(timer_undef(nullptr), TE_INVALID_PARAMETERS);
  // This call has no status to return, so a null timer shows as 0 time left.
  EXPECT_EQ(timer_clear_64(nullptr, T_MSEC), 0u);
  EXPECT_TRUE(timer_calls().empty()) << "a refusal sends nothing";
}

TEST_F(TimerClient, StartUpMadeTheDefaultGroupDeferrableAndTheOtherNot) {
  // Asserted because the expectations below dereference the result.
  ASSERT_TRUE(driver().find_group(&timer_default_group).has_value());
  ASSERT_TRUE(driver().find_group(&timer_non_defer_group).has_value());
  EXPECT_TRUE(driver().find_group(&timer_default_group)->deferrable);
  EXPECT_FALSE(driver().find_group(&timer_non_defer_group)->deferrable);
  tp::sim::ThreadRecord worker;
  const std::string name = "TIMER_CLIENT_" + std::to_string(velo_getpid());
  ASSERT_TRUE(tp::sim::find_thread_by_name(name.c_str(), &worker));
  EXPECT_EQ(worker.priority, 90);
  // Eight bytes less than the 4096-byte stack named in the header; the base must also be
  // 8-aligned.
  EXPECT_EQ(worker.stack_size, 4088u);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(worker.stack_addr) % 8, 0u);
}

// The exact values hold only while no counter time passes between arming and reading. The timer is
// armed in one unit and read in another, so 3 s must come back as 3000 ms, and arming it again
// replaces the earlier time.
TEST_F(TimerClient, ReadsTimeLeftInSlowClockTicksAndOtherUnits) {
  timer_type t{};
  ASSERT_EQ(timer_def(&t, nullptr, nullptr, 0, callback, 0), TE_SUCCESS);
  ASSERT_EQ(timer_set_64(&t, 5860, 0, T_TICK), TE_SUCCESS);
  EXPECT_EQ(timer_get(&t, T_TICK), 10u) << "5860 driver ticks are 10 slow-clock ticks";
  EXPECT_EQ(timer_get_64(&t, T_TICK), 5860u);
  ASSERT_EQ(timer_set(&t, 3, 0, T_SEC), TE_SUCCESS);
  EXPECT_EQ(timer_get(&t, T_MSEC), 3000u);
  EXPECT_EQ(timer_is_active(&t), 1);
  EXPECT_EQ(timer_clear_64(&t, T_MSEC), 3000u);
  EXPECT_EQ(timer_is_active(&t), 0);
  // Preset to a value other than 0, so the check below proves that a refused stop still writes 0.
  uint64_t left = 99;
  EXPECT_EQ(timer_stop(&t, T_MSEC, &left), TE_TIMER_NOT_ACTIVE);
  EXPECT_EQ(left, 0u);
  // The timer lives in this frame and its address is its identity, so it has to be undefined
  // before the test returns.
  EXPECT_EQ(timer_undef(&t), TE_SUCCESS);
}

// The reading calls hide the driver's answer behind a 0; of the four, only timer_undef reports
// that the timer is not defined.
TEST_F(TimerClient, AnUnknownTimerReadsZero) {
  timer_type unknown{};
  EXPECT_EQ(timer_clear_64(&unknown, T_MSEC), 0u);
  EXPECT_EQ(timer_get_64(&unknown, T_MSEC), 0u);
  EXPECT_EQ(timer_is_active(&unknown), 0);
  EXPECT_EQ(timer_undef(&unknown), TE_TIMER_NOT_DEFINED);
}

TEST_F(TimerClient, DriverStatusesComeBackUnchanged) {
  timer_type t{};
  // 42 is none of the client's named statuses, so it can only have come from the driver. Only
  // method 273 fails, which leaves the definition below unaffected.
  tp::sim::fail_method(tp::sim::kTimersPath, 273, 42);
  timer_def(&t, nullptr, nullptr, 0, callback, 0);
  EXPECT_EQ(timer_set(&t, 1, 0, T_MSEC), 42);
  timer_undef(&t);
}

TEST_F(TimerClient, ARefusedDefinitionEndsTheDomainOnlyThroughTimerDef) {
  // The same null timer is merely returned as an error by the core form, which shows that the
  // crash below is added by timer_def.
  EXPECT_EQ(timer_def_core(nullptr, nullptr, &g_tcb, 1, callback, 0, 1), TE_INVALID_PARAMETERS);
  EXPECT_CRASH(timer_def(nullptr, nullptr, &g_tcb, 1, callback, 0),
               {.file = "timer_client",
                .text = "Invalid parameters passed timer=0x%x; tcb=0x%x; func=0x%x",
                .p1 = 0u});
  EXPECT_CRASH(timer_set(nullptr, 1, 0, T_MSEC),
               {.file = "timer_client", .text = "timer 0x%x is NULL for timer_set_64"});
  EXPECT_CRASH(timer_is_active(nullptr),
               {.file = "timer_client", .text = "timer 0x%x is NULL for timer_is_active"});
}

// A plain TEST, because the fixture would have started the client. The threadsafe style runs the
// binary again for the child process, so the handle is still unset there even if earlier tests in
// this process initialised it.
TEST(TimerClientStartUp, ADefinitionBeforeStartUpEndsTheDomain) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  timer_type t{};
  EXPECT_CRASH(timer_def(&t, nullptr, nullptr, 0, callback, 0),
               {.file = "timer_client", .text = "Timer system not initialized"});
}

// The failure is set up inside the crashing statement, so it takes effect in the child and leaves
// the parent's later opens alone. Any negative result would do; -3 also differs from the client's
// own -1 marker.
TEST(TimerClientStartUp, AFailedOpenIsPrintedAndEndsTheDomain) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  tp::sim::install_timers_driver();
  EXPECT_CRASH(
      {
        tp::sim::fail_open(tp::sim::kTimersPath, -3);
        timer_client_user_init();
      },
      {.file = "timer_client", .text = "timer_client_user_init :dak_open failed\n"});
}

// The open succeeds here, so start-up gets as far as creating the worker. The process id is fixed
// first because start-up reads it to build the thread name, which must match the "TIMER_CLIENT_7"
// that is told to fail.
TEST(TimerClientStartUp, AWorkerThatCannotStartEndsTheDomain) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  tp::sim::install_timers_driver();
  EXPECT_CRASH(
      {
        tp::sim::set_pid(7);
        tp::sim::fail_next_thread_create("TIMER_CLIENT_7");
        timer_client_user_init();
      },
      {.file = "timer_client", .text = "timer_client_user_init : CreateWorkerThread failed\n"});
}

}  // namespace
