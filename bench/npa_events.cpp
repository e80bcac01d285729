// Resource-graph change events against the work they cannot avoid.
//  - A synchronous request whose value changes, through to its change
//    handler on "NPA_ASYNC_EVENT_WL", vs a two-thread futex ping-pong: both
//    are one hand-off to another thread and one back.
// Goal: within 2x of the baseline.
#include "bench/baselines.h"
#include "bench/ratio_report.h"
#include "resources/resources.h"

namespace {

uint32_t pass_through(npa_resource*, npa_client*, uint32_t state) {
  return state;
}

npa_resource_definition g_resource = {"/bench/evented", "units", 1000,   &npa_identity_plugin, 0, 0,
                                      nullptr,          nullptr, nullptr};
npa_node_definition g_node = {"/bench/evented", pass_through, 0, nullptr, 0, nullptr, 1,
                              &g_resource};

alignas(64) uint32_t g_changed = 0;

void on_change(void*, uint32_t, void*, uint32_t) {
  __atomic_store_n(&g_changed, 1, __ATOMIC_RELEASE);
  tp::bench::futex_wake(&g_changed);
}

void BM_NpaRequestToChangeHandler(benchmark::State& state) {
  static npa_client* client = [] {
    npa_init();
    npa_define_node(&g_node, nullptr, nullptr, nullptr);
    // The request line is the request's own cost, measured elsewhere.
    (void)npa_set_log("NPA Log", g_resource.handle);
    (void)npa_new_event("/bench/evented", "bench change", NPA_TRIGGER_CHANGE_EVENT, on_change,
                        nullptr);
    return npa_create_sync_client("/bench/evented", "bench", NPA_CLIENT_REQUIRED, 0, nullptr);
  }();
  static uint32_t value = 0;  // every run must change the state again
  for (auto _ : state) {
    client->pending = npa_work_request{(++value & 0x1FF) + 1, nullptr};
    client->issue_request(client, 1);
    while (__atomic_load_n(&g_changed, __ATOMIC_ACQUIRE) == 0) {
      tp::bench::futex_wait(&g_changed, 0);
    }
    __atomic_store_n(&g_changed, 0, __ATOMIC_RELAXED);
  }
}
BENCHMARK(BM_NpaRequestToChangeHandler)->UseRealTime();
BENCHMARK(tp::bench::BM_RawFutexPingPong)->Name("BM_RawFutexPingPong")->UseRealTime();

}  // namespace

TP_BENCHMARK_MAIN({{"BM_NpaRequestToChangeHandler/real_time", "BM_RawFutexPingPong/real_time"}})
