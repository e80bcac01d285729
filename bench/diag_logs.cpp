// Log records and formatted extended messages through the ring shared with
// the root domain, while its drainer empties the ring every 20 us, with 1
// and 16 writer threads.
//
// Measured: wall time per record over all writers' records (the inverse of
// the aggregate rate; lower is better):
//  - LogRecord: log_alloc of a 228-byte record whose code is enabled (mask
//    gate, slot reservation, the record header with its time stamp), the
//    216-byte body copied in, log_commit.
//    Baseline RawSlot: the same 232-byte ring payload built beforehand and
//    copied into a slot of diagbuf_mpd_alloc, then committed: the transport
//    alone, no gate, no header, no time stamp.
//  - MsgSprintf: msg_sprintf with two integer arguments: gate, a slot
//    reserved for the worst case, the text formatted in place, the slot
//    shortened to it, commit.
//    Baseline SnprintfSlot: the 0x79 packet's header and the same text
//    formatted by snprintf into a buffer, then a raw slot of exactly those
//    bytes, memcpy, commit: two copies of the text.
// Each figure comes with accepted/s and dropped/s: a full ring drops, and a
// record that drops is cheap, so compare accepted rates as well.  With 16
// writers and the drainer the 16 cores are oversubscribed.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "bench/diag_ring_drainer.h"
#include "bench/ratio_report.h"
#include "diagnostics/diagnostics.h"
#include "platform/rootdomain/diag_driver.h"

namespace {

constexpr uint32_t kRingBytes = 0x20000;  // the default configuration's ring
constexpr uint32_t kThreshold = 4096;

constexpr uint16_t kLogCode = 0x1D13;
constexpr uint32_t kLogBytes = 228;
constexpr uint32_t kLogBodyBytes = kLogBytes - LOG_HDR_BYTES;
constexpr uint32_t kLogPayloadBytes = kLogBytes + 4;  // behind the {0x10, 0, u16 length} prefix

constexpr uint16_t kSsid = 7;
constexpr uint32_t kSsMask = 0x8;
constexpr msg_sprintf_desc kSite{__LINE__, kSsid, kSsMask, "Iter %d uid %d", "bench/diag_logs.cpp"};
constexpr char kFileName[] = "bench/diag_logs.cpp";

// The domain's ring with "/dev/diag" simulated; the drainer thread drains.
class Ring {
 public:
  static Ring& get() {
    static Ring ring;
    return ring;
  }
  void start() {
    tp::bench::reset_ring(hdr_);
    drainer_.start([hdr = hdr_] { return tp::bench::drain_ring(hdr); });
  }
  // The messages' or the logs' statistics, as |logs| says.
  tp::bench::Outcome stop(bool logs) {
    drainer_.stop();
    return logs ? tp::bench::Outcome{hdr_->log_alloc_count, hdr_->log_drop_count}
                : tp::bench::Outcome{hdr_->msg_alloc_count, hdr_->msg_drop_count};
  }

 private:
  Ring() : driver_(settings()) {
    tp::sim::register_driver(tp::sim::kDiagDevicePath, &driver_);
    diag_dak_handle = velo_dak_open(tp::sim::kDiagDevicePath);
    diagmpd_buf = hdr_;
    driver_.set_msg_mask(kSsid, kSsMask);
    driver_.set_log_mask(1, kLogCode, true);
    if (msg_mask_init() != 1 || msg_mask_update() != 1) std::abort();
    if (log_mask_init() != 1 || log_mask_update(1) != 1) std::abort();
  }
  static tp::sim::DiagDriver::Settings settings() {
    tp::sim::DiagDriver::Settings s;
    s.drain_on_notify = false;
    return s;
  }

