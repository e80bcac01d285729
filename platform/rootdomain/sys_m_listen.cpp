// The simulated "sys_m_listen/": a queue of event texts, the blocking read
// and the acknowledgement count, under one mutex.
#include "platform/rootdomain/sys_m_listen.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>

#include "platform/sim/driver.h"
#include "platform/sim/kernel.h"

namespace tp::sim {
namespace {

class SysMListenDriver final : public Driver {
 public:
  int open(std::string_view path, std::span<const dak_word>) override {
    // Registered before the mutex is taken, and once per driver however often the device is
    // opened, so the domain's end calls on_domain_end a single time for this object.
    std::call_once(observer_once_,
                   [this] { add_exit_observer(&SysMListenDriver::on_domain_end, this); });
    std::lock_guard lock(mu_);
    // Driver lookup is by prefix, so the path is expected to begin with it; "sys_m_listen/abc"
    // leaves "abc". A later open overwrites the name.
    name_ = path.substr(std::string_view(kSysMListenPrefix).size());
    return 0;
  }

  int invoke(int, uint32_t method, std::span<const dak_word> words) override {
    std::unique_lock lock(mu_);
    if (method == kSysMListenMethodAck) {
      ++acks_;
      return 0;
    }
    if (method != kSysMListenMethodRead) return DAK_ERR_NO_METHOD;
    if (words.size() < 2 || words[0] == 0 || words[1] == 0) return DAK_ERR_BAD_ARGS;
    ++waiting_;
    // The domain's end cannot take the mutex (a dying thread may hold it),
    // so the wait looks at the flag now and then as well.
    while (queue_.empty() && !ended_.load()) changed_.wait_for(lock, std::chrono::milliseconds(100));
    --waiting_;
    // An empty queue here means the loop left because of the end flag. A text still queued at that
    // point is delivered first, even after the domain has ended.
    if (queue_.empty()) return DAK_ERR_NO_DEVICE;
    const std::string text = std::move(queue_.front());
    queue_.pop_front();
    auto* buffer = word_pointer<char>(words[0]);
    const size_t size = words[1];
    // With size 4, "abcde" gives "abcd" and no terminator; with size 5 all five bytes fit but
    // still no terminator; with size 8 the sixth byte becomes the terminator.
    std::memcpy(buffer, text.data(), std::min(text.size(), size));
    if (text.size() < size) buffer[text.size()] = '\0';
    ++reads_;
    return 0;
  }

  void raise(const std::string& text) {
    std::lock_guard lock(mu_);
    queue_.push_back(text);
    changed_.notify_all();
  }

  template <typename F>
  auto locked(F&& f) {
    std::lock_guard lock(mu_);
    return f();
  }

  uint64_t acks() { return locked([&] { return acks_; }); }
  uint64_t reads() { return locked([&] { return reads_; }); }
  // A woken reader stays counted in waiting_ until it gets the mutex back, so the queue must be
  // checked too, or a text not yet picked up would look like an idle reader.
  bool reader_waiting() { return locked([&] { return waiting_ > 0 && queue_.empty(); }); }
  std::string name() { return locked([&] { return name_; }); }

 private:
  static void on_domain_end(void* context, bool, uint32_t) {
    auto* self = static_cast<SysMListenDriver*>(context);
    self->ended_.store(true);
    self->changed_.notify_all();
  }

  std::mutex mu_;
  std::condition_variable changed_;
  std::deque<std::string> queue_;  // guarded by mu_
  uint64_t acks_ = 0;              // guarded by mu_
  uint64_t reads_ = 0;             // guarded by mu_
  uint32_t waiting_ = 0;           // guarded by mu_
  std::string name_;               // guarded by mu_
  // Atomic because on_domain_end writes it without holding mu_.
  std::atomic<bool> ended_{false};
  std::once_flag observer_once_;
};

SysMListenDriver& driver() {
  static SysMListenDriver* d = new SysMListenDriver;
  return *d;
}

}  // namespace

void install_sys_m_listen_driver() {
  static std::once_flag once;
  std::call_once(once, [] { register_driver_prefix(kSysMListenPrefix, &driver()); });
}

void sys_m_listen_raise(const std::string& text) {
  driver().raise(text);
}

uint64_t sys_m_listen_acks() {
  return driver().acks();
}

uint64_t sys_m_listen_reads() {
  return driver().reads();
}

bool sys_m_listen_reader_waiting() {
  return driver().reader_waiting();
}

std::string sys_m_listen_opened_name() {
  return driver().name();
}

}  // namespace tp::sim
