// The service registry's debug rings: the last 400 events of the monitor
// and of the locator, kept for memory dumps; the program never reads them.
//
// Writers take no lock: the index advances with one relaxed compare-and-swap
// (wrapping from 399 to 0), and each entry's fields are relaxed atomics, so
// concurrent writers never tear a field.  Two writers 400 entries apart may
// interleave their fields in one slot; a dump reader accepts that, as the
// ring only tells what happened lately.  Addresses are kept as their low
// 32 bits (tp::address_word).
#pragma once

#include <atomic>
#include <cstdint>

namespace tp::servreg {

class DebugRing {
 public:
  static constexpr uint32_t kEntries = 400;

  struct Entry {
    uint8_t id;
    uint32_t a;
    uint32_t b;
    bool operator==(const Entry&) const = default;
  };

  // Writes {id, a, b} at the index and advances it.  Any thread, never blocks.
  void write(uint8_t id, uint32_t a = 0, uint32_t b = 0);
  void write(uint8_t id, const void* address, uint32_t b);

  // For dumps and tests: the entry at `slot`, and the slot the next write takes.
  Entry entry(uint32_t slot) const;
  uint32_t next_slot() const { return next_.load(std::memory_order_relaxed); }

 private:
  struct Slot {
    std::atomic<uint8_t> id{0};
    std::atomic<uint32_t> a{0};
    std::atomic<uint32_t> b{0};
  };
  Slot slots_[kEntries];
  std::atomic<uint32_t> next_{0};
};

// The monitor's ring, and the locator's (which the acknowledgement timer
// also writes).
DebugRing& monitor_debug_ring();
DebugRing& locator_debug_ring();

}  // namespace tp::servreg
