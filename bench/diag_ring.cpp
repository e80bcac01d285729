// Shrunk-message sends through the ring shared with the root domain, while
// the root domain's drainer empties it every 20 us, with 1, 4 and 16 writer
// threads.
//
// Measured: wall time per send over all writers' sends (the inverse of the
// aggregate rate; lower is better):
//  - MsgV4Send: msg_v4_send_3 of a message whose row is enabled: gate, pack
//    three arguments, reserve a slot with one compare-and-swap, fill the
//    0x99 packet, commit; the RAM trace is off.  MsgV4SendTraced adds the
//    message RAM trace (a second compare-and-swap and 25 trace bytes).
//  - RingAllocCommit: the ring alone, a 27-byte payload copied into a slot.
//  - Baselines carrying the same packets:
//      MutexRing: the same slots and header, the reservation under a
//        std::mutex instead of the compare-and-swap (filling and committing
//        outside it, as here);
//      LockfreeQueue: boost::lockfree::queue of 32-byte elements, as many as
//        the ring holds packets, drained by a popping thread;
//      Memcpy: copying the finished packet into a thread-private buffer: the
//        physical limit of a send.
//      SendFloor: the least the shared layout asks of a send: one
//        compare-and-swap of a shared head, the two 64-bit statistics adds
//        and the memcpy of the packet at the reserved place (no drainer,
//        the head wraps on its own).
// Each figure comes with accepted/s and dropped/s: a full ring or queue
// drops, and a send that drops is cheap, so compare accepted rates as well.
// A send pays at least three locked read-modify-writes (the reservation and
// the two 64-bit statistics of its class), some 5-6 ns each when uncontended;
// the memcpy of 27 bytes pays none.  With 16 writers and the drainer the 16
// cores are oversubscribed.
#include <benchmark/benchmark.h>
#include <boost/lockfree/queue.hpp>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "bench/diag_ring_drainer.h"
#include "diagnostics/diagnostics.h"
#include "platform/rootdomain/diag_driver.h"

namespace {

using tp::bench::Drainer;
using tp::bench::Outcome;
using tp::bench::drain_ring;
using tp::bench::report;
using tp::bench::reset_ring;

constexpr uint32_t kRingBytes = 0x20000;  // the default configuration's ring
constexpr uint32_t kThreshold = 4096;
constexpr uint32_t kId = 0xF8006008;  // group 3: subsystem 7, mask 0x8
constexpr uint32_t kIndex = (kId - MSG_V4_ID_BASE) >> 3;
constexpr uint32_t kThird = 0x12345;  // makes every argument 3 bytes wide
constexpr uint32_t kPacketBytes = 18 + 3 * 3;
constexpr uint32_t kSlotBytes = (kPacketBytes + 10) & ~3u;

// The work of a send besides its transport: width, header, arguments.
void build_packet(uint8_t* out, uint32_t a1, uint32_t a2, uint32_t a3) {
  const uint32_t width = msg_v4_arg_width(1, a1 | a2 | a3);
  out[0] = MSG_V4_CMD_CODE;
  out[1] = 0;
  out[2] = static_cast<uint8_t>(width << 4 | 3);
  out[3] = 0;
  tp::store_le64(out + 4, diag_time_stamp());
  tp::store_le32(out + 12, kIndex);
  out[16] = diag_msg_database.id[15];
  out[17] = diag_msg_database.id[14];
  uint8_t packed[3 * 4 + 3];
  tp::store_le32(packed, a1);
  tp::store_le32(packed + width, a2);
  tp::store_le32(packed + 2 * width, a3);
  std::memcpy(out + 18, packed, 3 * width);
}

// ---------------------------------------------------------------- senders

// A ring in the shared format with the root domain's drainer; the message
// statistics in its header tell what was accepted and dropped.
class DrainedRing {
 public:
  void start() {
    reset_ring(hdr_);
    drainer_.start([hdr = hdr_] { return drain_ring(hdr); });
  }
  Outcome stop() {
    drainer_.stop();
    return {hdr_->msg_alloc_count, hdr_->msg_drop_count};
  }

 protected:
  diagbuf_mpd_hdr* const hdr_ = tp::bench::make_ring(kRingBytes, kThreshold);

