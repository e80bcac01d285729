// The timer delivery worker: fetches one expiry at a time from the driver
// (method 300 blocks until one is due) and performs its notification, timing
// each one into the delivery ring.
//
// The driver counts the worker as delivering from a successful fetch until
// its next fetch; an undefine from another thread waits for that, so the
// worker never touches what a timer named after its owner undefined it.
#include <time.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base/fatal.h"
#include "devaccess/devaccess.h"
#include "tasks/client_thread.h"
#include "tasks/timer.h"
#include "tasks/timer_internal.h"

// Runs one thread that loops over fetch, notify and record. A fetched expiry is switched on its
// type to set signals, call a function or trigger an event; the time this took goes into the ring
// and is then held against a report limit and a fatal limit. Fetches that bring nothing are
// repeated at once, failed ones after a backoff. The ring and its index take no lock, since only
// the worker thread writes them here.
ERR_FATAL_SOURCE("timer_worker")

timer_notify_ring_entry timer_notify_ring[TIMER_NOTIFY_RING_SIZE];
uint32_t timer_notify_ring_index = 0;
// One millisecond at 19.2 ticks per microsecond; only a longer duration is reported.
uint64_t timer_notify_log_limit_ticks = 19200;
// Two seconds, 38,400,000 / 19,200 = 2,000 ms. Zero turns the fatal check off.
uint64_t timer_notify_fatal_limit_ticks = 38400000;

namespace tp::timer {

MessageTrace g_msg_slow_notification;
std::atomic<uint32_t> g_fetch_failures{0};

}  // namespace tp::timer

