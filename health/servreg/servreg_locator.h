// The service locator's start-up hook, which brings up the service registry.
#pragma once

#include <atomic>
#include <cstdint>

#include "platform/platform.h"

// Init group 1, after the generic callback task: the locator's state, lock
// and signal; the root learns the domain's service-registry name
// (process-information kind 2); then the monitor and the notifier start.
// Failures of their start-up are fatal.
void servreg_loc_task_init();

// The locator's connection: SERVREG_UNINIT until connected, SERVREG_UP while
// connected.
extern std::atomic<uint32_t> servreg_loc_state;
// Recursive; guards the domain-list handles.
extern velo_mutex servreg_loc_lock;
// Bit 0x2: the connection failed.
extern velo_signal servreg_loc_signal;
