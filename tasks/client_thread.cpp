/*
 * Starts a thread on a heap-allocated stack and hands the block to the caller only when the thread
 * was created.
 */
#include "tasks/client_thread.h"

#include <cstdlib>
#include <cstring>

namespace tp::tasks {
namespace {

constexpr uintptr_t kStackAlignment = 8;

}  // namespace

int start_client_thread(const char* name, uint16_t priority, size_t stack_bytes,
                        velo_thread_entry entry, void** stack_out) {
  velo_thread_attr attr{};
  // The zeroed attributes pad a short name; one that fills the field is stored without a
  // terminator.
  std::memcpy(attr.name, name, strnlen(name, sizeof attr.name));
  attr.priority = priority;
  attr.affinity = VELO_AFFINITY_ANY;
  void* stack = std::malloc(stack_bytes);
  if (stack == nullptr) return -1;
  // The 8-byte aligned part of the block, one alignment step short of it.
  const uintptr_t aligned =
      (reinterpret_cast<uintptr_t>(stack) + kStackAlignment - 1) & ~(kStackAlignment - 1);
  attr.stack_addr = reinterpret_cast<void*>(aligned);
  // Gives up 8 bytes to cover the at most 7 lost to alignment. A 4096-byte block at 0x1003 gives a
  // stack of 4088 bytes from 0x1008 to 0x2000, inside the block's end at 0x2003. stack_bytes must
  // exceed 8, or the size is zero or wraps.
  attr.stack_size = static_cast<uint32_t>(stack_bytes - kStackAlignment);
  velo_thread_id id = 0;
  const int result = velo_thread_create(&id, &attr, entry, nullptr);
  // On failure *stack_out stays untouched, so the caller has nothing to free.
  if (result != 0) {
    std::free(stack);
    return result;
  }
  *stack_out = stack;
  return 0;
}

}  // namespace tp::tasks
