// Internal to the stand-in: the record every thread of the domain has.
#pragma once

#include <pthread.h>

#include <atomic>
#include <cstdint>

#include "platform/velo.h"

namespace tp::sim::internal {

// Records live in a fixed table (see kernel_threads.cpp): the default heap
// asks for thread ids, so making a record must never allocate.  An unused
// record is all zero; registering sets its fields (priority 128 by default).
struct ThreadInfo {
  velo_thread_id id = 0;
  char name[17] = {};
  std::atomic<uint16_t> priority{0};
  uint32_t stack_size = 0;
  void* stack_addr = nullptr;
  bool callback_thread = false;
  pthread_t thread{};
  bool joinable = false;
  int exit_status = 0;
  std::atomic<bool> cancel_wait{false};
  void* tls[VELO_TLS_KEYS] = {};
};

// The calling thread's record, made on first use for threads the stand-in
// did not start (the process's first thread, test threads).
ThreadInfo& current_thread();
// A fresh record with the next id, listed under that id; null when the table
// is full.
ThreadInfo* register_thread(const char* name, uint16_t priority, uint32_t stack_size,
                            void* stack_addr);
void bind_current_thread(ThreadInfo* info);
ThreadInfo* find_thread_info(velo_thread_id id);
void unregister_thread(velo_thread_id id);
// True once for the next thread created under `name` after a test asked for
// its creation to fail (tp::sim::fail_next_thread_create).
bool take_create_failure(const char* name);
// Runs the thread-local destructors of the calling thread.
void run_tls_destructors(ThreadInfo& info);

// Host stack of every thread the stand-in starts.
inline constexpr size_t kHostStackBytes = 256 * 1024;

}  // namespace tp::sim::internal
