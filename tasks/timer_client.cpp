// The timer client: each operation is one method of "/dev/timers".
//
// A 64-bit value travels as two words, high word first.  The 32-bit calls
// read unit 0 as slow-clock ticks and convert in 64 bits, so a large count
// reaches the driver unwrapped.
#include <atomic>
#include <cstdio>
#include <mutex>

#include "base/fatal.h"
#include "tasks/timer.h"
#include "tasks/timer_internal.h"

// Start-up opens the driver once and publishes its handle; after that each call checks its
// arguments, fills in a default group where one is allowed, and passes its words to the driver
// through that handle. The 32-bit calls and the flagless definitions are thin layers over the
// 64-bit and core forms, so argument checks and word layout live there. Bad input has three
// outcomes: a returned TE_INVALID_PARAMETERS, a plain 0 from timer_clear_64, or the end of the
// domain. Driver statuses pass through unchanged, except where a call returns a value instead.
ERR_FATAL_SOURCE("timer_client")

timer_group_type timer_default_group;
// The addresses of these two groups are their identity in the driver, and the refusal checks below
// compare against them.
timer_group_type timer_non_defer_group;

namespace {

constexpr char kTimersDevice[] = "/dev/timers";

using tp::timer::kMethodDefine;
using tp::timer::kMethodDefineNotify;
using tp::timer::kMethodGet;
using tp::timer::kMethodGroupEnable;
using tp::timer::kMethodGroupSetDeferrable;
using tp::timer::kMethodIsActive;
using tp::timer::kMethodSet;
using tp::timer::kMethodStop;
using tp::timer::kMethodUndefine;

// Cannot collide with a real handle: start-up treats every negative result of the open as a
// failure.
constexpr int kNoHandle = -1;
std::atomic<int> g_handle{kNoHandle};
std::once_flag g_init_once;

// The acquire pairs with the release store in start-up, so a thread that sees the handle also sees
// g_process_id set.
int handle() { return g_handle.load(std::memory_order_acquire); }

// Both definition cores call this before they look at their arguments, so even a null timer is
// fatal rather than refused before start-up.
void check_initialised() {
  if (handle() == kNoHandle) ERR_FATAL("Timer system not initialized");
}

// Unit 0 of the 32-bit calls is a slow-clock tick.
uint64_t to_driver_units(uint32_t value, timer_unit_type unit) {
  // TIMER_SCLK_TICKS is 64 bits wide, which widens the product: 8,000,000 x 586 = 4,688,000,000
  // would not fit 32 bits.
  return unit == T_TICK ? value * TIMER_SCLK_TICKS : value;
}

}  // namespace

namespace tp::timer {

// Stays 0 until start-up stores the process id, ahead of creating the worker.
uint32_t g_process_id = 0;

// Makes no start-up check: before timer_client_user_init it returns -1.
int driver_handle() { return handle(); }

}  // namespace tp::timer

int timer_client_user_init() {
  // Callers that arrive while the first is still inside wait here, so a return means the groups
  // are set up too.
  std::call_once(g_init_once, [] {
    tp::timer::g_process_id = static_cast<uint32_t>(velo_getpid());
    const int h = velo_dak_open(kTimersDevice);
    if (h < 0) {
      std::printf("timer_client_user_init: dak_open failed\n");
      // Flushed by hand because the fatal call that follows may end the domain with the text still
      // buffered.
      std::fflush(stdout);
      ERR_FATAL("timer_client_user_init :dak_open failed\n");
    }
    // Must come before the worker starts and before the group calls below, which read the handle
    // through handle().
    g_handle.store(h, std::memory_order_release);
    if (timer_client_create_worker(tp::timer::g_process_id) != 0) {
      std::printf("timer_client_user_init : CreateWorkerThread failed\n");
      std::fflush(stdout);
      ERR_FATAL("timer_client_user_init : CreateWorkerThread failed\n");
    }
    timer_group_set_deferrable(&timer_default_group, true);
    timer_group_set_deferrable(&timer_non_defer_group, false);
  });
  return 0;
}

timer_error_type timer_group_set_deferrable(timer_group_type* group, bool deferrable) {
  if (group == nullptr) return TE_INVALID_PARAMETERS;
  // Each built-in group has one fixed setting, so a caller cannot change the behaviour of other
  // timers sharing it. Start-up's own two calls pass these checks because they ask for exactly
  // those settings.
  if (group == &timer_default_group && !deferrable) return TE_INVALID_PARAMETERS;
  if (group == &timer_non_defer_group && deferrable) return TE_INVALID_PARAMETERS;
  return velo_dak_handle_invoke(handle(), kMethodGroupSetDeferrable, group,
                                deferrable ? 1u : 0u);
}

timer_error_type timer_group_enable(timer_group_type* group) {
  if (group == nullptr) return TE_INVALID_PARAMETERS;
  return velo_dak_handle_invoke(handle(), kMethodGroupEnable, group);
}

