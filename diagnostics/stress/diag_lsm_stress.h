// Stress-test tasks: the test command's sub-commands 0 and 12 (modes 1 and
// 3) start osal threads "Diag_LSM_stresstest" (task name "DIAG_LSM_TEST"),
// each running one kind of diagnostic output (shrunk, formatted or extended
// messages, log records, events, writes into a test buffer log, ring-log
// prints, or a fatal error on request) for its iterations, pausing after
// every burst, and reporting its end with event 1752 and method 267; the
// receive thread then reaps it (diag_lsm_stress_task.h).
//
// Requests (little-endian; bytes 0-5 the test command's header and
// sub-command), each followed by N 16-byte parameter blocks {u8 kind, u8
// priority mode (1: offset from the starter's priority), i16 priority, u32
// iterations, u32 pause ms, u32 burst}:
//   sub-command 0: u32 N at 6, blocks from 10; exactly 10 + 16N bytes.
//   sub-command 12, mode 1: u8 1 at 6, u8 buffer id at 7, u32 N at 8, blocks
//     from 12; exactly 20 + 16N bytes.
//   sub-command 12, mode 3: u8 3 at 6, u8 buffer id at 7, u8 log-code
//     selector (0 or 1) at 11, u32 chain parameter at 12, u32 N at 16, blocks
//     from 20; exactly 36 + 16N bytes.
//   sub-command 12, mode 2: the buffer-log test (diagbuffer_test_log.h).
// The answer echoes the request; it is sent before the tasks start.
// Priorities are clamped to 0-254.
//
// Context: the handlers on the receive thread; the tasks on their own threads.
#pragma once

#include <cstdint>

inline constexpr uint8_t DIAG_STRESS_MIXED_KIND = 8;
inline constexpr uint16_t DIAG_STRESS_DONE_EVENT = 1752;

// Sub-command 0.  Error 0x14 without a request; 0x15 for a length that does
// not match N.  When a task record cannot be allocated, the echo is still
// sent, message 0xF8006048 carries the request's first four bytes and no
// task of the request starts.  Answers null (the echo is committed here).
void* diag_lsm_stress_start(const void* request, uint16_t length, uint16_t code);

// Sub-command 12.  Error 0x14 for another mode or a selector above 1, 0x15
// for a bad length; a failed record allocation reports message 0xF8006050.
void* diag_lsm_stress_start_ex(const void* request, uint16_t length, uint16_t code);

// The task body; `task` is its diag_lsm_stress_task record.
void Diag_LSM_stresstest(void* task);

// The kind the mixed kind runs at `iteration`.
uint8_t diag_lsm_stress_pick_kind(uint32_t iteration);
