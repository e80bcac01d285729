// The kernel library's POSIX thread layer, as the task layer uses it.
//
// Threads made here are also kernel threads of the stand-in (they have a
// small id, a recorded name and priority).  The layer calls the start and exit
// hooks that the task layer installs, so that every thread it starts gets a
// task control block; threads marked no_adopt (the task layer's own tasks)
// are left to their creator.  Mutexes, conditions and keys are the host's
// pthread ones; semaphores go through vpx_sem_init for the layer's limit.
#pragma once

#include <pthread.h>
#include <semaphore.h>

#include <cstddef>
#include <cstdint>

struct vpx_thread_attr {
  size_t stack_size;   // recorded; the host stack is at least 256 KiB
  void* stack_addr;    // recorded, never used as a stack
  uint32_t priority;   // 0..255
  char name[16];
  uint8_t option;      // the layer's two-bit option
  uint8_t flag;
  uint8_t option0;
  uint32_t mask;
  bool no_adopt;       // the creator builds the thread's task control block itself
};

// Defaults: 16 KiB, no stack address, priority 128, empty name, option 3.
void vpx_thread_attr_init(vpx_thread_attr* attr);

// Starts entry(arg).  *out holds the new thread before entry runs.  Returns 0
// or an errno value (EINVAL for a priority above 255).
int vpx_thread_create(pthread_t* out, const vpx_thread_attr* attr, void* (*entry)(void*),
                      void* arg);
int vpx_thread_join(pthread_t thread, void** value);
// Ends the calling thread after its exit hook ran.
[[noreturn]] void vpx_thread_exit(void* value);
pthread_t vpx_thread_self();

// Records the calling (already running) thread under the given attributes.
int vpx_register_self(const vpx_thread_attr* attr);

using vpx_start_hook = void (*)(void* stack, size_t stack_size, const char* name);
using vpx_exit_hook = void (*)();
// Installed once by the task layer; either may be null.
void vpx_set_thread_hooks(vpx_start_hook on_start, vpx_exit_hook on_exit);

// Largest initial value of a semaphore.
inline constexpr unsigned VPX_SEM_VALUE_MAX = 30;
// A counting semaphore, not shared between processes.  EINVAL above 30.
int vpx_sem_init(sem_t* sem, unsigned value);
