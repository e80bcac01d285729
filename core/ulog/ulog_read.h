// Reading ring-log records: whole committed records, as stored, behind a
// status word.
//
// The reader never blocks writers: it copies without the log's lock (unless
// the handle's read-lock field asks for it) and afterwards checks the tail,
// the record's header and the log's reset count; a record that changed while
// it was copied is never returned.  When records the reader had not read yet
// were dropped, it moves to the oldest record and reports the loss once
// (result 15); bit 7 of the state word remembers that it was reported.  One
// reader per log: the read index and state bits 5 and 7 are the reader's.
//
// Context: any thread, one reader per log; a resize or an enable of the log
// must not run meanwhile (ulog.h).  Blocks: only briefly on the log's lock.
#pragma once

#include <cstdint>

#include "core/ulog/ulog.h"

// The status word in front of the records: the write block's status bits at
// the end of the read in bits 0-15, the format number of the last record
// header the read examined in bits 16-31 (0 when it examined none).
inline constexpr uint32_t ulog_read_status_bits(uint32_t status_word) {
  return status_word & 0xFFFF;
}
inline constexpr uint32_t ulog_read_last_format(uint32_t status_word) {
  return status_word >> 16;
}

// Copies the log's next whole records into `buffer` of `size` bytes: the
// status word, then each record exactly as stored (header, payload, pad
// bytes up to its stride), at most `max_records` of them (0: no limit).
// *count = the bytes written (4 for the status word alone); the read index
// moves past them.  A record larger than an empty buffer could hold is
// skipped (status bit 2 when the log is writable); a record still being
// written ends the read.  A writable log's status is cleared once reported.
// Returns:
//   0   read (possibly nothing); *count >= 4.
//   15  records were dropped before they were read: what was read before
//       the loss is in the buffer, and the next read starts at the oldest
//       record.  Not reported again until a record is read or the reader is
//       reset.
//   2   null handle or count, size below 4, null buffer, or the log is not
//       readable (0x100 clear); *count = 0 when count is given.
//   9   a tee; *count = 0.
//   0 with *count = 0: a log not initialised, or without owner or storage.
int32_t ULogCore_Read(ULogHandle* handle, uint32_t size, void* buffer, uint32_t* count,
                      uint32_t max_records);
