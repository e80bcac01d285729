// timer_sleep: a blocking delay on a timer and a signal object that live in
// the sleeper's frame, and the log of non-deferrable sleeps.
//
// The frame must not be touched once the sleep returns, whatever ended the
// wait: the timer is undefined first (the driver then waits out a delivery
// of it in progress and drops it), and only then is the signal object torn
// down.
#include <atomic>

#include "base/fatal.h"
#include "tasks/timer.h"
#include "tasks/timer_internal.h"

ERR_FATAL_SOURCE("timer_sleep")

timer_sleep_log_entry timer_sleep_log[TIMER_SLEEP_LOG_SIZE];
uint32_t timer_sleep_log_index = 0;

namespace tp::timer {

MessageTrace g_msg_sleep_cancelled;

}  // namespace tp::timer

namespace {

constexpr uint32_t kSleepWakeBit = 0x80000000u;

void msg_sleep_cancelled() {
  tp::timer::g_msg_sleep_cancelled.count.fetch_add(1, std::memory_order_release);
}

// Sleepers that race for an index get different entries unless 64 of them
// wrap the log at once; a lost entry is all that costs.
void log_sleep(const timer_type* timer, uint64_t duration, timer_unit_type unit) {
  uint32_t index = __atomic_load_n(&timer_sleep_log_index, __ATOMIC_RELAXED);
  while (!__atomic_compare_exchange_n(&timer_sleep_log_index, &index,
                                      (index + 1) % TIMER_SLEEP_LOG_SIZE, false, __ATOMIC_RELAXED,
                                      __ATOMIC_RELAXED)) {
  }
  timer_sleep_log_entry& entry = timer_sleep_log[index % TIMER_SLEEP_LOG_SIZE];
  entry.timer = timer;
  entry.thread_id = velo_thread_get_id();
  velo_thread_get_name(0, entry.thread_name, sizeof entry.thread_name);
  entry.start_ticks = velo_timer_get_ticks();
  entry.duration = duration;
  entry.unit = static_cast<uint8_t>(unit);
}

}  // namespace

void timer_sleep_wake_cb(timer_cb_data_type data) {
  velo_signal_set(reinterpret_cast<velo_signal*>(data), kSleepWakeBit);
}

void timer_sleep(uint64_t duration, timer_unit_type unit, uint32_t non_deferrable) {
  velo_signal wake;
  velo_signal_init(&wake);
  timer_type timer{};
  const auto data = reinterpret_cast<timer_cb_data_type>(&wake);

  timer_error_type result =
      non_deferrable == 1
          ? timer_def_core(&timer, &timer_non_defer_group, nullptr, 0, timer_sleep_wake_cb, data, 1)
          : timer_def(&timer, &timer_default_group, nullptr, 0, timer_sleep_wake_cb, data);
  // A timer that is not defined or not armed would never end the wait.
  if (result == TE_SUCCESS) result = timer_set_64(&timer, duration, 0, unit);
  if (result != TE_SUCCESS) {
    tp::timer::fatal_invalid_definition(&timer, nullptr, timer_sleep_wake_cb);
  }
  if (non_deferrable == 1) log_sleep(&timer, duration, unit);

  uint32_t bits = 0;
  const int wait = velo_signal_wait_cancellable(&wake, kSleepWakeBit, VELO_SIGNAL_ANY, &bits);
  timer_undef(&timer);
  velo_signal_clear(&wake, kSleepWakeBit);
  velo_signal_destroy(&wake);
  if (wait == VELO_WAIT_CANCELLED) msg_sleep_cancelled();
}
