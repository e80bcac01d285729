// Internal to ipc/glink/: the dispatcher's globals and its log line writer.
#pragma once

#include <atomic>

#include "core/core.h"
#include "ipc/glink/glink.h"

namespace tp::glink {

inline constexpr char kDevicePath[] = "/dev/glink";
inline constexpr uint32_t kMethodGetCbInfo = 262;
inline constexpr uint32_t kMethodRxData = 263;
inline constexpr uint32_t kMethodGetLinkState = 266;

struct State {
  int handle = -1;
  int signal = -1;
  glink_list channels;  // glink_channel_ctx, guarded by channels_lock
  glink_os_cs_type channels_lock;
  // Prepared at start-up for the notifier API; the dispatcher never uses it.
  glink_list notifiers;  // guarded by notifiers_lock
  glink_os_cs_type notifiers_lock;
  std::atomic<bool> initialised{false};
};
extern State g_glink;

// "G-LINK ULOG" (its existence gates every line) and "G-LINK ERROR ULOG".
extern std::atomic<ULogHandle*> g_glink_log;
extern std::atomic<ULogHandle*> g_glink_err_log;

template <typename... Args>
void log_line(tp::ulog::Format<std::type_identity_t<Args>...> format, const Args&... args) {
  if (g_glink_log.load(std::memory_order_acquire) == nullptr) return;
  ULogHandle* err_log = g_glink_err_log.load(std::memory_order_acquire);
  if (err_log != nullptr) (void)ULog_RealTimePrintf(err_log, format, args...);
}

}  // namespace tp::glink
