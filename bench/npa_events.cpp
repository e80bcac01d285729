// Resource-graph change events against the work they cannot avoid.
//  - A synchronous request whose value changes, through to its change
//    handler on "NPA_ASYNC_EVENT_WL", vs a two-thread futex ping-pong: both
//    are one hand-off to another thread and one back.
//  - A synchronous request on a remote resource (the request goes to the
//    root's client through dak) vs a request on a local resource plus a bare
//    dak invoke of the same method on the same root client.
// Goals: within 2x and within 1.1x of the baselines.
#include "bench/baselines.h"
#include "bench/ratio_report.h"
#include "platform/rootdomain/npa.h"
#include "resources/resources.h"

namespace {

uint32_t pass_through(npa_resource*, npa_client*, uint32_t state) {
  return state;
}

npa_resource_definition g_resource = {"/bench/evented", "units", 1000,   &npa_identity_plugin, 0, 0,
                                      nullptr,          nullptr, nullptr};
npa_node_definition g_node = {"/bench/evented", pass_through, 0, nullptr, 0, nullptr, 1,
                              &g_resource};

npa_resource_definition g_local_resource = {
    "/bench/local", "units", 1000, &npa_identity_plugin, 0, 0, nullptr, nullptr, nullptr};
npa_node_definition g_local_node = {"/bench/local", pass_through, 0, nullptr, 0, nullptr, 1,
                                    &g_local_resource};
constexpr const char* kRemoteName = "/bench/remote";
constexpr uint32_t kRemoteRequestMethod = 267;

// The graph with the evented resource, a local one and one the root offers.
// Request lines are the request's own cost, measured elsewhere.
void start_graph() {
  static const bool started = [] {
    tp::sim::install_npa_driver();
    tp::sim::npa_offer(velo_getpid(), {{kRemoteName, "units", 1000, 0}});
    npa_init();
    npa_define_node(&g_node, nullptr, nullptr, nullptr);
    npa_define_node(&g_local_node, nullptr, nullptr, nullptr);
    return npa_set_log("NPA Log", g_resource.handle) == 0 &&
           npa_set_log("NPA Log", g_local_resource.handle) == 0 &&
           npa_set_log("NPA Log", npa_find_defined_resource(kRemoteName)) == 0;
  }();
  (void)started;
}

// Issues `value` as a changed request, the way an issuing operation does.
inline void issue(npa_client* client, uint32_t value) {
  client->pending = npa_work_request{value, nullptr};
  client->issue_request(client, 1);
}

alignas(64) uint32_t g_changed = 0;

void on_change(void*, uint32_t, void*, uint32_t) {
  __atomic_store_n(&g_changed, 1, __ATOMIC_RELEASE);
  tp::bench::futex_wake(&g_changed);
}

void BM_NpaRequestToChangeHandler(benchmark::State& state) {
  static npa_client* client = [] {
    start_graph();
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

void BM_NpaRemoteRequest(benchmark::State& state) {
  start_graph();
  npa_client* client =
      npa_create_sync_client(kRemoteName, "bench remote", NPA_CLIENT_REQUIRED, 0, nullptr);
  uint32_t value = 0;
  for (auto _ : state) issue(client, (++value & 0x1FF) + 1);
}
BENCHMARK(BM_NpaRemoteRequest);

void BM_NpaLocalRequestPlusDakInvoke(benchmark::State& state) {
  start_graph();
  npa_client* client =
      npa_create_sync_client("/bench/local", "bench local", NPA_CLIENT_REQUIRED, 0, nullptr);
  // A root client of its own to invoke the remote request method on.
  npa_client* remote =
      npa_create_sync_client(kRemoteName, "bench bare", NPA_CLIENT_REQUIRED, 0, nullptr);
  const int handle = reinterpret_cast<const npa_remote_client_record*>(remote->resource_data)->handle;
  uint32_t value = 0;
  for (auto _ : state) {
    issue(client, (++value & 0x1FF) + 1);
    benchmark::DoNotOptimize(velo_dak_handle_invoke(handle, kRemoteRequestMethod, value, 0u));
  }
}
BENCHMARK(BM_NpaLocalRequestPlusDakInvoke);

}  // namespace

TP_BENCHMARK_MAIN({{"BM_NpaRequestToChangeHandler/real_time", "BM_RawFutexPingPong/real_time"},
                   {"BM_NpaRemoteRequest", "BM_NpaLocalRequestPlusDakInvoke"}})
