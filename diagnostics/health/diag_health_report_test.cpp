// The health report over the started client, the simulated "/dev/diag" and
// "/dev/timers" on the manual clock: the task and its timer as code 0x1CD3
// is enabled, the record, and the health request's operations and refusals.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "diagnostics/lsm/diag_lsm_test_fixture.h"
#include "health/testing/crash_expect.h"
#include "platform/testing/case_name.h"
#include "platform/testing/wait_until.h"

namespace {

using Bytes = std::vector<uint8_t>;
using tp::sim::diag::HealthReport;

constexpr uint64_t kTenSeconds = 10'000 * 19'200;
constexpr uint16_t kTestCommand = 0x0800;  // any code: the test command is not built here
constexpr uint8_t kSubHealth = 13;

class HealthReports : public tp::testing::DiagLsmTest {
 protected:
  void SetUp() override {
    DiagLsmTest::SetUp();
    driver_.set_msg_mask(7, 0x8);  // the rows of the request's messages
  }

  // The task writes its reports into the ring the fixture's tear-down takes
  // away: a wake-up still under way must be done first.
  void TearDown() override {
    EXPECT_TRUE(tp::testing::wait_until("the report task waits again", task_is_quiet));
    DiagLsmTest::TearDown();
  }

  static bool task_is_quiet() {
    return !diag_health_report_task_exists() || diag_health_report_task_waits();
  }

  // Starts the client and gives it its domain id (which refreshes the masks
  // of streams 1 and 2).
  void start_with_id() {
    start();
    driver_.raise(DIAG_PD_ID_BIT);
    driver_.wait_idle();
  }

  void enable_report() {
    driver_.set_log_mask(4, DIAG_HEALTH_REPORT_CODE, true);
    driver_.raise(DIAG_LOG_MASK_S4_BIT);
    driver_.wait_idle();
  }

  // The reports drained so far, in order.
  std::vector<HealthReport> reports() {
    driver_.drain();
    std::vector<HealthReport> out;
    for (const auto& packet : driver_.drained()) {
      if (packet.payload[0] != 0x10) continue;
      const auto record = tp::sim::diag::decode_log_record(packet.payload);
      EXPECT_EQ(record.error, "");
      if (record.value.code != DIAG_HEALTH_REPORT_CODE) continue;
      const auto report = tp::sim::diag::decode_health_report(record.value.body);
      EXPECT_EQ(report.error, "");
      out.push_back(report.value);
    }
    return out;
  }

  // The shrunk messages drained so far: id and arguments.
  std::vector<std::vector<uint32_t>> messages() {
    driver_.drain();
    std::vector<std::vector<uint32_t>> out;
    for (const auto& packet : driver_.drained()) {
      if (packet.payload[0] != MSG_V4_CMD_CODE) continue;
      const auto m = tp::sim::diag::decode_shrunk_message(packet.payload);
      std::vector<uint32_t> line = {MSG_V4_ID_BASE + (m.value.index << 3)};
      line.insert(line.end(), m.value.args.begin(), m.value.args.end());
      out.push_back(line);
    }
    return out;
  }

