// Starting the health modules' tasks: kernel threads with a stack from the
// heap.
#pragma once

#include <cstdint>

#include "platform/platform.h"

// Starts the kernel thread `name` running entry(argument) at `priority`,
// with a zeroed stack of `stack_size` bytes from the default heap named in
// its attributes (the platform stand-in records it and runs the thread on a
// host stack).  The thread keeps the first 15 characters of the name.  The
// stack stays with the thread and is never freed.  On success the health
// line "Task %s started: Prio: 0x%lx" goes to "TMS STARTUP".
// Context: any thread.  Blocks: no.
// Returns:
//   0   the thread was created.
//   -1  the name is null, the stack could not be allocated or the kernel
//       refused the thread (the stack is freed again), and `fatal` is 0.
//       With `fatal` not 0 the domain ends instead: "Failed to Launch task,
//       details in aux_msg", with the name (at most 16 bytes) in aux_msg.
int tms_utils_task_create(const char* name, uint32_t stack_size, uint16_t priority,
                          velo_thread_entry entry, void* argument, int fatal);
