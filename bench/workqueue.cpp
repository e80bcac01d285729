// Work loops and work queues against what they are built to replace.
//  - A trigger ping-pong between two device-layer work loops (each callback
//    triggers the other loop's event) vs a raw futex ping-pong between two
//    threads: one round trip is two blocking hand-offs either way, so the
//    futex figure is the floor (goal: within 1.5x).
//  - 1,000,000 items from one producer through a work queue (pool item, put,
//    handler, free) vs a std::mutex + std::condition_variable queue of the
//    same items drained by one consumer thread (goal: at least its
//    throughput).  The work queue signals only when a container turns
//    non-empty; the baseline notifies on every push, as such queues do.
#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

#include "bench/baselines.h"
#include "bench/ratio_report.h"
#include "core/core.h"

namespace {

constexpr int64_t kRoundsPerBatch = 1000;
constexpr uint32_t kStack = 8192;
constexpr int kItems = 1'000'000;

// ---------------------------------------------------------------- ping-pong

struct PingPong {
  DALSYSEventHandle event_a = nullptr;
  DALSYSEventHandle event_b = nullptr;
  std::atomic<int64_t> rounds_left{0};
  velo_signal done{};
};

uint32_t on_loop_a(DALSYSEventHandle, void* context) {
  auto* p = static_cast<PingPong*>(context);
  if (p->rounds_left.load(std::memory_order_relaxed) == 0) {
    velo_signal_set(&p->done, 0x1);
  } else {
    DALSYS_EventCtrlEx(p->event_b, DALSYS_EVENT_CTRL_TRIGGER, 0, 0, 0);
  }
  return 0;
}

uint32_t on_loop_b(DALSYSEventHandle, void* context) {
  auto* p = static_cast<PingPong*>(context);
  p->rounds_left.fetch_sub(1, std::memory_order_relaxed);
  DALSYS_EventCtrlEx(p->event_a, DALSYS_EVENT_CTRL_TRIGGER, 0, 0, 0);
  return 0;
}

DALSYSWorkLoopHandle bound_loop(const char* name, DALSYSWorkLoopExecute callback, PingPong* p,
                                DALSYSEventHandle* event) {
  DALSYSWorkLoopHandle loop = nullptr;
  DALSYS_RegisterWorkLoopEx(name, kStack, 100, 1, &loop, nullptr);
  DALSYS_EventCreate(DALSYS_EVENT_ATTR_WORKLOOP_EVENT, event, nullptr);
  DALSYS_AddEventToWorkLoop(loop, callback, p, *event, nullptr);
  return loop;
}

// One iteration is one round trip A -> B -> A; a batch starts with a trigger
// of A from this thread and ends with A's signal back to it.
void BM_WorkLoopTriggerPingPong(benchmark::State& state) {
  PingPong p;
  DALSYSWorkLoopHandle loop_a = bound_loop("bench_wl_a", on_loop_a, &p, &p.event_a);
  DALSYSWorkLoopHandle loop_b = bound_loop("bench_wl_b", on_loop_b, &p, &p.event_b);
  while (state.KeepRunningBatch(kRoundsPerBatch)) {
    p.rounds_left.store(kRoundsPerBatch, std::memory_order_relaxed);
    DALSYS_EventCtrlEx(p.event_a, DALSYS_EVENT_CTRL_TRIGGER, 0, 0, 0);
    velo_signal_wait(&p.done, 0x1, VELO_SIGNAL_ANY);
    velo_signal_clear(&p.done, 0x1);
  }
  for (DALSYSObjHandle object : {p.event_a, p.event_b, loop_a, loop_b}) {
    DALSYS_DestroyObject(object);
  }
}
BENCHMARK(BM_WorkLoopTriggerPingPong)->UseRealTime();
BENCHMARK(tp::bench::BM_RawFutexPingPong)->Name("BM_RawFutexPingPong")->UseRealTime();

// ---------------------------------------------------------------- throughput

struct Item {
  uint64_t value;
};

std::atomic<int> g_handled{0};
velo_signal g_all_handled{};

void count_item(void* item) {
  benchmark::DoNotOptimize(static_cast<Item*>(item)->value);
  if (g_handled.fetch_add(1, std::memory_order_relaxed) + 1 == kItems) {
    velo_signal_set(&g_all_handled, 0x1);
  }
}

// The queue lives for the process (its loop never ends), so every run of
// the benchmark uses the same one.
CoreWorkContainer* bench_container() {
  static CoreWorkContainer* container = [] {
    CoreWorkQueue* queue = nullptr;
    CoreWorkQueue_Create("bench_wq", kStack, 100, &queue);
    CoreWorkContainer* c = nullptr;
    CoreWorkContainer_Create(&c, count_item, 1024, 1024, sizeof(Item));
    CoreWorkQueue_AddContainer(c, queue);
    return c;
  }();
  return container;
}

void BM_WorkQueueMillionItems(benchmark::State& state) {
  CoreWorkContainer* container = bench_container();
  for (auto _ : state) {
    g_handled.store(0, std::memory_order_relaxed);
    for (int i = 0; i < kItems; ++i) {
      void* item = nullptr;
      if (CoreWorkContainer_AllocItem(container, &item) != 0) {
        state.SkipWithError("the pool cannot grow");
        return;
      }
      static_cast<Item*>(item)->value = static_cast<uint64_t>(i);
      CoreWorkContainer_PutAndSignal(container, item);
    }
    velo_signal_wait(&g_all_handled, 0x1, VELO_SIGNAL_ANY);
    velo_signal_clear(&g_all_handled, 0x1);
  }
  state.SetItemsProcessed(state.iterations() * kItems);
}
BENCHMARK(BM_WorkQueueMillionItems)->Unit(benchmark::kMillisecond)->UseRealTime();

// Baseline: a deque of items under a std::mutex, a condition variable
// notified on every push, and one consumer thread.
void BM_StdMutexCondvarQueueMillionItems(benchmark::State& state) {
  std::mutex mu;
  std::condition_variable ready;
  std::condition_variable drained;
  std::deque<Item> items;  // guarded by mu
  int handled = 0;         // guarded by mu
  bool stop = false;       // guarded by mu
  std::thread consumer([&] {
    std::unique_lock lock(mu);
    for (;;) {
      ready.wait(lock, [&] { return stop || !items.empty(); });
      if (stop) return;
      Item item = items.front();
      items.pop_front();
      lock.unlock();
      benchmark::DoNotOptimize(item.value);
      lock.lock();
      if (++handled == kItems) drained.notify_one();
    }
  });
  for (auto _ : state) {
    {
      std::lock_guard lock(mu);
      handled = 0;
    }
    for (int i = 0; i < kItems; ++i) {
      {
        std::lock_guard lock(mu);
        items.push_back(Item{static_cast<uint64_t>(i)});
      }
      ready.notify_one();
    }
    std::unique_lock lock(mu);
    drained.wait(lock, [&] { return handled == kItems; });
  }
  {
    std::lock_guard lock(mu);
    stop = true;
  }
  ready.notify_one();
  consumer.join();
  state.SetItemsProcessed(state.iterations() * kItems);
}
BENCHMARK(BM_StdMutexCondvarQueueMillionItems)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

TP_BENCHMARK_MAIN({{"BM_WorkLoopTriggerPingPong/real_time", "BM_RawFutexPingPong/real_time"},
                   {"BM_WorkQueueMillionItems/real_time",
                    "BM_StdMutexCondvarQueueMillionItems/real_time"}})
