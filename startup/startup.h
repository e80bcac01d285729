// startup/: the domain's entry, the run-control init groups and the OEM part
// (oem/oem.h): the OEM workers, the domain's service "tidepool/srv1", the
// trace buffer, the OEM queue and the run-control and secure-boot clients.
//
// Prefixes: tidepool_, rcinit_lite_.
// Needs from other folders: the init functions of every folder, the named
// run-control objects (runcontrol/), the task layer (tasks/), the service
// registry (health/) and the fatal-error path (base/).
// Start-up runs once, on the process's first thread, before any thread of the
// domain exists; everything after it runs on the threads the init functions
// start.  The run-control calls may be made from any thread.
#pragma once

#include <cstdint>

#include "runcontrol/runcontrol.h"

// The domain's entry.  Never returns in normal operation: the start-up thread
// waits for good once the init groups have run.
int tidepool_main();

// Opens the error device, then runs the init groups.
void tidepool_start_services();

// Brings up the run-control tables and the task layer, runs the init groups,
// then marks "initgroups" with state 1 and signals it.
void rcinit_lite_startup();

// Groups 1 to 5, the handshakes of the empty groups 6 and 7, then group 8.
void rcinit_lite_group_sequence();
void rcinit_lite_group_1();
void rcinit_lite_group_2();
void rcinit_lite_group_3();
void rcinit_lite_group_4();
void rcinit_lite_group_5();
void rcinit_lite_group_8();

// The end of every group: signals "rcinit_lite:task:hs".
void rcinit_lite_provide_handshake();

// The init function that does nothing (a fixed row of group 1).
int group1_noop_init();

// The group being run: 0 before start-up, 1..5 and 8 while a group runs, 9
// once all have run.  Nothing in the image reads it; it tells a debugger how
// far start-up got.
extern volatile uint8_t rcinit_lite_current_group;
// Address of the init function being called; 0 at the end.
extern volatile uintptr_t rcinit_lite_current_function;

// The two handles of "initgroups" (one table serves both kinds).
extern rce_handle_type* rcinit_lite_initgroups_rcesn;
extern rce_handle_type* rcinit_lite_initgroups_rcevt;
