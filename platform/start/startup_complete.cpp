#include "platform/start/startup_complete.h"

#include <pthread.h>

#include "platform/sim/driver.h"
#include "platform/start/host_thread.h"
#include "runcontrol/runcontrol.h"

namespace tp::sim {
namespace {

constexpr char kInitGroupsEvent[] = "initgroups";

// Set once by the watching thread; the waiters block on it.
pthread_mutex_t g_mutex = PTHREAD_MUTEX_INITIALIZER;
pthread_cond_t g_cond = PTHREAD_COND_INITIALIZER;
bool g_complete = false;  // guarded by g_mutex

void* watch(void*) {
  // The event's waiter record: registered with run control for the wait.
  static pthread_mutex_t mutex = PTHREAD_MUTEX_INITIALIZER;
  static pthread_cond_t cond = PTHREAD_COND_INITIALIZER;
  const rcevt_posix_record record{&mutex, &cond};
  rce_handle_type* event = rcevt_create_name(kInitGroupsEvent);
  rcevt_wait_handle_obj(event, 1, RCEVT_KIND_POSIX_COND, &record);
  rcevt_unregister_handle(event, RCEVT_KIND_POSIX_COND, &record);
  report("start-up complete: every init group has run, the domain is up");
  pthread_mutex_lock(&g_mutex);
  g_complete = true;
  pthread_cond_broadcast(&g_cond);
  pthread_mutex_unlock(&g_mutex);
  return nullptr;
}

}  // namespace

bool watch_startup(const char* program) {
  return start_host_thread(watch, nullptr, "start-up watch", program);
}

void wait_for_startup() {
  pthread_mutex_lock(&g_mutex);
  while (!g_complete) pthread_cond_wait(&g_cond, &g_mutex);
  pthread_mutex_unlock(&g_mutex);
}

}  // namespace tp::sim
