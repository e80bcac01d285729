// Resource-graph requests against the work they cannot avoid.
//  - A synchronous request whose value changes (plugin, skip test, driver,
//    sequence, one request line of four arguments) vs its unavoidable part:
//    a kernel mutex lock and unlock, a tick read and one four-argument
//    printf record on a ring log of the same size.
//  - The same request with "NPA Log" detached from the resource vs a lock,
//    unlock and tick read.
//  - An asynchronous request's round trip (post to "NPA_ASYNC_REQUEST_WL",
//    process there, call back) vs a two-thread futex ping-pong: both are two
//    blocking hand-offs.
// Goal: within 1.5x of each baseline.
#include <atomic>

#include "bench/baselines.h"
#include "bench/ratio_report.h"
#include "platform/rootdomain/npa.h"
#include "resources/resources.h"

namespace {

uint32_t pass_through(npa_resource*, npa_client*, uint32_t state) {
  return state;
}

npa_resource_definition g_logged_resource = {
    "/bench/logged", "units", 1000, &npa_identity_plugin, 0, 0, nullptr, nullptr, nullptr};
npa_node_definition g_logged_node = {"/bench/logged",   pass_through, 0, nullptr, 0, nullptr, 1,
                                     &g_logged_resource};
npa_resource_definition g_quiet_resource = {
    "/bench/quiet", "units", 1000, &npa_identity_plugin, 0, 0, nullptr, nullptr, nullptr};
npa_node_definition g_quiet_node = {"/bench/quiet",   pass_through, 0, nullptr, 0, nullptr, 1,
                                    &g_quiet_resource};

void start_graph() {
  static const bool started = [] {
    tp::sim::install_npa_driver();
    npa_init();
    npa_define_node(&g_logged_node, nullptr, nullptr, nullptr);
    npa_define_node(&g_quiet_node, nullptr, nullptr, nullptr);
    return npa_set_log("NPA Log", g_quiet_resource.handle) == 0;
  }();
  (void)started;
}

// Issues `value` as a changed request, the way an issuing operation does.
inline void issue(npa_client* client, uint32_t value) {
  client->pending = npa_work_request{value, nullptr};
  client->issue_request(client, 1);
}

void run_changing_requests(benchmark::State& state, const char* resource) {
  start_graph();
  npa_client* client = npa_create_sync_client(resource, "bench", NPA_CLIENT_REQUIRED, 0, nullptr);
  uint32_t value = 0;
  for (auto _ : state) issue(client, ++value & 0x1FF);
}

void BM_NpaSyncRequestChanging(benchmark::State& state) {
  run_changing_requests(state, "/bench/logged");
}
BENCHMARK(BM_NpaSyncRequestChanging);

void BM_NpaSyncRequestLogDetached(benchmark::State& state) {
  run_changing_requests(state, "/bench/quiet");
}
BENCHMARK(BM_NpaSyncRequestLogDetached);

// Baseline: what any logged request pays.
void BM_LockTickPrintf(benchmark::State& state) {
  CoreMutex* lock = CoreMutex_Create(0, 0);
  ULogHandle* log = nullptr;
  ULogCore_Create(&log, "bench lock log", 8192, ULOG_ATTRS_LOCAL_LOG, ULOG_LOCK_MUTEX, 2);
  uint32_t value = 0;
  for (auto _ : state) {
    uint64_t ticks;
    {
      tp::core::CoreLockScope scope(lock);
      ticks = velo_timer_get_ticks();
      ++value;
    }
    benchmark::DoNotOptimize(ticks);
    ULog_RealTimePrintf(log, "bench (a: 0x%08x) (b: 0x%08x) (c: %d) (d: %d)", value, value, value,
                        value);
  }
}
BENCHMARK(BM_LockTickPrintf);

// Baseline: what any request pays without a log.
void BM_LockTick(benchmark::State& state) {
  CoreMutex* lock = CoreMutex_Create(0, 0);
  for (auto _ : state) {
    tp::core::CoreLockScope scope(lock);
    benchmark::DoNotOptimize(velo_timer_get_ticks());
  }
}
BENCHMARK(BM_LockTick);

// ---------------------------------------------------------------- async round trip

alignas(64) uint32_t g_done = 0;

void request_done(void*, uint32_t, void*, uint32_t) {
  __atomic_store_n(&g_done, 1, __ATOMIC_RELEASE);
  tp::bench::futex_wake(&g_done);
}

void BM_NpaAsyncRoundTrip(benchmark::State& state) {
  start_graph();
  static npa_client* client = [] {
    npa_client* c = npa_new_client("/bench/quiet", "bench async", NPA_CLIENT_REQUIRED, 0, nullptr,
                                   npa_async_complete_cb);
    c->async->callback = request_done;
    return c;
  }();
  uint32_t value = 0;
  for (auto _ : state) {
    issue(client, ++value & 0x1FF);
    while (__atomic_load_n(&g_done, __ATOMIC_ACQUIRE) == 0) tp::bench::futex_wait(&g_done, 0);
    __atomic_store_n(&g_done, 0, __ATOMIC_RELAXED);
  }
}
BENCHMARK(BM_NpaAsyncRoundTrip)->UseRealTime();
BENCHMARK(tp::bench::BM_RawFutexPingPong)->Name("BM_RawFutexPingPong")->UseRealTime();

}  // namespace

TP_BENCHMARK_MAIN({{"BM_NpaSyncRequestChanging", "BM_LockTickPrintf"},
                   {"BM_NpaSyncRequestLogDetached", "BM_LockTick"},
                   {"BM_NpaAsyncRoundTrip/real_time", "BM_RawFutexPingPong/real_time"}})
