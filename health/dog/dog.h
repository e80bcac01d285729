// The watchdog of the protection domain: the heartbeat ("dog_hb") that
// proves the domain's tasks are alive, and the virtual-watchdog client of the
// root domain's "/dev/dog" that carries the root's pings in and the
// heartbeat's reports out.
//
// The root pings through "/dev/dog"; each ping passes on to one of five
// groups of registered clients, every client of that group is signalled, and
// a client that leaves four pings of its group unanswered ends the domain.
// Only when the check passes is the root told (dog_vir_report).  A task that
// wants to be watched registers with dog_hb_register and answers each signal
// with dog_hb_pong.
//
// Start-up: dog_vir_init, then dog_hb_init, both in init group 1 after
// tms_init.  Context: any thread unless said otherwise.
#pragma once

#include <cstdint>

#include "platform/platform.h"
#include "tasks/tasks.h"

// ---------------------------------------------------------------- the device

// twin: platform/rootdomain/dog.h; health/dog/dog_vir_test.cpp.
inline constexpr char DOG_DEVICE_PATH[] = "/dev/dog";
inline constexpr uint32_t DOG_METHOD_START = 256;   // once, when the task starts
inline constexpr uint32_t DOG_METHOD_EVENT = 257;   // blocks; writes the event word
inline constexpr uint32_t DOG_METHOD_REPORT = 258;  // the heartbeat's report
inline constexpr uint32_t DOG_EVENT_PING = 0x1;     // event word: the root pings
// The one report result that ends the domain.
inline constexpr int DOG_REPORT_FAILED = -1;

// dog_disable_state: the root's byte from the open, then the heartbeat's.
inline constexpr uint8_t DOG_DISABLE_HEARTBEAT = 0x4;  // heartbeat off
inline constexpr uint8_t DOG_DISABLE_GRACE = 0x20;     // no start-up grace check
extern uint8_t dog_disable_state;

// ---------------------------------------------------------------- heartbeat

// Signal kinds of a client.
inline constexpr uint32_t DOG_HB_KIND_PAX_SIGS = 1;      // object: pax_tcb_type*
inline constexpr uint32_t DOG_HB_KIND_VELO_SIGNAL = 2;   // object: velo_signal*
inline constexpr uint32_t DOG_HB_NAME_SIZE = 16;         // 15 characters and terminator
inline constexpr uint32_t DOG_HB_GROUPS = 5;
// A client whose unanswered pings exceed this count is starving.
inline constexpr uint32_t DOG_HB_MAX_UNANSWERED = 3;

// The heartbeat's signal bits.
inline constexpr uint32_t DOG_HB_SIG_SHUTDOWN = 0x1;  // run-control event "ssr:shutdown"
inline constexpr uint32_t DOG_HB_SIG_OWN_PING = 0x2;  // the heartbeat's own client
inline constexpr uint32_t DOG_HB_SIG_ROOT_PING = 0x4; // dog_hb_ping

inline constexpr char DOG_HB_TASK_NAME[] = "dog_hb";
inline constexpr char DOG_HB_CLIENT_NAME[] = "doghb";

// A watched task; made by dog_hb_register, never freed.
struct dog_hb_client {
  char name[DOG_HB_NAME_SIZE];
  uint32_t kind;
  void* object;
  uint32_t mask;
  uint32_t unanswered_pings;  // changed only atomically
  dog_hb_client* next;        // next client of the same group
};

// Init group 1: the client lock, the heartbeat's signal, the five groups, its
// own client "doghb" and the task "dog_hb" (a failed start ends the domain).
void dog_hb_init();

// Registers a task to be watched: on each ping of its group the heartbeat
// sets `mask` on `object` by `kind`.  A name already registered returns that
// client unchanged.  Returns null, after a health line, for a kind other than
// 1 or 2, a null name or object, a mask of 0, a name of more than 15
// characters, or when the client cannot be allocated.
dog_hb_client* dog_hb_register(const char* name, uint32_t kind, void* object, uint32_t mask);

// A client's answer to its signal.  Lock-free.  Returns 0, or -1 for null.
int dog_hb_pong(dog_hb_client* client);

// The root pinged: wakes the heartbeat task for a ping pass.
void dog_hb_ping();

// Body of the task "dog_hb".
void dog_hb_task(void* argument);

// ---------------------------------------------------------------- virtual watchdog

inline constexpr char DOG_VIR_TASK_PREFIX[] = "dog_vir_task";
inline constexpr uint32_t DOG_VIR_TASK_NAME_SIZE = 20;
inline constexpr uint32_t DOG_VIR_GRACE_SECONDS = 40;
// The run-control callback name whose signal ends the grace period.
inline constexpr char DOG_VIR_GRACE_END_NAME[] = "initgroups";

// The grace timer, armed from dog_vir_init until "initgroups" or expiry.
extern timer_type startup_grace_timer;

// Init group 1: opens "/dev/dog" (a refusal ends the domain), takes the
// root's disable byte, arms the 40-second start-up grace timer unless the
// byte has bit 5, and starts the task "dog_vir_task<pid in hex>".
void dog_vir_init();
// The heartbeat's report to the root; a result of -1 ends the domain.
void dog_vir_report();
// Body of the virtual-watchdog task: turns the root's pings into dog_hb_ping.
void dog_vir_task(void* argument);
// Expiry of startup_grace_timer: the init groups stalled; ends the domain.
void dog_vir_grace_expired(timer_cb_data_type data);
