// Internal to tasks/: what the timer client's files share, and the shrunk
// messages of the timer client.
//
// Diagnostics messages are not part of the image yet.  Each message of the
// timer client has one call site (its function below); until messages land
// the call site counts the message and keeps its last arguments, which is
// how tests see it, and the send joins there.
#pragma once

#include <atomic>
#include <cstdint>

#include "tasks/timer.h"

namespace tp::timer {

// Methods of "/dev/timers".
// twin: platform/rootdomain/timers.h (tp::sim::timers); tasks/timer_driver_contract_test.cpp.
inline constexpr uint32_t kMethodGroupSetDeferrable = 256;
inline constexpr uint32_t kMethodGroupEnable = 258;
inline constexpr uint32_t kMethodDefine = 268;
inline constexpr uint32_t kMethodDefineNotify = 270;
inline constexpr uint32_t kMethodSet = 273;
inline constexpr uint32_t kMethodGet = 276;
inline constexpr uint32_t kMethodIsActive = 279;
inline constexpr uint32_t kMethodUndefine = 286;
inline constexpr uint32_t kMethodStop = 295;
inline constexpr uint32_t kMethodFetchExpiry = 300;  // the worker's blocking fetch

// Process id remembered by timer_client_user_init.
extern uint32_t g_process_id;
// The "/dev/timers" handle; -1 before timer_client_user_init.
int driver_handle();

// Ends the domain with "Invalid parameters passed timer=0x%x; tcb=0x%x;
// func=0x%x" (a refused timer definition).
[[noreturn]] void fatal_invalid_definition(const timer_type* timer, const pax_tcb_type* tcb,
                                           timer_t1_cb_type function);

struct MessageTrace {
  std::atomic<uint32_t> count{0};
  std::atomic<uint32_t> args[3] = {};
};

// 0xF8014030: a notification took longer than the log limit (object word,
// duration in ticks, process id).
inline constexpr uint32_t kMsgSlowNotification = 0xF8014030;
extern MessageTrace g_msg_slow_notification;
// 0xF8014028: a sleep's wait was cancelled by the kernel (no arguments).
inline constexpr uint32_t kMsgSleepCancelled = 0xF8014028;
extern MessageTrace g_msg_sleep_cancelled;

// Method 300 failed (a result other than 0, 1 and 2); the worker backed off.
extern std::atomic<uint32_t> g_fetch_failures;

}  // namespace tp::timer
