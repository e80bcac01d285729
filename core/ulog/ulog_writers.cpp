// The record writers.  Printf and word records take one of three routes by
// the log's lock type: the reservation (locked logs: words stored in place
// under the lock), the lock-free reservation (lock type 4: words stored in
// place after the compare-and-swap), or the interface table (a log with a
// table of its own, and tees), where the record is built on the stack and
// handed to the table's write.  The other writers always use the table.
#include <cstring>

#include "base/byte_order.h"
#include "core/ulog/image_ref.h"
#include "core/ulog/ulog.h"
#include "core/ulog/ulog_internal.h"
#include "core/ulog/ulog_writers.h"

using namespace tp::ulog;

namespace {

constexpr uint32_t kStampedHeaderBytes = 12;  // header and 64-bit time stamp

// A word record's fields: format number, optional format reference, words.
struct WordRecord {
  uint32_t format;
  bool has_ref;
  uint32_t ref;
  uint32_t n;
  const uint32_t* words;

  uint32_t length() const { return kStampedHeaderBytes + (has_ref ? 4 : 0) + 4 * n; }
};

// The write slot a log of this lock type uses, or null: a log without a lock
// must be of lock type 0.
auto write_slot(const ULogHandle* h, const ULogInterface* table) -> decltype(table->write) {
  if (h->lock == nullptr && h->lock_type != ULOG_LOCK_NONE) return nullptr;
  switch (h->lock_type) {
    case ULOG_LOCK_NONE:
    case ULOG_LOCK_MUTEX:
    case ULOG_LOCK_MUTEX_TYPE2:
      return table->write;
    case ULOG_LOCK_FREE:
      return table->write_lockfree;
    default:
      return nullptr;
  }
}

// Header (length 0) and time stamp for a record built on the stack.
void put_stamped_header(uint8_t* record, const ULogHandle* h, uint32_t format) {
  tp::store_le32(record, format);
  tp::store_le64(record + 4, record_timestamp(h, StampKind::kWithoutDiagTime));
}

// The table of an enabled log, or null.
const ULogInterface* enabled_interface(ULogHandle* h) {
  const ULogInterface* table = nullptr;
  return ULogCore_GetInterface(h, &table) != 0 ? table : nullptr;
}

int32_t write_via(ULogHandle* h, const ULogInterface* table, const uint8_t* fixed,
                  uint32_t fixed_length, const void* payload, uint32_t payload_length) {
  const auto slot = write_slot(h, table);
  if (slot == nullptr) return ULOG_ERROR;
  return slot(h, fixed_length, fixed, payload_length, payload);
}

// Holds every member of a tee (nothing for a log) for a scope, so that one
// record reaches all of them with no other record in between.
class TeeMemberLocks {
 public:
  explicit TeeMemberLocks(ULogHandle* h) : tee_(is_tee(h) ? h : nullptr) {
    if (tee_ != nullptr) lock_tee_members(tee_);
  }
  ~TeeMemberLocks() {
    if (tee_ != nullptr) unlock_tee_members(tee_);
  }
  TeeMemberLocks(const TeeMemberLocks&) = delete;
  TeeMemberLocks& operator=(const TeeMemberLocks&) = delete;

 private:
  ULogHandle* tee_;
};

int32_t word_record_via_interface(ULogHandle* h, const WordRecord& r) {
  const ULogInterface* table = enabled_interface(h);
  if (table == nullptr) return ULOG_ERROR;
  TeeMemberLocks members(h);
  uint8_t record[kStampedHeaderBytes + 4 + 4 * ULOG_MAX_PRINTF_WORDS];
  put_stamped_header(record, h, r.format);
  uint8_t* out = record + kStampedHeaderBytes;
  if (r.has_ref) {
    tp::store_le32(out, r.ref);
    out += 4;
  }
  for (uint32_t i = 0; i < r.n; ++i, out += 4) tp::store_le32(out, r.words[i]);
  return write_via(h, table, record, r.length(), nullptr, 0);
}

void store_word_fields(ULogHandle* h, const WordRecord& r) {
  if (r.has_ref) ULogCore_StoreReservedWord(h, r.ref);
  for (uint32_t i = 0; i < r.n; ++i) ULogCore_StoreReservedWord(h, r.words[i]);
}

int32_t word_record_lockfree(ULogHandle* h, const WordRecord& r) {
  // A lock-free log with a table of its own takes its table's lock-free
  // write; counted as a refusal of the in-place route.
  if (h->interface_kind != 0) {
    __atomic_fetch_add(&h->lockfree_refusals, 1, __ATOMIC_RELAXED);
    return word_record_via_interface(h, r);
  }
  const uint32_t length = r.length();
  uint32_t start = 0;
  if (!accepts_writes(h) || !reserve_lockfree(h, length, r.format, &start)) return ULOG_ERROR;
  const uint64_t stamp = record_timestamp(h, StampKind::kWithDiagTime);
  store_word(h, start + 4, static_cast<uint32_t>(stamp));
  store_word(h, start + 8, static_cast<uint32_t>(stamp >> 32));
  uint32_t at = start + kStampedHeaderBytes;
  if (r.has_ref) {
    store_word(h, at, r.ref);
    at += 4;
  }
  for (uint32_t i = 0; i < r.n; ++i, at += 4) store_word(h, at, r.words[i]);
  commit_lockfree(h, start, length);
  return 0;
}

int32_t write_word_record(ULogHandle* h, const WordRecord& r) {
  if (h->lock_type == ULOG_LOCK_FREE) return word_record_lockfree(h, r);
  const bool reservable =
      h->lock != nullptr ? h->lock_type == ULOG_LOCK_MUTEX || h->lock_type == ULOG_LOCK_MUTEX_TYPE2
                         : h->lock_type == ULOG_LOCK_NONE;
  if (!reservable) return ULOG_ERROR;
  switch (ULogCore_ReserveRecord(h, r.length(), r.format)) {
    case 0:
      store_word_fields(h, r);
      ULogCore_CommitReservation(h);
      ULogCore_Unlock(h);
      return 0;
    case 1:
      return word_record_via_interface(h, r);
    default:
      return ULOG_ERROR;
  }
}

int32_t write_payload_record(ULogHandle* h, uint32_t format, const void* payload,
                             uint32_t payload_length) {
  const ULogInterface* table = enabled_interface(h);
  if (table == nullptr) return ULOG_ERROR;
  uint8_t fixed[kStampedHeaderBytes];
  put_stamped_header(fixed, h, format);
  return write_via(h, table, fixed, sizeof fixed, payload, payload_length);
}

}  // namespace

