// The client's built-in command tables, built from the configured command
// codes by diag_lsm_test_tbl_init (run by diag_config_init).  So far the one
// table through which the ring-log commands are served: subsystem 77, codes
// diag_ulogdiag_processor_id to that base with its low four bits set.
//
// Context: built once at start-up (init group 1); read by the registrations
// after that.
#pragma once

#include <atomic>
#include <cstdint>

#include "diagnostics/pkt/diagpkt.h"

// The subsystem-77 table and its row count.
extern diagpkt_table_entry diag_ulogdiag_tbl[1];
extern uint8_t diag_ulogdiag_tbl_rows;
// 1 once diag_lsm_test_tbl_init has run.
extern std::atomic<uint8_t> diag_lsm_test_tbl_built;

// Fills the tables from the current codes and sets the tables-built byte.
void diag_lsm_test_tbl_init();
