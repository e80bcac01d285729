// Slot reservation in the shared ring: the lock-free allocator and chained
// log records.
//
// Positions run over two laps of the data area (0 .. 2 × size - 1), so a
// full ring (head one lap ahead of the tail) and an empty one (head on the
// tail) differ; the index into the data area is the position modulo the size.
// A slot never straddles the end of the data area: one that would reach it
// leaves a wrap marker and starts the next lap.
#include <algorithm>
#include <atomic>
#include <cstring>

#include "base/fatal.h"
#include "diagnostics/lsm/diag_lsm_state.h"
#include "diagnostics/lsm/diag_lsm_ulog.h"
#include "diagnostics/msg/msg_v4.h"
#include "diagnostics/ring/diagbuf_mpd.h"
#include "diagnostics/ring/diagbuf_mpd_slot.h"

ERR_FATAL_SOURCE("diagbuf_mpd")

namespace {

using namespace tp::diagbuf;

constexpr uint32_t kMsgAllocRefused = 0xF80060B8;  // argument: the refused length
constexpr uint32_t kMsgChainNoLogName = 0xF80060C0;

constexpr uint32_t kWrapCountShift = 24;
constexpr uint8_t kCodeLogRecord = 0x10;

// Chained log records: the parameter record in front of the body.
constexpr uint32_t kChainV1Bytes = 8;
constexpr uint32_t kChainV2Bytes = 38;
constexpr uint32_t kChainV2NameAt = 14;
constexpr uint32_t kLogNameBytes = 24;  // a ring-log name with its terminator

std::atomic<bool> first_alloc_logged{false};
// Set while this thread reports a refused length: the report is a message
// itself, and on a ring too small for it would be refused in turn.
thread_local bool reporting_refusal = false;

uint32_t index_of(uint32_t position, uint32_t size) {
  return position < size ? position : position - size;
}

uint32_t used_bytes(uint32_t head, uint32_t tail, uint32_t size) {
  return tail > head ? head + 2 * size - tail : head - tail;
}

// Where one allocation goes, decided before the compare-and-swap.
struct Placement {
  uint32_t new_word;      // head_with_wrap after the allocation
  uint32_t slot_index;    // where the slot starts in the data area
  bool wraps;             // the rest of the lap gets a wrap marker ...
  uint32_t marker_index;  // ... at this index
};

void count(diagbuf_mpd_hdr* hdr, uint32_t request_class, bool dropped, uint32_t length) {
  const bool msg = request_class == DIAGBUF_ALLOC_REQUEST_MSG;
  if (!msg && request_class != DIAGBUF_ALLOC_REQUEST_LOG) return;
  uint64_t& records = msg ? (dropped ? hdr->msg_drop_count : hdr->msg_alloc_count)
                          : (dropped ? hdr->log_drop_count : hdr->log_alloc_count);
  uint64_t& bytes = msg ? (dropped ? hdr->msg_drop_bytes : hdr->msg_alloc_bytes)
                        : (dropped ? hdr->log_drop_bytes : hdr->log_alloc_bytes);
  // Statistics: relaxed, and exact because they are atomic adds.
  field(records).fetch_add(1, std::memory_order_relaxed);
  field(bytes).fetch_add(length, std::memory_order_relaxed);
}

// (W1) Reserves |slot| bytes with one compare-and-swap of head_with_wrap;
// false when the ring has no room for them beyond the reserve.
bool reserve(diagbuf_mpd_hdr* hdr, uint32_t slot, int32_t nice, Placement* out) {
  for (;;) {
    const uint32_t old_word = field(hdr->head_with_wrap).load(std::memory_order_relaxed);
    const uint32_t size = field(hdr->diagbuf_size).load(std::memory_order_relaxed);
    // Pairs with the root domain's release store of the tail, made after it
    // cleared the bytes it consumed: space behind the tail reads as zero.
    const uint32_t tail = field(hdr->tail).load(std::memory_order_acquire);
    uint32_t head = old_word & DIAGBUF_HEAD_MASK;
    uint32_t wraps = old_word >> kWrapCountShift;
    // Slots and wrap markers are whole words, and two laps must fit the
    // 24-bit head field.
    if (size % 4 != 0 || size > DIAGBUF_HEAD_MASK / 2) {
      ERR_FATAL("diagbuf_mpd_alloc: ring size %d is not whole words below 0x800000", size);
    }
    if (head >= 2 * size)
      ERR_FATAL("Assertion DIAGBUF_EXTRACT_HEAD(iHead_with_wrap) < 2 * iSize failed");
    if (tail >= 2 * size) ERR_FATAL("Assertion iTail < 2 * iSize failed");

    const int64_t free_bytes = int64_t{size} - used_bytes(head, tail, size);
    if (free_bytes <= int64_t{nice} + DIAGBUF_MPD_RESERVE) return false;

    const uint32_t head_index = index_of(head, size);
    const uint32_t tail_index = index_of(tail, size);
    Placement p{0, head_index, false, 0};
    if (tail_index <= head_index && head_index + slot >= size) {
      // Not even a slot that would end exactly at the end of the lap stays.
      p.wraps = true;
      p.marker_index = head_index;
      p.slot_index = 0;
      head += size - head_index;
      if (head == 2 * size) {
        head = 0;
        wraps = (wraps + 1) & 0xFF;
      }
    }
    if (int64_t{slot} > int64_t{size} - used_bytes(head, tail, size)) return false;
    p.new_word = (wraps << kWrapCountShift) | (head + slot);
    if (velo_atomic_compare_and_set(&hdr->head_with_wrap, old_word, p.new_word) != 0) {
      *out = p;
      return true;
    }
  }
}

void report_refused_length(uint32_t length) {
  if (reporting_refusal) return;
  reporting_refusal = true;
  msg_v4_send_1(kMsgAllocRefused, length);
  reporting_refusal = false;
}

// The parameter record of a chained log record (versions 1 and 2) in
// |record|; its length, or 0 when the ring log has no name.
uint32_t chain_parameter(uint32_t version, const void* parameter,
                         uint8_t (&record)[kChainV2Bytes]) {
  record[0] = kCodeLogRecord;
  record[1] = static_cast<uint8_t>(version);
  if (version == 1) {
    std::memcpy(record + 4, parameter, sizeof(uint32_t));
    return kChainV1Bytes;
  }
  char name[kLogNameBytes] = {};
  // Only a listed log has a name: any other parameter is refused unread.
  if (ULogCore_NameFromHandle(static_cast<ULogHandle*>(const_cast<void*>(parameter)), name) != 0) {
    return 0;
  }
  const size_t name_length = strnlen(name, sizeof name);
  if (name_length >= sizeof name) ERR_FATAL("Invalid ULog ");
  record[4] = static_cast<uint8_t>(name_length);
  std::memcpy(record + kChainV2NameAt, name, name_length);
  return kChainV2Bytes;
}

// Both plain entries: |streams| (five bits) go into the header word's one
// store.
void* alloc_slot(uint8_t code, uint32_t length, int32_t nice, uint32_t request_class,
                 uint32_t chain, uint32_t version, uint32_t streams) {
  diagbuf_mpd_hdr* hdr = diagmpd_buf;
  if (hdr == nullptr) return nullptr;
  // A slot a little larger than the payload must fit the ring as well:
  // refusing it costs a message, while the ring could never hold it.
  if (length > DIAGBUF_MPD_MAX_PAYLOAD ||
      slot_bytes(length) > field(hdr->diagbuf_size).load(std::memory_order_relaxed)) {
    report_refused_length(length);
    return nullptr;
  }
  const uint32_t slot = slot_bytes(length);
  if (!first_alloc_logged.load(std::memory_order_relaxed) &&
      !first_alloc_logged.exchange(true, std::memory_order_relaxed)) {
    diag_lsm_trax_printf(
        "diagbuf_mpd_alloc - First alloc code=%d, length=%d, diagbuf_alloc_request=%d, version=%d, "
        "chain=%d",
        code, length, request_class, version, chain);
  }

  Placement p{};
  if (!reserve(hdr, slot, nice, &p)) {
    count(hdr, request_class, true, length);
    return nullptr;
  }
  uint8_t* data = diagbuf_mpd_data(hdr);
  if (p.wraps) {
    // (W2) The root domain moves to the next lap when it meets this word.
    std::atomic_ref<uint32_t> marker = slot_word(data + p.marker_index);
    marker.store(with_status(marker.load(std::memory_order_relaxed), DIAGBUF_STATUS_WRAP),
                 std::memory_order_release);
  }
  count(hdr, request_class, false, length);

  uint8_t* payload = data + p.slot_index + kSlotHeaderBytes;
  payload[0] = code;
  payload[length] = kTrailer0;
  payload[length + 1] = kTrailer1;
  payload[length + 2] = kHeaderLengthUnset;
  const uint32_t header = DIAGBUF_STATUS_ALLOCATED | (chain & 0x3) << kChainShift |
                          (version & 0x3) << kVersionShift | slot_padding(length) << kPadShift |
                          (streams & 0x1F) << kStreamShift;
  // (W2) Status 0: the root domain waits here until the commit.
  slot_word(payload - kSlotHeaderBytes)
      .store(with_length(header, length), std::memory_order_relaxed);
  return payload;
}

}  // namespace

