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

// Two threads handing a turn back and forth over one futex word per
// direction: the minimum a blocking hand-off needs (two wake-ups, two
// context switches per round trip).
class FutexPingPong {
 public:
  FutexPingPong() : partner_([this] { serve(); }) {}
  FutexPingPong(const FutexPingPong&) = delete;
  FutexPingPong& operator=(const FutexPingPong&) = delete;
  ~FutexPingPong() {
    stop_ = true;
    post(&ping_);
    partner_.join();
  }

  void round_trip() {
    post(&ping_);
    take(&pong_);
  }

 private:
  static void post(uint32_t* word) {
    __atomic_store_n(word, 1, __ATOMIC_RELEASE);
    futex_wake(word);
  }
  static void take(uint32_t* word) {
    while (__atomic_load_n(word, __ATOMIC_ACQUIRE) == 0) futex_wait(word, 0);
    __atomic_store_n(word, 0, __ATOMIC_RELAXED);
  }
  void serve() {
    for (;;) {
      take(&ping_);
      if (stop_.load()) return;
      post(&pong_);
    }
  }

  alignas(64) uint32_t ping_ = 0;
  alignas(64) uint32_t pong_ = 0;
  std::atomic<bool> stop_{false};
  std::thread partner_;  // last: starts once the words exist
};

inline void BM_RawFutexPingPong(benchmark::State& state) {
  FutexPingPong ping_pong;
  for (auto _ : state) ping_pong.round_trip();
}

}  // namespace tp::bench
