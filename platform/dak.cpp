// dak routing: the handle table, simulated drivers by path, signal handles,
// fault injection, the call log and the trace.
//
// Lookups take no lock: slots are published with release stores and never
// freed (a closed handle's slot is only unlinked), so a call racing a close
// sees either the live device or DAK_ERR_BAD_HANDLE.  The handle table and
// the observer flags are statically initialised: an invoke with no fault
// injection, call log or trace active goes from the table to the driver.
#include <algorithm>
#include <atomic>
#include <cinttypes>
#include <cstdio>
#include <deque>
#include <map>
#include <mutex>
#include <string>

#include "platform/immortal.h"
#include "platform/handle4.h"
#include "platform/sim/driver.h"
#include "platform/velo.h"

namespace tp::sim {
namespace {

// Handles below 16 are not given out by publish() and slot_of() turns them away. That keeps the
// generic handle, 4, from colliding with an opened device.
constexpr int kFirstHandle = 16;
constexpr int kMaxHandles = 8192;
constexpr size_t kCallLogLimit = 4096;
// Failures and log lines of the kernel's own methods on handle 4.
constexpr std::string_view kGenericPath = "<kernel>";

enum class SlotKind { kDevice, kSignalGroup, kSignal };

// One entry of the handle table. The path, session, group and bit are filled in before the slot is
// published and stay unchanged afterwards, which is why calls may read them without the lock. The
// driver pointer can still be cleared by unregister_driver() and is therefore atomic. A signal
// points to its group without owning it.
struct Slot {
  explicit Slot(SlotKind k) : kind(k) {}
  const SlotKind kind;
  std::atomic<Driver*> driver{nullptr};
  std::string path;
  int session = 0;
  velo_signal group_bits{};   // kSignalGroup
  Slot* group = nullptr;      // kSignal
  uint32_t bit = 0;           // kSignal
  uint32_t next_bit = 0;      // kSignalGroup; guarded by Router::mu
};

// One injected result, with times holding how many matching calls it still has to fail.
struct Failure {
  std::string path;
  bool on_open;
  uint32_t method;
  int result;
  int times;
};

// Bits of g_observers: what must see or may change each call.
constexpr uint32_t kFailuresPending = 1u << 0;
constexpr uint32_t kCallLogOn = 1u << 1;
constexpr uint32_t kTraceOn = 1u << 2;

constinit std::atomic<uint32_t> g_observers{0};
constinit std::atomic<Slot*> g_slots[kMaxHandles] = {};

// Changes one bit atomically, so switching the trace on at the same moment as the call log loses
// neither.
void set_observer(uint32_t bit, bool on) {
  if (on) {
    g_observers.fetch_or(bit, std::memory_order_release);
  } else {
    g_observers.fetch_and(~bit, std::memory_order_release);
  }
}

bool observed(uint32_t bit) { return (g_observers.load(std::memory_order_acquire) & bit) != 0; }

// The transparent comparator lets find_driver() search with a string view without building a
// string. The mutex is not recursive: functions that take it, such as publish() and
// take_failure(), must be called with it released.
struct Router {
  std::mutex mu;
  std::map<std::string, Driver*, std::less<>> exact;     // guarded by mu
  std::map<std::string, Driver*, std::less<>> prefixes;  // guarded by mu
  int next_handle = kFirstHandle;  // guarded by mu
  std::vector<Failure> failures;  // guarded by mu; kFailuresPending when not empty
  std::deque<CallRecord> log;     // guarded by mu
  // Closed slots stay allocated: a call racing the close may still read one.
  std::vector<Slot*> retired;  // guarded by mu
};

Router& router() {
  return tp::sim::internal::immortal<Router>();
}

// The acquire load pairs with the release store in publish(), so a caller that sees the pointer
// also sees the completed slot behind it.
Slot* slot_of(int handle) {
  if (handle < kFirstHandle || handle >= kMaxHandles) return nullptr;
  return g_slots[handle].load(std::memory_order_acquire);
}

// Hands out numbers in rotation, so a closed handle is not reused until the counter comes round
// again: after 8191 the next candidate is 16. The number of tries exceeds the 8176 usable entries,
// so a full table is found out and reported as DAK_ERR_NO_DEVICE.
int publish(Slot* slot) {
  Router& r = router();
  std::lock_guard lock(r.mu);
  for (int tries = 0; tries < kMaxHandles; ++tries) {
    const int h = r.next_handle;
    r.next_handle = h + 1 >= kMaxHandles ? kFirstHandle : h + 1;
    // A relaxed load is enough because the entries are stored to under the mutex held here, both
    // on publishing and on closing.
    if (g_slots[h].load(std::memory_order_relaxed) == nullptr) {
      g_slots[h].store(slot, std::memory_order_release);
      return h;
    }
  }
  return DAK_ERR_NO_DEVICE;
}

// An exact path wins over any prefix, and among prefixes the longest match wins: with /a/ and
// /a/b/ registered, /a/b/c goes to the second. An empty prefix matches as the last resort. The
// lock is released on return, so the driver is called without it and may open handles itself.
Driver* find_driver(std::string_view path) {
  Router& r = router();
  std::lock_guard lock(r.mu);
  if (auto it = r.exact.find(path); it != r.exact.end()) return it->second;
  Driver* best = nullptr;
  size_t best_length = 0;
  for (const auto& [prefix, driver] : r.prefixes) {
    if (path.starts_with(prefix) && prefix.size() >= best_length) {
      best = driver;
      best_length = prefix.size();
    }
  }
  return best;
}

// Takes one injected failure matching the call, if any.
bool take_failure(std::string_view path, bool on_open, uint32_t method, int* result) {
  // Skips the lock when nothing is injected, which keeps the ordinary call path cheap.
  if (!observed(kFailuresPending)) return false;
  Router& r = router();
  std::lock_guard lock(r.mu);
  for (auto it = r.failures.begin(); it != r.failures.end(); ++it) {
    // Entries are tried in the order they were added, so two failures for one call take effect one
    // after the other. The method is ignored for opens, which are told apart by on_open.
    if (it->path == path && it->on_open == on_open && (on_open || it->method == method)) {
      *result = it->result;
      // A count of 3 fails three calls and is then removed. A count of 0 or less still fails one,
      // as the result is taken before the count is tested.
      if (--it->times <= 0) r.failures.erase(it);
      // Updated under the lock, so the flag cannot be cleared over an entry that another thread is
      // adding.
      set_observer(kFailuresPending, !r.failures.empty());
      return true;
    }
  }
  return false;
}

void record(int handle, std::string_view path, uint32_t method, std::span<const dak_word> words,
            int result) {
  if (observed(kTraceOn)) {
    char line[256];
    int n = snprintf(line, sizeof line, "[dak] h=%d %.*s m=%u (", handle,
                     static_cast<int>(path.size()), path.data(), method);
    // Stops 24 bytes before the end because a 64-bit word needs at most 19 characters with its
    // separator, plus the terminator. A very long path already puts n past this point; the words
    // are then left out and the shortened line is still printed.
    for (size_t i = 0; i < words.size() && n < static_cast<int>(sizeof line) - 24; ++i) {
      n += snprintf(line + n, sizeof line - n, "%s0x%" PRIxPTR, i ? " " : "", words[i]);
    }
    fprintf(stdout, "%s) -> %d\n", line, result);
  }
  if (!observed(kCallLogOn)) return;
  Router& r = router();
  std::lock_guard lock(r.mu);
  // The path and words are copied, since the caller's argument array need not outlive the call.
  r.log.push_back({handle, std::string(path), method, {words.begin(), words.end()}, result});
  if (r.log.size() > kCallLogLimit) r.log.pop_front();
}

Slot* device_slot(Driver* driver, std::string_view path, int session) {
  auto* slot = new Slot(SlotKind::kDevice);
  slot->driver.store(driver);
  slot->path = path;
  slot->session = session;
  return slot;
}

// The first word is the address of a null-terminated path and the rest go to the driver. An
// injected failure replaces the driver's open altogether. A negative session is the driver's error
// and is returned as it is. Missing arguments are refused before anything is recorded.
int open_device(std::span<const dak_word> words) {
  if (words.empty() || words[0] == 0) return DAK_ERR_BAD_ARGS;
  const std::string path(reinterpret_cast<const char*>(words[0]));
  const auto extra = words.subspan(1);
  int result = DAK_ERR_NO_DEVICE;
  if (!take_failure(path, true, DAK_METHOD_OPEN, &result)) {
    if (Driver* driver = find_driver(path)) {
      const int session = driver->open(path, extra);
      if (session < 0) {
        result = session;
      } else {
        result = publish(device_slot(driver, path, session));
      }
    }
  }
  record(DAK_GENERIC_HANDLE, path, DAK_METHOD_OPEN, extra, result);
  return result;
}

// Works on the group's shared bits, whether called with the group or with one of its signals. A
// wait watches all 32 bits, so waiting on one signal also ends when a sibling is raised; polling
// each signal tells which it was. Polling a group handle gives 0.
int invoke_signal(Slot* slot, uint32_t method) {
  Slot* group = slot->kind == SlotKind::kSignal ? slot->group : slot;
  switch (method) {
    case DAK_SIGNAL_WAIT:
      velo_signal_wait(&group->group_bits, ~0u, VELO_SIGNAL_ANY);
      return 0;
    case DAK_SIGNAL_POLL:
      return slot->kind == SlotKind::kSignal &&
             (velo_signal_get(&group->group_bits) & slot->bit) != 0;
    case DAK_SIGNAL_CLEAR:
      if (slot->kind != SlotKind::kSignal) return DAK_ERR_NO_METHOD;
      velo_signal_clear(&group->group_bits, slot->bit);
      return 0;
    default:
      return DAK_ERR_NO_METHOD;
  }
}

int invoke_device(int handle, Slot* slot, uint32_t method, std::span<const dak_word> words) {
  Driver* driver = slot->driver.load(std::memory_order_acquire);
  int result = DAK_ERR_BAD_HANDLE;
  // An injected failure comes before the close is carried out, so a failed close leaves the handle
  // open and it can be closed again. A slot whose driver is gone does not use up a failure.
  if (driver != nullptr && !take_failure(slot->path, false, method, &result)) {
    if (method == DAK_METHOD_CLOSE) {
      Router& r = router();
      {
        std::lock_guard lock(r.mu);
        // The handle disappears from the table before the driver closes the session, so later
        // lookups fail instead of reaching a closing session. The lock ends before
        // driver->close(), which may call back into this file. The slot must outlive this step, as
        // its path is still read for the record below.
        g_slots[handle].store(nullptr, std::memory_order_release);
        r.retired.push_back(slot);
      }
      driver->close(slot->session);
      result = 0;
    } else {
      result = driver->invoke(slot->session, method, words);
    }
  }
  record(handle, slot->path, method, words, result);
  return result;
}

}  // namespace

void register_driver(std::string_view path, Driver* driver) {
  std::lock_guard lock(router().mu);
  router().exact[std::string(path)] = driver;
}

// Gives a session that the driver already has a handle of its own, without a path lookup, a call
// to the driver's open or a log entry.
int open_session_handle(Driver* driver, std::string_view path, int session) {
  return publish(device_slot(driver, path, session));
}

void register_driver_prefix(std::string_view prefix, Driver* driver) {
  std::lock_guard lock(router().mu);
  router().prefixes[std::string(prefix)] = driver;
}

// Handles already open stay in the table but answer DAK_ERR_BAD_HANDLE from now on, and their
// sessions are not closed. A call that loaded the driver pointer earlier may still be running, so
// the driver must be kept alive until such calls have returned.
void unregister_driver(Driver* driver) {
  Router& r = router();
  std::lock_guard lock(r.mu);
  std::erase_if(r.exact, [&](const auto& entry) { return entry.second == driver; });
  std::erase_if(r.prefixes, [&](const auto& entry) { return entry.second == driver; });
  for (auto& slot : g_slots) {
    Slot* s = slot.load(std::memory_order_acquire);
    if (s != nullptr && s->driver.load() == driver) s->driver.store(nullptr);
  }
}

void fail_open(std::string_view path, int result, int times) {
  std::lock_guard lock(router().mu);
  // The entry is added before the flag is raised, both under the lock, so a call that sees the
  // flag and takes the lock finds the entry.
  router().failures.push_back({std::string(path), true, DAK_METHOD_OPEN, result, times});
  set_observer(kFailuresPending, true);
}

void fail_method(std::string_view path, uint32_t method, int result, int times) {
  std::lock_guard lock(router().mu);
  router().failures.push_back({std::string(path), false, method, result, times});
  set_observer(kFailuresPending, true);
}

void fail_generic_method(uint32_t method, int result, int times) {
  fail_method(kGenericPath, method, result, times);
}

void clear_failures() {
  std::lock_guard lock(router().mu);
  router().failures.clear();
  set_observer(kFailuresPending, false);
}

// Switching the log off keeps the records made so far; clear_call_log() removes them.
void enable_call_log(bool enabled) { set_observer(kCallLogOn, enabled); }

std::vector<CallRecord> call_log() {
  std::lock_guard lock(router().mu);
  return {router().log.begin(), router().log.end()};
}

void clear_call_log() {
  std::lock_guard lock(router().mu);
  router().log.clear();
}

void set_trace(bool enabled) { set_observer(kTraceOn, enabled); }

int create_signal_group() { return publish(new Slot(SlotKind::kSignalGroup)); }

// A group has room for 32 signals, one bit each: the fifth gets bit 16. Bits are not given back,
// so the limit counts signals ever created. Taking the bit under the lock keeps two creators from
// sharing one.
int create_signal(int group_handle) {
  Slot* group = slot_of(group_handle);
  if (group == nullptr || group->kind != SlotKind::kSignalGroup) return DAK_ERR_BAD_HANDLE;
  auto* signal = new Slot(SlotKind::kSignal);
  {
    std::lock_guard lock(router().mu);
    if (group->next_bit >= 32) {
      delete signal;
      return DAK_ERR_NO_DEVICE;
    }
    signal->bit = 1u << group->next_bit++;
  }
  // Must be set before publishing, because invoke_signal() follows this pointer as soon as the
  // handle can be found.
  signal->group = group;
  return publish(signal);
}

// Handles that are unknown or belong to a device or a group are ignored.
void raise_signal(int signal_handle) {
  Slot* signal = slot_of(signal_handle);
  if (signal != nullptr && signal->kind == SlotKind::kSignal) {
    velo_signal_set(&signal->group->group_bits, signal->bit);
  }
}

bool signal_is_set(int signal_handle) {
  Slot* signal = slot_of(signal_handle);
  return signal != nullptr && invoke_signal(signal, DAK_SIGNAL_POLL) != 0;
}

}  // namespace tp::sim

