// Ring-log writes against the physical limit and against spdlog.
//  - Records: a printf record with two argument words (24 bytes) and a byte
//    record of 64 bytes (76 bytes), on a lock-free log (lock type 4) and a
//    locked log (lock type 1), from 1 thread and from 16 threads sharing one
//    64 KiB log; the clock is the real 19.2 MHz tick.
//  - Physical limit: what any writer of the same record must do at least:
//    read the tick once and copy the record's bytes into a buffer of its own
//    thread (no sharing, no lock, no header protocol).
//  - spdlog (Debian libspdlog-dev) async logger over a null sink, dropping
//    the oldest message when its queue is full, as the ring log does: the
//    same two integers through a format string, and the same 64 bytes as a
//    string.  spdlog formats on its worker thread; the ring log formats only
//    when a record is read, which the write figures do not include.
//  - Formatting when read: one stored printf record with two arguments turned
//    into its line by the formatter, against snprintf of the same line
//    (prefix, text, line feed) from the same values, the least any
//    formatter must do.
#include <spdlog/async.h>
#include <spdlog/sinks/null_sink.h>
#include <spdlog/spdlog.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "bench/ratio_report.h"
#include "core/core.h"
#include "platform/platform.h"

namespace {

constexpr uint32_t kLogBytes = 64 * 1024;
constexpr uint32_t kDataBytes = 64;
constexpr char kFormat[] = "rx %d tx %d";
const uint8_t kData[kDataBytes] = {1, 2, 3, 4, 5, 6, 7, 8};

// One log per lock type, shared by every thread of a run.
ULogHandle* shared_log(ULogLockType lock_type) {
  static ULogHandle* logs[5];
  static std::once_flag once[5];
  std::call_once(once[lock_type], [&] {
    const char* name = lock_type == ULOG_LOCK_FREE ? "bench lock-free" : "bench locked";
    ULogCore_Create(&logs[lock_type], name, kLogBytes, ULOG_ATTRS_LOCAL_LOG, lock_type, 2);
  });
  return logs[lock_type];
}

template <ULogLockType kLockType>
void BM_UlogPrintf2(benchmark::State& state) {
  ULogHandle* log = shared_log(kLockType);
  uint32_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(ULog_RealTimePrintf(log, kFormat, i, i + 1));
    ++i;
  }
}
BENCHMARK(BM_UlogPrintf2<ULOG_LOCK_FREE>)->Threads(1)->Threads(16)->UseRealTime();
BENCHMARK(BM_UlogPrintf2<ULOG_LOCK_MUTEX>)->Threads(1)->Threads(4)->Threads(16)->UseRealTime();

template <ULogLockType kLockType>
void BM_UlogData64(benchmark::State& state) {
  ULogHandle* log = shared_log(kLockType);
  for (auto _ : state) benchmark::DoNotOptimize(ULog_RealTimeData(log, kDataBytes, kData));
}
BENCHMARK(BM_UlogData64<ULOG_LOCK_FREE>)->Threads(1)->Threads(16)->UseRealTime();
BENCHMARK(BM_UlogData64<ULOG_LOCK_MUTEX>)->Threads(1)->Threads(4)->Threads(16)->UseRealTime();

// A tick and a copy of `record_bytes` into this thread's own ring.
void physical_limit(benchmark::State& state, uint32_t record_bytes) {
  alignas(64) static thread_local uint8_t ring[kLogBytes];
  uint8_t record[12 + kDataBytes] = {};
  uint32_t at = 0;
  for (auto _ : state) {
    const uint64_t tick = velo_timer_get_ticks();
    std::memcpy(record + 4, &tick, sizeof tick);
    std::memcpy(ring + at, record, record_bytes);
    at = (at + 128) & (kLogBytes - 1);
    benchmark::ClobberMemory();
  }
}

void BM_LimitPrintf2(benchmark::State& state) {
  physical_limit(state, 24);
}
BENCHMARK(BM_LimitPrintf2)->Threads(1)->Threads(16)->UseRealTime();

void BM_LimitData64(benchmark::State& state) {
  physical_limit(state, 12 + kDataBytes);
}
BENCHMARK(BM_LimitData64)->Threads(1)->Threads(16)->UseRealTime();

