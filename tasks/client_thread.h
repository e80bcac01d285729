// A driver client's fetching thread: a kernel thread on a stack from the
// heap (the timer worker, the time-base update thread and the resource
// graph's remote event thread start theirs this way).
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/platform.h"
#include "tasks/fetch_backoff.h"

namespace tp::tasks {

// Starts a kernel thread named `name` on a stack of `stack_bytes` from the
// heap, used from its 8-byte aligned start (the size shrinks by the
// alignment step).  The block is kept for the life of the domain in
// *stack_out.  Returns 0, -1 when memory is short, or the kernel's result.
int start_client_thread(const char* name, uint16_t priority, size_t stack_bytes,
                        velo_thread_entry entry, void** stack_out);

}  // namespace tp::tasks
