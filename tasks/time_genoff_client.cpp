// The time-base client's start-up and its update thread, which copies every
// base update of the root domain into the local table.
#include <time.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "base/fatal.h"
#include "devaccess/devaccess.h"
#include "tasks/client_thread.h"
#include "tasks/time_genoff.h"
#include "tasks/time_genoff_internal.h"

// Start-up runs once: it opens the time-base device, publishes the handle, starts the update
// thread, attaches the tick source and last of all sets the ready flag that the queries check. The
// thread then loops, blocking in a fetch and passing each delivered record to store_update. It
// shares the handle with time_genoff_operate, which sends its sets through it. A failed step ends
// the domain, so time_genoff_client_init returns only with 0.
ERR_FATAL_SOURCE("time_genoff_client")

namespace tp::time_genoff {

std::atomic<int> g_handle{-1};
std::atomic<uint32_t> g_fetch_failures{0};

}  // namespace tp::time_genoff

namespace {

constexpr char kTimeGenoffDevice[] = "/dev/time_genoff";
constexpr char kTickSourceDevice[] = "SystemTimer";

constexpr int kFetchDelivered = 0;
constexpr int kFetchNothing = 1;
constexpr int kFetchNothingAlso = 2;

constexpr uint16_t kUpdateThreadPriority = 161;
constexpr size_t kUpdateThreadStackBytes = 4096;

std::once_flag g_init_once;
void* g_update_thread_stack = nullptr;  // kept for the life of the domain
DalDeviceHandle* hTimetickSclk64Handle = nullptr;
std::atomic<uint64_t> g_sclk64_start_ticks{0};

void update_thread_main(void* /*arg*/) {
  using namespace tp::time_genoff;
  const int handle = g_handle.load(std::memory_order_acquire);
  velo_dak_handle_invoke(handle, TIME_GENOFF_METHOD_SNAPSHOT);
  tp::tasks::FetchBackoff backoff;
  for (;;) {
    time_genoff_update_type update{};
    const int result = velo_dak_handle_invoke(handle, TIME_GENOFF_METHOD_FETCH_UPDATE, &update);
    // These two results carry no update, so the thread goes straight back to the blocking fetch:
    // nothing is counted and the backoff keeps its state.
    if (result == kFetchNothing || result == kFetchNothingAlso) continue;
    if (result != kFetchDelivered) {
      g_fetch_failures.fetch_add(1, std::memory_order_relaxed);
      backoff.wait();
      continue;
    }
    backoff.reset();
    store_update(update);
  }
}

// The start-up failure's line on stdout, before the fatal error ends the
// domain.
void print_start_failure(const char* line) {
  std::printf("%s\n", line);
  std::fflush(stdout);
}

}  // namespace

int time_genoff_create_update_thread(uint32_t pid) {
  char name[sizeof(velo_thread_attr::name) + 1];
  std::snprintf(name, sizeof name, "TIME_CLIENT_%u", pid);
  return tp::tasks::start_client_thread(name, kUpdateThreadPriority, kUpdateThreadStackBytes,
                                        update_thread_main, &g_update_thread_stack);
}

void timetick_sclk64_init() {
  DAL_StringDeviceAttach(kTickSourceDevice, &hTimetickSclk64Handle);
  if (hTimetickSclk64Handle == nullptr) ERR_FATAL("Assertion hTimetickSclk64Handle != NULL failed");
  g_sclk64_start_ticks.store(velo_timer_get_ticks(), std::memory_order_release);
}

uint64_t timetick_sclk64_start_ticks() {
  return g_sclk64_start_ticks.load(std::memory_order_acquire);
}

int time_genoff_client_init() {
  // A concurrent caller blocks here until the first has finished, so whoever returns finds the
  // flag set.
  std::call_once(g_init_once, [] {
    const int handle = velo_dak_open(kTimeGenoffDevice);
    if (handle < 0) {
      print_start_failure("time_genoff_client_init: dak_open failed");
      ERR_FATAL("time_genoff_client_init :dak_open failed\n");
    }
    // Must precede the thread's creation: the thread loads the handle once, at its start, and
    // would otherwise keep -1.
    tp::time_genoff::g_handle.store(handle, std::memory_order_release);
    if (time_genoff_create_update_thread(static_cast<uint32_t>(velo_getpid())) != 0) {
      print_start_failure("time_genoff_client_init : TimeGenoffCreateThread failed");
      ERR_FATAL("time_genoff_client_init : TimeGenoffCreateThread failed\n");
    }
    timetick_sclk64_init();
    // Does not wait for the first update. Until one arrives a base has kind 0 and offset 0, so its
    // stamp is the bare counter.
    time_genoff_initialized.store(1, std::memory_order_release);
  });
  return 0;
}
