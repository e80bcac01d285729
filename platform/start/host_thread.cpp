/*
 * Starts a POSIX thread and detaches it at once, so nothing can join it and arg must stay valid
 * for as long as body uses it.
 */
#include "platform/start/host_thread.h"

#include <pthread.h>

#include <cstdio>
#include <cstring>

namespace tp::sim {

bool start_host_thread(void* (*body)(void*), void* arg, const char* what, const char* program) {
  pthread_t thread;
  if (const int rc = pthread_create(&thread, nullptr, body, arg); rc != 0) {
    fprintf(stderr, "%s: cannot start the %s: %s\n", program, what, strerror(rc));
    return false;
  }
  pthread_detach(thread);
  return true;
}

}  // namespace tp::sim