// Routes a call by its handle. The generic handle serves opens and the kernel's own methods,
// signal handles go to their group's bits, and the rest reach a driver. Calls on signals, unknown
// handles and oversized argument lists are not logged and do not consume injected failures.
int velo_dak_invoke_words(int handle, uint32_t method, const dak_word* words, size_t count) {
  if (count > DAK_MAX_WORDS) return DAK_ERR_BAD_ARGS;
  const std::span<const dak_word> args(words, count);
  if (handle == DAK_GENERIC_HANDLE) {
    // Returns directly because open_device() applies failures and records the call itself; going
    // on would do both twice.
    if (method == DAK_METHOD_OPEN) return tp::sim::open_device(args);
    int result = 0;
    if (!tp::sim::take_failure(tp::sim::kGenericPath, false, method, &result)) {
      result = tp::sim::internal::handle4_invoke(method, args);
    }
    tp::sim::record(DAK_GENERIC_HANDLE, tp::sim::kGenericPath, method, args, result);
    return result;
  }
  tp::sim::Slot* slot = tp::sim::slot_of(handle);
  if (slot == nullptr) return DAK_ERR_BAD_HANDLE;
  if (slot->kind != tp::sim::SlotKind::kDevice) return tp::sim::invoke_signal(slot, method);
  // With no observer active the driver is called straight away. A close must still take the long
  // way, since invoke_device() is where the handle is removed from the table.
  if (tp::sim::g_observers.load(std::memory_order_acquire) == 0 && method != DAK_METHOD_CLOSE) {
    tp::sim::Driver* driver = slot->driver.load(std::memory_order_acquire);
    return driver != nullptr ? driver->invoke(slot->session, method, args) : DAK_ERR_BAD_HANDLE;
  }
  return tp::sim::invoke_device(handle, slot, method, args);
}
