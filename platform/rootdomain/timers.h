// The root domain's timer driver, "/dev/timers", as the stand-in plays it.
//
// Timers and groups are keyed by the address of the caller's word.  A timer
// is defined with a notification (methods 268, 270), armed on the platform
// clock with a time, a reload (0: one-shot) and a unit (method 273), and
// expires when the clock reaches its deadline: manual in tests (the driver
// listens to every manual move), real in tidepool.  The driver never calls
// domain code: method 300 blocks until an expiry is due and hands back its
// notification record; the domain's worker performs it.
//
// Methods (a 64-bit value is two words, high word first):
//   256 group, deferrable flag       record the flag (no other effect here)
//   258 group                        record "enabled"
//   268 timer, group, tcb, mask, function, data, flag
//                                    define; the notification is 6 with tcb
//                                    and function, 3 with tcb, 4 with function
//   270 timer, group, type, object, data, flag
//                                    define with types 0-5 and 7 (type 6
//                                    needs both a tcb and a function)
//   273 timer, time (2), reload (2), unit
//                                    arm; replaces any earlier arming
//   276 timer, unit, u64*            time left (0 when not armed)
//   279 timer                        1 when armed, else 0
//   286 timer                        undefine; waits while the worker is
//                                    delivering this timer's expiry (unless
//                                    the caller is the worker)
//   295 timer, unit, u64*            stop, writing the time left
//   300 expiry record*               block until an expiry is due; 0
// Units: 0 ticks of the 19.2 MHz counter, 1 us, 2 ms, 3 s.  A periodic timer
// that fell behind by several periods expires once and keeps its phase.
// Statuses: 0, kTimersNotRunning (295 on a timer not armed, which writes 0),
// kTimersUnknownTimer (nothing written), kTimersBadArgument.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <vector>

#include "platform/dak.h"
#include "platform/sim/driver.h"
#include "platform/velo.h"

namespace tp::sim {

inline constexpr char kTimersPath[] = "/dev/timers";

// twin: tasks/timer.h (TE_*); tasks/timer_driver_contract_test.cpp.
inline constexpr int kTimersNotRunning = 13;
inline constexpr int kTimersUnknownTimer = 14;
inline constexpr int kTimersBadArgument = 15;

// The device's numbers, as the domain's timer client numbers them.
// twin: tasks/timer_internal.h and tasks/timer.h; tasks/timer_driver_contract_test.cpp.
namespace timers {
inline constexpr uint32_t kMethodGroupSetDeferrable = 256;
inline constexpr uint32_t kMethodGroupEnable = 258;
inline constexpr uint32_t kMethodDefine = 268;
inline constexpr uint32_t kMethodDefineNotify = 270;
inline constexpr uint32_t kMethodSet = 273;
inline constexpr uint32_t kMethodGet = 276;
inline constexpr uint32_t kMethodIsActive = 279;
inline constexpr uint32_t kMethodUndefine = 286;
inline constexpr uint32_t kMethodStop = 295;
inline constexpr uint32_t kMethodFetchExpiry = 300;

// Notification types the driver knows.
inline constexpr uint32_t kTypeNone = 0;
inline constexpr uint32_t kTypeTaskSignals = 3;
inline constexpr uint32_t kTypeFunction = 4;
inline constexpr uint32_t kTypeFunctionArgument = 5;
inline constexpr uint32_t kTypeTaskSignalsFunction = 6;
inline constexpr uint32_t kTypeLast = 7;

// Units of every time passed: 0 ticks of the 19.2 MHz counter, 1 us, 2 ms,
// 3 s; none above.
inline constexpr uint32_t kUnitLast = 3;
}  // namespace timers

// The expiry record of method 300: six native words in this order.
// twin: timer_cb_info of tasks/timer.h; tasks/timer_driver_contract_test.cpp.
struct TimerExpiryRecord {
  dak_word timer;
  dak_word type;
  dak_word object;
  dak_word mask;      // or the argument of type 5
  dak_word function;
  dak_word data;
};

// A timer as the driver holds it.
struct TimerState {
  dak_word timer;
  dak_word group;
  uint32_t type;
  dak_word object;
  dak_word mask;
  dak_word function;
  dak_word data;
  uint32_t flag;
  bool armed;
  uint64_t deadline_ticks;
  uint64_t reload_ticks;
};

struct TimerGroupState {
  bool deferrable;
  bool enabled;
};

class TimersDriver : public Driver {
 public:
  TimersDriver();

  int open(std::string_view path, std::span<const dak_word> extra) override;
  int invoke(int session, uint32_t method, std::span<const dak_word> words) override;

  // ---- test controls
  std::optional<TimerState> find_timer(const void* timer);
  std::vector<TimerState> timers();
  std::optional<TimerGroupState> find_group(const void* group);
  // Moves an armed timer's deadline to now (or arms it once for now).
  bool expire_now(const void* timer);
  // Waits (real time, at most `timeout_ms`) until a fetcher is blocked in
  // method 300 with nothing due: every due expiry has been handed out and
  // its delivery finished.  False on time-out.
  bool wait_until_idle(uint32_t timeout_ms = 10000);
  // Waits until at least `count` timers are armed.  False on time-out.
  bool wait_until_armed(size_t count, uint32_t timeout_ms = 10000);
  // Waits until a thread is held in method 286 by a delivery in progress.
  bool wait_until_undefine_held(uint32_t timeout_ms = 10000);

 private:
  int define(std::span<const dak_word> words, bool explicit_type);
  int arm(std::span<const dak_word> words);
  int remaining(std::span<const dak_word> words, bool stop);
  int undefine(dak_word timer, std::unique_lock<std::mutex>& lock);
  int fetch(std::span<const dak_word> words, std::unique_lock<std::mutex>& lock);
  struct Timer;
  Timer* earliest_due(uint64_t now);  // mu_ held
  bool anything_due();                // mu_ held
  void sleep_until_due(std::unique_lock<std::mutex>& lock, uint64_t now);
  static void on_clock_moved(void* context, uint64_t now_ticks);

  struct Timer {
    TimerState state;
    uint64_t order;    // definition order: breaks ties in deadline
    bool undefining;   // an undefine waits for its delivery; not handed out again
  };

  std::mutex mu_;
  std::condition_variable changed_;  // timers, the clock or a fetch moved
  std::map<dak_word, Timer> timers_;             // guarded by mu_
  std::map<dak_word, TimerGroupState> groups_;   // guarded by mu_
  uint64_t next_order_ = 0;                      // guarded by mu_
  dak_word in_flight_timer_ = 0;                 // guarded by mu_
  velo_thread_id in_flight_thread_ = 0;          // guarded by mu_
  uint32_t fetchers_waiting_ = 0;                // guarded by mu_
  uint32_t undefines_held_ = 0;                  // guarded by mu_
};

// The driver, made on first use and never destroyed (the worker may be
// blocked in it when the process ends).
TimersDriver& timers_driver();
// Registers the driver under "/dev/timers" (once; later calls do nothing).
void install_timers_driver();

}  // namespace tp::sim
