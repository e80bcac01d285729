// Crash injection: ends the protection domain on request, in one of four
// ways, so that test and triage staff can exercise the crash path end to end.
//
// Two ways to order a crash:
//  - at start-up, from the device tree node "/sw/core/debugtools/eic"
//    ("eic_crash_enable", "eic_crash_type", "eic_crash_delay" in seconds,
//    at least 60);
//  - at any time, by the diagnostics command of subsystem 37 whose code is
//    ((image_id << 8) | 3) & 0xFFFF, image_id from "/sw/core/debugtools/
//    tms_diag": bytes 0-3 the subsystem header, byte 4 the kind (0 when
//    absent), byte 5 the delay in seconds (1 when absent, 0: now).  The
//    command is answered with its 4-byte header, or with error 0x13 for an
//    invalid kind or a crash timer that cannot be armed.
// One crash may be pending at a time; a command while one is pending gets
// the normal answer and changes nothing.
//
// Kinds: 0 the fatal-error path ("Crash injected via Diag"); 2 a read through
// a null pointer; 3 a division by zero; 4 the fatal-error path with an
// auxiliary text.  Kinds 2 and 3 end the domain by the processor's fault.
//
// Context: the command handler runs on the diagnostics receive thread, the
// crash on the timer client's worker (or on the receive thread for delay 0).
#pragma once

#include <atomic>
#include <cstdint>

#include "diagnostics/diagnostics.h"
#include "tasks/tasks.h"

inline constexpr uint8_t ERR_INJECT_CRASH_SUBSYS = 37;
// Low byte of the command code (the high byte is the image id).
inline constexpr uint32_t ERR_INJECT_CRASH_CMD_INDEX = 3;
// Root-domain field of the command's registration.
inline constexpr uint16_t ERR_INJECT_CRASH_ROOT_FIELD = 3;
// The shortest start-up delay, in seconds.
inline constexpr uint32_t ERR_INJECT_CRASH_MIN_DT_DELAY = 60;

enum err_inject_crash_kind : uint8_t {
  ERR_INJECT_CRASH_FATAL = 0,
  ERR_INJECT_CRASH_NULL_ACCESS = 2,
  ERR_INJECT_CRASH_DIV0 = 3,
  ERR_INJECT_CRASH_AUX_MSG = 4,
};

// The crash to perform when the crash timer fires.
struct err_inject_crash_record {
  uint8_t kind;
  uint8_t delay;  // seconds, informational
  uint8_t armed;  // 1: crash when the timer fires
};

// 1 while a crash is pending.  Set by the start-up path or a command; cleared
// when a command is refused, the timer cannot be armed, or a crash of kind 2
// or 3 returned.
extern std::atomic<uint8_t> crash_pending;
extern err_inject_crash_record err_inject_crash_pending;
// The crash timer, in a timer group of its own.
extern timer_type err_inject_crash_timer;

// Init group 3, first: defines the crash timer, arms the start-up crash the
// device tree orders, and registers the command.
void err_inject_crash_init();

// The command's handler: answers by itself, so it returns null.
void* err_inject_crash_diag_handler(void* req_pkt, uint16_t pkt_len);

// Performs the crash of `record` when it is armed; returns only when a
// kind 2 or 3 crash did not end the domain (crash_pending is then cleared).
void err_inject_crash_now(err_inject_crash_record* record);

// 1 for the kinds 0, 2, 3 and 4, else 0.
uint8_t err_inject_crash_id_valid(uint8_t kind);

// The normal answer: the request's 4-byte subsystem header.
void err_inject_crash_rsp(const void* req_pkt);
// The error answer 0x13 echoing the request.
void err_inject_crash_err_rsp(const void* req_pkt, uint16_t pkt_len);

// The dispatch row of command `index` of this image: codes ((image_id << 8) |
// (index & 0xFF)) & 0xFFFF, image_id from the node
// "/sw/core/debugtools/tms_diag"; the empty row {0, 0, null} when the node
// or its "image_id" cannot be read (each failure with its health line).
diagpkt_table_entry tms_diag_cmd_entry(uint32_t index, diagpkt_cmd_handler handler);
