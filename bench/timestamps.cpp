// Time stamps against the host's clock.
//  - time_get (a sequence-locked read of base 1, a counter read and the
//    48.16 scaling, no lock and no dak call) vs clock_gettime
//    (CLOCK_MONOTONIC) through the vDSO, the cheapest clock the host has.
//  - the same while the update thread stores updates as fast as it can, so
//    readers retry; vs the same clock_gettime.
//  - time_stamp_to_ms on the result vs a plain division of nanoseconds.
#include <time.h>

#include <atomic>
#include <cstdint>
#include <mutex>
#include <thread>

#include "bench/ratio_report.h"
#include "devaccess/devaccess.h"
#include "platform/rootdomain/dal_dispatcher.h"
#include "platform/rootdomain/time_genoff.h"
#include "platform/sim/kernel.h"
#include "tasks/tasks.h"

namespace {

constexpr uint32_t kBase = TIME_GENOFF_BASE_PRIMARY;

// The time-base client on the real clock, with base 1 set through the root.
void start_domain() {
  static std::once_flag once;
  std::call_once(once, [] {
    tp::sim::clock_use_real();
    tp::sim::install_time_genoff_driver();
    tp::sim::install_dal_dispatcher();
    DALRemoteInit();
    time_genoff_client_init();
    uint64_t ms = 1000;
    time_genoff_args_type set{};
    set.base = kBase;
    set.value = &ms;
    set.unit = TIME_UNIT_MSEC;
    set.operation = TIME_GENOFF_OP_SET;
    time_genoff_operate(&set);
    tp::sim::time_genoff_driver().wait_until_idle();
  });
}

void BM_TimeGet(benchmark::State& state) {
  start_domain();
  time_type now = 0;
  for (auto _ : state) {
    time_get(&now);
    benchmark::DoNotOptimize(now);
  }
}
BENCHMARK(BM_TimeGet);

void BM_TimeGetDuringUpdates(benchmark::State& state) {
  start_domain();
  std::atomic<bool> stop{false};
  std::thread writer([&] {
    for (uint32_t g = 2; !stop.load(std::memory_order_relaxed); ++g) {
      tp::sim::time_genoff_driver().push_update({kBase, g, g, TIME_GENOFF_KIND_ADD, 0x10000});
      tp::sim::time_genoff_driver().wait_until_idle();
    }
  });
  time_type now = 0;
  for (auto _ : state) {
    time_get(&now);
    benchmark::DoNotOptimize(now);
  }
  stop.store(true);
  writer.join();
}
BENCHMARK(BM_TimeGetDuringUpdates);

void BM_ClockGettimeMonotonic(benchmark::State& state) {
  timespec ts{};
  for (auto _ : state) {
    clock_gettime(CLOCK_MONOTONIC, &ts);
    benchmark::DoNotOptimize(ts);
  }
}
BENCHMARK(BM_ClockGettimeMonotonic);

// The platform's counter read alone: the part of time_get that is the
// host clock plus its scaling to 19.2 MHz ticks.
void BM_VeloTimerGetTicks(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(velo_timer_get_ticks());
}
BENCHMARK(BM_VeloTimerGetTicks);

void BM_TimeGetInMs(benchmark::State& state) {
  start_domain();
  time_type now = 0;
  for (auto _ : state) {
    time_get(&now);
    time_stamp_to_ms(&now);
    benchmark::DoNotOptimize(now);
  }
}
BENCHMARK(BM_TimeGetInMs);

void BM_ClockGettimeInMs(benchmark::State& state) {
  timespec ts{};
  for (auto _ : state) {
    clock_gettime(CLOCK_MONOTONIC, &ts);
    const uint64_t ms =
        static_cast<uint64_t>(ts.tv_sec) * 1000 + static_cast<uint64_t>(ts.tv_nsec) / 1'000'000;
    benchmark::DoNotOptimize(ms);
  }
}
BENCHMARK(BM_ClockGettimeInMs);

}  // namespace

TP_BENCHMARK_MAIN({{"BM_TimeGet", "BM_ClockGettimeMonotonic"},
                   {"BM_TimeGetDuringUpdates", "BM_ClockGettimeMonotonic"},
                   {"BM_VeloTimerGetTicks", "BM_ClockGettimeMonotonic"},
                   {"BM_TimeGetInMs", "BM_ClockGettimeInMs"}})
