// The diagnostics client's command path against what it is built from.
//  - echo round trip: the host's test-command echo (sub-command 2, 6 bytes)
//    is queued in the simulated "/dev/diag", which wakes "DIAG_LSM_RX"; the
//    thread reads it, the dispatcher finds the built-in table's row, the
//    handler copies the request into a pooled response record, and the
//    request-done and send methods hand it back to the waiting host.
//    Baseline: two threads handing the same 6 bytes over and the 40-byte
//    record back under a mutex and condition variables, the floor of any
//    blocking hand-off between a host thread and a receive thread.
//    Goal: within 2x.
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include "bench/ratio_report.h"
#include "config/default_config.h"
#include "diagnostics/diagnostics.h"
#include "platform/rootdomain/diag_driver.h"
#include "platform/rootdomain/timers.h"
#include "platform/sim/kernel.h"
#include "tasks/tasks.h"

namespace {

// {0x4B, 18, the default test command 0x3001, sub-command 2}.
const std::vector<uint8_t> kEchoRequest = {0x4B, 18, 0x01, 0x30, 0x02, 0x00};
constexpr size_t kEchoRecordBytes = 6 + 34;  // the response record the root domain takes
constexpr uint32_t kAnswerTimeoutMs = 10'000;

// The client as init group 1 starts it, from the default configuration,
// with "/dev/diag" simulated; once per run.
tp::sim::DiagDriver& started_client() {
  static tp::sim::DiagDriver* driver = [] {
    auto* d = new tp::sim::DiagDriver();
    tp::sim::register_driver(tp::sim::kDiagDevicePath, d);
    tp::sim::clock_use_real();
    tp::sim::install_timers_driver();
    pax_init(-1, 0, 0, nullptr, nullptr, 0, 0, nullptr, nullptr);
    timer_client_user_init();
    osal_init();
    tp::sim::set_chip_words(tp::config::kDefaultChipId, tp::config::kDefaultChipVersion, 0x01000001);
    tp::sim::set_process_attr(tp::config::kDomainProcessName, 5);
    const auto image = reinterpret_cast<uintptr_t>(tp_default_config_image().data());
    tp::sim::set_config_images(image, image);
    if (devtree_user_pd_init() != 0) std::abort();
    diag_config_init();
    if (Diag_LSM_Init() != 1) std::abort();
    d->wait_idle();
    d->take_sends();  // the message-database record
    return d;
  }();
  return *driver;
}

void BM_EchoThroughTheClient(benchmark::State& state) {
  tp::sim::DiagDriver& driver = started_client();
  for (auto _ : state) {
    driver.inject_command(kEchoRequest);
    if (!driver.wait_for_sends(0, kAnswerTimeoutMs)) {
      state.SkipWithError("no answer");
      break;
    }
    benchmark::DoNotOptimize(driver.take_sends());
  }
}

// Two threads: the host hands the request over, the partner copies it into
// a record and hands that back.
class CondVarPingPong {
 public:
  CondVarPingPong() : partner_([this] { serve(); }) {}
  CondVarPingPong(const CondVarPingPong&) = delete;
  CondVarPingPong& operator=(const CondVarPingPong&) = delete;
  ~CondVarPingPong() {
    {
      std::lock_guard lock(mu_);
      stop_ = true;
    }
    request_cv_.notify_one();
    partner_.join();
  }

  std::vector<uint8_t> round_trip(const std::vector<uint8_t>& request) {
    std::unique_lock lock(mu_);
    request_ = request;
    has_request_ = true;
    request_cv_.notify_one();
    answer_cv_.wait(lock, [&] { return has_answer_; });
    has_answer_ = false;
    return std::move(answer_);
  }

 private:
  void serve() {
    std::unique_lock lock(mu_);
    for (;;) {
      request_cv_.wait(lock, [&] { return has_request_ || stop_; });
      if (stop_) return;
      has_request_ = false;
      answer_.assign(kEchoRecordBytes, 0);
      std::memcpy(answer_.data() + 32, request_.data(), request_.size());
      has_answer_ = true;
      answer_cv_.notify_one();
    }
  }

  std::mutex mu_;
  std::condition_variable request_cv_;
  std::condition_variable answer_cv_;
  std::vector<uint8_t> request_;
  std::vector<uint8_t> answer_;
  bool has_request_ = false;
  bool has_answer_ = false;
  bool stop_ = false;
  std::thread partner_;  // last: starts once the rest exists
};

void BM_CondVarPingPong(benchmark::State& state) {
  CondVarPingPong ping_pong;
  for (auto _ : state) benchmark::DoNotOptimize(ping_pong.round_trip(kEchoRequest));
}

BENCHMARK(BM_EchoThroughTheClient);
BENCHMARK(BM_CondVarPingPong);

}  // namespace

TP_BENCHMARK_MAIN({{"BM_EchoThroughTheClient", "BM_CondVarPingPong"}})
