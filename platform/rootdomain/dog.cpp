// The simulated "/dev/dog": the root's pings, the domain's reports and the
// disable byte of the open.  One mutex guards the state; the event waiter
// sleeps on `changed_`.
#include "platform/rootdomain/dog.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>

#include "platform/sim/driver.h"
#include "platform/sim/kernel.h"

namespace tp::sim {
namespace {

// What tests set and read.
struct DogState {
  int disable_byte = -1;
  int report_result = 0;
  uint64_t reports = 0;
  uint64_t start_calls = 0;
  uint32_t waiters = 0;
  uint32_t failing_events = 0;
  std::string name;
  uint64_t length = 0;
};

class DogDriver final : public Driver {
 public:
  int open(std::string_view, std::span<const dak_word> extra) override {
    if (extra.size() < 3 || extra[0] == 0 || extra[2] == 0) return DAK_ERR_BAD_ARGS;
    std::call_once(observer_once_, [this] { add_exit_observer(&DogDriver::on_domain_end, this); });
    const char* name = word_pointer<const char>(extra[0]);
    std::lock_guard lock(mu_);
    state_.name.assign(name, strnlen(name, extra[1]));
    state_.length = extra[1];
    if (state_.disable_byte >= 0) {
      *word_pointer<uint8_t>(extra[2]) = static_cast<uint8_t>(state_.disable_byte);
    }
    return 0;
  }

  int invoke(int, uint32_t method, std::span<const dak_word> words) override {
    std::unique_lock lock(mu_);
    switch (method) {
      case kDogMethodStart:
        ++state_.start_calls;
        return 0;
      case kDogMethodEvent:
        if (words.empty() || words[0] == 0) return DAK_ERR_BAD_ARGS;
        if (state_.failing_events > 0) {
          --state_.failing_events;
          *word_pointer<uint32_t>(words[0]) = kDogEventPing;
          return DAK_ERR_NO_DEVICE;
        }
        return wait_for_ping(lock, word_pointer<uint32_t>(words[0]));
      case kDogMethodReport:
        ++state_.reports;
        return state_.report_result;
      default:
        return DAK_ERR_NO_METHOD;
    }
  }

  void ping() {
    std::lock_guard lock(mu_);
    ++pings_;
    changed_.notify_all();
  }

  // Runs f on the state under the lock.
  template <typename F>
  auto with_state(F&& f) {
    std::lock_guard lock(mu_);
    return f(state_);
  }

 private:
  int wait_for_ping(std::unique_lock<std::mutex>& lock, uint32_t* event) {
    ++state_.waiters;
    // The domain's end cannot take the mutex (a dying thread may hold it),
    // so the wait looks at the flag now and then as well.
    while (pings_ == 0 && !ended_.load()) changed_.wait_for(lock, std::chrono::milliseconds(100));
    --state_.waiters;
    if (pings_ == 0) return DAK_ERR_NO_DEVICE;
    --pings_;
    *event = kDogEventPing;
    return 0;
  }

  static void on_domain_end(void* context, bool, uint32_t) {
    auto* self = static_cast<DogDriver*>(context);
    self->ended_.store(true);
    self->changed_.notify_all();
  }

  std::mutex mu_;
  std::condition_variable changed_;
  DogState state_;      // guarded by mu_
  uint64_t pings_ = 0;  // guarded by mu_: pings not yet taken by 257
  std::atomic<bool> ended_{false};
  std::once_flag observer_once_;
};

DogDriver& driver() {
  static DogDriver* d = new DogDriver;
  return *d;
}

}  // namespace

void install_dog_driver() {
  static std::once_flag once;
  std::call_once(once, [] { register_driver(kDogPath, &driver()); });
}

void dog_set_disable_byte(int value) {
  driver().with_state([&](DogState& s) { s.disable_byte = value; });
}

void dog_set_report_result(int result) {
  driver().with_state([&](DogState& s) { s.report_result = result; });
}

void dog_fail_events(uint32_t count) {
  driver().with_state([&](DogState& s) { s.failing_events = count; });
}

void dog_ping() {
  driver().ping();
}

void dog_start_pinging(uint32_t period_ms) {
  std::thread([period_ms] {
    for (;;) {
      std::this_thread::sleep_for(std::chrono::milliseconds(period_ms));
      dog_ping();
    }
  }).detach();
}

uint64_t dog_reports() {
  return driver().with_state([](DogState& s) { return s.reports; });
}

uint64_t dog_start_calls() {
  return driver().with_state([](DogState& s) { return s.start_calls; });
}

std::string dog_open_name() {
  return driver().with_state([](DogState& s) { return s.name; });
}

uint64_t dog_open_length() {
  return driver().with_state([](DogState& s) { return s.length; });
}

bool dog_event_waiter() {
  return driver().with_state([](DogState& s) { return s.waiters > 0; });
}

}  // namespace tp::sim
