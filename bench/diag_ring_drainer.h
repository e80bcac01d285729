// The root domain's side of the shared diagnostics ring, for the benchmarks
// that write into it: a ring as the root domain maps it, its drain, and a
// drainer thread that empties it on a fixed period.
#pragma once

#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "diagnostics/diagnostics.h"
#include "platform/rootdomain/diag_decode.h"

namespace tp::bench {

inline constexpr uint32_t kRingDataOffset = 256;

// A ring header and data area of |ring_bytes| as the root domain maps them.
inline diagbuf_mpd_hdr* make_ring(uint32_t ring_bytes, uint32_t drain_threshold) {
  void* area = std::aligned_alloc(4096, kRingDataOffset + ring_bytes);
  std::memset(area, 0, kRingDataOffset + ring_bytes);
  auto* hdr = static_cast<diagbuf_mpd_hdr*>(area);
  hdr->buf = kRingDataOffset;
  hdr->diagbuf_size = ring_bytes;
  hdr->drain_threshold = drain_threshold;
  return hdr;
}

// Empties the ring and clears its message and log statistics.
inline void reset_ring(diagbuf_mpd_hdr* hdr) {
  std::memset(diagbuf_mpd_data(hdr), 0, hdr->diagbuf_size);
  hdr->head_with_wrap = hdr->tail = hdr->committed_bytes = 0;
  hdr->msg_alloc_count = hdr->msg_drop_count = 0;
  hdr->log_alloc_count = hdr->log_drop_count = 0;
}

// The root domain's drain: committed slots from the tail are taken, cleared,
// and the tail released past them.  A malformed ring ends the program.
inline size_t drain_ring(diagbuf_mpd_hdr* hdr) {
  uint8_t* data = diagbuf_mpd_data(hdr);
  const uint32_t size = hdr->diagbuf_size;
  const uint32_t head =
      std::atomic_ref<uint32_t>(hdr->head_with_wrap).load(std::memory_order_acquire) &
      DIAGBUF_HEAD_MASK;
  std::atomic_ref<uint32_t> tail(hdr->tail);
  size_t packets = 0;
  const auto walk = tp::sim::diag::walk_ring(
      data, size, tail.load(std::memory_order_relaxed), head,
      [&](tp::sim::diag::SlotKind kind, const tp::sim::diag::SlotView& slot) {
        packets += kind == tp::sim::diag::SlotKind::kPacket;
        std::memset(data + slot.index, 0, slot.bytes);
      });
  if (!walk.error.empty()) {
    std::fprintf(stderr, "malformed ring: %s\n", walk.error.c_str());
    std::abort();
  }
  tail.store(walk.tail, std::memory_order_release);
  return packets;
}

// The root domain's side: |drain| runs every kDrainPeriod on its own thread
// until stopped, taking in one batch what was committed meanwhile.  Between
// batches it waits on its own clock: a drainer that polled the ring without
// pause would fight the writers for the cache line of the slot being
// written, and a sleeping one wakes too late to keep the ring from filling.
inline constexpr auto kDrainPeriod = std::chrono::microseconds(20);

class Drainer {
 public:
  template <typename Drain>
  void start(Drain drain) {
    stop_ = false;
    thread_ = std::thread([this, drain] {
      while (!stop_.load(std::memory_order_relaxed)) {
        const auto next = std::chrono::steady_clock::now() + kDrainPeriod;
        drain();
        while (std::chrono::steady_clock::now() < next) __builtin_ia32_pause();
      }
    });
  }
  void stop() {
    stop_ = true;
    thread_.join();
  }

 private:
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// What a run's writers got into the ring and what it dropped.
struct Outcome {
  uint64_t accepted;
  uint64_t dropped;
};

inline void report(benchmark::State& state, Outcome outcome,
                   std::chrono::steady_clock::duration elapsed) {
  const double seconds = std::chrono::duration<double>(elapsed).count();
  state.counters["accepted/s"] = static_cast<double>(outcome.accepted) / seconds;
  state.counters["dropped/s"] = static_cast<double>(outcome.dropped) / seconds;
}

}  // namespace tp::bench
