// The 19.2 MHz system tick: real (CLOCK_MONOTONIC) or manual (tests move it).
#include <time.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <vector>

#include "platform/immortal.h"
#include "platform/sim/kernel.h"
#include "platform/uint128.h"
#include "platform/velo.h"

namespace {

struct Clock {
  std::atomic<bool> manual{false};
  std::atomic<uint64_t> manual_ticks{0};
  std::mutex listeners_mu;
  std::vector<std::pair<tp::sim::ClockListener, void*>> listeners;  // guarded by listeners_mu
};

Clock& clock_state() {
  return tp::sim::internal::immortal<Clock>();
}

void notify_listeners(uint64_t now) {
  Clock& c = clock_state();
  std::vector<std::pair<tp::sim::ClockListener, void*>> copy;
  {
    std::lock_guard lock(c.listeners_mu);
    copy = c.listeners;
  }
  for (auto& [listener, context] : copy) listener(context, now);
}

}  // namespace

uint64_t velo_timer_get_ticks() {
  Clock& c = clock_state();
  if (c.manual.load(std::memory_order_acquire)) {
    return c.manual_ticks.load(std::memory_order_acquire);
  }
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  // 19.2 MHz is 12 ticks per 625 ns.  The product fits 64 bits for 48 years
  // of uptime, where the division by a constant is a multiply; beyond, 128 bits.
  const uint64_t ns =
      static_cast<uint64_t>(ts.tv_sec) * 1'000'000'000u + static_cast<uint64_t>(ts.tv_nsec);
  if (ns <= UINT64_MAX / 12) return ns * 12 / 625;
  return (tp::Uint128(ns) * 12 / 625).low();
}

namespace tp::sim {

void clock_set_manual(uint64_t ticks) {
  Clock& c = clock_state();
  c.manual_ticks.store(ticks, std::memory_order_release);
  c.manual.store(true, std::memory_order_release);
  notify_listeners(ticks);
}

void clock_advance(uint64_t ticks) {
  const uint64_t now =
      clock_state().manual_ticks.fetch_add(ticks, std::memory_order_acq_rel) + ticks;
  notify_listeners(now);
}

void clock_use_real() {
  clock_state().manual.store(false, std::memory_order_release);
  // Drivers blocked on a manual deadline re-evaluate it on the real clock.
  notify_listeners(velo_timer_get_ticks());
}

bool clock_is_manual() { return clock_state().manual.load(std::memory_order_acquire); }

void clock_add_listener(ClockListener listener, void* context) {
  Clock& c = clock_state();
  std::lock_guard lock(c.listeners_mu);
  c.listeners.emplace_back(listener, context);
}

void clock_remove_listener(ClockListener listener, void* context) {
  Clock& c = clock_state();
  std::lock_guard lock(c.listeners_mu);
  std::erase(c.listeners, std::make_pair(listener, context));
}

uint64_t ticks_to_ns(uint64_t ticks) {
  return (Uint128(ticks) * 625 / 12).low();
}

}  // namespace tp::sim