  // Moves the clock by |ticks| and waits until the timer worker and the
  // report task are done with what fell due.
  void advance(uint64_t ticks, size_t reports_expected) {
    tp::sim::clock_advance(ticks);
    ASSERT_TRUE(tp::sim::timers_driver().wait_until_idle());
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (reports().size() < reports_expected && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_EQ(reports().size(), reports_expected);
    // The task re-arms after its report, from the clock it finds then: the
    // next advance must come after that.
    ASSERT_TRUE(tp::testing::wait_until("the report task waits again", task_is_quiet));
  }

  // Runs the health request |body| (from byte 6 on) and answers the
  // response packet.
  Bytes request(const Bytes& body) {
    Bytes whole = {0x4B, 18, 0x00, 0x08, kSubHealth, 0};
    whole.insert(whole.end(), body.begin(), body.end());
    void* rsp = diag_health_report_cmd(body.empty() ? nullptr : whole.data() + 6,
                                       static_cast<uint32_t>(body.size()), whole.data(),
                                       static_cast<uint16_t>(whole.size()), kTestCommand);
    if (rsp == nullptr) return {};
    diagpkt_commit(rsp);
    return responses().back();
  }

  static Bytes set_body(uint32_t period, uint8_t unit) {
    Bytes b = {1, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, unit};
    tp::store_le32(b.data() + 8, period);
    return b;
  }
};

TEST_F(HealthReports, ADisabledCodeStartsNoTaskOrTimer) {
  start_with_id();
  driver_.set_log_mask(4, 0x1CD4, true);
  driver_.raise(DIAG_LOG_MASK_S4_BIT);
  driver_.wait_idle();
  EXPECT_FALSE(diag_health_report_task_exists());
  EXPECT_EQ(diag_health_report_set_period(10, 3), DIAG_HEALTH_PERIOD_DISABLED);
}

TEST_F(HealthReports, AnEnabledCodeGetsAReportEveryPeriod) {
  start_with_id();
  enable_report();
  ASSERT_TRUE(diag_health_report_task_exists());
  advance(kTenSeconds - 1, 0);
  advance(1, 1);
  advance(kTenSeconds, 2);
  const auto sent = reports();
  EXPECT_EQ(sent[0].sequence, 0u);
  EXPECT_EQ(sent[1].sequence, 1u);
  EXPECT_EQ(sent[0].domain_id, kDomainId);
  EXPECT_EQ(sent[0].argument, 0);
  EXPECT_EQ(sent[1].counters[4], 2u) << "log allocations: both reports";

  // Disabling the code stops the timer.
  driver_.set_log_mask(4, DIAG_HEALTH_REPORT_CODE, false);
  driver_.raise(DIAG_LOG_MASK_S4_BIT);
  driver_.wait_idle();
  advance(2 * kTenSeconds, 2);
}

TEST_F(HealthReports, PeriodZeroStopsTheReports) {
  start_with_id();
  enable_report();
  const Bytes rsp = request(set_body(0, 3));
  ASSERT_EQ(rsp.size(), 6u + 13);
  EXPECT_EQ(rsp[7], 0) << "status";
  EXPECT_EQ(tp::load_le32(rsp.data() + 14), 0u) << "the period in force";
  advance(3 * kTenSeconds, 0);
}

TEST_F(HealthReports, PeriodZeroBeforeTheTaskStopsNothing) {
  start_with_id();
  EXPECT_EQ(diag_health_report_set_period(0, 3), DIAG_HEALTH_PERIOD_OK);
  EXPECT_FALSE(diag_health_report_task_exists());
}

TEST_F(HealthReports, ANewPeriodTakesEffectAtOnce) {
  start_with_id();
  enable_report();
  const Bytes rsp = request(set_body(2, 3));
  EXPECT_EQ(rsp[7], 0);
  advance(2 * 19'200'000, 1);
  advance(2 * 19'200'000, 2);
}

struct UnitCase {
  const char* name;
  uint8_t unit;
  uint8_t status;
};

const UnitCase kUnits[] = {
    {"SixIsRefusedByTheRequest", 6, DIAG_HEALTH_PERIOD_BAD_UNIT},
    {"FourIsRefusedByTheTimer", 4, DIAG_HEALTH_PERIOD_FAILED},
    {"FiveIsRefusedByTheTimer", 5, DIAG_HEALTH_PERIOD_FAILED},
};

void PrintTo(const UnitCase& c, std::ostream* os) {
  *os << c.name;
}

class HealthUnits : public HealthReports, public ::testing::WithParamInterface<UnitCase> {};

TEST_P(HealthUnits, ARefusedUnitKeepsTheSettingsInForce) {
  start_with_id();
  enable_report();
  const Bytes rsp = request(set_body(7, GetParam().unit));
  ASSERT_EQ(rsp.size(), 6u + 13);
  EXPECT_EQ(rsp[7], GetParam().status);
  EXPECT_EQ(tp::load_le32(rsp.data() + 14), 10u);
  EXPECT_EQ(rsp[18], 3);
  advance(kTenSeconds, 1);
}

INSTANTIATE_TEST_SUITE_P(Table, HealthUnits, ::testing::ValuesIn(kUnits),
                         tp::testing::CaseName());

TEST_F(HealthReports, GetAnswersTheConfiguration) {
  start_with_id();
  const Bytes rsp = request({1, 0, 0, 0, 0, 0});
  const Bytes expected = {0x4B, 18, 0x00, 0x08, kSubHealth, 0, 1, 0, 0, 0, 0, 0, 0, 0, 10, 0, 0, 0, 3};
  EXPECT_EQ(rsp, expected);
}

TEST_F(HealthReports, ATriggerWithResetStartsAgainFromZero) {
  start_with_id();
  enable_report();
  advance(kTenSeconds, 1);
  msg_v4_send(0xF8006008);  // a message, counted in the ring's statistics
  const Bytes rsp = request({1, 0, 2, 0, 1, 0x42});
  EXPECT_EQ(rsp, (Bytes{0x4B, 18, 0x00, 0x08, kSubHealth, 0, 1, 0, 0, 0, 1, 0x42, 1, 0}));
  const auto sent = reports();
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[1].sequence, 0u);
  EXPECT_EQ(sent[1].argument, 0x42);
  EXPECT_EQ(sent[1].counters[0], 0u) << "message allocations were reset";
  EXPECT_EQ(sent[1].counters[4], 1u) << "the report's own slot";
}

TEST_F(HealthReports, ATriggerWithoutTheCodeAnswersNoReport) {
  start_with_id();
  const Bytes rsp = request({1, 0, 2, 0, 0, 0});
  EXPECT_EQ(rsp, (Bytes{0x4B, 18, 0x00, 0x08, kSubHealth, 0, 1, 1, 0, 0, 0, 0, 0, 0}));
}

struct RefusalCase {
  const char* name;
  Bytes body;
  uint8_t error;
  std::vector<uint32_t> message;
};

const RefusalCase kRefusals[] = {
    {"NoRequest", {}, 0x14, {0xF80060F0}},
    {"Version2", {2, 0, 0, 0, 0, 0}, 0x14, {0xF80060F8, 2, 0}},
    {"Operation3", {1, 0, 3, 0, 0, 0}, 0x14, {0xF80060F8, 1, 3}},
    {"ShortGet", {1, 0, 0, 0, 0}, 0x15, {0xF80060C8, 6}},
    {"GetReserved", {1, 0, 0, 0, 5, 0}, 0x14, {0xF80060D0, 5}},
    {"ShortSet", {1, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0}, 0x15, {0xF80060D8, 13}},
    {"SetReserved", {1, 0, 1, 0, 0, 1, 0, 0, 1, 0, 0, 0, 3}, 0x14, {0xF80060E0, 0x100}},
    {"ShortTrigger", {1, 0, 2, 0, 0}, 0x15, {0xF80060E8, 6}},
};

void PrintTo(const RefusalCase& c, std::ostream* os) {
  *os << c.name;
}

class HealthRefusals : public HealthReports, public ::testing::WithParamInterface<RefusalCase> {};

TEST_P(HealthRefusals, EachRefusalHasItsMessageAndError) {
  start_with_id();
  const Bytes rsp = request(GetParam().body);
  ASSERT_FALSE(rsp.empty());
  EXPECT_EQ(rsp[0], GetParam().error);
  EXPECT_EQ(messages(), std::vector<std::vector<uint32_t>>{GetParam().message});
}

INSTANTIATE_TEST_SUITE_P(Table, HealthRefusals, ::testing::ValuesIn(kRefusals),
                         tp::testing::CaseName());

TEST(HealthReportStats, ANullBlockEndsTheDomain) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_CRASH(diag_health_report_fill_stats(nullptr),
               {.file = "diag_health_report", .text = "Assertion legacy != NULL failed"});
}

