// The device layer's event log: slot reservation, the record, the time base
// and the fatal end of a level-1 record.
#include "devaccess/dalsys_log.h"

#include "base/fatal.h"
#include "platform/platform.h"

ERR_FATAL_SOURCE("DALSysLogEvent")

DALSYSLogRing dalsys_log_ring{{}, {}, 0xFFFFFFFFu};

namespace {

// Reserves the slot of the next index whose busy flag is free.
// (W1) The acquire of the claim pairs with (W2) of the slot's previous
// writer: this writer sees that record complete before overwriting it.
DALSYSLogRecord* claim_slot(uint32_t* slot_out) {
  for (uint32_t attempt = 0; attempt < DALSYS_LOG_RECORDS; ++attempt) {
    const uint32_t slot =
        (dalsys_log_ring.write_index.fetch_add(1, std::memory_order_relaxed) + 1) %
        DALSYS_LOG_RECORDS;
    uint32_t expected = 0;
    if (dalsys_log_ring.busy[slot].compare_exchange_strong(expected, 1, std::memory_order_acquire,
                                                           std::memory_order_relaxed)) {  // (W1)
      *slot_out = slot;
      return &dalsys_log_ring.records[slot];
    }
  }
  return nullptr;
}

void write_record(uint32_t level, const char* format, const uintptr_t* words, uint32_t count) {
  const uint64_t time_us = DALSYS_TicksToLogTime(velo_timer_get_ticks());
  uint32_t slot = 0;
  DALSYSLogRecord* record = claim_slot(&slot);
  if (record == nullptr) return;
  record->level = static_cast<uint8_t>(level);
  record->arg_count = static_cast<uint8_t>(count);
  record->time_hi = static_cast<uint16_t>(time_us >> 32);
  record->time_lo = static_cast<uint32_t>(time_us);
  record->format = format;
  for (uint32_t i = 0; i < DALSYS_LOG_MAX_ARGS; ++i) record->args[i] = i < count ? words[i] : 0;
  // (W2) Publishes the record to the next writer of this slot, see (W1).
  dalsys_log_ring.busy[slot].store(0, std::memory_order_release);
}

}  // namespace

uint64_t DALSYS_TicksToLogTime(uint64_t ticks) {
  // ticks / 19.2 = ticks * 10 / 192, split so that the product cannot wrap.
  return ticks / 192 * 10 + ticks % 192 * 10 / 192;
}

namespace tp::dalsys {

void log_event(uint32_t device_id, uint32_t level, const char* format, const uintptr_t* words,
               uint32_t count) {
  if (level == DALSYS_LOG_LEVEL_FATAL) log_fatal_event(device_id, format, words, count);
  if (level <= DALSYS_LOG_LEVEL_WARNING) write_record(level, format, words, count);
}

void log_fatal_event(uint32_t device_id, const char* format, const uintptr_t* words,
                     uint32_t count) {
  write_record(DALSYS_LOG_LEVEL_FATAL, format, words, count);
  ERR_FATAL_AT_LINE(172, "DALLOG Device [0x%0x] Type [%s] Log [%s]", device_id, "FATAL-ERROR",
                    format);
}

}  // namespace tp::dalsys
