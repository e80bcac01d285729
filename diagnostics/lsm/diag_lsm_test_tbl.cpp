// The client's built-in command tables.
#include "diagnostics/lsm/diag_lsm_test_tbl.h"

#include "diagnostics/lsm/diag_config.h"
#include "diagnostics/ulogdiag/ulogdiag.h"

diagpkt_table_entry diag_ulogdiag_tbl[1] = {};
uint8_t diag_ulogdiag_tbl_rows = 0;
std::atomic<uint8_t> diag_lsm_test_tbl_built{0};

void diag_lsm_test_tbl_init() {
  diag_ulogdiag_tbl[0] = {diag_ulogdiag_processor_id,
                          static_cast<uint16_t>(diag_ulogdiag_processor_id | 0xF),
                          ULogDiag_Handler};
  diag_ulogdiag_tbl_rows = 1;
  diag_lsm_test_tbl_built.store(1, std::memory_order_release);
}
