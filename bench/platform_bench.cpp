// The stand-in's kernel primitives against what they are built from.
//  - signal ping-pong between two threads vs a raw futex ping-pong (the limit:
//    two wake-ups and two context switches per round trip);
//  - uncontended recursive mutex lock/unlock vs std::mutex;
//  - a dak invoke on a simulated driver vs a direct virtual call.
#include <atomic>
#include <mutex>
#include <thread>

#include "bench/baselines.h"
#include "bench/ratio_report.h"
#include "platform/platform.h"
#include "platform/sim/driver.h"

namespace {

// Bit 0x1 of ping asks the partner for a reply on pong, and bit 0x2 tells it to exit. One
// iteration is one full round trip.
void BM_VeloSignalPingPong(benchmark::State& state) {
  velo_signal ping{};
  velo_signal pong{};
  std::thread partner([&] {
    for (;;) {
      const uint32_t bits = velo_signal_wait(&ping, 0x3, VELO_SIGNAL_ANY);
      // Must come before the reply: once pong is set the main thread may ping again, and a later
      // clear could erase that new bit and leave both threads waiting.
      velo_signal_clear(&ping, bits);
      if (bits & 0x2) return;
      velo_signal_set(&pong, 0x1);
    }
  });
  for (auto _ : state) {
    velo_signal_set(&ping, 0x1);
    velo_signal_wait(&pong, 0x1, VELO_SIGNAL_ANY);
    // A bit left set would let the next wait return before the partner had answered.
    velo_signal_clear(&pong, 0x1);
  }
  // The partner returns on this bit without replying. The join has to finish before ping and pong
  // leave scope, because the lambda holds them by reference.
  velo_signal_set(&ping, 0x2);
  partner.join();
}
BENCHMARK(BM_VeloSignalPingPong)->UseRealTime();

BENCHMARK(tp::bench::BM_RawFutexPingPong)->Name("BM_RawFutexPingPong")->UseRealTime();

void BM_VeloMutexLockUnlock(benchmark::State& state) {
  velo_mutex m{};
  for (auto _ : state) {
    velo_rmutex_lock(&m);
    benchmark::ClobberMemory();
    velo_rmutex_unlock(&m);
  }
}
BENCHMARK(BM_VeloMutexLockUnlock);

BENCHMARK(tp::bench::BM_StdMutexLockUnlock)->Name("BM_StdMutexLockUnlock");

class CountingDriver : public tp::sim::Driver {
 public:
  int open(std::string_view, std::span<const dak_word>) override { return 0; }
  int invoke(int, uint32_t, std::span<const dak_word> words) override {
    return static_cast<int>(words[0] + 1);
  }
};

class DirectDevice {
 public:
  virtual ~DirectDevice() = default;
  virtual int invoke(uint32_t method, dak_word word) = 0;
};
class DirectCounting : public DirectDevice {
 public:
  int invoke(uint32_t, dak_word word) override { return static_cast<int>(word + 1); }
};

void BM_DakInvoke(benchmark::State& state) {
  // Static because the registration keeps a pointer past this call, and the library may run the
  // function several times.
  static CountingDriver driver;
  tp::sim::register_driver("/dev/bench", &driver);
  const int h = velo_dak_open("/dev/bench");
  dak_word word = 0;
  for (auto _ : state) {
    // Each result is the next argument (0, 1, 2, ...), so every call depends on the one before.
    benchmark::DoNotOptimize(word = static_cast<dak_word>(velo_dak_handle_invoke(h, 256, word)));
  }
}
BENCHMARK(BM_DakInvoke);

void BM_DirectVirtualCall(benchmark::State& state) {
  DirectCounting device;
  // The volatile pointer is reloaded on each iteration, which keeps the compiler from resolving
  // the virtual call statically.
  DirectDevice* volatile target = &device;
  dak_word word = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(word = static_cast<dak_word>(target->invoke(256, word)));
  }
}
BENCHMARK(BM_DirectVirtualCall);

}  // namespace

TP_BENCHMARK_MAIN({{"BM_VeloSignalPingPong/real_time", "BM_RawFutexPingPong/real_time"},
                   {"BM_VeloMutexLockUnlock", "BM_StdMutexLockUnlock"},
                   {"BM_DakInvoke", "BM_DirectVirtualCall"}})
