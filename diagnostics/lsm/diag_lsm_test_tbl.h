// The client's built-in command tables, built from the configured command
// codes by diag_lsm_test_tbl_init (run by diag_config_init).  R below is
// diag_lsm_cmd_reg_test_base; every table is of subsystem 18, command class
// 0xFF, without delayed responses, unless it says otherwise:
//   test table (3 rows): diag_test_cmd_f -> the test command; R..R+1 -> the
//     registration test; diag_get_set_drain_param -> the drain parameters;
//   version-2 table (1 row, class 0x80, delay-capable): diag_v2_test_cmd_f
//     -> the delayed-response test;
//   registration-test tables 0 (2 rows: R+2, R+3), 1 (R+4) and 2 (R+5) ->
//     echo, registered and withdrawn by the registration test;
//   ring-log table (1 row, subsystem 77): diag_ulogdiag_processor_id to that
//     base with its low four bits set -> the ring-log commands.
// The receive thread registers the test and version-2 tables once the client
// is ready; the ring-log commands register theirs at their own init.
//
// Context: built once at start-up (init group 1); read by the registrations
// after that.
#pragma once

#include <atomic>
#include <cstdint>

#include "diagnostics/pkt/diagpkt.h"

// Each table and its row count.
extern diagpkt_table_entry diag_lsm_test_tbl[3];
extern uint8_t diag_lsm_test_tbl_rows;
extern diagpkt_table_entry diag_lsm_v2_test_tbl[1];
extern uint8_t diag_lsm_v2_test_tbl_rows;
extern diagpkt_table_entry diag_lsm_reg_test_tbl_0[2];
extern diagpkt_table_entry diag_lsm_reg_test_tbl_1[1];
extern diagpkt_table_entry diag_lsm_reg_test_tbl_2[1];
// Row counts of registration-test tables 0, 1 and 2.
extern uint8_t diag_lsm_reg_test_tbl_rows[3];
extern diagpkt_table_entry diag_ulogdiag_tbl[1];
extern uint8_t diag_ulogdiag_tbl_rows;
// 1 once diag_lsm_test_tbl_init has run.
extern std::atomic<uint8_t> diag_lsm_test_tbl_built;

// Fills the tables from the current codes and sets the tables-built byte.
void diag_lsm_test_tbl_init();
