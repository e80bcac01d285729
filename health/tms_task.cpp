// Task creation for the health modules.
#include "health/tms_task.h"

#include <cstring>

#include "base/fatal.h"
#include "core/core.h"
#include "health/tms_log.h"

ERR_FATAL_SOURCE("tms_utils_task_velo")

namespace {

// Thread creation; true when the thread runs.  The stack is freed again
// when the kernel refuses the thread.
bool start_thread(const char* name, uint32_t stack_size, uint16_t priority, velo_thread_entry entry,
                  void* argument) {
  void* stack = brimheap_calloc(1, stack_size);
  if (stack == nullptr) return false;
  velo_thread_attr attr{};  // the bytes behind the name and the last halfword stay 0
  strlcpy(attr.name, name, sizeof attr.name);
  attr.name[sizeof attr.name - 1] = '\0';
  attr.priority = priority;
  attr.affinity = VELO_AFFINITY_ANY;
  attr.stack_size = stack_size;
  attr.stack_addr = stack;
  velo_thread_id id = 0;
  if (velo_thread_create(&id, &attr, entry, argument) != 0) {
    brimheap_free(stack);
    return false;
  }
  return true;
}

}  // namespace

int tms_utils_task_create(const char* name, uint32_t stack_size, uint16_t priority,
                          velo_thread_entry entry, void* argument, int fatal) {
  if (name != nullptr && start_thread(name, stack_size, priority, entry, argument)) {
    TMS_TEXT_LINE(tp::tms::Log::kStartup, "Task %s started: Prio: 0x%lx", name, priority);
    return 0;
  }
  if (fatal != 0) {
    const char* shown = name != nullptr ? name : "";
    ERR_FATAL_AUX("Failed to Launch task, details in aux_msg", shown, strnlen(shown, 16));
  }
  return -1;
}
