// Log records in the shared ring: allocation with the mask gate, commit of
// plain and chained records, shortening, freeing, submitting a record built
// elsewhere, and the header setters.
#include <atomic>
#include <cstring>

#include "base/byte_order.h"
#include "diagnostics/log/log_record.h"
#include "diagnostics/lsm/diag_dak_methods.h"
#include "diagnostics/lsm/diag_lsm_state.h"
#include "diagnostics/msg/msg_v4.h"
#include "diagnostics/ring/diagbuf_mpd.h"
#include "diagnostics/ring/diagbuf_mpd_slot.h"

namespace {

using namespace tp::diagbuf;

constexpr uint8_t kCodeLogRecord = 0x10;
// The ring payload: {0x10, 0, u16 length} in front of the record.
constexpr uint32_t kPrefixBytes = 4;
constexpr uint8_t kHeaderLengthByte = kPrefixBytes;

constexpr uint32_t kMsgTooShort = 0xF8006098;
constexpr uint32_t kMsgTooLong = 0xF80060A0;

// How far in front of a chained body its parameter slot's payload lies: the
// parameter record with trailer and padding, and the body's slot header.
constexpr uint32_t kChainWordDistance = 16;
constexpr uint32_t kChainUlogDistance = 48;

uint8_t* payload_of(log_hdr_type* record) {
  return reinterpret_cast<uint8_t*>(record) - kPrefixBytes;
}

// The slot's header word (the writer owns the slot until it commits it).
uint32_t slot_word_of(uint8_t* payload) {
  return slot_word(payload - kSlotHeaderBytes).load(std::memory_order_relaxed);
}

}  // namespace

log_hdr_type* log_alloc(uint16_t code, uint32_t length) {
  return log_alloc_ex(code, length, LOG_CHAIN_PLAIN, nullptr);
}

log_hdr_type* log_alloc_ex(uint16_t code, uint32_t length, uint32_t version,
                           const void* parameter) {
  // Version 3 carries no parameter record: its slot could never be committed.
  if (!diag_dak_is_open() || version > LOG_CHAIN_ULOG ||
      (version != LOG_CHAIN_PLAIN && parameter == nullptr)) {
    return nullptr;
  }
  if (length <= LOG_HDR_BYTES) {
    tp::diag::msg_v4(kMsgTooShort, length);
    return nullptr;
  }
  if (length > DIAGBUF_MPD_MAX_PAYLOAD - kPrefixBytes) {
    tp::diag::msg_v4(kMsgTooLong, length + kPrefixBytes, DIAGBUF_MPD_MAX_PAYLOAD);
    return nullptr;
  }
  const uint32_t streams = log_status(code);
  if (streams == 0) return nullptr;
  auto* payload = static_cast<uint8_t*>(diagbuf_mpd_alloc_chain(
      kCodeLogRecord, length + kPrefixBytes, 0, DIAGBUF_ALLOC_REQUEST_LOG, 1, version, parameter));
  if (payload == nullptr) return nullptr;
  diagbuf_mpd_set_hdr_len(payload, kHeaderLengthByte);
  diagbuf_mpd_set_stream(payload, streams);
  // A chained body's slot starts blank: the code goes in here for every form.
  payload[0] = kCodeLogRecord;
  payload[1] = 0;
  tp::store_le16(payload + 2, static_cast<uint16_t>(length));
  auto* record = reinterpret_cast<log_hdr_type*>(payload + kPrefixBytes);
  log_set_length(record, static_cast<uint16_t>(length));
  log_set_code(record, code);
  log_set_timestamp_ex(record, version, parameter);
  return record;
}

void log_commit(log_hdr_type* record) {
  if (record == nullptr) return;
  uint8_t* payload = payload_of(record);
  const uint32_t word = slot_word_of(payload);
  const uint32_t version = word_version(word);
  if (version == LOG_CHAIN_PLAIN) {
    diagbuf_mpd_commit(payload);
    return;
  }
  if (word_chain(word) != kChainBody) return;
  const uint32_t distance = version == LOG_CHAIN_WORD ? kChainWordDistance : kChainUlogDistance;
  // Body first: the root domain takes the pair only once its parameter slot
  // is committed, and then finds the body complete.
  diagbuf_mpd_commit(payload);
  diagbuf_mpd_commit(payload - distance);
}

void log_shorten(log_hdr_type* record, uint32_t length) {
  if (record == nullptr) return;
  uint8_t* payload = payload_of(record);
  // Below the header the record would lose its own length and code.
  if (length < LOG_HDR_BYTES || length >= tp::load_le16(payload + 2)) return;
  diagbuf_mpd_shorten(payload, length + kPrefixBytes);
  diagbuf_mpd_set_hdr_len(payload, kHeaderLengthByte);
  tp::store_le16(payload + 2, static_cast<uint16_t>(length));
  log_set_length(record, static_cast<uint16_t>(length));
}

void log_free(log_hdr_type* record) {
  if (record != nullptr) diagbuf_mpd_shorten(payload_of(record), 0);
}

int log_submit(const log_hdr_type* record) {
  return log_submit_ex(record, LOG_CHAIN_PLAIN, nullptr);
}

int log_submit_ex(const log_hdr_type* record, uint32_t version, const void* parameter) {
  if (record == nullptr) return 0;
  const uint16_t length = log_get_length(record);
  log_hdr_type* copy = log_alloc_ex(log_get_code(record), length, version, parameter);
  if (copy == nullptr) return 0;
  std::memcpy(copy, record, length);
  log_commit(copy);
  return 1;
}

void log_set_length(log_hdr_type* record, uint16_t length) {
  if (record != nullptr) tp::store_le16(record->len, length);
}

void log_set_code(log_hdr_type* record, uint16_t code) {
  if (record != nullptr) tp::store_le16(record->code, code);
}

void log_set_timestamp(log_hdr_type* record) {
  if (record == nullptr) return;
  time_type stamp = 0;
  time_get(&stamp);
  tp::store_le64(record->ts, stamp);
}

void log_set_timestamp_ex(log_hdr_type* record, uint32_t /*version*/, const void* /*parameter*/) {
  log_set_timestamp(record);
}

uint16_t log_get_length(const log_hdr_type* record) {
  return record == nullptr ? 0 : tp::load_le16(record->len);
}
