// Test fixture of the stress tasks: the started client, whose receive thread
// runs the stress-start handlers from a test table of subsystem 250 (as it
// runs the test command's sub-commands) on the manual clock, with the
// messages, log codes and events of the stress kinds enabled.  Tear-down
// moves the clock until every started task has finished and been reaped.
#pragma once

#include <gtest/gtest.h>

#include <vector>

#include "diagnostics/buftest/diag_builtin_test_fixture.h"
#include "diagnostics/listen/diag_lsm_stress_task.h"
#include "diagnostics/stress/diag_lsm_stress.h"
#include "platform/rootdomain/timers.h"
#include "platform/testing/wait_until.h"

namespace tp::testing {

inline constexpr uint8_t kStressSubsys = 250;
inline constexpr uint16_t kStressStartCode = 0x30;
inline constexpr uint16_t kStressStartExCode = 0x31;

inline void* stress_start_handler(void* req, uint16_t length) {
  return diag_lsm_stress_start(req, length, kStressStartCode);
}
inline void* stress_start_ex_handler(void* req, uint16_t length) {
  return diag_lsm_stress_start_ex(req, length, kStressStartExCode);
}
inline constexpr diagpkt_table_entry kStressTable[] = {
    {kStressStartCode, kStressStartCode, stress_start_handler},
    {kStressStartExCode, kStressStartExCode, stress_start_ex_handler},
};

// One parameter block.
struct StressBlock {
  uint8_t kind;
  uint8_t priority_mode = 0;
  int16_t priority = 200;
  uint32_t iterations = 1;
  uint32_t pause_ms = 0;
  uint32_t burst = 0;
};

class StressTest : public DiagBuiltinTest {
 protected:
  static constexpr uint64_t kSleepCompleteMs = 100;  // the default configuration's

  void SetUp() override {
    for (uint16_t code : {0x115F, 0x1D13, 0x1DBD}) driver_.set_log_mask(1, code, true);
    for (uint16_t id : {uint16_t{486}, uint16_t{487}, DIAG_STRESS_DONE_EVENT}) driver_.set_event_mask(1, id, true);
    DiagBuiltinTest::SetUp();
    diagpkt_dispatch_table_reg_dereg(0, DIAGPKT_CLASS_SUBSYS, kStressSubsys, 0xFF, kStressTable, 2,
                                     DIAGPKT_DISPATCH_REG);
  }

  void TearDown() override {
    EXPECT_TRUE(wait_until("every started task is reaped", [&] {
      advance_clock(kSleepCompleteMs);
      return queued().empty();
    }));
    DiagBuiltinTest::TearDown();
  }

  static void put_block(Bytes* out, const StressBlock& b) {
    Bytes bytes(16);
    bytes[0] = b.kind;
    bytes[1] = b.priority_mode;
    store_le16(bytes.data() + 2, static_cast<uint16_t>(b.priority));
    store_le32(bytes.data() + 4, b.iterations);
    store_le32(bytes.data() + 8, b.pause_ms);
    store_le32(bytes.data() + 12, b.burst);
    out->insert(out->end(), bytes.begin(), bytes.end());
  }
  static void put_u32(Bytes* out, uint32_t value) {
    const size_t at = out->size();
    out->resize(at + 4);
    store_le32(out->data() + at, value);
  }

  // Sub-command 0 with `blocks`.
  static Bytes start_request(const std::vector<StressBlock>& blocks) {
    Bytes r = {0x4B, kStressSubsys, kStressStartCode, 0, 0, 0};
    put_u32(&r, static_cast<uint32_t>(blocks.size()));
    for (const StressBlock& b : blocks) put_block(&r, b);
    return r;
  }
  // Sub-command 12, mode 1, on buffer `id`.
  static Bytes mode1_request(uint8_t id, const std::vector<StressBlock>& blocks) {
    Bytes r = {0x4B, kStressSubsys, kStressStartExCode, 0, 12, 0, 1, id};
    put_u32(&r, static_cast<uint32_t>(blocks.size()));
    for (const StressBlock& b : blocks) put_block(&r, b);
    r.resize(r.size() + 8);
    return r;
  }
  // Sub-command 12, mode 3, on buffer `id` with a selector and a chain parameter.
  static Bytes mode3_request(uint8_t id, uint8_t selector, uint32_t chain,
                             const std::vector<StressBlock>& blocks) {
    Bytes r = {0x4B, kStressSubsys, kStressStartExCode, 0, 12, 0, 3, id, 0, 0, 0, selector};
    put_u32(&r, chain);
    put_u32(&r, static_cast<uint32_t>(blocks.size()));
    for (const StressBlock& b : blocks) put_block(&r, b);
    r.resize(r.size() + 16);
    return r;
  }

  // Sends `request` as the root domain does and answers the response the
  // receive thread sent for it (empty for none).
  Bytes run(const Bytes& request) {
    const size_t before = responses().size();
    driver_.inject_command(request);
    driver_.wait_idle();
    const std::vector<Bytes> all = responses();
    return all.size() > before ? all.back() : Bytes{};
  }

  // Moves the clock once the timer worker has delivered what was due: the
  // worker ends the domain when a delivery seems to take seconds.
  static void advance_clock(uint64_t ms) {
    EXPECT_TRUE(sim::timers_driver().wait_until_idle());
    sim::clock_advance(ms * kTicksPerMs);
  }

  // Moves the clock until `count` tasks have told the root domain they ended.
  void finish_tasks(uint32_t count) {
    EXPECT_TRUE(wait_until("the tasks end", [&] {
      advance_clock(kSleepCompleteMs);
      return driver_.calls(sim::kDiagMethodStressDone) >= count;
    }));
    driver_.wait_idle();
  }

  // The queue as it stands (walked under its recursive lock, which the
  // receive thread's reaping also takes).
  static std::vector<diag_lsm_stress_task*> queued() {
    q_type* queue = diag_lsm_stress_task_queue();
    const VeloRLock lock(&queue->mutex);
    std::vector<diag_lsm_stress_task*> out;
    for (q_link_type* l = q_peek(queue); l != nullptr; l = q_next(queue, l)) {
      out.push_back(reinterpret_cast<diag_lsm_stress_task*>(l));
    }
    return out;
  }

  // The events the domain sent, by id.
  std::vector<uint32_t> events() const {
    std::vector<uint32_t> out;
    for (const Bytes& record : driver_.sends()) {
      const auto decoded = sim::diag::decode_send_record(record);
      if (decoded.ok() && decoded.value.kind == sim::diag::kRecordEvent) {
        out.push_back(decoded.value.event_id);
      }
    }
    return out;
  }
};

}  // namespace tp::testing
