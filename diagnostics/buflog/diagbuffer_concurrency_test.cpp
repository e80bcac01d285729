/*
 * Stress tests in which several threads write to one 4096-byte buffer log while the test's own
 * thread drains it or changes its modes. Atomics carry the progress between the threads. Each test
 * joins its writers before a last drain, so the records it then reads back are settled.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "diagnostics/buflog/diagbuffer_test_fixture.h"
#include "platform/testing/wait_until.h"

namespace tp::testing {
namespace {

// Four writers of the three record kinds while the root domain drains: every
// record it takes decodes whole, and none is taken twice.
TEST_F(BufferLogTest, WritersOfEveryKindWhileTheRootDomainDrains) {
  static constexpr msg_sprintf_desc kSite{1, 1, 1, "writer %u record %u", "w.cpp"};
  ULogHandle* log = make_log("Concurrent", 4096);
  constexpr uint32_t kPerWriter = 2000;
  std::atomic<int> running{4};
  std::vector<std::thread> writers;
  for (uint32_t w = 0; w < 4; ++w) {
    writers.emplace_back([&, w] {
      for (uint32_t i = 0; i < kPerWriter; ++i) {
        // Writers 0 to 3 start on kinds 0, 1, 2 and 0, so different kinds meet in the log from the
        // first record on.
        switch ((w + i) % 3) {
          case 0: diagbuffer_msg_send_2(log, 0xF8006000, 0, nullptr, w, i); break;
          case 1: tp::diag::diagbuffer_sprintf(log, kSite, 0, nullptr, w, i); break;
          default: {
            // A 12-byte log header with length 20 and code 0x1234, low byte first, then w and i as
            // the 8-byte payload.
            uint8_t record[20] = {20, 0, 0x34, 0x12};
            std::memcpy(record + 12, &w, 4);
            std::memcpy(record + 16, &i, 4);
            diagbuffer_log_write(log, reinterpret_cast<log_hdr_type*>(record), 0, nullptr);
          }
        }
      }
      running.fetch_sub(1);
    });
  }
  while (running.load() != 0) logs().drain(provided(log));
  for (std::thread& t : writers) t.join();
  // Takes what was written after the loop's last drain began.
  logs().drain(provided(log));
  const auto records = logs().records(provided(log));
  EXPECT_GT(records.size(), 0u);
  // Starts at -1 so that index 0 passes the strict comparison. Gaps pass too, but a repeat or a
  // step back fails.
  std::vector<std::vector<int64_t>> last(3, std::vector<int64_t>(4, -1));
  for (const auto& r : records) {
    uint32_t w = 0, i = 0;
    if (r.format == 16) {
      w = r.args.at(0), i = r.args.at(1);
    } else if (r.format == 20) {
      ASSERT_EQ(std::sscanf(r.text.c_str(), "writer %u record %u", &w, &i), 2) << r.text;
    } else {
      ASSERT_EQ(r.payload.size(), 8u);
      std::memcpy(&w, r.payload.data(), 4);
      std::memcpy(&i, r.payload.data() + 4, 4);
    }
    const size_t kind = r.format == 16 ? 0 : r.format == 20 ? 1 : 2;
    ASSERT_LT(w, 4u);
    EXPECT_GT(static_cast<int64_t>(i), last[kind][w]) << "each writer's records in order, once";
    last[kind][w] = i;
  }
}

// The receive thread changes the drain and transport modes while writers run
// the drain check behind each record: each change meets writes on both sides
// of it, and what the writers leave decodes whole.
TEST_F(BufferLogTest, ModeChangesMeetTheWritersDrainChecks) {
  ULogHandle* log = make_log("ModeChanges", 4096);
  std::atomic<uint32_t> written{0};
  std::atomic<bool> stop{false};
  std::vector<std::thread> writers;
  for (uint32_t w = 0; w < 2; ++w) {
    writers.emplace_back([&, w] {
      for (uint32_t i = 0; !stop.load(); ++i) {
        diagbuffer_msg_send_2(log, 0xF8006000, 0, nullptr, w, i);
        written.fetch_add(1);
      }
    });
  }
  bool met = true;
  for (uint32_t change = 0; change < 200 && met; ++change) {
    // Each of the two writers can have one write under way here that is not counted yet. Of three
    // later counts, at least one therefore belongs to a write begun after this load.
    const uint32_t before = written.load();
    const uint8_t drain_mode = change % 2 == 0 ? DIAGBUFFER_DRAIN_MODE_0 : DIAGBUFFER_DRAIN_MODE_2;
    EXPECT_EQ(diagbuffer_set_drain_mode(log, drain_mode), 0);
    // Four changes make a cycle of drain and transport modes: 0 with 1, 2 with 1, 0 with 0, 2 with
    // 0.
    EXPECT_EQ(diagbuffer_set_stream_mode(log, change % 4 < 2 ? 1 : 0), 0);
    logs().drain(provided(log));
    met = wait_until("the writers write behind the change",
                     [&] { return written.load() > before + 2; });
    // Must not return from the test here: destroying threads that are still joinable would end the
    // process.
    EXPECT_TRUE(met);
  }
  stop.store(true);
  for (std::thread& t : writers) t.join();
  logs().drain(provided(log));
  EXPECT_EQ(logs().errors(), std::vector<std::string>{});
  EXPECT_GT(logs().records(provided(log)).size(), 0u);
}

}  // namespace
}  // namespace tp::testing