// ---------------------------------------------------------------- concurrency

TEST_F(HealthReports, PeriodChangesRaceTheTasksRearmWithoutABurstAfterZero) {
  start_with_id();
  enable_report();
  std::atomic<bool> done{false};
  std::thread changer([&] {
    for (uint32_t i = 0; !done.load(); ++i) {
      (void)request(set_body(1 + i % 3, 2));  // 1 to 3 ms
    }
  });
  for (int step = 0; step < 50; ++step) {
    tp::sim::clock_advance(19'200);
    ASSERT_TRUE(tp::sim::timers_driver().wait_until_idle());
  }
  done = true;
  changer.join();
  (void)request(set_body(0, 2));
  ASSERT_TRUE(tp::sim::timers_driver().wait_until_idle());
  // A wake-up already under way may still write one report; once the task
  // waits again, period 0 has left nothing armed to wake it.
  ASSERT_TRUE(tp::testing::wait_until("the report task waits again", task_is_quiet));
  const size_t before = reports().size();
  for (int period = 0; period < 2; ++period) {
    tp::sim::clock_advance(kTenSeconds);
    ASSERT_TRUE(tp::sim::timers_driver().wait_until_idle());
  }
  EXPECT_EQ(reports().size(), before) << "period 0 leaves no timer armed";
}

}  // namespace
