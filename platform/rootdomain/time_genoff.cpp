// The simulated "/dev/time_genoff": the root's public bases, the update
// queue and the blocking fetch of method 259.
//
// One mutex guards everything; the fetcher sleeps on `changed_`, which every
// queued update and every fetch notifies.
#include "platform/rootdomain/time_genoff.h"

#include <chrono>
#include <cstring>

#include "platform/uint128.h"
#include "platform/velo.h"

namespace tp::sim {
namespace {

constexpr uint32_t kMethodSet = 256;
constexpr uint32_t kMethodFetchUpdate = 259;
constexpr uint32_t kMethodSnapshot = 261;

constexpr uint32_t kUnitStamp = 0;
constexpr uint32_t kUnitUsec = 1;
constexpr uint32_t kUnitMsec = 2;
constexpr uint32_t kUnitSecs = 3;

// A stamp holds whole units of 1250 us above bit 16 and subunits from 0 to 49151 in the low 16
// bits.
constexpr uint64_t kSubunitsPerUnit = 49152;
constexpr uint64_t kUsecPerUnit = 1250;
constexpr uint8_t kKindAdd = 0;
constexpr uint8_t kKindSubtract = 1;

constexpr size_t kRecordBytes = 48;
constexpr size_t kValueAt = 8;
constexpr size_t kUpdateWordAt = 16;
constexpr size_t kKindAt = 24;
// The offset lies at 28, which is not 8-aligned, so encode writes it as two 32-bit words, low word
// first. It ends at byte 36, and the rest of the 48 bytes stays zero.
constexpr size_t kOffsetAt = 28;

using Subunits = Uint128;

Subunits stamp_to_subunits(uint64_t stamp) {
  // Stamp 0x20005 is 2 units and 5 subunits: 2 * 49152 + 5 = 98309.
  return Subunits(stamp >> 16) * kSubunitsPerUnit + (stamp & 0xFFFF);
}

uint64_t subunits_to_stamp(Subunits total) {
  // The remainder is below 49152 and so fits the low 16 bits without touching the unit count;
  // 98309 gives back 0x20005.
  return ((total / kSubunitsPerUnit).low() << 16) | (total % kSubunitsPerUnit);
}

// Multiplying before dividing keeps the precision: 1250 us gives exactly 49152, while 1 us gives
// 39 (39.32 rounded down).
Subunits usec_to_subunits(Subunits usec) { return usec * kSubunitsPerUnit / kUsecPerUnit; }

// The 128-bit type leaves room for a full 64-bit count of seconds times 1,000,000 and then 49152.
// An unknown unit returns false and leaves `*out` alone.
bool value_to_subunits(uint64_t value, uint32_t unit, Subunits* out) {
  switch (unit) {
    case kUnitStamp: *out = stamp_to_subunits(value); return true;
    case kUnitUsec: *out = usec_to_subunits(value); return true;
    case kUnitMsec: *out = usec_to_subunits(Subunits(value) * 1000); return true;
    case kUnitSecs: *out = usec_to_subunits(Subunits(value) * 1'000'000); return true;
    default: return false;
  }
}

void encode(const TimeGenoffUpdate& update, uint8_t* record) {
  std::memset(record, 0, kRecordBytes);
  // The generation fills the upper half of the word and the lower half stays zero: generation 3 is
  // stored as 0x300000000.
  const uint64_t update_word = static_cast<uint64_t>(update.generation) << 32;
  const uint32_t offset_words[2] = {static_cast<uint32_t>(update.offset),
                                    static_cast<uint32_t>(update.offset >> 32)};
  std::memcpy(record, &update.base, sizeof update.base);
  std::memcpy(record + kValueAt, &update.value, sizeof update.value);
  std::memcpy(record + kUpdateWordAt, &update_word, sizeof update_word);
  record[kKindAt] = update.kind;
  std::memcpy(record + kOffsetAt, offset_words, sizeof offset_words);
}

}  // namespace

int TimeGenoffDriver::open(std::string_view /*path*/, std::span<const dak_word> /*extra*/) {
  return 0;
}

int TimeGenoffDriver::invoke(int /*session*/, uint32_t method, std::span<const dak_word> words) {
  std::unique_lock lock(mu_);
  switch (method) {
    case kMethodSet:
      return set(words);
    case kMethodFetchUpdate:
      // The lock is passed along because fetch has to release it while it sleeps; otherwise no set
      // could ever queue the update it waits for.
      return fetch(words, lock);
    case kMethodSnapshot:
      // Generations are not bumped here: the snapshot repeats each base's current state, in base
      // order, behind whatever is already queued.
      for (uint32_t base = 0; base < kTimeGenoffBases; ++base) queue_base(base);
      changed_.notify_all();
      return 0;
    default:
      return DAK_ERR_NO_METHOD;
  }
}

int TimeGenoffDriver::set(std::span<const dak_word> words) {
  if (words.empty() || words[0] == 0) return kTimeGenoffBadArgument;
  const auto* request = reinterpret_cast<const TimeGenoffRequest*>(words[0]);
  // Recorded before the checks below, so set_requests() also shows requests that are then rejected
  // for their base, value or unit.
  requests_.push_back(*request);
  Subunits target = 0;
  if (request->base >= kTimeGenoffBases || request->value == nullptr ||
      !value_to_subunits(*static_cast<const uint64_t*>(request->value), request->unit, &target)) {
    return kTimeGenoffBadArgument;
  }
  // The counter runs at 19.2 MHz, so 1250 us are 24000 ticks, and 24000 * 256 / 125 = 49152
  // subunits. This puts the counter and the target on one scale.
  const Subunits now = Subunits(velo_timer_get_ticks()) * 256 / 125;
  Base& base = bases_[request->base];
  base.value = subunits_to_stamp(target);
  // The offset is an unsigned distance and `kind` carries its sign. A target 98309 subunits ahead
  // gives kind 0 and offset 0x20005; the same distance behind gives kind 1 with the same offset.
  // Equal times count as kind 0.
  base.kind = target >= now ? kKindAdd : kKindSubtract;
  base.offset = subunits_to_stamp(target >= now ? target - now : now - target);
  // Must come before queue_base, which copies the generation. The bases start zeroed, so the first
  // set queues generation 1.
  ++base.generation;
  queue_base(request->base);
  changed_.notify_all();
  return 0;
}

void TimeGenoffDriver::queue_base(uint32_t index) {
  const Base& base = bases_[index];
  // The entry is a copy, so two sets of one base before a fetch yield two records, each with its
  // own value and generation.
  queue_.push_back({index, base.value, base.generation, base.kind, base.offset});
}

int TimeGenoffDriver::fetch(std::span<const dak_word> words, std::unique_lock<std::mutex>& lock) {
  if (words.empty() || words[0] == 0) return kTimeGenoffBadArgument;
  ++fetches_;
  ++fetchers_waiting_;
  // Wakes the test waiters, whose conditions depend on the two counters just raised; the fetcher
  // itself may now sleep without limit.
  changed_.notify_all();
  changed_.wait(lock, [&] { return !queue_.empty(); });
  --fetchers_waiting_;
  // The caller's buffer must hold all 48 bytes, since encode clears the whole record first.
  encode(queue_.front(), reinterpret_cast<uint8_t*>(words[0]));
  queue_.pop_front();
  return 0;
}

void TimeGenoffDriver::push_update(const TimeGenoffUpdate& update) {
  std::lock_guard lock(mu_);
  // bases_ is left untouched, so a later snapshot does not repeat this update.
  queue_.push_back(update);
  changed_.notify_all();
}

std::vector<TimeGenoffRequest> TimeGenoffDriver::set_requests() {
  std::lock_guard lock(mu_);
  return requests_;
}

bool TimeGenoffDriver::wait_until_idle(uint32_t timeout_ms) {
  std::unique_lock lock(mu_);
  // Both conditions are needed: the queue is already empty while the fetcher is still storing the
  // last record, and only its return to method 259 shows that it has finished.
  return changed_.wait_for(lock, std::chrono::milliseconds(timeout_ms),
                           [&] { return queue_.empty() && fetchers_waiting_ > 0; });
}

bool TimeGenoffDriver::wait_for_fetches(uint64_t count, uint32_t timeout_ms) {
  std::unique_lock lock(mu_);
  // A fetch counts on entry, not on delivery: with a single fetcher, a count of 3 means that two
  // updates were handed out and the third call has begun.
  return changed_.wait_for(lock, std::chrono::milliseconds(timeout_ms),
                           [&] { return fetches_ >= count; });
}

uint64_t TimeGenoffDriver::fetches() {
  std::lock_guard lock(mu_);
  return fetches_;
}

TimeGenoffDriver& time_genoff_driver() {
  static TimeGenoffDriver* driver = new TimeGenoffDriver;
  return *driver;
}

void install_time_genoff_driver() {
  static const bool installed = [] {
    register_driver(kTimeGenoffPath, &time_genoff_driver());
    return true;
  }();
  (void)installed;
}

}  // namespace tp::sim
