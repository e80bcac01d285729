// What a writer does with its slot after reserving it: stream bits, header
// length, shortening, committing; and the drain trigger with its timer.
#include <algorithm>
#include <atomic>

#include "base/fatal.h"
#include "diagnostics/lsm/diag_config.h"
#include "diagnostics/lsm/diag_dak_methods.h"
#include "diagnostics/lsm/diag_lsm_state.h"
#include "diagnostics/lsm/diag_lsm_ulog.h"
#include "diagnostics/ring/diagbuf_mpd.h"
#include "diagnostics/ring/diagbuf_mpd_slot.h"

ERR_FATAL_SOURCE("diagbuf_mpd")

namespace {

using namespace tp::diagbuf;

constexpr uint8_t kCodeLogRecord = 0x10;
// A log record's ring payload: {0x10, 0, u16 length}, then the record.
constexpr uint32_t kLogRecordAt = 4;
constexpr uint32_t kLogHeaderBytes = 12;
// Parameter slots in front of a chained body: 4-byte header and 12 (version
// 1) or 44 (version 2) bytes.
constexpr uint32_t kChainV1SlotBody = 12;
constexpr uint32_t kChainV2SlotBody = 44;
constexpr uint32_t kMaxLengthField = 0xFFFF;

std::atomic<uint8_t> cached_pd_id{0};

// A writer's slot, found from its payload pointer.
struct Slot {
  diagbuf_mpd_hdr* hdr;
  uint8_t* data;   // the ring's data area
  uint32_t size;   // its bytes
  uint32_t index;  // of the slot's first byte
  uint8_t* start;
};

// Finds the slot of |payload|; false when no ring is mapped or the payload
// is not where a slot's payload can start in its data area.
bool locate(void* payload, Slot* slot) {
  diagbuf_mpd_hdr* hdr = diagmpd_buf;
  if (hdr == nullptr || payload == nullptr) return false;
  uint8_t* data = diagbuf_mpd_data(hdr);
  const uint32_t size = field(hdr->diagbuf_size).load(std::memory_order_relaxed);
  const uintptr_t offset = reinterpret_cast<uintptr_t>(payload) - reinterpret_cast<uintptr_t>(data);
  if (offset < kSlotHeaderBytes || offset >= size || offset % 4 != 0) return false;
  const auto index = static_cast<uint32_t>(offset - kSlotHeaderBytes);
  *slot = Slot{hdr, data, size, index, data + index};
  return true;
}

// True when the slot's payload of |length| bytes lies in the data area and
// is followed by the trailer.
bool trailer_intact(const Slot& slot, uint32_t length) {
  if (uint64_t{slot.index} + kSlotHeaderBytes + length + 2 > slot.size) return false;
  const uint8_t* trailer = slot.start + kSlotHeaderBytes + length;
  return trailer[0] == kTrailer0 && trailer[1] == kTrailer1;
}

[[noreturn]] void overrun(const Slot& slot, uint32_t length) {
  const uint8_t* payload = slot.start + kSlotHeaderBytes;
  if (payload[0] == kCodeLogRecord) {
    const uint16_t log_code =
        length >= kLogRecordAt + kLogHeaderBytes ? log_get_code(payload + kLogRecordAt) : 0;
    ERR_FATAL("diagbuf_mpd_check_overrun_pattern: Log %04X : pri %d", log_code,
              osal_get_priority());
  }
  ERR_FATAL(
      "error fatal in diagbuf_mpd_check_overrun_pattern hdr = %p, mpf_head = %d, mpd_tail = %d",
      slot.start, field(slot.hdr->head_with_wrap).load(std::memory_order_relaxed),
      field(slot.hdr->tail).load(std::memory_order_relaxed));
}

// Arms the drain timer for the ring's drain period when it is idle and a
// period is set.
void arm_idle_drain_timer(diagbuf_mpd_hdr* hdr) {
  const uint64_t period_ms = field(hdr->drain_period).load(std::memory_order_relaxed);
  if (period_ms != 0 && osal_get_remaining_time(&hdr->drain_timer) == 0 &&
      osal_set_timer(&hdr->drain_timer, period_ms, T_MSEC) != OSAL_SUCCESS) {
    ERR_FATAL("Assertion OSAL_SUCCESS == return_val failed");
  }
}

// Adds committed bytes and asks for a drain once they reach the threshold;
// below it, arms the idle drain timer when a period is set.
void note_committed(diagbuf_mpd_hdr* hdr, uint32_t length) {
  std::atomic_ref<uint32_t> committed = field(hdr->committed_bytes);
  // A plain read-add-write: a lost update among racing writers only delays
  // a drain, and costs less than an atomic add on the ring's busiest line.
  const uint32_t total = committed.load(std::memory_order_relaxed) + length;
  if (total >= field(hdr->drain_threshold).load(std::memory_order_relaxed)) {
    committed.store(0, std::memory_order_relaxed);
    osal_reset_timer(&hdr->drain_timer);
    diagbuf_mpd_drain_request();
    return;
  }
  committed.store(total, std::memory_order_relaxed);
  arm_idle_drain_timer(hdr);
}

// Shortening to 0: the slot (with the parameter slot of a chained body)
// becomes one hole.
void free_slot(const Slot& slot) {
  std::atomic_ref<uint32_t> word = slot_word(slot.start);
  const uint32_t old = word.load(std::memory_order_relaxed);
  const uint32_t body = slot_body_bytes(word_length(old));
  // The hole's length field is the slot's size less its header: it must be
  // a slot this ring can hold.
  if (uint64_t{slot.index} + kSlotHeaderBytes + body > slot.size) {
    ERR_FATAL("diagbuf_mpd_shorten: temp_length (%d) > DIAGBUF_MPD_SIZE (%d)", body, slot.size);
  }
  if (body > kMaxLengthField) ERR_FATAL("diagbuf_mpd_shorten: temp_length (%d) > 0xFFFF", body);
  const uint32_t hole = with_length(with_padding(with_status(old, DIAGBUF_STATUS_HOLE), 0), body);
  const uint32_t version = word_version(old);
  if (word_chain(old) != kChainBody || (version != 1 && version != 2)) {
    // (W4) Header and length together: the root domain skips 4 + length.
    word.store(hole, std::memory_order_release);
    return;
  }
  const uint32_t front_body = version == 1 ? kChainV1SlotBody : kChainV2SlotBody;
  ERR_ASSERT(slot.index >= front_body + kSlotHeaderBytes);
  word.store(hole, std::memory_order_relaxed);
  // (W4) The root domain meets the parameter slot first: one hole over both.
  std::atomic_ref<uint32_t> front = slot_word(slot.start - kSlotHeaderBytes - front_body);
  const uint32_t front_old = front.load(std::memory_order_relaxed);
  front.store(with_length(with_padding(with_status(front_old, DIAGBUF_STATUS_HOLE), 0),
                          body + front_body + kSlotHeaderBytes),
              std::memory_order_release);
}

// Shortening to 0 < m < the current length; the freed words become a hole.
void cut_slot(const Slot& slot, uint32_t m) {
  std::atomic_ref<uint32_t> word = slot_word(slot.start);
  const uint32_t old = word.load(std::memory_order_relaxed);
  const uint32_t old_body = slot_body_bytes(word_length(old));
  if (old_body >= slot.size) ERR_FATAL("Assertion curr_length < diagmpd_buf->diagbuf_size failed");
  const uint32_t new_body = slot_body_bytes(m);
  const uint32_t freed = old_body - new_body;
  if (freed >= kSlotHeaderBytes) {
    // Inside the writer's own slot, which the root domain does not pass
    // before the commit; released all the same, header and length together.
    slot_word(slot.start + kSlotHeaderBytes + new_body)
        .store(with_length(DIAGBUF_STATUS_HOLE, freed - kSlotHeaderBytes),
               std::memory_order_release);
  }
  uint8_t* trailer = slot.start + kSlotHeaderBytes + m;
  trailer[0] = kTrailer0;
  trailer[1] = kTrailer1;
  trailer[2] = kHeaderLengthUnset;
  uint32_t cut = with_length(with_padding(old, slot_padding(m)), m);
  if (word_chain(old) == kChainPlain) cut |= kStreamFlag;
  word.store(cut, std::memory_order_relaxed);
}

}  // namespace

