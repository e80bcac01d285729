// The listeners of the simulated "/dev/diag": registration, removal,
// delivery through the call record and the cleanup call.
#include "platform/rootdomain/diag_driver_listeners.h"

#include <algorithm>
#include <cstring>
#include <memory>

#include "platform/rootdomain/diag_decode_bytes.h"
#include "platform/sim/driver.h"
#include "platform/sim/kernel.h"

namespace tp::sim {
namespace {

// At most one id per log code.
constexpr uint32_t kMaxIds = 0x10000;
// The types run without a gap from 0 to this one, so a single upper bound in add rejects every
// unknown type.
constexpr uint32_t kMaxType = kDiagListenerEvent;

using CallFn = void (*)(void* argument, void* delivered, uint32_t length);
using CleanupFn = void (*)(void* argument);

// Tells types 0 and 2 from the rest. Kept listeners passed the kMaxType check in add, so a false
// answer there means type 1 or 3.
bool is_log_type(uint32_t type) { return type == kDiagListenerLogTag || type == kDiagListenerLog; }

// Writes the low byte first whatever the host's byte order: 0x01020304 becomes 04 03 02 01.
void put_le32(uint8_t* at, uint32_t value) {
  for (int i = 0; i < 4; ++i) at[i] = static_cast<uint8_t>(value >> (8 * i));
}

// One posted delivery. It owns its copy of the bytes and keeps the DiagListeners object alive; the
// record is a bare pointer, kept valid by the entry's in_flight count.
struct DeliveryItem {
  std::shared_ptr<DiagListeners> owner;
  DiagListenerRecord* record;
  std::vector<uint8_t> bytes;
};

struct CleanupItem {
  std::shared_ptr<DiagListeners> owner;
  DiagListenerRecord* record;
};

}  // namespace

// ---------------------------------------------------------------- methods

int DiagListeners::add(std::span<const dak_word> w) {
  auto* record = word_pointer<DiagListenerRecord>(w[0]);
  const auto* ids = word_pointer<const uint16_t>(w[1]);
  const auto count = static_cast<uint32_t>(w[2]);
  // Without a cleanup record there is no way to hand the listener record back, so this case is an
  // error and posts nothing.
  if (record == nullptr || record->cleanup == nullptr) return DAK_ERR_BAD_ARGS;
  std::lock_guard lock(mu_);
  // The count is bounded here, before the id list is copied below.
  const bool usable = record->type <= kMaxType && record->call != nullptr &&
                      record->callback != nullptr && ids != nullptr && count != 0 &&
                      count <= kMaxIds;
  if (!accept_ || !usable) {
    if (report_) report("diag listener type %u refused", record->type);
    // The method answers 0, yet the record is still given back through its cleanup, so the caller
    // must not free it as well.
    post_cleanup_locked(record);
    return 0;
  }
  // Type, callback, param and ids are copied at registration; later matching uses these copies and
  // not the domain's memory.
  Entry entry{{record, record->type, record->callback, record->param, {ids, ids + count}}};
  if (report_) report("diag listener type %u kept for %u ids", record->type, count);
  entries_.push_back(std::move(entry));
  return 1;
}

int DiagListeners::remove_id(std::span<const dak_word> w) {
  const auto type = static_cast<uint32_t>(w[0]);
  const auto id = static_cast<uint16_t>(w[1]);
  const auto callback = reinterpret_cast<velo_callback_fn>(w[2]);
  const auto param = static_cast<uint32_t>(w[3]);
  std::lock_guard lock(mu_);
  bool held = false;
  // Runs from the back because drop_locked may erase entry i: only entries already visited shift,
  // and the lower indices stay right.
  for (size_t i = entries_.size(); i-- > 0;) {
    Entry& e = entries_[i];
    DiagKeptListener& l = e.listener;
    if (e.dropped || l.type != type || l.callback != callback || l.param != param) continue;
    const auto it = std::find(l.ids.begin(), l.ids.end(), id);
    if (it == l.ids.end()) continue;
    held = true;
    l.ids.erase(it);
    // The drop may erase the entry, which leaves e and l dangling; nothing may use them after this
    // call.
    if (l.ids.empty()) drop_locked(i);
  }
  return held ? 1 : 0;
}

int DiagListeners::remove(std::span<const dak_word> w) {
  const auto type = static_cast<uint32_t>(w[0]);
  const auto callback = reinterpret_cast<velo_callback_fn>(w[1]);
  const auto param = static_cast<uint32_t>(w[2]);
  // Only the value 1 makes param count; with any other value, listeners of every param match.
  const bool match_param = w[3] == 1;
  std::lock_guard lock(mu_);
  bool dropped = false;
  for (size_t i = entries_.size(); i-- > 0;) {
    const Entry& e = entries_[i];
    const DiagKeptListener& l = e.listener;
    if (e.dropped || l.type != type || l.callback != callback) continue;
    if (match_param && l.param != param) continue;
    dropped = true;
    drop_locked(i);
  }
  return dropped ? 1 : 0;
}

// ---------------------------------------------------------------- the root domain's side

void DiagListeners::set_accept(bool accept) {
  std::lock_guard lock(mu_);
  accept_ = accept;
}

size_t DiagListeners::deliver_log(std::span<const uint8_t> record, const DiagDeliveryWords& words) {
  // The code sits in bytes 2 and 3, so a shorter record has none to match and nothing is posted.
  if (record.size() < 4) return 0;
  return deliver(true, diag::bytes::le16(record, 2), record, words);
}

size_t DiagListeners::deliver_event(std::span<const uint8_t> event, const DiagDeliveryWords& words) {
  if (event.size() < 4) return 0;
  return deliver(false, diag::bytes::le16(event, 0), event, words);
}

// Builds the delivered bytes once, then posts one item per matching listener. Matching and
// counting happen under one hold of mu_, so a removal comes either wholly before or wholly after
// this delivery.
size_t DiagListeners::deliver(bool log_types, uint16_t id, std::span<const uint8_t> record,
                              const DiagDeliveryWords& words) {
  std::vector<uint8_t> bytes(kDiagListenerHeaderBytes + record.size());
  const uint32_t header[] = {words.version_head, words.extra_valid, words.extra, words.tag,
                             words.version_tail};
  // Five words at offsets 0, 4, 8, 12 and 16 fill the 20 header bytes; the record follows
  // directly.
  for (size_t i = 0; i < std::size(header); ++i) put_le32(bytes.data() + 4 * i, header[i]);
  if (!record.empty()) std::memcpy(bytes.data() + kDiagListenerHeaderBytes, record.data(), record.size());
  std::lock_guard lock(mu_);
  size_t posted = 0;
  for (Entry& e : entries_) {
    const DiagKeptListener& l = e.listener;
    if (e.dropped || is_log_type(l.type) != log_types) continue;
    if (std::find(l.ids.begin(), l.ids.end(), id) == l.ids.end()) continue;
    // Counted before posting. delivered() needs mu_ too, so even a callback that runs at once is
    // counted off only after this loop is done.
    ++e.in_flight;
    ++pending_;
    ++posted;
    // Each item gets its own copy of the bytes, so a listener that writes to its buffer cannot
    // change what another one sees.
    post_callback(&DiagListeners::run_delivery, new DeliveryItem{shared_from_this(), l.record, bytes});
  }
  return posted;
}

void DiagListeners::drop_all() {
  std::lock_guard lock(mu_);
  for (size_t i = entries_.size(); i-- > 0;) {
    // Entries dropped earlier are only waiting for their last delivery, which will finish them.
    if (!entries_[i].dropped) drop_locked(i);
  }
}

std::vector<DiagKeptListener> DiagListeners::kept() const {
  std::lock_guard lock(mu_);
  std::vector<DiagKeptListener> out;
  for (const Entry& e : entries_) {
    if (!e.dropped) out.push_back(e.listener);
  }
  return out;
}

size_t DiagListeners::pending() const {
  std::lock_guard lock(mu_);
  return pending_;
}

size_t DiagListeners::cleanups() const {
  std::lock_guard lock(mu_);
  return cleanups_;
}

// ---------------------------------------------------------------- dropping and the callbacks

void DiagListeners::drop_locked(size_t index) {
  Entry& e = entries_[index];
  // Set before the in_flight test, so that an entry which has to stay gets no new deliveries and
  // no longer shows in kept().
  e.dropped = true;
  if (e.in_flight != 0) return;  // the last delivery to run posts the cleanup
  post_cleanup_locked(e.listener.record);
  entries_.erase(entries_.begin() + static_cast<std::ptrdiff_t>(index));
}

// Posting takes only the callback queue's lock: no domain code runs here.
void DiagListeners::post_cleanup_locked(DiagListenerRecord* record) {
  ++pending_;
  post_callback(&DiagListeners::run_cleanup, new CleanupItem{shared_from_this(), record});
}

// Counts off one delivery that has run. For an entry dropped with two in flight, the first run
// lowers the count to 1 and leaves it; the second reaches 0 and calls drop_locked again, which now
// posts the cleanup and erases the entry.
void DiagListeners::delivered(DiagListenerRecord* record) {
  std::lock_guard lock(mu_);
  --pending_;
  for (size_t i = 0; i < entries_.size(); ++i) {
    Entry& e = entries_[i];
    // Skipping idle entries keeps in_flight from wrapping below 0 when the same record was
    // registered more than once.
    if (e.listener.record != record || e.in_flight == 0) continue;
    if (--e.in_flight == 0 && e.dropped) drop_locked(i);
    // One run pays for one delivery, and entry i may just have been erased, so the loop must not
    // go on.
    return;
  }
}

// Runs after the cleanup function has returned, so pending() still counts a cleanup that is in
// progress.
void DiagListeners::cleaned() {
  std::lock_guard lock(mu_);
  --pending_;
  ++cleanups_;
}

// The listener record stays valid while a delivery to it is pending: its
// cleanup is posted only after the last one ran.
void DiagListeners::run_delivery(void* item) {
  // Takes over the item allocated in deliver. It is freed on return, after delivered() has
  // released mu_, because its owner reference may be the last one.
  std::unique_ptr<DeliveryItem> d(static_cast<DeliveryItem*>(item));
  const velo_callback_record* call = d->record->call;
  // Called without mu_, which is not recursive: the domain's function may itself add or remove
  // listeners.
  reinterpret_cast<CallFn>(call->function)(call->argument, d->bytes.data(),
                                           static_cast<uint32_t>(d->bytes.size()));
  // The record must not be read after this call, since it may post the cleanup that frees it on
  // another thread.
  d->owner->delivered(d->record);
}

// The cleanup frees the records it is read from: read first, then call.
void DiagListeners::run_cleanup(void* item) {
  std::unique_ptr<CleanupItem> c(static_cast<CleanupItem*>(item));
  const velo_callback_record cleanup = *c->record->cleanup;
  reinterpret_cast<CleanupFn>(cleanup.function)(cleanup.argument);
  c->owner->cleaned();
}

}  // namespace tp::sim