std::shared_ptr<spdlog::logger> spdlog_async() {
  static std::once_flag once;
  static std::shared_ptr<spdlog::logger> logger;
  std::call_once(once, [] {
    spdlog::init_thread_pool(8192, 1);
    logger = spdlog::create_async_nb<spdlog::sinks::null_sink_mt>("bench");
  });
  return logger;
}

void BM_SpdlogAsyncPrintf2(benchmark::State& state) {
  auto logger = spdlog_async();
  uint32_t i = 0;
  for (auto _ : state) {
    logger->info("rx {} tx {}", i, i + 1);
    ++i;
  }
}
BENCHMARK(BM_SpdlogAsyncPrintf2)->Threads(1)->Threads(16)->UseRealTime();

void BM_SpdlogAsyncData64(benchmark::State& state) {
  auto logger = spdlog_async();
  const std::string_view bytes(reinterpret_cast<const char*>(kData), kDataBytes);
  for (auto _ : state) logger->info("{}", bytes);
}
BENCHMARK(BM_SpdlogAsyncData64)->Threads(1)->Threads(16)->UseRealTime();

// The printf record of "rx %d tx %d" as a log stores it, read back whole.
std::vector<uint8_t> stored_printf_record() {
  ULogHandle* log = nullptr;
  ULogCore_Create(&log, "bench format", 1024, ULOG_ATTRS_LOCAL_LOG, ULOG_LOCK_MUTEX, 2);
  ULog_RealTimePrintf(log, kFormat, 1234, 56789);
  std::vector<uint8_t> out(1024);
  uint32_t count = 0;
  ULogCore_Read(log, static_cast<uint32_t>(out.size()), out.data(), &count, 1);
  return std::vector<uint8_t>(out.begin() + 4, out.begin() + count);
}

void BM_UlogFormatPrintf2(benchmark::State& state) {
  const std::vector<uint8_t> record = stored_printf_record();
  char text[256];
  for (auto _ : state) {
    ULogFmt_FormatRecord(nullptr, record.data(), text, sizeof text, nullptr);
    benchmark::DoNotOptimize(text);
  }
}
BENCHMARK(BM_UlogFormatPrintf2);

void BM_SnprintfPrintf2(benchmark::State& state) {
  const std::vector<uint8_t> record = stored_printf_record();
  const uint64_t stamp = tp::load_le64(record.data() + 4);
  const auto rx = static_cast<int>(tp::load_le32(record.data() + 16));
  const auto tx = static_cast<int>(tp::load_le32(record.data() + 20));
  char text[256];
  for (auto _ : state) {
    std::snprintf(text, sizeof text, "0x%016llX: rx %d tx %d\n",
                  static_cast<unsigned long long>(stamp), rx, tx);
    benchmark::DoNotOptimize(text);
  }
}
BENCHMARK(BM_SnprintfPrintf2);

// Ours against the limit and against spdlog, per record and thread count.
std::vector<tp::bench::Pair> ratio_pairs() {
  std::vector<tp::bench::Pair> pairs;
  const struct {
    const char* ours;
    const char* limit;
    const char* spdlog;
  } rows[] = {
      {"BM_UlogPrintf2<ULOG_LOCK_FREE>", "BM_LimitPrintf2", "BM_SpdlogAsyncPrintf2"},
      {"BM_UlogPrintf2<ULOG_LOCK_MUTEX>", "BM_LimitPrintf2", "BM_SpdlogAsyncPrintf2"},
      {"BM_UlogData64<ULOG_LOCK_FREE>", "BM_LimitData64", "BM_SpdlogAsyncData64"},
      {"BM_UlogData64<ULOG_LOCK_MUTEX>", "BM_LimitData64", "BM_SpdlogAsyncData64"},
  };
  for (const char* threads : {"/real_time/threads:1", "/real_time/threads:16"}) {
    for (const auto& row : rows) {
      pairs.push_back({std::string(row.ours) + threads, std::string(row.limit) + threads});
      pairs.push_back({std::string(row.ours) + threads, std::string(row.spdlog) + threads});
    }
  }
  pairs.push_back({"BM_UlogFormatPrintf2", "BM_SnprintfPrintf2"});
  return pairs;
}

}  // namespace

TP_BENCHMARK_MAIN(ratio_pairs())
