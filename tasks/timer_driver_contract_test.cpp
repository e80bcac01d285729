// The contract of "/dev/timers": the domain's timer client and the simulated
// root domain each write the device's method numbers, notification types,
// units, statuses and expiry record on their own side (the stand-in never
// includes domain headers); these cases hold the two copies together.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>

#include "platform/rootdomain/timers.h"
#include "tasks/timer.h"
#include "tasks/timer_internal.h"

namespace {

namespace driver = tp::sim::timers;

// Lists pairs of constants, one from the domain's headers and one from the simulated root
// domain's, and compares the two values of each pair. Three tests build such lists for method
// numbers, for notification types, units and statuses, and for the field offsets of the expiry
// record, and hand them to one shared helper. No timer is defined and no driver is called. The
// lists are written by hand, so a constant added on both sides is compared only once it has a row
// here.
struct Twin {
  const char* name;
  int64_t domain;
  int64_t root_domain;
};

void expect_twins_agree(std::initializer_list<Twin> twins) {
  for (const Twin& twin : twins) {
    // EXPECT rather than ASSERT, so one run reports every pair that differs, each under its own
    // name.
    EXPECT_EQ(twin.domain, twin.root_domain) << twin.name << ": the two sides disagree";
  }
}

TEST(TimerDriverContract, MethodNumbersAgree) {
  expect_twins_agree({
      {"group set deferrable", tp::timer::kMethodGroupSetDeferrable,
       driver::kMethodGroupSetDeferrable},
      {"group enable", tp::timer::kMethodGroupEnable, driver::kMethodGroupEnable},
      {"define", tp::timer::kMethodDefine, driver::kMethodDefine},
      {"define notify", tp::timer::kMethodDefineNotify, driver::kMethodDefineNotify},
      {"set", tp::timer::kMethodSet, driver::kMethodSet},
      {"get", tp::timer::kMethodGet, driver::kMethodGet},
      {"is active", tp::timer::kMethodIsActive, driver::kMethodIsActive},
      {"undefine", tp::timer::kMethodUndefine, driver::kMethodUndefine},
      {"stop", tp::timer::kMethodStop, driver::kMethodStop},
      {"fetch expiry", tp::timer::kMethodFetchExpiry, driver::kMethodFetchExpiry},
  });
}

TEST(TimerDriverContract, NotificationTypesUnitsAndStatusesAgree) {
  expect_twins_agree({
      {"no notification", TIMER_NO_NOTIFY, driver::kTypeNone},
      {"task signals", TIMER_PAX_SIGS_NOTIFY, driver::kTypeTaskSignals},
      {"function", TIMER_FUNC1_NOTIFY, driver::kTypeFunction},
      {"function with argument", TIMER_FUNC2_NOTIFY, driver::kTypeFunctionArgument},
      {"task signals and function", TIMER_PAX_SIGS_FUNC1_NOTIFY,
       driver::kTypeTaskSignalsFunction},
      {"last type", TIMER_DEVICE_EVENT_NOTIFY, driver::kTypeLast},
      {"last unit", T_SEC, driver::kUnitLast},
      {"not running", TE_TIMER_NOT_ACTIVE, tp::sim::kTimersNotRunning},
      {"unknown timer", TE_TIMER_NOT_DEFINED, tp::sim::kTimersUnknownTimer},
  });
}

// The worker passes a timer_cb_info to the fetch method and reads the expiry back out of it, so a
// field at another offset would be delivered as the wrong word.
TEST(TimerDriverContract, ExpiryRecordsHaveOneLayout) {
  using Domain = timer_cb_info;
  using RootDomain = tp::sim::TimerExpiryRecord;
  // Equal sizes alone would not notice two swapped fields of the same width; the offsets below do.
  static_assert(sizeof(Domain) == sizeof(RootDomain));
  expect_twins_agree({
      {"timer", offsetof(Domain, timer), offsetof(RootDomain, timer)},
      {"type", offsetof(Domain, type), offsetof(RootDomain, type)},
      {"object", offsetof(Domain, object), offsetof(RootDomain, object)},
      {"mask", offsetof(Domain, mask), offsetof(RootDomain, mask)},
      {"function", offsetof(Domain, function), offsetof(RootDomain, function)},
      {"data", offsetof(Domain, data), offsetof(RootDomain, data)},
  });
}

}  // namespace
