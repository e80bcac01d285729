// The shared-memory client's ring log "SMEM ULOG", shared by its files.
#pragma once

#include <atomic>
#include <type_traits>

#include "core/core.h"

namespace tp::smem {

// The log once smem_ulog_init has created it; null before.
extern std::atomic<ULogHandle*> g_log;

// A record on "SMEM ULOG"; nothing while the log does not exist.
template <typename... Args>
void log_line(tp::ulog::Format<std::type_identity_t<Args>...> format, Args... args) {
  if (ULogHandle* log = g_log.load(std::memory_order_acquire)) {
    (void)ULog_RealTimePrintf(log, format, args...);
  }
}

}  // namespace tp::smem
