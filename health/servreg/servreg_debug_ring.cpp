// The service registry's debug rings.
#include "health/servreg/servreg_debug_ring.h"

#include "base/byte_order.h"

namespace tp::servreg {

void DebugRing::write(uint8_t id, uint32_t a, uint32_t b) {
  // Relaxed: the ring orders nothing else; the swap only hands each writer a
  // slot of its own.
  uint32_t slot = next_.load(std::memory_order_relaxed);
  while (!next_.compare_exchange_weak(slot, slot + 1 == kEntries ? 0 : slot + 1,
                                      std::memory_order_relaxed)) {
  }
  slots_[slot].id.store(id, std::memory_order_relaxed);
  slots_[slot].a.store(a, std::memory_order_relaxed);
  slots_[slot].b.store(b, std::memory_order_relaxed);
}

void DebugRing::write(uint8_t id, const void* address, uint32_t b) {
  write(id, tp::address_word(address), b);
}

DebugRing::Entry DebugRing::entry(uint32_t slot) const {
  const Slot& s = slots_[slot % kEntries];
  return {s.id.load(std::memory_order_relaxed), s.a.load(std::memory_order_relaxed),
          s.b.load(std::memory_order_relaxed)};
}

DebugRing& monitor_debug_ring() {
  static DebugRing ring;
  return ring;
}

DebugRing& locator_debug_ring() {
  static DebugRing ring;
  return ring;
}

}  // namespace tp::servreg
