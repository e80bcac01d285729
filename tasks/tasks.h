// tasks/: the task and time services of the domain.
//
// - The pax task layer (pax.h): tasks over the POSIX thread layer with their
//   control blocks and attributes, task signals and waiting, critical
//   sections, task timers, the layer's start-up (pax_init) and the adoption
//   of threads the POSIX layer starts.
// - The timer client (timer.h): timers of the root domain's "/dev/timers" in
//   deferrable and non-deferrable groups, their delivery worker, and
//   timer_sleep.
// - The back-off of a client whose blocking driver fetch fails
//   (fetch_backoff.h) and the start of a client's fetching thread on a heap
//   stack (client_thread.h), for every folder's driver clients.
// - The time-base client (time_genoff.h): the local copy of the root
//   domain's time bases kept by the update thread "TIME_CLIENT_<pid>",
//   lock-free time stamps (time_get), their conversions and the calendar.
//
// Prefixes: pax_, timer_, time_, timetick_, ex_handler_tcb.  Needs from
// other folders: the fatal-error path (health/), device-layer events for
// timer notification 7 and the attach of "SystemTimer" (devaccess/), shrunk
// messages (diagnostics/) and the heap behind malloc.  Start-up calls pax_init on its
// first thread, timer_client_user_init in init group 1 and
// time_genoff_client_init in init group 2; after that
// every call may be made from any thread, except that only a thread with a
// task control block waits on task signals, and nothing blocks on the timer
// worker's thread.
#pragma once

#include "tasks/client_thread.h"
#include "tasks/fetch_backoff.h"
#include "tasks/pax.h"
#include "tasks/time_genoff.h"
#include "tasks/timer.h"
