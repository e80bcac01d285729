// The buffer-log event writer: diagbuffer_event_write of a 12-byte event
// (a 28-byte record of format 23) into a 64 KiB buffer log, against the
// floor of what any such writer does: one tick read for the time stamp and
// a memcpy of the record's bytes.  Goal: within 3x.
#include <cstring>

#include "bench/provided_buffer_log.h"
#include "bench/ratio_report.h"
#include "diagnostics/buftest/diagbuffer_test_log.h"
#include "platform/platform.h"

namespace {

constexpr uint32_t kPayload[3] = {1, 2, 3};

void BM_DiagbufferEventWrite12(benchmark::State& state) {
  ULogHandle* log = tp::bench::provided_buffer_log();
  for (auto _ : state) {
    benchmark::DoNotOptimize(diagbuffer_event_write(log, 487, sizeof kPayload, kPayload, 0, nullptr));
  }
}
BENCHMARK(BM_DiagbufferEventWrite12);

void BM_TickReadAndMemcpy12(benchmark::State& state) {
  uint8_t record[28] = {};
  for (auto _ : state) {
    const uint64_t stamp = velo_timer_get_ticks();
    std::memcpy(record + 4, &stamp, sizeof stamp);
    std::memcpy(record + 16, kPayload, sizeof kPayload);
    benchmark::DoNotOptimize(record);
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_TickReadAndMemcpy12);

}  // namespace

TP_BENCHMARK_MAIN({{"BM_DiagbufferEventWrite12", "BM_TickReadAndMemcpy12"}})