void diagbuf_mpd_set_stream(void* payload, uint32_t mask) {
  Slot slot{};
  if (!locate(payload, &slot)) return;
  std::atomic_ref<uint32_t> word = slot_word(slot.start);
  word.store((word.load(std::memory_order_relaxed) & ~kStreamMask) | (mask & 0x1F) << kStreamShift,
             std::memory_order_relaxed);
}

void diagbuf_mpd_set_hdr_len(void* payload, uint8_t value) {
  if (payload == nullptr) ERR_FATAL("Assertion pkt_hdr != NULL failed");
  Slot slot{};
  if (!locate(payload, &slot)) return;
  const uint32_t length = word_length(slot_word(slot.start).load(std::memory_order_relaxed));
  if (!trailer_intact(slot, length)) {
    const uint32_t at = std::min(slot.index + kSlotHeaderBytes + length, slot.size - 2);
    const uint8_t* trailer = slot.data + at;
    diag_lsm_errors_printf("check ptr values: 0x%08x and 0x%08x", tp::address_word(trailer),
                           tp::address_word(trailer + 1));
    ERR_FATAL("DEAD pattern overrun detected when writing header length (0x%02x 0x%02x)",
              trailer[0], trailer[1]);
  }
  slot.start[kSlotHeaderBytes + length + 2] = value;
}

