// Test support for the run-control objects: the timer client and both guard
// groups on the manual clock, names of their own per test, and a pax task
// that runs beside the test.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <string>
#include <vector>

#include "platform/rootdomain/timers.h"
#include "platform/sim/driver.h"
#include "platform/sim/kernel.h"
#include "runcontrol/rce_table.h"
#include "runcontrol/runcontrol.h"
#include "tasks/tasks.h"

namespace tp::rce_test {

inline constexpr uint64_t kTicksPerMs = VELO_TICKS_PER_SECOND / 1000;
inline constexpr uint64_t kStartTicks = 1'000'000'000;

// A name no other test of the process uses ("<test>.<suffix>"): handles live
// for the whole process, and a direct run of the suite shares one process.
inline std::string unique_name(const char* suffix = "name") {
  const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
  return std::string(info->test_suite_name()) + "." + info->name() + "." + suffix;
}

// The task layer, the timer client and the two guard groups as start-up
// leaves them, on the manual clock; death tests run threadsafe.  For
// fixtures of the folders that use run control.
inline void start_run_control() {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  tp::sim::clear_failures();
  tp::sim::install_timers_driver();
  tp::sim::clock_set_manual(kStartTicks);
  pax_init(-1, 0, 0, nullptr, nullptr, 0, 0, nullptr, nullptr);
  timer_client_user_init();
  rcecb_timer_init();
  rcesn_timer_init();
}

// start_run_control, with the call log empty at the start of every test.
class RunControlTest : public ::testing::Test {
 protected:
  void SetUp() override {
    start_run_control();
    tp::sim::enable_call_log(true);
    tp::sim::clear_call_log();
  }
  void TearDown() override {
    tp::sim::enable_call_log(false);
    tp::sim::clear_failures();  // what a death test's child consumed is still set here
  }

  static tp::sim::TimersDriver& timers() { return tp::sim::timers_driver(); }

  // Timer definitions sent to "/dev/timers" since the test began.
  static size_t timer_definitions() {
    size_t count = 0;
    for (const auto& call : tp::sim::call_log()) {
      if (call.path == tp::sim::kTimersPath && (call.method == 268 || call.method == 270)) ++count;
    }
    return count;
  }

  // Timers the driver holds defined now.
  static size_t defined_timers() { return timers().timers().size(); }
};

// Runs body in a pax task beside the test; join() waits for its end.
class BackgroundTask {
 public:
  explicit BackgroundTask(std::function<void()> body, const char* name = "rce_task")
      : body_(std::move(body)) {
    pax_task_attr_type attr;
    pax_task_attr_init(&attr);
    pax_task_attr_set_name(&attr, name);
    pax_task_attr_set_entry(
        &attr, [](void* self) { static_cast<BackgroundTask*>(self)->run(); }, this);
    EXPECT_EQ(pax_def_task(&tcb_, &attr), PAX_SUCCESS);
  }
  ~BackgroundTask() { join(); }
  BackgroundTask(const BackgroundTask&) = delete;
  BackgroundTask& operator=(const BackgroundTask&) = delete;

  void join() {
    if (!joined_) pax_kill_task(&tcb_);
    joined_ = true;
  }
  bool finished() const { return finished_.load(); }
  pax_tcb_type* tcb() { return &tcb_; }

 private:
  void run() {
    body_();
    finished_ = true;
  }

  std::function<void()> body_;
  pax_tcb_type tcb_{};
  std::atomic<bool> finished_{false};
  bool joined_ = false;
};

}  // namespace tp::rce_test
