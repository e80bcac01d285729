// Baselines that several benchmark programs measure against.
#pragma once

#include <benchmark/benchmark.h>
#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <mutex>
#include <thread>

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

inline void futex_wait(uint32_t* word, uint32_t expected) {
  syscall(SYS_futex, word, FUTEX_WAIT_PRIVATE, expected, nullptr, nullptr, 0);
}
inline void futex_wake(uint32_t* word) {
  syscall(SYS_futex, word, FUTEX_WAKE_PRIVATE, 1, nullptr, nullptr, 0);
}

// A round trip between two threads over one futex word per direction: the
// minimum a blocking hand-off needs (two wake-ups, two context switches).
inline void BM_RawFutexPingPong(benchmark::State& state) {
  alignas(64) uint32_t ping = 0;
  alignas(64) uint32_t pong = 0;
  std::atomic<bool> stop{false};
  std::thread partner([&] {
    for (;;) {
      while (__atomic_load_n(&ping, __ATOMIC_ACQUIRE) == 0) futex_wait(&ping, 0);
      __atomic_store_n(&ping, 0, __ATOMIC_RELAXED);
      if (stop.load()) return;
      __atomic_store_n(&pong, 1, __ATOMIC_RELEASE);
      futex_wake(&pong);
    }
  });
  for (auto _ : state) {
    __atomic_store_n(&ping, 1, __ATOMIC_RELEASE);
    futex_wake(&ping);
    while (__atomic_load_n(&pong, __ATOMIC_ACQUIRE) == 0) futex_wait(&pong, 0);
    __atomic_store_n(&pong, 0, __ATOMIC_RELAXED);
  }
  stop = true;
  __atomic_store_n(&ping, 1, __ATOMIC_RELEASE);
  futex_wake(&ping);
  partner.join();
}

}  // namespace tp::bench
