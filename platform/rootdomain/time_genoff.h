// The root domain's time-base driver, "/dev/time_genoff", as the stand-in
// plays it.
//
// The driver keeps the 19 public bases (value, generation, kind, offset)
// and a queue of base updates for the domain.  Method 259 blocks until an
// update is queued and copies it out; the domain's update thread is its
// only caller.  The driver never calls domain code.
//
// Methods:
//   256 request*   set: read the request's base, unit (0 stamp, 1 us, 2 ms,
//                  3 s) and value, make the base read that value now (the
//                  offset against the counter, kind 0 or 1), bump the
//                  generation and queue the update.  The base value becomes
//                  the stamp that was set.
//   259 record*    block until an update is queued; write the 48-byte
//                  record and answer 0
//   261            queue a snapshot of every public base
// Statuses: 0, kTimeGenoffBadArgument (no request, a base above 18, a
// unit above 3).
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <vector>

#include "platform/dak.h"
#include "platform/sim/driver.h"

namespace tp::sim {

inline constexpr char kTimeGenoffPath[] = "/dev/time_genoff";
inline constexpr int kTimeGenoffBadArgument = 15;
inline constexpr uint32_t kTimeGenoffBases = 19;

// The set request as the domain lays it out (native words; the tick count
// 8-aligned as on the target).
struct TimeGenoffRequest {
  uint32_t base;
  void* value;
  uint8_t unit;
  uint16_t operation;
  uint8_t root_parameter;
  uint32_t marker;
  alignas(8) uint64_t ticks;
};

// One base update: what method 259 writes, before its 48-byte encoding.
struct TimeGenoffUpdate {
  uint32_t base;
  uint64_t value;
  uint32_t generation;
  uint8_t kind;
  uint64_t offset;  // time-stamp format
};

class TimeGenoffDriver : public Driver {
 public:
  int open(std::string_view path, std::span<const dak_word> extra) override;
  int invoke(int session, uint32_t method, std::span<const dak_word> words) override;

  // ---- test controls
  // Queues an update as the root would send it (the base may be any id).
  void push_update(const TimeGenoffUpdate& update);
  // The set requests method 256 received, in order, read at the call.
  std::vector<TimeGenoffRequest> set_requests();
  // Waits (real time, at most `timeout_ms`) until the queue is empty and a
  // fetcher is blocked in method 259, so every update was stored.
  bool wait_until_idle(uint32_t timeout_ms = 10000);
  // Waits until the fetcher has asked `count` times in all.
  bool wait_for_fetches(uint64_t count, uint32_t timeout_ms = 10000);
  uint64_t fetches();

 private:
  int set(std::span<const dak_word> words);
  int fetch(std::span<const dak_word> words, std::unique_lock<std::mutex>& lock);
  void queue_base(uint32_t base);  // mu_ held

  struct Base {
    uint64_t value;
    uint32_t generation;
    uint8_t kind;
    uint64_t offset;
  };

  std::mutex mu_;
  std::condition_variable changed_;
  Base bases_[kTimeGenoffBases] = {};          // guarded by mu_
  std::deque<TimeGenoffUpdate> queue_;         // guarded by mu_
  std::vector<TimeGenoffRequest> requests_;    // guarded by mu_
  uint32_t fetchers_waiting_ = 0;              // guarded by mu_
  uint64_t fetches_ = 0;                       // guarded by mu_
};

// The driver, made on first use and never destroyed (the update thread
// stays blocked in it).
TimeGenoffDriver& time_genoff_driver();
// Registers the driver under "/dev/time_genoff" (once).
void install_time_genoff_driver();

}  // namespace tp::sim
