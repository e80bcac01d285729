// The wex message path through the simulated router against what it is
// built from.
//  - ping round trip: a peer's request goes to the router's FIFO, is read by
//    "IPCRTR_RDR", handed to "WEX_PING_SVC", decoded, answered, encoded and
//    sent back to the peer: three hand-offs between threads, against a
//    two-thread futex ping-pong's two.  Goal: within 2.5x at p50 and p99.
//  - a burst of 1000 indications (32 and 8192 bytes) with its response,
//    against the same datagrams sent raw from a domain port to the peer by
//    a thread of its own.  Goal: within 2x.  For 32-byte indications the
//    ping task (encode, two framework locks, a buffer of the indication's
//    largest size) is slower than the receiving peer, so the peer sleeps and
//    is woken for each message; the raw sender outruns its receiver and
//    rarely wakes it.
#include <time.h>

#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <mutex>
#include <thread>
#include <vector>

#include "bench/baselines.h"
#include "bench/ratio_report.h"
#include "ipc/ipc.h"
#include "ipc/wesv/wesv_test_fixture.h"
#include "platform/rootdomain/ipc_router.h"
#include "platform/rootdomain/timers.h"
#include "platform/sim/kernel.h"
#include "tasks/tasks.h"

namespace {

using tp::sim::IpcRouterAddress;
using tp::wesvtest::wex_msg;
using Bytes = std::vector<uint8_t>;

constexpr uint16_t kBurstCount = 1000;

int64_t now_ns() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec;
}

tp::sim::IpcRouterDriver& router() {
  return tp::sim::ipc_router_driver();
}

// The benchmark thread becomes the start-up task; the frameworks start as
// in init group 1 and the ping service announces itself.
IpcRouterAddress ping_service() {
  static const IpcRouterAddress service = [] {
    tp::sim::clock_use_real();
    tp::sim::install_timers_driver();
    pax_init(-1, 0, 0, nullptr, nullptr, 0, 0, nullptr, nullptr);
    timer_client_user_init();
    tp::sim::install_ipc_router_driver();
    ipc_router_dak_reader_init();
    wex_framework_init();
    const auto server = router().wait_for_server(WEX_PING_SERVICE_ID, WEX_PING_IDL_MAJOR, 0xFF);
    if (!server) std::abort();
    return IpcRouterAddress{server->node, server->port};
  }();
  return service;
}

Bytes receive(IpcRouterAddress peer) {
  auto got = router().peer_receive(peer);
  if (!got) std::abort();  // the path lost a message
  return std::move(got->bytes);
}

// ---------------------------------------------------------------- round trip

void BM_WexPingRoundTrip(benchmark::State& state) {
  const IpcRouterAddress service = ping_service();
  const IpcRouterAddress peer = router().add_peer(1);
  const Bytes ping = wex_msg(WEX_CONTROL_REQUEST, 1, WEX_PING_MSG_PING, {1, 4, 0, 'p', 'i', 'n', 'g'});
  std::vector<int64_t> samples;
  for (auto _ : state) {
    const int64_t start = now_ns();
    router().peer_send(peer, service, ping);
    benchmark::DoNotOptimize(receive(peer));
    samples.push_back(now_ns() - start);
  }
  tp::bench::report_percentiles(state, std::move(samples));
}
BENCHMARK(BM_WexPingRoundTrip)->UseRealTime();

void BM_FutexPingPong(benchmark::State& state) {
  tp::bench::FutexPingPong ping_pong;
  std::vector<int64_t> samples;
  for (auto _ : state) {
    const int64_t start = now_ns();
    ping_pong.round_trip();
    samples.push_back(now_ns() - start);
  }
  tp::bench::report_percentiles(state, std::move(samples));
}
BENCHMARK(BM_FutexPingPong)->UseRealTime();

// ---------------------------------------------------------------- bursts

Bytes le16(uint8_t type, uint16_t value) {
  return {type, 2, 0, static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8)};
}