timer_error_type timer_def_core(timer_type* timer, timer_group_type* group, pax_tcb_type* tcb,
                                pax_sigs_type mask, timer_t1_cb_type function,
                                timer_cb_data_type data, uint32_t flag) {
  check_initialised();
  if (timer == nullptr || flag > 1) return TE_INVALID_PARAMETERS;
  // Substituted here, so the driver receives the address of a real group and never a null one.
  if (group == nullptr) group = &timer_default_group;
  return velo_dak_handle_invoke(handle(), kMethodDefine, timer, group, tcb, mask,
                                reinterpret_cast<uintptr_t>(function), data, flag);
}

timer_error_type timer_def(timer_type* timer, timer_group_type* group, pax_tcb_type* tcb,
                           pax_sigs_type mask, timer_t1_cb_type function,
                           timer_cb_data_type data) {
  const timer_error_type result = timer_def_core(timer, group, tcb, mask, function, data, 1);
  // The test is on the value alone, so a driver answer of 6 would be fatal as well. Other failures
  // go back to the caller, who still has to check them.
  if (result == TE_INVALID_PARAMETERS) tp::timer::fatal_invalid_definition(timer, tcb, function);
  return result;
}

timer_error_type timer_def_notify_core(timer_type* timer, timer_group_type* group,
                                       timer_notify_type type, void* object,
                                       timer_cb_data_type data, uint32_t flag) {
  check_initialised();
  if (timer == nullptr || flag > 1) return TE_INVALID_PARAMETERS;
  if (group == nullptr) group = &timer_default_group;
  return velo_dak_handle_invoke(handle(), kMethodDefineNotify, timer, group, type, object, data,
                                flag);
}

timer_error_type timer_def_notify(timer_type* timer, timer_group_type* group,
                                  timer_notify_type type, void* object,
                                  timer_cb_data_type data) {
  // Unlike timer_def, a refusal is returned to the caller instead of ending the domain.
  return timer_def_notify_core(timer, group, type, object, data, 1);
}

timer_error_type timer_set_64(timer_type* timer, uint64_t time, uint64_t reload,
                              timer_unit_type unit) {
  if (timer == nullptr) ERR_FATAL("timer 0x%x is NULL for timer_set_64", timer);
  // Six words in all: timer, time high and low, reload high and low, unit.
  return velo_dak_handle_invoke(handle(), kMethodSet, timer, DAK_U64(time), DAK_U64(reload),
                                unit);
}

timer_error_type timer_set(timer_type* timer, uint32_t time, uint32_t reload,
                           timer_unit_type unit) {
  return timer_set_64(timer, to_driver_units(time, unit), to_driver_units(reload, unit), unit);
}

uint64_t timer_get_64(timer_type* timer, timer_unit_type unit) {
  if (timer == nullptr) ERR_FATAL("timer 0x%x is NULL for timer_get_64", timer);
  // The status is dropped, so this starting 0 is what the caller gets when the driver writes
  // nothing.
  uint64_t remaining = 0;
  velo_dak_handle_invoke(handle(), kMethodGet, timer, unit, &remaining);
  return remaining;
}

uint32_t timer_get(timer_type* timer, timer_unit_type unit) {
  // Divides before narrowing, so a count of system ticks above 32 bits is not cut first. The
  // division rounds down: with 585 ticks left this gives 0 although the timer is still armed.
  if (unit == T_TICK) return static_cast<uint32_t>(timer_get_64(timer, T_TICK) / TIMER_SCLK_TICKS);
  return static_cast<uint32_t>(timer_get_64(timer, unit));
}

uint64_t timer_clear_64(timer_type* timer, timer_unit_type unit) {
  if (timer == nullptr) return 0;
  uint64_t remaining = 0;
  // A failed stop and a stop with nothing left both give 0; timer_stop tells them apart.
  if (velo_dak_handle_invoke(handle(), kMethodStop, timer, unit, &remaining) != TE_SUCCESS) {
    return 0;
  }
  return remaining;
}

timer_error_type timer_stop(timer_type* timer, timer_unit_type unit, uint64_t* remaining) {
  if (timer == nullptr) return TE_INVALID_PARAMETERS;
  return velo_dak_handle_invoke(handle(), kMethodStop, timer, unit, remaining);
}

uint8_t timer_is_active(timer_type* timer) {
  if (timer == nullptr) ERR_FATAL("timer 0x%x is NULL for timer_is_active", timer);
  // Only an answer of exactly 1 counts as armed, so an error status such as 14 reads as not
  // active.
  return velo_dak_handle_invoke(handle(), kMethodIsActive, timer) == 1 ? 1 : 0;
}

timer_error_type timer_undef(timer_type* timer) {
  if (timer == nullptr) return TE_INVALID_PARAMETERS;
  return velo_dak_handle_invoke(handle(), kMethodUndefine, timer);
}

namespace tp::timer {

// The arguments follow the order of the format's three values; timer_def calls this when its
// definition is refused.
void fatal_invalid_definition(const timer_type* timer, const pax_tcb_type* tcb,
                              timer_t1_cb_type function) {
  ERR_FATAL("Invalid parameters passed timer=0x%x; tcb=0x%x; func=0x%x", timer, tcb,
            reinterpret_cast<uintptr_t>(function));
}

}  // namespace tp::timer