  diagbuf_mpd_hdr* const hdr_ = tp::bench::make_ring(kRingBytes, kThreshold);
  tp::sim::DiagDriver driver_;
  tp::bench::Drainer drainer_;
};

template <typename Write>
void run_writers(benchmark::State& state, bool logs, Write write) {
  Ring& ring = Ring::get();
  const auto began = std::chrono::steady_clock::now();
  if (state.thread_index() == 0) ring.start();
  auto seq = static_cast<uint32_t>(state.thread_index()) << 24;
  for (auto _ : state) write(seq++);
  if (state.thread_index() == 0) {
    tp::bench::report(state, ring.stop(logs), std::chrono::steady_clock::now() - began);
  }
}

// ---------------------------------------------------------------- log records

void BM_LogRecord(benchmark::State& state) {
  uint8_t body[kLogBodyBytes];
  std::memset(body, 0x7E, sizeof body);
  run_writers(state, true, [&](uint32_t seq) {
    log_hdr_type* record = log_alloc(kLogCode, kLogBytes);
    if (record == nullptr) return;
    std::memcpy(body, &seq, sizeof seq);
    std::memcpy(reinterpret_cast<uint8_t*>(record) + LOG_HDR_BYTES, body, sizeof body);
    log_commit(record);
  });
}

void BM_RawSlot(benchmark::State& state) {
  uint8_t packet[kLogPayloadBytes] = {0x10, 0, kLogBytes, 0, kLogBytes, 0,
                                      kLogCode & 0xFF, kLogCode >> 8};
  std::memset(packet + 4 + LOG_HDR_BYTES, 0x7E, kLogBodyBytes);
  run_writers(state, true, [&](uint32_t seq) {
    auto* payload = static_cast<uint8_t*>(
        diagbuf_mpd_alloc(0x10, kLogPayloadBytes, 0, DIAGBUF_ALLOC_REQUEST_LOG, 0, 0));
    if (payload == nullptr) return;
    std::memcpy(packet + 4 + LOG_HDR_BYTES, &seq, sizeof seq);
    std::memcpy(payload + 1, packet + 1, kLogPayloadBytes - 1);
    diagbuf_mpd_set_hdr_len(payload, 4);
    diagbuf_mpd_commit(payload);
  });
}

// ---------------------------------------------------------------- formatted messages

void BM_MsgSprintf(benchmark::State& state) {
  run_writers(state, false, [](uint32_t seq) {
    tp::diag::msg_sprintf(kSite, static_cast<int>(seq & 0xFFFFFF), static_cast<int>(seq >> 24));
  });
}

void BM_SnprintfSlot(benchmark::State& state) {
  constexpr uint32_t kTextRoom = 64;
  run_writers(state, false, [](uint32_t seq) {
    uint8_t packet[MSG_EXT_HDR_BYTES + kTextRoom + sizeof kFileName] = {MSG_EXT_CMD_CODE};
    tp::store_le64(packet + 4, diag_time_stamp());
    tp::store_le16(packet + 12, kSite.line);
    tp::store_le16(packet + 14, kSsid);
    tp::store_le32(packet + 16, kSsMask);
    char* text = reinterpret_cast<char*>(packet + MSG_EXT_HDR_BYTES);
    const int n = std::snprintf(text, kTextRoom, kSite.fmt, static_cast<int>(seq & 0xFFFFFF),
                                static_cast<int>(seq >> 24));
    if (n < 0 || static_cast<uint32_t>(n) >= kTextRoom) std::abort();
    std::memcpy(text + n + 1, kFileName, sizeof kFileName);
    const uint32_t length = MSG_EXT_HDR_BYTES + static_cast<uint32_t>(n) + 1 + sizeof kFileName;
    auto* payload = static_cast<uint8_t*>(
        diagbuf_mpd_alloc(MSG_EXT_CMD_CODE, length, 0, DIAGBUF_ALLOC_REQUEST_MSG, 0, 0));
    if (payload == nullptr) return;
    std::memcpy(payload + 1, packet + 1, length - 1);
    diagbuf_mpd_commit(payload);
  });
}

#define TP_WRITERS(bm) BENCHMARK(bm)->UseRealTime()->Threads(1)->Threads(16)
TP_WRITERS(BM_RawSlot);
TP_WRITERS(BM_LogRecord);
TP_WRITERS(BM_SnprintfSlot);
TP_WRITERS(BM_MsgSprintf);

}  // namespace

// Goals: a log record within 2x of the raw slot, msg_sprintf within 1.1x of
// the two-copy path.
TP_BENCHMARK_MAIN({
    {"BM_LogRecord/real_time/threads:1", "BM_RawSlot/real_time/threads:1"},
    {"BM_LogRecord/real_time/threads:16", "BM_RawSlot/real_time/threads:16"},
    {"BM_MsgSprintf/real_time/threads:1", "BM_SnprintfSlot/real_time/threads:1"},
    {"BM_MsgSprintf/real_time/threads:16", "BM_SnprintfSlot/real_time/threads:16"},
})
