// Internal to tasks/: the pieces the timer worker and the time-base update
// thread share — a kernel thread on a heap stack, and the back-off after a
// failed fetch from a blocking driver method.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/platform.h"

namespace tp::tasks {

// Starts a kernel thread named `name` on a stack of `stack_bytes` from the
// heap, used from its 8-byte aligned start (the size shrinks by the
// alignment step).  The block is kept for the life of the domain in
// *stack_out.  Returns 0, -1 when memory is short, or the kernel's result.
int start_client_thread(const char* name, uint16_t priority, size_t stack_bytes,
                        velo_thread_entry entry, void** stack_out);

// A driver whose blocking fetch fails must not make its client spin: the
// client waits 1 ms, doubling up to 100 ms, until a fetch succeeds.
class FetchBackoff {
 public:
  void wait();
  void reset() { delay_ns_ = 0; }

 private:
  long delay_ns_ = 0;
};

}  // namespace tp::tasks
