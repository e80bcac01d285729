// Test fixture of the watchdog: the health messages and logs, run control on
// the manual clock, and the simulated "/dev/dog".
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <string>
#include <vector>

#include "health/dog/dog_hb_internal.h"
#include "health/health.h"
#include "health/tms_test_support.h"
#include "platform/rootdomain/dog.h"
#include "platform/testing/wait_until.h"
#include "runcontrol/runcontrol_test_support.h"

namespace tp::dog::testing {

class DogTest : public tp::tms::testing::HealthRingTest {
 protected:
  void SetUp() override {
    HealthRingTest::SetUp();
    tp::rce_test::start_run_control();
    tms_init();
    tp::sim::install_dog_driver();
    tp::sim::enable_call_log(true);
  }

  // The virtual watchdog on the root's disable byte (by default without the
  // grace check), its task waiting for the root.
  static void start_virtual_watchdog(int disable_byte = DOG_DISABLE_GRACE) {
    tp::sim::dog_set_disable_byte(disable_byte);
    dog_vir_init();
    ASSERT_TRUE(tp::testing::wait_until("the virtual-watchdog task waits for the root",
                                        [] { return tp::sim::dog_event_waiter(); }));
  }

  // One root ping, served by the heartbeat task up to its report.
  static void root_ping_reported() {
    const uint64_t before = tp::sim::dog_reports();
    tp::sim::dog_ping();
    ASSERT_TRUE(tp::testing::wait_until("the ping pass reports to the root",
                                        [&] { return tp::sim::dog_reports() == before + 1; }));
  }

  // The shrunk messages sent since the last call (or SetUp).
  std::vector<tp::tms::testing::Message> new_messages() {
    std::vector<tp::tms::testing::Message> all = messages();
    std::vector<tp::tms::testing::Message> out(all.begin() + std::min(seen_, all.size()), all.end());
    seen_ = all.size();
    return out;
  }

  // Callbacks registered on "initgroups" now.
  static size_t initgroups_callbacks() {
    rce_handle_type* handle = rcecb_search_name(DOG_VIR_GRACE_END_NAME);
    size_t count = 0;
    for (const rce_node_type* node = handle != nullptr ? handle->registrations : nullptr;
         node != nullptr; node = node->next) {
      if (!node->retired && (node->kind & 0xFF) == RCECB_KIND_FUNC) ++count;
    }
    return count;
  }

  static uint8_t disable_state() { return std::atomic_ref(dog_disable_state).load(); }

  static size_t calls_to(uint32_t method, int result) {
    const auto log = tp::sim::call_log();
    return std::count_if(log.begin(), log.end(), [&](const tp::sim::CallRecord& call) {
      return call.path == DOG_DEVICE_PATH && call.method == method && call.result == result;
    });
  }

 private:
  size_t seen_ = 0;
};

}  // namespace tp::dog::testing
