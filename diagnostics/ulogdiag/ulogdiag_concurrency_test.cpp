#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "diagnostics/ulogdiag/ulogdiag_test_fixture.h"

namespace tp::testing {
namespace {

// Four writers on a locked log while the host reads it as text and as raw
// records: every line and every record arrives whole, each writer's in order.
TEST_F(UlogDiagTest, ReadsWhileFourWritersWriteALockedLog) {
  ULogHandle* log = make_local_log("Busy", 4096);
  const uint32_t number = open_number("Busy");
  constexpr uint32_t kPerWriter = 3000;
  std::atomic<int> running{4};
  std::vector<std::thread> writers;
  for (uint32_t w = 0; w < 4; ++w) {
    writers.emplace_back([&, w] {
      for (uint32_t i = 0; i < kPerWriter; ++i) ULog_RealTimePrintf(log, "writer %u record %u", w, i);
      running.fetch_sub(1);
    });
  }
  std::vector<int64_t> last(4, -1);
  auto check = [&](uint32_t w, uint32_t i) {
    EXPECT_LT(w, 4u);
    if (w >= 4) return;
    EXPECT_GT(static_cast<int64_t>(i), last[w]);
    last[w] = i;
  };
  uint32_t mode = 0;
  bool done = false;
  while (!done) {
    done = running.load() == 0;  // one more read after the writers ended
    const auto r = read(number, mode);
    if (mode == 0) {
      std::istringstream lines(r.text);
      std::string line;
      while (std::getline(lines, line)) {
        unsigned w = 0, i = 0;
        const size_t at = line.find("writer ");
        const bool whole = at != std::string::npos &&
                           std::sscanf(line.c_str() + at, "writer %u record %u", &w, &i) == 2;
        EXPECT_TRUE(whole) << line;
        if (whole) check(w, i);
      }
    } else {
      for (const auto& record : r.records) {
        EXPECT_EQ(record.size(), 24u) << "header, time stamp, format reference and two words";
        if (record.size() != 24) continue;
        uint32_t w = 0, i = 0;
        std::memcpy(&w, record.data() + 16, 4);
        std::memcpy(&i, record.data() + 20, 4);
        check(w, i);
      }
    }
    mode ^= 1;
  }
  for (std::thread& t : writers) t.join();
}

}  // namespace
}  // namespace tp::testing