void diagbuf_mpd_shorten(void* payload, uint32_t new_length) {
  Slot slot{};
  if (!locate(payload, &slot)) return;
  const uint32_t length = word_length(slot_word(slot.start).load(std::memory_order_relaxed));
  if (new_length >= length) return;
  velo_rmutex_lock(&slot.hdr->lock);
  if (new_length == 0) {
    free_slot(slot);
  } else {
    cut_slot(slot, new_length);
  }
  velo_rmutex_unlock(&slot.hdr->lock);
  // Freed space reaches the root domain only through a drain.
  if (new_length == 0) diagbuf_mpd_drain_request();
}

void diagbuf_mpd_commit(void* payload) {
  Slot slot{};
  if (!locate(payload, &slot)) return;
  std::atomic_ref<uint32_t> word = slot_word(slot.start);
  const uint32_t current = word.load(std::memory_order_relaxed);
  const uint32_t length = word_length(current);
  if (word_status(current) != DIAGBUF_STATUS_HOLE) {
    if (!trailer_intact(slot, length)) overrun(slot, length);
    // (W4) Pairs with the root domain's acquire load of the word: the whole
    // payload is visible with the status.  From here on the root domain may
    // consume and clear the slot, so it is not touched again.
    word.store(with_status(current, DIAGBUF_STATUS_COMMITTED), std::memory_order_release);
  }
  note_committed(slot.hdr, length);
}

uint8_t diagbuf_mpd_get_pd_id() {
  if (diagbuf_mpd_hdr* hdr = diagmpd_buf) {
    cached_pd_id.store(field(hdr->pd_id).load(std::memory_order_relaxed),
                       std::memory_order_relaxed);
  }
  return cached_pd_id.load(std::memory_order_relaxed);
}

void diagbuf_mpd_arm_drain_timer() {
  if (diagbuf_mpd_hdr* hdr = diagmpd_buf) arm_idle_drain_timer(hdr);
}

void diagbuf_mpd_drain_request() {
  diag_dak_drain_notify();
}

int diag_drain_timer_def(osal_timer_t* timer, osal_tcb_t* /*thread*/, osal_timer_cb_type callback,
                         timer_cb_data_type arg) {
  return diag_deferrable_timer_ex != 0 ? osal_def_timer_cb_deferrable(timer, 0, callback, arg)
                                       : osal_def_timer_cb(timer, 0, callback, arg);
}

void diag_drain_timer_cb(timer_cb_data_type /*arg*/) {
  if (diagbuf_mpd_hdr* hdr = diagmpd_buf) osal_reset_timer(&hdr->drain_timer);
  diagbuf_mpd_drain_request();
}
