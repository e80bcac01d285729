// Task signals and timers against what they are built from.
//  - pax signal round trip (set -> wake -> set back) between two tasks vs a
//    raw futex ping-pong: the limit is two wake-ups and two context switches
//    per round trip; the pax path adds a recursive lock, the TLS lookup and
//    a semaphore per side.
//  - timer_set + timer_clear_64 (two dak calls into the simulated driver)
//    vs a timerfd_settime arm/disarm pair (two system calls).
//  - lateness of a 1 ms one-shot in real-clock mode, delivered by the timer
//    worker, vs a thread blocked in read() on a timerfd.  Reported as the
//    mean (manual time) with p50/p99 counters; the limit is the kernel's
//    timer slack plus one wake-up.
#include <linux/futex.h>
#include <sys/syscall.h>
#include <sys/timerfd.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

#include "bench/ratio_report.h"
#include "platform/rootdomain/timers.h"
#include "platform/sim/kernel.h"
#include "tasks/tasks.h"

namespace {

constexpr pax_sigs_type kPing = 0x1;
constexpr pax_sigs_type kPong = 0x2;
constexpr pax_sigs_type kStop = 0x4;
constexpr int kLatencySamples = 400;
constexpr int64_t kOneMsNs = 1'000'000;

// The benchmark thread becomes the start-up task; the timer client runs on
// the real clock.
void start_domain() {
  static std::once_flag once;
  std::call_once(once, [] {
    tp::sim::clock_use_real();
    tp::sim::install_timers_driver();
    pax_init(-1, 0, 0, nullptr, nullptr, 0, 0, nullptr, nullptr);
    timer_client_user_init();
  });
}

// ---------------------------------------------------------------- signal round trip

void pong_task(void* param) {
  auto* ping_source = static_cast<pax_tcb_type*>(param);
  pax_tcb_type* self = pax_self();
  for (;;) {
    const pax_sigs_type got = pax_wait(kPing | kStop);
    pax_clear_sigs(self, got & (kPing | kStop));
    if ((got & kStop) != 0) return;
    pax_set_sigs(ping_source, kPong);
  }
}

void BM_PaxSignalRoundTrip(benchmark::State& state) {
  start_domain();
  pax_tcb_type* self = pax_self();
  pax_tcb_type partner{};
  pax_task_attr_type attr;
  pax_task_attr_init(&attr);
  pax_task_attr_set_name(&attr, "bench_pong");
  pax_task_attr_set_entry(&attr, pong_task, self);
  pax_def_task(&partner, &attr);
  for (auto _ : state) {
    pax_set_sigs(&partner, kPing);
    pax_wait(kPong);
    pax_clear_sigs(self, kPong);
  }
  pax_set_sigs(&partner, kStop);
  pax_kill_task(&partner);
}
BENCHMARK(BM_PaxSignalRoundTrip)->UseRealTime();

void futex_wait(uint32_t* word, uint32_t expected) {
  syscall(SYS_futex, word, FUTEX_WAIT_PRIVATE, expected, nullptr, nullptr, 0);
}
void futex_wake(uint32_t* word) {
  syscall(SYS_futex, word, FUTEX_WAKE_PRIVATE, 1, nullptr, nullptr, 0);
}

// Baseline: one futex word carries the turn (kPartnersTurn, kOurTurn, or
// kPartnerStops); each side sleeps on it while the turn is the other's.
constexpr uint32_t kPartnersTurn = 1;
constexpr uint32_t kOurTurn = 2;
constexpr uint32_t kPartnerStops = 3;

void pass_turn(uint32_t* turn, uint32_t to) {
  __atomic_store_n(turn, to, __ATOMIC_RELEASE);
  futex_wake(turn);
}

uint32_t wait_turn_away_from(uint32_t* turn, uint32_t from) {
  uint32_t now;
  while ((now = __atomic_load_n(turn, __ATOMIC_ACQUIRE)) == from) futex_wait(turn, from);
  return now;
}

void BM_FutexRoundTrip(benchmark::State& state) {
  alignas(64) uint32_t turn = kOurTurn;
  std::thread partner([&] {
    while (wait_turn_away_from(&turn, kOurTurn) != kPartnerStops) pass_turn(&turn, kOurTurn);
  });
  for (auto _ : state) {
    pass_turn(&turn, kPartnersTurn);
    wait_turn_away_from(&turn, kPartnersTurn);
  }
  pass_turn(&turn, kPartnerStops);
  partner.join();
}
BENCHMARK(BM_FutexRoundTrip)->UseRealTime();

// ---------------------------------------------------------------- arm and stop

void no_notification(timer_cb_data_type) {}

void BM_TimerSetClear(benchmark::State& state) {
  start_domain();
  timer_type timer{};
  timer_def(&timer, nullptr, nullptr, 0, no_notification, 0);
  for (auto _ : state) {
    timer_set(&timer, 1000, 0, T_MSEC);
    benchmark::DoNotOptimize(timer_clear_64(&timer, T_MSEC));
  }
  timer_undef(&timer);
}
BENCHMARK(BM_TimerSetClear);

void BM_TimerfdSetClear(benchmark::State& state) {
  const int fd = timerfd_create(CLOCK_MONOTONIC, 0);
  const itimerspec arm{{0, 0}, {1, 0}};
  const itimerspec disarm{};
  itimerspec old{};
  for (auto _ : state) {
    timerfd_settime(fd, 0, &arm, nullptr);
    timerfd_settime(fd, 0, &disarm, &old);
    benchmark::DoNotOptimize(old);
  }
  close(fd);
}
BENCHMARK(BM_TimerfdSetClear);

// ---------------------------------------------------------------- expiry lateness

int64_t now_ns() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec;
}

