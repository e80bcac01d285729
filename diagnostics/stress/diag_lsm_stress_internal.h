// Shared by the stress task's body and its two tables of kinds.
#pragma once

#include <cstdint>

#include "core/core.h"
#include "diagnostics/log/log_record.h"

namespace tp::diag::stress {

// The messages and records both tables of kinds write come from one test
// file, under subsystem 7, mask 0x4.
inline constexpr char kFile[] = "Diag_LSM_test";
inline constexpr uint16_t kSsid = 7;
inline constexpr uint32_t kSsMask = 0x4;
// The random-length log kind draws its length below this.
inline constexpr uint32_t kRandomLogBytes = 8192;

// A word of the iteration as the messages' "%d" argument.
inline int as_int(uint32_t word) { return static_cast<int>(word); }

// What one iteration of a task knows.
struct Iteration {
  uint32_t i;  // the iteration, from 1
  uint32_t u;  // the task number
  uint32_t n;  // the iteration count
  uint16_t log_code;
  const uint32_t* chain_parameter;  // passed to chained allocations and events
  uint32_t pause_ms;
  const char* writable_format;  // kind 74's format in writable memory
};

// Runs `kind` from the table without a buffer log.
void run_ring_kind(const Iteration& it, uint8_t kind);
// Runs `kind` from the table of buffer-log kinds on `log` (may be null: the
// writers then take their own paths).
void run_buffer_log_kind(const Iteration& it, uint8_t kind, ULogHandle* log);

// Payload bytes (header included) of a log-record kind; 0 for other kinds.
uint32_t log_length_of(uint8_t kind);

// Fills `length` bytes of a log record behind its header: i, u, n at bytes
// 12-23, then 0x7EABBA7E in every further whole word.
void fill_log_record(log_hdr_type* record, uint32_t length, const Iteration& it);

// The heap kinds' 76-byte log record: header stamped now, filled as above;
// the caller hands it to a writer and frees it. Null when the heap is dry.
log_hdr_type* alloc_heap_log_record(const Iteration& it);

}  // namespace tp::diag::stress