void* diagbuf_mpd_alloc(uint8_t code, uint32_t length, int32_t nice, uint32_t request_class,
                        uint32_t chain, uint32_t version) {
  return alloc_slot(code, length, nice, request_class, chain, version, kAllocatorStreams);
}

void* diagbuf_mpd_alloc_stream(uint8_t code, uint32_t length, int32_t nice,
                               uint32_t request_class, uint32_t stream_mask) {
  return alloc_slot(code, length, nice, request_class, 0, 0, stream_mask);
}

void* diagbuf_mpd_alloc_chain(uint8_t code, uint32_t length, int32_t nice, uint32_t request_class,
                              uint32_t chain, uint32_t version, const void* parameter) {
  // Version 3 has no parameter record and its slot would never be committed.
  if (code != kCodeLogRecord || chain > 2 || version > 2 ||
      (version != 0 && parameter == nullptr)) {
    return nullptr;
  }
  if (version == 0) return diagbuf_mpd_alloc(kCodeLogRecord, length, nice, request_class, 0, 0);

  uint8_t record[kChainV2Bytes] = {};
  const uint32_t record_length = chain_parameter(version, parameter, record);
  if (record_length == 0) {
    msg_v4_send(kMsgChainNoLogName);
    return nullptr;
  }
  // The parameter slot's body: record, trailer, header-length byte, padding.
  const uint32_t chain_body = slot_body_bytes(record_length);
  const uint64_t total = uint64_t{length} + chain_body + kSlotHeaderBytes;
  auto* front = static_cast<uint8_t*>(diagbuf_mpd_alloc(
      kCodeLogRecord, static_cast<uint32_t>(std::min<uint64_t>(total, UINT32_MAX)), nice,
      request_class, chain, version));
  if (front == nullptr) return nullptr;

  std::atomic_ref<uint32_t> front_word = slot_word(front - kSlotHeaderBytes);
  const uint32_t allocated = front_word.load(std::memory_order_relaxed);
  std::memcpy(front, record, record_length);
  uint8_t* behind = front + record_length;
  behind[0] = kTrailer0;
  behind[1] = kTrailer1;
  behind[2] = kHeaderLengthUnset;
  const uint32_t front_padding = chain_body - 3 - record_length;
  std::memset(behind + 3, 0, front_padding);
  front_word.store(with_length((allocated & 0xFF) | front_padding << kPadShift | 1u << kStreamShift,
                               record_length),
                   std::memory_order_relaxed);

  uint8_t* body = front + chain_body;
  const uint32_t body_header = DIAGBUF_STATUS_ALLOCATED | kChainBody << kChainShift |
                               version << kVersionShift | (allocated & kPadMask) |
                               (allocated & kStreamMask);
  slot_word(body).store(with_length(body_header, length), std::memory_order_relaxed);
  return body + kSlotHeaderBytes;
}
