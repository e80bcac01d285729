// The kernel runtime's part of starting the domain: the stand-in owns the
// process's main, brings up the simulated kernel and root domain, runs what
// runs before the domain's entry, then enters it.
#include <pthread.h>
#include <time.h>

#include <cstdio>

#include "platform/sim/driver.h"
#include "platform/sim/kernel.h"
#include "platform/start/options.h"
#include "platform/velo.h"

// The domain's entry (its main), provided by startup/.
int tidepool_main();

namespace {

void* end_after(void* raw) {
  const auto ms = reinterpret_cast<uintptr_t>(raw);
  timespec delay{static_cast<time_t>(ms / 1000), static_cast<long>(ms % 1000) * 1'000'000};
  while (nanosleep(&delay, &delay) != 0) {
  }
  tp::sim::report("run time of %lu ms is over: ending the domain", static_cast<unsigned long>(ms));
  velo_exit(0);
}

}  // namespace

int main(int argc, char** argv) {
  tp::sim::StartOptions options;
  std::string error;
  if (!tp::sim::parse_start_options(argc, argv, &options, &error)) {
    fprintf(stderr, "%s: %s\n%s", argv[0], error.c_str(), tp::sim::start_usage(argv[0]).c_str());
    return 2;
  }
  if (options.help) {
    fputs(tp::sim::start_usage(argv[0]).c_str(), stdout);
    return 0;
  }
  tp::sim::set_trace(options.trace);
  if (options.run_for_ms != 0) {
    pthread_t timer;
    pthread_create(&timer, nullptr, end_after, reinterpret_cast<void*>(options.run_for_ms));
    pthread_detach(timer);
  }
  tp::sim::report("kernel up: starting protection domain, pid %d", velo_getpid());
  return tidepool_main();
}