 private:
  Drainer drainer_;
};

// Ours, through the domain's ring with "/dev/diag" simulated.
class DomainRing : public DrainedRing {
 public:
  static DomainRing& get() {
    static DomainRing ring;
    return ring;
  }
  static void send(uint32_t writer, uint32_t seq) { msg_v4_send_3(kId, writer, seq, kThird); }

 private:
  DomainRing() : driver_(settings()) {
    tp::sim::register_driver(tp::sim::kDiagDevicePath, &driver_);
    diag_dak_handle = velo_dak_open(tp::sim::kDiagDevicePath);
    diagmpd_buf = hdr_;
    driver_.set_msg_mask(7, 0x8);
    if (msg_mask_init() != 1 || msg_mask_update() != 1) std::abort();
  }
  static tp::sim::DiagDriver::Settings settings() {
    tp::sim::DiagDriver::Settings s;
    s.drain_on_notify = false;  // the drainer thread drains
    return s;
  }

  tp::sim::DiagDriver driver_;
};

// Baseline: the same ring format, the reservation under a mutex.
class MutexRing : public DrainedRing {
 public:
  static MutexRing& get() {
    static MutexRing ring;
    return ring;
  }
  void send(uint32_t writer, uint32_t seq) {
    uint8_t* slot = reserve();
    if (slot == nullptr) return;
    uint8_t* payload = slot + 4;
    build_packet(payload, writer, seq, kThird);
    payload[kPacketBytes] = 0xDE;
    payload[kPacketBytes + 1] = 0xAD;
    payload[kPacketBytes + 2] = 0xFF;
    const uint32_t word =
        1u | (kSlotBytes - kPacketBytes - 7) << 8 | 0x1u << 11 | kPacketBytes << 16;
    std::atomic_ref<uint32_t>(*reinterpret_cast<uint32_t*>(slot))
        .store(word, std::memory_order_release);
    std::atomic_ref<uint32_t> committed(hdr_->committed_bytes);
    const uint32_t total = committed.load(std::memory_order_relaxed) + kPacketBytes;
    committed.store(total >= kThreshold ? 0 : total, std::memory_order_relaxed);
    if (total >= kThreshold) diag_dak_drain_notify();
  }

 private:
  MutexRing() = default;

  // Two-lap positions as in the domain's ring; the slot at the end of a lap
  // leaves a wrap marker.
  uint8_t* reserve() {
    std::lock_guard lock(mu_);
    const uint32_t tail = std::atomic_ref<uint32_t>(hdr_->tail).load(std::memory_order_acquire);
    uint32_t head = hdr_->head_with_wrap;
    const uint32_t used = tail > head ? head + 2 * kRingBytes - tail : head - tail;
    const uint32_t head_index = head < kRingBytes ? head : head - kRingBytes;
    const uint32_t tail_index = tail < kRingBytes ? tail : tail - kRingBytes;
    uint32_t free_bytes = kRingBytes - used;
    uint8_t* data = diagbuf_mpd_data(hdr_);
    bool wraps = false;
    if (free_bytes <= 320) return drop();
    if (tail_index <= head_index && head_index + kSlotBytes >= kRingBytes) {
      wraps = true;
      free_bytes -= kRingBytes - head_index;
      head = head + kRingBytes - head_index == 2 * kRingBytes ? 0 : head + kRingBytes - head_index;
    }
    if (kSlotBytes > free_bytes) return drop();
    if (wraps) {
      std::atomic_ref<uint32_t>(*reinterpret_cast<uint32_t*>(data + head_index))
          .store(2, std::memory_order_release);
    }
    std::atomic_ref<uint32_t>(hdr_->head_with_wrap)
        .store(head + kSlotBytes, std::memory_order_release);
    ++hdr_->msg_alloc_count;
    return data + (head < kRingBytes ? head : head - kRingBytes);
  }
  uint8_t* drop() {
    ++hdr_->msg_drop_count;
    return nullptr;
  }

