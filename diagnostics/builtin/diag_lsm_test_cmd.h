// The client's built-in commands of subsystem 18 (tables in
// diag_lsm_test_tbl.h): the test command with its sub-commands, the
// version-2 delayed-response test, the table-registration test with its echo
// commands, and the drain-parameter command.
//
// Test command {0x4B, 18, diag_test_cmd_f, u16 sub-command, data}: 0 start
// stress-test tasks; 1 read (9: only name) a legacy health counter, u16 id at
// 6, exactly 8 bytes; 2 echo; 3 domain query, kind at 6; 12 buffer-log and
// stress tests; 13 health request (from byte 6 on); 14 listener test.  Any
// other is error 0x14.  Before the client is ready every sub-command is
// error 0x13 (logged in "DiagLSM_Errors").
//
// Drain parameters {0x4B, 18, diag_get_set_drain_param, u16 sub-command, u8
// 0 or 1, ...}: 0 set (u16 mask at 8: bit 0 threshold, bit 1 period; u32
// values from 12 in bit order), 1 get, 2 mode, 3 limits (mode at 8).  Every
// answer carries the sub-command at 4-5 and 1, 1 at 6-7; values outside the
// limits are clamped into them.
//
// Refusals are error responses: 0x13 not ready, 0x14 bad parameters (also
// no request), 0x15 bad length; every length is checked before the bytes it
// covers are read.
//
// Context: the receive thread (they are command handlers); the registration
// test registers and withdraws tables, which any thread may do.
#pragma once

#include <cstdint>

#include "diagnostics/pkt/diagpkt.h"

inline constexpr uint8_t DIAG_LSM_SUBSYS_ID = 18;

// Sub-commands of the test command.
inline constexpr uint16_t DIAG_TEST_SUB_STRESS = 0;
inline constexpr uint16_t DIAG_TEST_SUB_HEALTH_COUNTER = 1;
inline constexpr uint16_t DIAG_TEST_SUB_ECHO = 2;
inline constexpr uint16_t DIAG_TEST_SUB_PD_QUERY = 3;
inline constexpr uint16_t DIAG_TEST_SUB_HEALTH_COUNTER_NO_READ = 9;
inline constexpr uint16_t DIAG_TEST_SUB_STRESS_EX = 12;
inline constexpr uint16_t DIAG_TEST_SUB_HEALTH_REQUEST = 13;
inline constexpr uint16_t DIAG_TEST_SUB_LISTENER = 14;

// The drain-parameter limits: threshold 1024 bytes up to the ring's size
// less the allocation reserve (so no value drains on every commit), period 0
// (no timer) to 10000 ms, the same in both modes.  Parameters 2-5 have none
// (0, 0).
inline constexpr uint32_t DIAG_DRAIN_THRESHOLD_MIN = 1024;
inline constexpr uint32_t DIAG_DRAIN_PERIOD_MIN_MS = 0;
inline constexpr uint32_t DIAG_DRAIN_PERIOD_MAX_MS = 10000;

// The handlers (diagpkt_cmd_handler).
void* diag_LSM_test_cmd_handler(void* req_pkt, uint16_t pkt_len);
// Version-2 {0x80, 18, diag_v2_test_cmd_f, u16 N}: an immediate response
// with count 0x8000, then N (1-4095) delayed responses counting 0x8001 ...
// and N last, all sent before it returns null.
void* Diag_LSM_Delay_Test(void* req_pkt, uint16_t pkt_len);
// Exactly 7 bytes; each of bytes 4-6 that is 0, 1 or 2 registers (code R)
// or withdraws (R+1) that registration-test table; echoes the request.
void* diag_lsm_reg_test_cmd(void* req_pkt, uint16_t pkt_len);
// At least 4 bytes; answers a copy of the request.
void* diag_lsm_echo_cmd(void* req_pkt, uint16_t pkt_len);
void* diag_LSM_drain_param_handler(void* req_pkt, uint16_t pkt_len);

// Registers (code R) or withdraws (code R+1) registration-test table
// |table| (0 to 2); other codes or tables do nothing.
void diag_lsm_test_reg_table(uint16_t code, uint32_t table);

// The drain threshold's upper limit for a ring of |ring_bytes|.
uint32_t diag_drain_threshold_max(uint32_t ring_bytes);