int32_t ULog_RealTimePrintfV(ULogHandle* handle, uint32_t n, const char* format,
                             const uint32_t* words) {
  if (handle == nullptr || n > ULOG_MAX_PRINTF_WORDS || (n != 0 && words == nullptr)) {
    return ULOG_ERROR;
  }
  return write_word_record(handle, {ULOG_FORMAT_PRINTF, true, tp::image_ref(format), n, words});
}

int32_t ULog_RealTimeWordsV(ULogHandle* handle, uint32_t n, const uint32_t* words) {
  if (handle == nullptr || n < 1 || n > ULOG_MAX_WORDS || words == nullptr) return ULOG_ERROR;
  return write_word_record(handle, {ULOG_FORMAT_WORDS, false, 0, n, words});
}

int32_t ULog_RealTimeString(ULogHandle* handle, const char* string) {
  if (handle == nullptr || string == nullptr) return ULOG_ERROR;
  const size_t length = strnlen(string, ULOG_MAX_RECORD_LOCKED);
  if (length + kStampedHeaderBytes > ULOG_MAX_RECORD_LOCKED) return ULOG_ERROR;
  return write_payload_record(handle, ULOG_FORMAT_STRING, string, static_cast<uint32_t>(length));
}

int32_t ULog_RealTimeData(ULogHandle* handle, uint32_t length, const void* data) {
  if (handle == nullptr || data == nullptr || length < 1 || length > ULOG_MAX_DATA_BYTES) {
    return ULOG_ERROR;
  }
  return write_payload_record(handle, ULOG_FORMAT_BYTES, data, length);
}

int32_t ULog_RealTimeVector(ULogHandle* handle, const char* element_format, uint32_t element_size,
                            uint32_t count, const void* elements) {
  const uint32_t n = count & 0xFFFF;  // the record's count field has 16 bits
  if (handle == nullptr || element_format == nullptr || elements == nullptr || n < 1 ||
      n > ULOG_MAX_VECTOR_COUNT || (element_size != 1 && element_size != 2 && element_size != 4)) {
    return ULOG_ERROR;
  }
  const ULogInterface* table = enabled_interface(handle);
  if (table == nullptr) return ULOG_ERROR;
  uint8_t fixed[kStampedHeaderBytes + 8];
  put_stamped_header(fixed, handle, ULOG_FORMAT_VECTOR);
  tp::store_le32(fixed + 12, tp::image_ref(element_format));
  tp::store_le32(fixed + 16, (element_size << 16) | n);
  return write_via(handle, table, fixed, sizeof fixed, elements, n * element_size);
}

int32_t ULog_RealTimeWordArray(ULogHandle* handle, uint32_t n, const uint32_t* words,
                               uint32_t format) {
  // A format above 16 bits would spill into the header's length.
  if (handle == nullptr || words == nullptr || n < 1 || n > ULOG_MAX_WORD_ARRAY ||
      format > ULOG_HEADER_FORMAT_MASK) {
    return ULOG_ERROR;
  }
  uint8_t payload[4 * ULOG_MAX_WORD_ARRAY];
  for (uint32_t i = 0; i < n; ++i) tp::store_le32(payload + 4 * i, words[i]);
  return write_payload_record(handle, format, payload, 4 * n);
}

int32_t ULog_RealTimeWordArrayDec(ULogHandle* handle, uint32_t n, const uint32_t* words) {
  return ULog_RealTimeWordArray(handle, n, words, ULOG_FORMAT_DECIMAL_WORDS);
}

int32_t ULog_MultipartMsgBegin(ULogHandle* handle) {
  if (handle == nullptr) return 0;
  if (handle->lock_type == ULOG_LOCK_FREE) return ULOG_ERROR;
  // A tee's members stay locked from here to the end, so that the nested
  // records of other threads cannot come in between on any member.
  const bool tee = is_tee(handle);
  if (tee) lock_tee_members(handle);
  ULogCore_Lock(handle);
  const ULogInterface* table = enabled_interface(handle);
  const int32_t started =
      table != nullptr && table->multipart_begin != nullptr ? table->multipart_begin(handle) : 0;
  ULogCore_Unlock(handle);
  // Nothing started: no end will come to release the members.
  if (tee && started == 0) unlock_tee_members(handle);
  return started;
}

void ULog_MultipartMsgEnd(ULogHandle* handle) {
  if (handle == nullptr || handle->lock_type == ULOG_LOCK_FREE) return;
  ULogCore_Lock(handle);
  // Ended even when the log was disabled since the begin: the open record's
  // lock would otherwise stay held for ever.
  const ULogInterface* table = nullptr;
  (void)ULogCore_GetInterface(handle, &table);
  if (table != nullptr && table->multipart_end != nullptr) table->multipart_end(handle);
  ULogCore_Unlock(handle);
  if (is_tee(handle)) unlock_tee_members(handle);
}
