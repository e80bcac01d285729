// Test support for tasks/: the timer fixture on the manual clock, the
// driver's call log, and running code inside a pax task.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "platform/rootdomain/timers.h"
#include "platform/sim/driver.h"
#include "platform/sim/kernel.h"
#include "tasks/tasks.h"

namespace tp::tasks_test {

inline constexpr uint32_t kFetchMethod = 300;
inline constexpr uint64_t kStartTicks = 1'000'000'000;

// The task layer, set up once per process as start-up does; death tests in
// the threadsafe style (the domain always has threads).
class PaxTest : public ::testing::Test {
 protected:
  void SetUp() override {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    pax_init(-1, 0, 0, nullptr, nullptr, 0, 0, nullptr, nullptr);
  }
};

// The layer and the timer client, once per process; the clock is manual and
// the call log empty at the start of every test.
class TimerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    tp::sim::install_timers_driver();
    tp::sim::clock_set_manual(kStartTicks);
    pax_init(-1, 0, 0, nullptr, nullptr, 0, 0, nullptr, nullptr);
    timer_client_user_init();
    tp::sim::clear_failures();
    tp::sim::enable_call_log(true);
    tp::sim::clear_call_log();
  }
  void TearDown() override { tp::sim::enable_call_log(false); }

  tp::sim::TimersDriver& driver() { return tp::sim::timers_driver(); }

  // The calls made to "/dev/timers", without the worker's fetches.
  static std::vector<tp::sim::CallRecord> timer_calls() {
    std::vector<tp::sim::CallRecord> calls;
    for (auto& call : tp::sim::call_log()) {
      if (call.path == tp::sim::kTimersPath && call.method != kFetchMethod) calls.push_back(call);
    }
    return calls;
  }

  // Moves the manual clock and waits until the worker has delivered every
  // expiry that became due.
  void advance_and_deliver(uint64_t ticks) {
    tp::sim::clock_advance(ticks);
    ASSERT_TRUE(driver().wait_until_idle()) << "the worker must deliver what is due";
  }
};

// Runs body inside a new pax task and returns once the task has ended.
inline void run_in_task(std::function<void()> body, const char* name = "test_task") {
  struct Context {
    std::function<void()> body;
  } context{std::move(body)};
  pax_task_attr_type attr;
  pax_task_attr_init(&attr);
  pax_task_attr_set_name(&attr, name);
  pax_task_attr_set_entry(
      &attr, [](void* param) { static_cast<Context*>(param)->body(); }, &context);
  pax_tcb_type tcb{};
  ASSERT_EQ(pax_def_task(&tcb, &attr), PAX_SUCCESS);
  pax_kill_task(&tcb);
}

}  // namespace tp::tasks_test