void BM_WexPingBurst(benchmark::State& state) {
  const IpcRouterAddress service = ping_service();
  const IpcRouterAddress peer = router().add_peer(1);
  const auto size = static_cast<uint16_t>(state.range(0));
  Bytes tlvs = le16(0x10, kBurstCount);
  const Bytes size_tlv = le16(0x11, size);
  tlvs.insert(tlvs.end(), size_tlv.begin(), size_tlv.end());
  const Bytes request = wex_msg(WEX_CONTROL_REQUEST, 1, WEX_PING_MSG_IND_REQUEST, tlvs);
  for (auto _ : state) {
    router().peer_send(peer, service, request);
    for (uint32_t i = 0; i <= kBurstCount; ++i) benchmark::DoNotOptimize(receive(peer));
  }
  state.SetItemsProcessed(state.iterations() * (kBurstCount + 1));
}
BENCHMARK(BM_WexPingBurst)->Arg(32)->Arg(8192)->UseRealTime();

void drop_message(ipc_router_port*, void*, void* buf, const ipc_router_addr*, uint32_t, uint8_t) {
  std::free(buf);
}
void ignore_event(ipc_router_port*, void*, uint32_t, const ipc_router_event_info*) {}

// A domain port and a thread that sends the burst's datagrams through it to
// the peer each time it is asked.
class RawSender {
 public:
  RawSender(IpcRouterAddress peer, uint16_t size) : peer_{peer.node, peer.port} {
    if (ipc_router_dak_open(&port_, 0, drop_message, nullptr, ignore_event, nullptr) != 0) {
      std::abort();
    }
    // The response (result TLV) and the indications (TLV 0x01: count, data).
    response_ = wex_msg(WEX_CONTROL_RESPONSE, 1, WEX_PING_MSG_IND_REQUEST,
                        {WEX_RESULT_TLV_TYPE, 4, 0, 0, 0, 0, 0});
    Bytes data = {1, static_cast<uint8_t>((size + 2) & 0xFF), static_cast<uint8_t>((size + 2) >> 8),
                  static_cast<uint8_t>(size), static_cast<uint8_t>(size >> 8)};
    data.resize(data.size() + size, 0x5A);
    indication_ = wex_msg(WEX_CONTROL_INDICATION, 1, WEX_PING_MSG_DATA_IND, data);
    thread_ = std::thread([this] { serve(); });
  }
  ~RawSender() {
    {
      std::lock_guard lock(mu_);
      stop_ = true;
    }
    asked_.notify_one();
    thread_.join();
    ipc_router_dak_close(port_);
  }

  void ask() {
    {
      std::lock_guard lock(mu_);
      ++bursts_;
    }
    asked_.notify_one();
  }

 private:
  void serve() {
    std::unique_lock lock(mu_);
    for (;;) {
      asked_.wait(lock, [&] { return stop_ || bursts_ != 0; });
      if (stop_) return;
      --bursts_;
      lock.unlock();
      send(response_);
      for (uint32_t i = 0; i < kBurstCount; ++i) send(indication_);
      lock.lock();
    }
  }
  void send(const Bytes& msg) {
    if (ipc_router_dak_send(port_, &peer_, msg.data(), static_cast<uint32_t>(msg.size())) != 0) {
      std::abort();
    }
  }

  const ipc_router_addr peer_;
  ipc_router_port* port_ = nullptr;
  Bytes response_;
  Bytes indication_;
  std::mutex mu_;
  std::condition_variable asked_;
  uint32_t bursts_ = 0;  // guarded by mu_
  bool stop_ = false;    // guarded by mu_
  std::thread thread_;
};

void BM_RouterRawBurst(benchmark::State& state) {
  ping_service();
  const IpcRouterAddress peer = router().add_peer(1);
  RawSender sender(peer, static_cast<uint16_t>(state.range(0)));
  for (auto _ : state) {
    sender.ask();
    for (uint32_t i = 0; i <= kBurstCount; ++i) benchmark::DoNotOptimize(receive(peer));
  }
  state.SetItemsProcessed(state.iterations() * (kBurstCount + 1));
}
BENCHMARK(BM_RouterRawBurst)->Arg(32)->Arg(8192)->UseRealTime();

}  // namespace

TP_BENCHMARK_MAIN({{"BM_WexPingRoundTrip/real_time", "BM_FutexPingPong/real_time"},
                   {"BM_WexPingRoundTrip/real_time", "BM_FutexPingPong/real_time", "p50_us"},
                   {"BM_WexPingRoundTrip/real_time", "BM_FutexPingPong/real_time", "p99_us"},
                   {"BM_WexPingBurst/32/real_time", "BM_RouterRawBurst/32/real_time"},
                   {"BM_WexPingBurst/8192/real_time", "BM_RouterRawBurst/8192/real_time"}})
