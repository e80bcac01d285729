// The simulated "/dev/timers": timer and group tables, expiry on the
// platform clock, and the blocking expiry fetch of method 300.
//
// One mutex guards everything; the fetcher sleeps on `changed_`, which every
// definition, arming, undefine, manual clock move and fetch notifies.  In
// real-clock mode the fetcher sleeps until the earliest deadline; every
// sleep is also capped, so a switch of clock mode is noticed.
#include "platform/rootdomain/timers.h"

#include <sys/prctl.h>

#include <algorithm>
#include <chrono>

#include "platform/sim/kernel.h"
#include "platform/uint128.h"

namespace tp::sim {
namespace {

using namespace timers;

constexpr auto kLongestSleep = std::chrono::milliseconds(100);

// Ticks of the 19.2 MHz counter in one unit, as a fraction (µs: 96/5).
struct UnitScale {
  uint64_t numerator;
  uint64_t denominator;
};
// Indexed by unit without a bounds check, so callers must reject units above kUnitLast first.
constexpr UnitScale kUnitScale[kUnitLast + 1] = {
    {1, 1},           // ticks
    {96, 5},          // microseconds
    {19'200, 1},      // milliseconds
    {19'200'000, 1},  // seconds
};

uint64_t to_ticks(uint64_t value, uint32_t unit) {
  const UnitScale s = kUnitScale[unit];
  // The product is formed in 128 bits and the quotient is limited to 64, so a huge time becomes a
  // very late one instead of wrapping. Fractions are dropped: 10 us is 192 ticks, 1 us is 19.
  return (Uint128(value) * s.numerator / s.denominator).saturated();
}

uint64_t from_ticks(uint64_t ticks, uint32_t unit) {
  const UnitScale s = kUnitScale[unit];
  // Also rounds down, so a round trip can lose a unit: 1 us becomes 19 ticks, and 19 * 5 / 96
  // reads back as 0 us.
  return (Uint128(ticks) * s.denominator / s.numerator).saturated();
}

uint64_t join_words(dak_word high, dak_word low) {
  // Only the low 32 bits of each word count; the masks drop anything above them where dak_word is
  // wider.
  return (static_cast<uint64_t>(high & 0xFFFFFFFFu) << 32) | (low & 0xFFFFFFFFu);
}

uint64_t time_left(const TimerState& t, uint64_t now) {
  // The comparison keeps the unsigned subtraction from wrapping once the deadline has passed; an
  // overdue timer has 0 left, just like an unarmed one.
  return t.armed && t.deadline_ticks > now ? t.deadline_ticks - now : 0;
}

void write_u64(dak_word address, uint64_t value) {
  // A null address means the caller does not want the value; the method still does the rest of its
  // work.
  if (address != 0) *reinterpret_cast<uint64_t*>(address) = value;
}

}  // namespace

TimersDriver::TimersDriver() { clock_add_listener(&TimersDriver::on_clock_moved, this); }

void TimersDriver::on_clock_moved(void* context, uint64_t /*now_ticks*/) {
  auto* self = static_cast<TimersDriver*>(context);
  // Taking the mutex keeps the notification from falling between the fetcher's look at the clock
  // and its sleep. Whoever moves the clock must therefore not hold mu_.
  std::lock_guard lock(self->mu_);
  self->changed_.notify_all();
}

int TimersDriver::open(std::string_view /*path*/, std::span<const dak_word> /*extra*/) {
  return 0;
}

int TimersDriver::invoke(int /*session*/, uint32_t method, std::span<const dak_word> words) {
  std::unique_lock lock(mu_);
  switch (method) {
    case kMethodGroupSetDeferrable:
      if (words.size() < 2 || words[1] > 1) return kTimersBadArgument;
      // The first mention of a group creates its entry with both flags false, so methods 256 and
      // 258 may come in either order.
      groups_[words[0]].deferrable = words[1] == 1;
      return 0;
    case kMethodGroupEnable:
      if (words.empty()) return kTimersBadArgument;
      groups_[words[0]].enabled = true;
      return 0;
    case kMethodDefine:
      return define(words, false);
    case kMethodDefineNotify:
      return define(words, true);
    case kMethodSet:
      return arm(words);
    case kMethodGet:
      return remaining(words, false);
    case kMethodIsActive: {
      if (words.empty()) return kTimersBadArgument;
      auto it = timers_.find(words[0]);
      // An unknown timer answers 0 here, the same as a defined but unarmed one, and not
      // kTimersUnknownTimer.
      return it != timers_.end() && it->second.state.armed ? 1 : 0;
    }
    case kMethodUndefine:
      if (words.empty()) return kTimersBadArgument;
      // undefine and fetch take the lock itself because both can wait and must let other calls in
      // meanwhile.
      return undefine(words[0], lock);
    case kMethodStop:
      return remaining(words, true);
    case kMethodFetchExpiry:
      return fetch(words, lock);
    default:
      return DAK_ERR_NO_METHOD;
  }
}

int TimersDriver::define(std::span<const dak_word> words, bool explicit_type) {
  // The two methods lay out their words differently: the explicit form has six, with the type
  // third, and the other has seven and implies its type.
  if (words.size() < (explicit_type ? 6u : 7u) || words[0] == 0) return kTimersBadArgument;
  TimerState t{};
  t.timer = words[0];
  t.group = words[1];
  if (explicit_type) {
    // timer, group, type, object or function, data, flag
    const dak_word type = words[2];
    if (type > kTypeLast || type == kTypeTaskSignalsFunction || words[5] > 1) {
      return kTimersBadArgument;
    }
    t.type = static_cast<uint32_t>(type);
    // Types 4 and 5 use the fourth and fifth words as function and data, the remaining types as
    // object and mask. The pair not used stays zero from the initialisation of `t`.
    if (type == kTypeFunction || type == kTypeFunctionArgument) {
      t.function = words[3];
      t.data = words[4];
    } else {
      t.object = words[3];
      t.mask = words[4];
    }
    t.flag = static_cast<uint32_t>(words[5]);
  } else {
    // timer, group, tcb, mask, function, data, flag
    if (words[6] > 1) return kTimersBadArgument;
    const bool tcb = words[2] != 0;
    const bool function = words[4] != 0;
    // The type follows from which of the two words is non-zero: a tcb alone gives 3, a function
    // alone 4, both 6 and neither 0.
    t.type = tcb && function ? kTypeTaskSignalsFunction
             : tcb           ? kTypeTaskSignals
             : function      ? kTypeFunction
                             : kTypeNone;
    t.object = words[2];
    t.mask = words[3];
    t.function = words[4];
    t.data = words[5];
    t.flag = static_cast<uint32_t>(words[6]);
  }
  // Defining an existing timer again replaces its whole entry: it is disarmed, loses its deadline
  // and reload, and moves to the end of the definition order.
  timers_[t.timer] = Timer{t, next_order_++, false};
  changed_.notify_all();
  return 0;
}

int TimersDriver::arm(std::span<const dak_word> words) {
  // timer, time high, time low, reload high, reload low, unit
  if (words.size() < 6) return kTimersBadArgument;
  auto it = timers_.find(words[0]);
  if (it == timers_.end()) return kTimersUnknownTimer;
  const dak_word unit = words[5];
  if (unit > kUnitLast) return kTimersBadArgument;
  TimerState& t = it->second.state;
  const uint64_t now = velo_timer_get_ticks();
  // With the clock at 1000, a time of 10 us gives 1000 + 192 = 1192. A time of 0 is due at once,
  // and a sum beyond 64 bits is limited to the largest deadline instead of wrapping into the past.
  t.deadline_ticks =
      (Uint128(now) + to_ticks(join_words(words[1], words[2]), static_cast<uint32_t>(unit)))
          .saturated();
  t.reload_ticks = to_ticks(join_words(words[3], words[4]), static_cast<uint32_t>(unit));
  t.armed = true;
  // The fetcher may be sleeping towards a later deadline, so it has to wake and work out its sleep
  // again.
  changed_.notify_all();
  return 0;
}

int TimersDriver::remaining(std::span<const dak_word> words, bool stop) {
  // timer, unit, out u64
  if (words.size() < 3 || words[1] > kUnitLast) return kTimersBadArgument;
  auto it = timers_.find(words[0]);
  if (it == timers_.end()) return kTimersUnknownTimer;
  TimerState& t = it->second.state;
  // Kept before the flag is cleared, because the answer to a stop depends on it. A timer that is
  // overdue but not yet handed out still counts as armed: it writes 0 and answers 0.
  const bool was_armed = t.armed;
  write_u64(words[2], from_ticks(time_left(t, velo_timer_get_ticks()),
                                 static_cast<uint32_t>(words[1])));
  if (!stop) return 0;
  t.armed = false;
  changed_.notify_all();
  return was_armed ? 0 : kTimersNotRunning;
}

int TimersDriver::undefine(dak_word timer, std::unique_lock<std::mutex>& lock) {
  auto it = timers_.find(timer);
  if (it == timers_.end()) return kTimersUnknownTimer;
  const velo_thread_id self = velo_thread_get_id();
  // The delivering thread itself must not wait: only its own next fetch ends the delivery, so it
  // would block forever.
  if (in_flight_timer_ == timer && in_flight_thread_ != self) {
    // The worker is performing this timer's notification: whatever the
    // notification names must outlive it, so the owner waits.
    it->second.undefining = true;
    ++undefines_held_;
    changed_.notify_all();
    // Ends when the worker comes back to fetch. The undefining mark matters here: without it, a
    // periodic timer that is due again could be handed out in that same fetch and prolong the
    // wait.
    changed_.wait(lock, [&] { return in_flight_timer_ != timer; });
    --undefines_held_;
  }
  // Erased by key and not through `it`, since the wait released the mutex and another call may
  // have removed the entry meanwhile.
  timers_.erase(timer);
  changed_.notify_all();
  return 0;
}

// Scans the whole table and returns a pointer into it, or null when nothing is due. The pointer is
// good only while mu_ stays held.
TimersDriver::Timer* TimersDriver::earliest_due(uint64_t now) {
  Timer* best = nullptr;
  for (auto& [key, timer] : timers_) {
    const TimerState& t = timer.state;
    // A deadline equal to `now` is already due.
    if (!t.armed || timer.undefining || t.deadline_ticks > now) continue;
    // The earliest deadline wins, and of two timers due at the same tick the one defined first
    // goes out first.
    if (best == nullptr || t.deadline_ticks < best->state.deadline_ticks ||
        (t.deadline_ticks == best->state.deadline_ticks && timer.order < best->order)) {
      best = &timer;
    }
  }
  return best;
}

bool TimersDriver::anything_due() { return earliest_due(velo_timer_get_ticks()) != nullptr; }

// Expects that earliest_due(now) has just found nothing under the same lock, so each deadline
// considered here lies after `now` and the subtraction cannot wrap.
void TimersDriver::sleep_until_due(std::unique_lock<std::mutex>& lock, uint64_t now) {
  auto sleep = std::chrono::nanoseconds(kLongestSleep);
  // Under a manual clock deadlines say nothing about real time; the fetcher is then woken by
  // on_clock_moved or by the cap.
  if (!clock_is_manual()) {
    for (const auto& [key, timer] : timers_) {
      const TimerState& t = timer.state;
      if (!t.armed || timer.undefining) continue;
      const auto until = std::chrono::nanoseconds(ticks_to_ns(t.deadline_ticks - now));
      sleep = std::min(sleep, until);
    }
  }
  // The reason for waking does not matter, because fetch reads the clock and searches the table
  // again after each sleep.
  changed_.wait_for(lock, sleep);
}

int TimersDriver::fetch(std::span<const dak_word> words, std::unique_lock<std::mutex>& lock) {
  if (words.empty() || words[0] == 0) return kTimersBadArgument;
  // The root domain's timers fire on a hardware comparator; the host's
  // default 50 us slack on the fetcher's sleeps would only add lateness.
  static thread_local const bool slack_set = prctl(PR_SET_TIMERSLACK, 1UL) == 0;
  (void)slack_set;
  auto* record = reinterpret_cast<TimerExpiryRecord*>(words[0]);
  const velo_thread_id self = velo_thread_get_id();
  // Asking again ends the caller's previous delivery.
  if (in_flight_thread_ == self) {
    // Cleared before the search for the next expiry, so that an undefine held by the finished
    // delivery can proceed even if this call now sleeps.
    in_flight_timer_ = 0;
    in_flight_thread_ = 0;
    changed_.notify_all();
  }
  for (;;) {
    // Read afresh on each pass, and the same value then serves the search, the reload sum and the
    // sleep, so the three agree.
    const uint64_t now = velo_timer_get_ticks();
    if (Timer* due = earliest_due(now)) {
      TimerState& t = due->state;
      *record = TimerExpiryRecord{t.timer, t.type, t.object, t.mask, t.function, t.data};
      // From here until this thread's next fetch the timer counts as being delivered, which is
      // what undefine checks.
      in_flight_timer_ = t.timer;
      in_flight_thread_ = self;
      // A one-shot timer stays defined after it expires and can be armed again.
      if (t.reload_ticks == 0) {
        t.armed = false;
      } else {
        // Missed periods are skipped; the next deadline keeps the phase.
        const uint64_t missed = (now - t.deadline_ticks) / t.reload_ticks;
        // With deadline 1000, reload 100 and now 1250, two periods were missed and the next
        // deadline is 1000 + 3 * 100 = 1300. Handed out exactly on time, it would be 1100. Either
        // way the new deadline lies after `now`.
        t.deadline_ticks += (missed + 1) * t.reload_ticks;
      }
      return 0;
    }
    // Raised before the notification so that wait_until_idle sees this fetcher as waiting; the
    // mutex is released only inside the sleep.
    ++fetchers_waiting_;
    changed_.notify_all();
    sleep_until_due(lock, now);
    --fetchers_waiting_;
  }
}

std::optional<TimerState> TimersDriver::find_timer(const void* timer) {
  std::lock_guard lock(mu_);
  auto it = timers_.find(reinterpret_cast<dak_word>(timer));
  if (it == timers_.end()) return std::nullopt;
  // Returns a copy, so the caller's view does not follow later changes to the timer.
  return it->second.state;
}

std::vector<TimerState> TimersDriver::timers() {
  std::lock_guard lock(mu_);
  std::vector<TimerState> all;
  for (const auto& [key, timer] : timers_) all.push_back(timer.state);
  return all;
}

std::optional<TimerGroupState> TimersDriver::find_group(const void* group) {
  std::lock_guard lock(mu_);
  auto it = groups_.find(reinterpret_cast<dak_word>(group));
  if (it == groups_.end()) return std::nullopt;
  return it->second;
}

bool TimersDriver::expire_now(const void* timer) {
  std::lock_guard lock(mu_);
  auto it = timers_.find(reinterpret_cast<dak_word>(timer));
  if (it == timers_.end()) return false;
  // The reload is left as it was, so a periodic timer goes on from here with its phase counted
  // from this moment.
  it->second.state.armed = true;
  it->second.state.deadline_ticks = velo_timer_get_ticks();
  changed_.notify_all();
  return true;
}

bool TimersDriver::wait_until_idle(uint32_t timeout_ms) {
  std::unique_lock lock(mu_);
  // A fetcher woken for a due timer still counts as waiting until it gets the mutex, so the second
  // test is needed to avoid reporting idle too early.
  return changed_.wait_for(lock, std::chrono::milliseconds(timeout_ms),
                           [&] { return fetchers_waiting_ > 0 && !anything_due(); });
}

bool TimersDriver::wait_until_armed(size_t count, uint32_t timeout_ms) {
  std::unique_lock lock(mu_);
  return changed_.wait_for(lock, std::chrono::milliseconds(timeout_ms), [&] {
    // Counts the timers armed at this moment; a one-shot drops out as soon as its expiry is handed
    // out.
    return static_cast<size_t>(std::count_if(timers_.begin(), timers_.end(), [](const auto& e) {
             return e.second.state.armed;
           })) >= count;
  });
}

bool TimersDriver::wait_until_undefine_held(uint32_t timeout_ms) {
  std::unique_lock lock(mu_);
  return changed_.wait_for(lock, std::chrono::milliseconds(timeout_ms),
                           [&] { return undefines_held_ > 0; });
}

TimersDriver& timers_driver() {
  static TimersDriver* driver = new TimersDriver;
  return *driver;
}

void install_timers_driver() {
  // The initialiser of a function-local static runs once even when several threads call together,
  // and the others wait for it, so the driver is registered when any call returns.
  static const bool installed = [] {
    register_driver(kTimersPath, &timers_driver());
    return true;
  }();
  (void)installed;
}

}  // namespace tp::sim