  std::mutex mu_;
};

// Baseline: a lock-free queue of fixed-size elements holding the packets.
class LockfreeQueue {
 public:
  struct Packet {
    uint8_t bytes[32];
  };
  static LockfreeQueue& get() {
    static LockfreeQueue queue;
    return queue;
  }
  void start() {
    accepted_ = dropped_ = 0;
    drainer_.start([this] {
      size_t popped = 0;
      Packet p;
      while (queue_.pop(p)) {
        benchmark::DoNotOptimize(p);
        ++popped;
      }
      return popped;
    });
  }
  Outcome stop() {
    drainer_.stop();
    Packet p;
    while (queue_.pop(p)) {
    }
    return {accepted_.load(), dropped_.load()};
  }
  void send(uint32_t writer, uint32_t seq) {
    Packet p;
    build_packet(p.bytes, writer, seq, kThird);
    (queue_.bounded_push(p) ? accepted_ : dropped_).fetch_add(1, std::memory_order_relaxed);
  }

 private:
  // As many elements as the ring holds packets.
  boost::lockfree::queue<Packet, boost::lockfree::capacity<kRingBytes / kSlotBytes>> queue_;
  std::atomic<uint64_t> accepted_{0};
  std::atomic<uint64_t> dropped_{0};
  Drainer drainer_;
};

// ---------------------------------------------------------------- benchmarks

template <typename Sender>
void run_sends(benchmark::State& state, Sender& sender) {
  const auto writer = static_cast<uint32_t>(state.thread_index());
  const auto began = std::chrono::steady_clock::now();
  if (state.thread_index() == 0) sender.start();
  uint32_t seq = 0;
  for (auto _ : state) sender.send(writer, seq++);
  if (state.thread_index() == 0)
    report(state, sender.stop(), std::chrono::steady_clock::now() - began);
}

void BM_MsgV4Send(benchmark::State& state) {
  run_sends(state, DomainRing::get());
}
void BM_MutexRingSend(benchmark::State& state) {
  run_sends(state, MutexRing::get());
}
void BM_LockfreeQueueSend(benchmark::State& state) {
  run_sends(state, LockfreeQueue::get());
}

// The ring alone: a finished packet copied into a reserved slot.
void BM_RingAllocCommit(benchmark::State& state) {
  uint8_t packet[kPacketBytes];
  build_packet(packet, 1, 2, kThird);
  DomainRing& ring = DomainRing::get();
  const auto began = std::chrono::steady_clock::now();
  if (state.thread_index() == 0) ring.start();
  for (auto _ : state) {
    auto* payload = static_cast<uint8_t*>(
        diagbuf_mpd_alloc(packet[0], kPacketBytes, 0, DIAGBUF_ALLOC_REQUEST_MSG, 0, 0));
    if (payload == nullptr) continue;
    std::memcpy(payload + 1, packet + 1, kPacketBytes - 1);
    diagbuf_mpd_commit(payload);
  }
  if (state.thread_index() == 0)
    report(state, ring.stop(), std::chrono::steady_clock::now() - began);
}

// The limit: the finished packet copied into a private buffer.
void BM_Memcpy(benchmark::State& state) {
  uint8_t packet[kPacketBytes];
  build_packet(packet, 1, 2, kThird);
  std::vector<uint8_t> buffer(kRingBytes);
  uint32_t at = 0;
  for (auto _ : state) {
    std::memcpy(buffer.data() + at, packet, kPacketBytes);
    benchmark::ClobberMemory();
    at = at + kSlotBytes + kSlotBytes > kRingBytes ? 0 : at + kSlotBytes;
  }
}

// The floor of a send in this ring layout: reservation, statistics, copy.
struct FloorRing {
  alignas(64) std::atomic<uint32_t> head{0};
  alignas(64) std::atomic<uint64_t> count{0};
  std::atomic<uint64_t> bytes{0};
  std::vector<uint8_t> data = std::vector<uint8_t>(kRingBytes);
};

void BM_SendFloor(benchmark::State& state) {
  static FloorRing ring;
  uint8_t packet[kPacketBytes];
  build_packet(packet, 1, 2, kThird);
  for (auto _ : state) {
    uint32_t at = ring.head.load(std::memory_order_relaxed);
    uint32_t next = 0;
    do {
      next = at + kSlotBytes + kSlotBytes > kRingBytes ? 0 : at + kSlotBytes;
    } while (!ring.head.compare_exchange_weak(at, next, std::memory_order_acq_rel,
                                              std::memory_order_relaxed));
    ring.count.fetch_add(1, std::memory_order_relaxed);
    ring.bytes.fetch_add(kPacketBytes, std::memory_order_relaxed);
    std::memcpy(ring.data.data() + at, packet, kPacketBytes);
    benchmark::ClobberMemory();
  }
}

// Registered last: the trace, once set up, stays on for the process.
void BM_MsgV4SendTraced(benchmark::State& state) {
  static std::vector<uint8_t> trace(16384);
  diag_lsm_f3_trace_init(trace.data(), static_cast<uint32_t>(trace.size()));
  run_sends(state, DomainRing::get());
}

// Five repetitions each; the summary takes their medians (the 16 cores are
// shared with the drainer and whatever else runs).
#define TP_WRITERS(bm) \
  BENCHMARK(bm)        \
      ->UseRealTime()  \
      ->Threads(1)     \
      ->Threads(4)     \
      ->Threads(16)    \
      ->Repetitions(5) \
      ->ReportAggregatesOnly(true)
TP_WRITERS(BM_Memcpy);
TP_WRITERS(BM_SendFloor);
TP_WRITERS(BM_RingAllocCommit);
TP_WRITERS(BM_MsgV4Send);
TP_WRITERS(BM_MutexRingSend);
TP_WRITERS(BM_LockfreeQueueSend);
TP_WRITERS(BM_MsgV4SendTraced);

struct Comparison {
  std::string ours;
  std::string baseline;
  const char* goal;  // the ratio aimed at, or ""
};

std::vector<Comparison> comparisons() {
  auto name = [](const char* bm, int threads) {
    return std::string(bm) + "/threads:" + std::to_string(threads);
  };
  std::vector<Comparison> out;
  out.push_back({name("BM_MsgV4Send", 1), name("BM_Memcpy", 1), "<= 2"});
  out.push_back({name("BM_RingAllocCommit", 1), name("BM_Memcpy", 1), ""});
  for (int threads : {1, 4, 16}) {
    out.push_back(
        {name("BM_MsgV4Send", threads), name("BM_SendFloor", threads), threads == 1 ? "<= 2" : ""});
  }
  out.push_back({name("BM_SendFloor", 1), name("BM_Memcpy", 1), ""});
  for (int threads : {1, 4, 16}) {
    out.push_back({name("BM_MsgV4Send", threads), name("BM_MutexRingSend", threads),
                   threads == 16 ? "<= 0.5" : ""});
    out.push_back({name("BM_MsgV4Send", threads), name("BM_LockfreeQueueSend", threads), ""});
  }
  out.push_back({name("BM_MsgV4SendTraced", 1), name("BM_MsgV4Send", 1), ""});
  out.push_back({name("BM_MsgV4SendTraced", 16), name("BM_MsgV4Send", 16), ""});
  return out;
}

// Keeps each benchmark's median time and accepted rate, and prints the
// comparisons from them after the run.
class MedianReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      if (run.run_type != Run::RT_Aggregate || run.aggregate_name != "median") continue;
      Figure& figure =
          figures_[run.run_name.function_name + "/threads:" + std::to_string(run.threads)];
      figure.ns = run.GetAdjustedRealTime();
      if (auto it = run.counters.find("accepted/s"); it != run.counters.end())
        figure.accepted = it->second.value;
    }
    ConsoleReporter::ReportRuns(runs);
  }

  void PrintComparisons() const {
    std::printf("\nmedians; ratio = ours / baseline time per send (below 1: ours is faster)\n");
    std::printf("%-36s %-40s %9s %9s %7s %6s %12s %12s\n", "ours", "baseline", "ours ns", "base ns",
                "ratio", "goal", "ours acc/s", "base acc/s");
    for (const Comparison& c : comparisons()) {
      const auto ours = figures_.find(c.ours);
      const auto base = figures_.find(c.baseline);
      if (ours == figures_.end() || base == figures_.end() || base->second.ns == 0) continue;
      std::printf("%-36s %-40s %9.1f %9.1f %7.2f %6s %12.3g %12.3g\n", c.ours.c_str(),
                  c.baseline.c_str(), ours->second.ns, base->second.ns,
                  ours->second.ns / base->second.ns, c.goal, ours->second.accepted,
                  base->second.accepted);
    }
  }

 private:
  struct Figure {
    double ns = 0;
    double accepted = 0;
  };
  std::map<std::string, Figure> figures_;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  MedianReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.PrintComparisons();
  benchmark::Shutdown();
  return 0;
}
