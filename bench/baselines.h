// Baselines that several benchmark programs measure against.
#pragma once

#include <benchmark/benchmark.h>

#include <mutex>

namespace tp::bench {

// An uncontended std::mutex lock/unlock pair.
inline void BM_StdMutexLockUnlock(benchmark::State& state) {
  std::mutex m;
  for (auto _ : state) {
    m.lock();
    benchmark::ClobberMemory();
    m.unlock();
  }
}

}  // namespace tp::bench
