// Test fixture of the service registry: the diagnostics ring with the health
// messages enabled, run control on the manual clock, the health logs, the
// generic callback task and the monitor as start-up leaves them.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "health/health.h"
#include "health/servreg/servreg_debug_ring.h"
#include "health/tms_test_support.h"
#include "runcontrol/runcontrol_test_support.h"

namespace tp::servreg::testing {

inline constexpr char kLocalDomain[] = "zel/modem/tidepool";

class ServregTest : public tp::tms::testing::HealthRingTest {
 protected:
  void SetUp() override {
    HealthRingTest::SetUp();
    tp::rce_test::start_run_control();
    tms_init();
    gen_cb_ctxt_init();
    servreg_monitor_init();
    debug_mark_ = monitor_debug_ring().next_slot();
  }

  // Debug-ring entries written since SetUp (or the last call).
  std::vector<DebugRing::Entry> new_debug_entries() {
    std::vector<DebugRing::Entry> out;
    const DebugRing& ring = monitor_debug_ring();
    for (uint32_t slot = debug_mark_; slot != ring.next_slot();
         slot = (slot + 1) % DebugRing::kEntries) {
      out.push_back(ring.entry(slot));
    }
    debug_mark_ = ring.next_slot();
    return out;
  }

  // Ids of every shrunk message sent since SetUp.
  std::vector<uint32_t> message_ids() {
    std::vector<uint32_t> ids;
    for (const auto& m : messages()) ids.push_back(m.id);
    return ids;
  }

  // The texts of the "TMS RUNTIME" records.
  static std::vector<std::string> runtime_lines() {
    std::vector<std::string> out;
    for (const auto& record : tp::tms::testing::records_on(TMS_RUNTIME_LOG_NAME)) {
      out.push_back(record.text);
    }
    return out;
  }

  static uint32_t word(const void* address) { return tp::address_word(address); }

 private:
  uint32_t debug_mark_ = 0;
};

}  // namespace tp::servreg::testing
