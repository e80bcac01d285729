// The kernel mutex under contention, against std::mutex and a plain spin
// lock, on 1, 4 and 16 threads sharing one lock.
//
// Each operation holds the lock over a critical section that updates sixteen
// shared cache lines (about what a heap operation touches, some 150 ns on
// one thread), then does a little work of its own outside it.  The time is wall time per operation
// over all threads (the inverse of the aggregate rate): a lock that holds
// its throughput keeps the 4- and 16-thread figures near the 1-thread one.
// "sleeps_per_op" counts the threads' voluntary context switches (a thread
// that blocked in the kernel) per operation: a lock that hands over through
// the kernel shows it, while preemption by other load does not count.
#include <sys/resource.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <mutex>

#include "bench/ratio_report.h"
#include "platform/platform.h"

namespace {

constexpr int kSharedLines = 16;
constexpr int kLocalSteps = 32;

struct alignas(64) Line {
  uint64_t words[8];
};

std::array<Line, kSharedLines> g_shared;

void critical_section() {
  for (Line& line : g_shared) {
    for (uint64_t& word : line.words) word += 1;
  }
}

void local_work(uint64_t* seed) {
  for (int i = 0; i < kLocalSteps; ++i) *seed = *seed * 6364136223846793005u + 1442695040888963407u;
  benchmark::DoNotOptimize(*seed);
}

long sleeps_of_this_thread() {
  rusage usage{};
  getrusage(RUSAGE_THREAD, &usage);
  return usage.ru_nvcsw;
}

// The loop every lock runs; `Lock` and `Unlock` take no argument.
template <typename Lock, typename Unlock>
void run(benchmark::State& state, Lock lock, Unlock unlock) {
  uint64_t seed = static_cast<uint64_t>(state.thread_index()) + 1;
  const long sleeps_before = sleeps_of_this_thread();
  for (auto _ : state) {
    lock();
    critical_section();
    unlock();
    local_work(&seed);
  }
  state.counters["sleeps_per_op"] = benchmark::Counter(
      static_cast<double>(sleeps_of_this_thread() - sleeps_before),
      benchmark::Counter::kAvgIterations);
}

velo_mutex g_velo{};

void BM_VeloMutex(benchmark::State& state) {
  run(state, [] { velo_rmutex_lock(&g_velo); }, [] { velo_rmutex_unlock(&g_velo); });
}

std::mutex g_std;

void BM_StdMutex(benchmark::State& state) {
  run(state, [] { g_std.lock(); }, [] { g_std.unlock(); });
}

// Test and test-and-set: spins on a plain load, never sleeps.
std::atomic<uint32_t> g_spin{0};

void BM_SpinLock(benchmark::State& state) {
  const auto lock = [] {
    for (;;) {
      if (g_spin.exchange(1, std::memory_order_acquire) == 0) return;
      while (g_spin.load(std::memory_order_relaxed) != 0) {
#if defined(__x86_64__) || defined(__i386__)
        __builtin_ia32_pause();
#endif
      }
    }
  };
  run(state, lock, [] { g_spin.store(0, std::memory_order_release); });
}

#define TP_CONTENDED(name) \
  BENCHMARK(name)->UseRealTime()->Threads(1)->Threads(4)->Threads(16)

TP_CONTENDED(BM_VeloMutex);
TP_CONTENDED(BM_StdMutex);
TP_CONTENDED(BM_SpinLock);

}  // namespace

TP_BENCHMARK_MAIN({
    {"BM_VeloMutex/real_time/threads:1", "BM_StdMutex/real_time/threads:1"},
    {"BM_VeloMutex/real_time/threads:4", "BM_StdMutex/real_time/threads:4"},
    {"BM_VeloMutex/real_time/threads:16", "BM_StdMutex/real_time/threads:16"},
    {"BM_VeloMutex/real_time/threads:1", "BM_SpinLock/real_time/threads:1"},
    {"BM_VeloMutex/real_time/threads:4", "BM_SpinLock/real_time/threads:4"},
    {"BM_VeloMutex/real_time/threads:16", "BM_SpinLock/real_time/threads:16"},
    {"BM_VeloMutex/real_time/threads:4", "BM_VeloMutex/real_time/threads:1"},
    {"BM_VeloMutex/real_time/threads:16", "BM_VeloMutex/real_time/threads:1"},
})
