// Internal to startup/oem/: what the OEM part keeps.
#pragma once

#include <atomic>

#include "startup/oem/oem.h"

namespace tp::oem {

struct State {
  int rcecpd_handle = -1;
  int secboot_handle = -1;
  servreg_mon_node* service = nullptr;  // the registered service's monitor handle
  void* worker_stack = nullptr;         // the stack most recently allocated
  q_type queue;
  uint8_t queue_ready = 0;
  // The pax worker's wake-ups modulo 256; read by tests while it runs.
  std::atomic<uint32_t> pax_counter{0};
  timer_type vlo_timer;
  velo_signal vlo_signal;
  timer_type pax_timer;
  pax_tcb_type pax_tcb;
};
extern State g_oem;

inline constexpr uint32_t kWorkerPriority = 205;
inline constexpr uint32_t kWorkerStackBytes = 4096;
inline constexpr uint32_t kWakePeriodMs = 10000;
inline constexpr uint32_t kVloTimerBit = 0x1;
inline constexpr uint32_t kPaxTimerBit = 0x2;

}  // namespace tp::oem
