// The client's built-in command tables.
#include "diagnostics/lsm/diag_lsm_test_tbl.h"

#include "diagnostics/builtin/diag_lsm_test_cmd.h"
#include "diagnostics/lsm/diag_config.h"
#include "diagnostics/ulogdiag/ulogdiag.h"

diagpkt_table_entry diag_lsm_test_tbl[3] = {};
// Zero until the rows are filled, so a count read before the init describes an empty table.
uint8_t diag_lsm_test_tbl_rows = 0;
diagpkt_table_entry diag_lsm_v2_test_tbl[1] = {};
uint8_t diag_lsm_v2_test_tbl_rows = 0;
diagpkt_table_entry diag_lsm_reg_test_tbl_0[2] = {};
diagpkt_table_entry diag_lsm_reg_test_tbl_1[1] = {};
diagpkt_table_entry diag_lsm_reg_test_tbl_2[1] = {};
uint8_t diag_lsm_reg_test_tbl_rows[3] = {};
diagpkt_table_entry diag_ulogdiag_tbl[1] = {};
uint8_t diag_ulogdiag_tbl_rows = 0;
std::atomic<uint8_t> diag_lsm_test_tbl_built{0};

namespace {

// One row serving the single code |code|.
diagpkt_table_entry single(uint16_t code, diagpkt_cmd_handler handler) {
  // Both ends of a row's code range are inclusive, so equal ends match exactly one code.
  return {code, code, handler};
}

}  // namespace

void diag_lsm_test_tbl_init() {
  const uint16_t* r = diag_lsm_cmd_reg_test_code;  // R .. R+5
  diag_lsm_test_tbl[0] = single(diag_test_cmd_f, diag_LSM_test_cmd_handler);
  // One row covers two codes: with R = 100, both 100 and 101 reach this handler.
  diag_lsm_test_tbl[1] = {r[0], r[1], diag_lsm_reg_test_cmd};
  diag_lsm_test_tbl[2] = single(diag_get_set_drain_param, diag_LSM_drain_param_handler);
  diag_lsm_test_tbl_rows = 3;
  diag_lsm_v2_test_tbl[0] = single(diag_v2_test_cmd_f, Diag_LSM_Delay_Test);
  diag_lsm_v2_test_tbl_rows = 1;
  diag_lsm_reg_test_tbl_0[0] = single(r[2], diag_lsm_echo_cmd);
  diag_lsm_reg_test_tbl_0[1] = single(r[3], diag_lsm_echo_cmd);
  diag_lsm_reg_test_tbl_1[0] = single(r[4], diag_lsm_echo_cmd);
  diag_lsm_reg_test_tbl_2[0] = single(r[5], diag_lsm_echo_cmd);
  diag_lsm_reg_test_tbl_rows[0] = 2;
  diag_lsm_reg_test_tbl_rows[1] = 1;
  diag_lsm_reg_test_tbl_rows[2] = 1;
  // The OR fills the low four bits: base 0x1000 serves 0x1000 to 0x100F, while base 0x1005 serves
  // only 0x1005 to 0x100F. The OR yields a promoted integer, which the braces would reject as
  // narrowing without the cast.
  diag_ulogdiag_tbl[0] = {diag_ulogdiag_processor_id,
                          static_cast<uint16_t>(diag_ulogdiag_processor_id | 0xF),
                          ULogDiag_Handler};
  diag_ulogdiag_tbl_rows = 1;
  // Stored last, with release, so a thread that loads 1 with acquire also sees the rows and counts
  // written above.
  diag_lsm_test_tbl_built.store(1, std::memory_order_release);
}