namespace {

constexpr int kFetchDelivered = 0;
constexpr int kFetchNothing = 1;
constexpr int kFetchNothingAlso = 2;

constexpr uint16_t kWorkerPriority = 90;
constexpr size_t kWorkerStackBytes = 4096;

void* g_worker_stack = nullptr;  // kept for the life of the domain

// The arguments are stored first and the count is raised with release order, so a reader that
// acquires the new count also sees the arguments that belong to it.
void msg_slow_notification(uint32_t object, uint32_t duration_ticks, uint32_t process_id) {
  auto& trace = tp::timer::g_msg_slow_notification;
  trace.args[0].store(object, std::memory_order_relaxed);
  trace.args[1].store(duration_ticks, std::memory_order_relaxed);
  trace.args[2].store(process_id, std::memory_order_relaxed);
  trace.count.fetch_add(1, std::memory_order_release);
}

template <typename T>
T* as_pointer(uintptr_t word) {
  return reinterpret_cast<T*>(word);
}

void call_function(const timer_cb_info& info) {
  if (info.function != 0) as_pointer<void(timer_cb_data_type)>(info.function)(info.data);
}

void set_task_signals(const timer_cb_info& info) {
  pax_set_sigs(as_pointer<pax_tcb_type>(info.object), static_cast<pax_sigs_type>(info.mask));
}

// Performs the notification.  A definition that names no object or
// function does nothing.
void deliver(const timer_cb_info& info) {
  switch (info.type) {
    case TIMER_SIGNAL_NOTIFY:
    case TIMER_SIGNAL2_NOTIFY:
      if (info.object != 0) {
        velo_signal_set(as_pointer<velo_signal>(info.object), static_cast<uint32_t>(info.mask));
      }
      break;
    case TIMER_PAX_SIGS_NOTIFY:
      set_task_signals(info);
      break;
    case TIMER_FUNC1_NOTIFY:
      call_function(info);
      break;
    case TIMER_FUNC2_NOTIFY:
      if (info.function != 0) {
        // This type has no use for signal bits, so the mask word travels as the function's first
        // argument.
        as_pointer<void(uintptr_t, timer_cb_data_type)>(info.function)(info.mask, info.data);
      }
      break;
    case TIMER_PAX_SIGS_FUNC1_NOTIFY:
      // Signals come before the function, so the task may already be running when the function is
      // called.
      set_task_signals(info);
      call_function(info);
      break;
    case TIMER_DEVICE_EVENT_NOTIFY:
      if (info.object != 0) {
        // The object is the address of a handle and is read only now, so the owner's handle
        // variable must live until the timer is undefined.
        DALSYS_EventCtrlEx(*as_pointer<DALSYSEventHandle>(info.object), DALSYS_EVENT_CTRL_TRIGGER,
                           0, 0, 0);
      }
      break;
    // TIMER_NO_NOTIFY and unknown types end here; they still get a ring entry.
    default:
      break;
  }
}

void record_delivery(const timer_cb_info& info, uint64_t start, uint64_t duration) {
  // The combined type is not counted as a function type: its entry keeps the task and mask, and
  // its function does not appear in the ring.
  const bool function_type = info.type == TIMER_FUNC1_NOTIFY || info.type == TIMER_FUNC2_NOTIFY;
  timer_notify_ring_entry& entry = timer_notify_ring[timer_notify_ring_index];
  entry.timer = info.timer;
  entry.type = static_cast<uint32_t>(info.type);
  entry.function_or_object = function_type ? info.function : info.object;
  entry.data_or_mask = function_type ? info.data : info.mask;
  entry.start_ticks = start;
  entry.duration_ticks = duration;
  // Wrapping on the write keeps the index in range for the next delivery, which uses it unchecked.
  timer_notify_ring_index = (timer_notify_ring_index + 1) % TIMER_NOTIFY_RING_SIZE;
}

void deliver_timed(const timer_cb_info& info) {
  const uint64_t start = velo_timer_get_ticks();
  deliver(info);
  const uint64_t duration = velo_timer_get_ticks() - start;
  // Recorded before the limits are checked, so a notification that ends the domain is already in
  // the ring.
  record_delivery(info, start, duration);

  if (duration > __atomic_load_n(&timer_notify_log_limit_ticks, __ATOMIC_RELAXED)) {
    // The message has 32-bit words; a duration is cut only beyond 2^32 ticks, about 223 seconds.
    msg_slow_notification(static_cast<uint32_t>(info.object), static_cast<uint32_t>(duration),
                          tp::timer::g_process_id);
  }
  const uint64_t fatal_limit = __atomic_load_n(&timer_notify_fatal_limit_ticks, __ATOMIC_RELAXED);
  if (fatal_limit != 0 && duration > fatal_limit) {
    ERR_FATAL("(timer_cb_info *)=0x%x; notification took %d ticks, process = %d", &info,
              static_cast<uint32_t>(duration), tp::timer::g_process_id);
  }
}

void timer_worker_main(void* /*arg*/) {
  tp::tasks::FetchBackoff backoff;
  for (;;) {
    // Cleared for each fetch, so no field of the previous expiry can carry over.
    timer_cb_info info{};
    const int result =
        velo_dak_handle_invoke(tp::timer::driver_handle(), tp::timer::kMethodFetchExpiry, &info);
    // An empty fetch is no failure: it neither counts, nor waits, nor resets a backoff already
    // under way.
    if (result == kFetchNothing || result == kFetchNothingAlso) continue;
    if (result != kFetchDelivered) {
      tp::timer::g_fetch_failures.fetch_add(1, std::memory_order_relaxed);
      backoff.wait();
      continue;
    }
    backoff.reset();
    deliver_timed(info);
  }
}

}  // namespace

int timer_client_create_worker(uint32_t pid) {
  // snprintf cuts a name that does not fit and still terminates it; the prefix takes 13 characters
  // and a pid up to 10.
  char name[sizeof(velo_thread_attr::name) + 1];
  std::snprintf(name, sizeof name, "TIMER_CLIENT_%u", pid);
  return tp::tasks::start_client_thread(name, kWorkerPriority, kWorkerStackBytes, timer_worker_main,
                                        &g_worker_stack);
}