void report_lateness(benchmark::State& state, std::vector<int64_t>& late_ns) {
  if (late_ns.empty()) return;
  std::sort(late_ns.begin(), late_ns.end());
  state.counters["p50_us"] = static_cast<double>(late_ns[late_ns.size() / 2]) / 1000.0;
  state.counters["p99_us"] = static_cast<double>(late_ns[late_ns.size() * 99 / 100]) / 1000.0;
}

struct Expiry {
  velo_signal fired{};
  std::atomic<int64_t> at_ns{0};
};

void note_expiry(timer_cb_data_type data) {
  auto* expiry = reinterpret_cast<Expiry*>(data);
  expiry->at_ns.store(now_ns(), std::memory_order_relaxed);
  velo_signal_set(&expiry->fired, 1);
}

void BM_TimerOneShotLateness(benchmark::State& state) {
  start_domain();
  Expiry expiry;
  timer_type timer{};
  timer_def(&timer, &timer_non_defer_group, nullptr, 0, note_expiry,
            reinterpret_cast<timer_cb_data_type>(&expiry));
  std::vector<int64_t> late_ns;
  for (auto _ : state) {
    const int64_t armed = now_ns();
    timer_set(&timer, 1, 0, T_MSEC);
    velo_signal_wait(&expiry.fired, 1, VELO_SIGNAL_ANY);
    velo_signal_clear(&expiry.fired, 1);
    const int64_t late = std::max<int64_t>(0, expiry.at_ns.load() - armed - kOneMsNs);
    late_ns.push_back(late);
    state.SetIterationTime(static_cast<double>(late) / 1e9);
  }
  timer_undef(&timer);
  report_lateness(state, late_ns);
}
BENCHMARK(BM_TimerOneShotLateness)->UseManualTime()->Iterations(kLatencySamples);

void BM_TimerfdOneShotLateness(benchmark::State& state) {
  const int fd = timerfd_create(CLOCK_MONOTONIC, 0);
  Expiry expiry;
  std::atomic<bool> stop{false};
  std::thread reader([&] {
    uint64_t count = 0;
    while (read(fd, &count, sizeof count) == sizeof count && !stop.load()) {
      expiry.at_ns.store(now_ns(), std::memory_order_relaxed);
      velo_signal_set(&expiry.fired, 1);
    }
  });
  const itimerspec one_ms{{0, 0}, {0, kOneMsNs}};
  std::vector<int64_t> late_ns;
  for (auto _ : state) {
    const int64_t armed = now_ns();
    timerfd_settime(fd, 0, &one_ms, nullptr);
    velo_signal_wait(&expiry.fired, 1, VELO_SIGNAL_ANY);
    velo_signal_clear(&expiry.fired, 1);
    const int64_t late = std::max<int64_t>(0, expiry.at_ns.load() - armed - kOneMsNs);
    late_ns.push_back(late);
    state.SetIterationTime(static_cast<double>(late) / 1e9);
  }
  stop = true;
  timerfd_settime(fd, 0, &one_ms, nullptr);
  reader.join();
  close(fd);
  report_lateness(state, late_ns);
}
BENCHMARK(BM_TimerfdOneShotLateness)->UseManualTime()->Iterations(kLatencySamples);

}  // namespace

TP_BENCHMARK_MAIN({
    {"BM_PaxSignalRoundTrip/real_time", "BM_FutexRoundTrip/real_time"},
    {"BM_TimerSetClear", "BM_TimerfdSetClear"},
    {"BM_TimerOneShotLateness/iterations:400/manual_time",
     "BM_TimerfdOneShotLateness/iterations:400/manual_time"},
})
