// Controls of the simulated kernel, for the start code and the tests.
//
// Nothing in the domain includes this header: it is how a test sets the
// clock, the process identity and the failures it wants, and how simulated
// drivers learn about the clock and the domain's end.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/velo.h"

namespace tp::sim {

// ---- clock
// Manual mode: the tick count moves only when a test sets or advances it.
void clock_set_manual(uint64_t ticks);
void clock_advance(uint64_t ticks);
void clock_use_real();
bool clock_is_manual();
// Called after every manual set or advance and on the switch to the real
// clock, on the caller's thread, with the new count.  Drivers use it to wake their waiters; it must not block.
using ClockListener = void (*)(void* context, uint64_t now_ticks);
void clock_add_listener(ClockListener listener, void* context);
void clock_remove_listener(ClockListener listener, void* context);
// Converts a span of ticks to a host duration in real mode (for drivers that
// sleep until a deadline).
uint64_t ticks_to_ns(uint64_t ticks);

// ---- ending the domain
// Observers run in registration order inside velo_raise_error / velo_exit,
// before the process ends.  They must not allocate or take locks that a
// dying thread may hold.
using ExitObserver = void (*)(void* context, bool raised, uint32_t code);
void add_exit_observer(ExitObserver observer, void* context);
// Process statuses.  velo_exit(status) ends with status itself.
inline constexpr int kExitRaised = 70;
// The host ends the domain from outside it (the --run-for timer), reported
// and ended like velo_exit(status).  The domain's threads are cut off
// wherever they are, so observers must not read what a domain thread may be
// writing: stopped_by_host() answers true inside them.  An end the domain
// has already begun (a raised error) goes on, and this call waits for good.
[[noreturn]] void stop_domain(int status);
bool stopped_by_host();

// ---- process and chip identity
void set_pid(int pid);
void set_sysquery7(int answer);
void set_chip_words(uint32_t chip_id, uint32_t chip_version, uint32_t platform_info);
void set_process_attr(const char* name, uint8_t kind);
// Addresses answered by handle-4 methods 172 (process) and 175 (domain).
void set_config_images(uintptr_t process_image, uintptr_t domain_image);
void set_hw_thread_count(uint32_t count);
// Size of the region sys_sbrk hands out; takes effect before its first use.
void set_heap_region_size(size_t bytes);
void fail_heap_region(bool fail);

// ---- threads
struct ThreadRecord {
  velo_thread_id id;
  char name[17];
  uint16_t priority;
  uint32_t stack_size;
  void* stack_addr;
  bool callback_thread;
};
bool find_thread(velo_thread_id id, ThreadRecord* out);
bool find_thread_by_name(const char* name, ThreadRecord* out);
// The next thread made with this name (velo_thread_create or
// vpx_thread_create) is refused.
void fail_next_thread_create(const char* name);
// The next thread registered gets this id (ids must stay unique).
void set_next_thread_id(velo_thread_id id);
// Takes every free thread-local key; returns how many were taken.
uint32_t exhaust_tls_keys();

// ---- the kernel callback loop
using Callback = void (*)(void* arg);
void post_callback(Callback fn, void* arg);
// The user callbacks the domain registered with handle-4 methods 144..146.
uintptr_t user_callback(int index);

// ---- physical memory
// The simulated physical space: words read through regions and mappings.
void set_phys_word(uint64_t physical_addr, uint32_t value);
uint32_t phys_word(uint64_t physical_addr);
void fail_region_create(bool fail);
uint32_t live_region_count();

// ---- debug output
using DebugSink = void (*)(void* context, const char* text);
// Null restores the printed "[velo] " lines.
void set_debug_sink(DebugSink sink, void* context);

}  // namespace tp::sim
