// Buffer-log writes and the raw read path.
//  - Writes: a shrunk message of two words (diagbuffer_msg_send_2) and a
//    32-byte log record (diagbuffer_log_write) into a 64 KiB buffer log,
//    each against a printf record of two words on a locked local log of the
//    same size (the ordinary ring-log writer); goal: within 1.3x.  The
//    buffer log's storage comes from a provider here, as the root domain
//    would give it; its drain mode is 2, so no drain check calls the driver.
//  - Raw read: ULogCore_Read taking every record of a full 64 KiB log of
//    24-byte records at once, against memcpy of the same bytes in the two
//    pieces the wrap splits them into; goal: within 2x.
#include <cstring>
#include <vector>

#include "bench/provided_buffer_log.h"
#include "bench/ratio_report.h"
#include "core/core.h"
#include "diagnostics/diagnostics.h"

namespace {

constexpr uint32_t kLogBytes = tp::bench::kProvidedLogBytes;

ULogHandle* buffer_log() {
  return tp::bench::provided_buffer_log();
}

ULogHandle* local_log(const char* name) {
  ULogHandle* log = nullptr;
  ULogCore_Create(&log, name, kLogBytes, ULOG_ATTRS_LOCAL_LOG, ULOG_LOCK_MUTEX, 2);
  return log;
}

void BM_DiagbufferMsgSend2(benchmark::State& state) {
  ULogHandle* log = buffer_log();
  uint32_t i = 0;
  for (auto _ : state) {
    diagbuffer_msg_send_2(log, 0xF8006000, 0, nullptr, i, i + 1);
    ++i;
  }
}
BENCHMARK(BM_DiagbufferMsgSend2);

void BM_DiagbufferLogWrite32(benchmark::State& state) {
  ULogHandle* log = buffer_log();
  uint8_t record[32] = {32, 0, 0x34, 0x12};
  const auto* hdr = reinterpret_cast<const log_hdr_type*>(record);
  for (auto _ : state) benchmark::DoNotOptimize(diagbuffer_log_write(log, hdr, 0, nullptr));
}
BENCHMARK(BM_DiagbufferLogWrite32);

void BM_UlogPrintf2Locked(benchmark::State& state) {
  static ULogHandle* log = local_log("bench locked printf");
  uint32_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(ULog_RealTimePrintf(log, "rx %d tx %d", i, i + 1));
    ++i;
  }
}
BENCHMARK(BM_UlogPrintf2Locked);

// A full log of 24-byte records whose oldest record sits mid-buffer, so that
// a whole read wraps.
ULogHandle* full_log() {
  static ULogHandle* log = [] {
    ULogHandle* made = local_log("bench read");
    for (uint32_t i = 0; i < kLogBytes / 24 + 1000; ++i) ULog_RealTimePrintf(made, "rx %d tx %d", i, i);
    return made;
  }();
  return log;
}

void BM_ReadFullLogRaw(benchmark::State& state) {
  ULogHandle* log = full_log();
  std::vector<uint8_t> out(kLogBytes + 4);
  const uint32_t tail = log->write_block->tail;
  uint32_t count = 0;
  for (auto _ : state) {
    log->read_block->read = tail;  // read the same records again
    ULogCore_Read(log, static_cast<uint32_t>(out.size()), out.data(), &count, 0);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * (count - 4));
}
BENCHMARK(BM_ReadFullLogRaw);

void BM_MemcpySplitAtTheWrap(benchmark::State& state) {
  ULogHandle* log = full_log();
  std::vector<uint8_t> out(kLogBytes);
  const uint32_t start = log->write_block->tail & log->mask;
  const uint32_t bytes = log->write_block->write - log->write_block->tail;
  const uint32_t first = std::min(bytes, kLogBytes - start);
  for (auto _ : state) {
    std::memcpy(out.data(), log->buffer + start, first);
    std::memcpy(out.data() + first, log->buffer, bytes - first);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * bytes);
}
BENCHMARK(BM_MemcpySplitAtTheWrap);

}  // namespace

TP_BENCHMARK_MAIN({{"BM_DiagbufferMsgSend2", "BM_UlogPrintf2Locked"},
                   {"BM_DiagbufferLogWrite32", "BM_UlogPrintf2Locked"},
                   {"BM_ReadFullLogRaw", "BM_MemcpySplitAtTheWrap"}})
