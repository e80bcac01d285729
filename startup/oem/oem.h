// The domain's own (OEM) part of start-up: two idle worker threads that wake
// every 10 seconds, the domain's service "tidepool/srv1" in the service
// registry, the 16 KB diagnostics trace buffer, the OEM queue, and the
// clients that only open the run-control and secure-boot devices.
//
// All entries below are init functions of start-up (the group is named with
// each) or the workers' bodies.  Context: the start-up thread.
#pragma once

#include <cstdint>

#include "core/core.h"
#include "health/health.h"
#include "tasks/tasks.h"

// Group 1: opens "/dev/rcecpd"; a failed open ends the domain.
void rce_dak_client_init();
// Group 8: opens "secboot_dak".  0, or 1 after message 0xF8000030.
int secboot_dak_client_init();
// Group 3: hands the 16 KB trace buffer to the diagnostics trace; a result
// other than 1 is reported with message 0xF801A030.
void tidepool_f3_trace_init();
// Group 5: initialises the OEM queue once.  Returns 1.
int tidepool_queue_init();
// Group 8: starts both workers; the service is registered when the kernel
// worker started.  A stack that cannot be allocated ends the domain; a
// worker that cannot be created is reported and start-up goes on.
void tidepool_init();

// The kernel worker "OEM_VLO_PD_<pid>": wakes every 10 s on a timer.
void tidepool_vlo_worker(void* arg);
// The pax worker "OEM_PAX_PD_<pid>": wakes every 10 s, counts its wake-ups
// modulo 256 and reports each with two messages.
void tidepool_pax_worker(void* arg);

// Registers "tidepool/srv1" of the local domain and sets it UP.  0, or -1
// after a message (the handle is freed when the state cannot be set).
int tidepool_register_service();
