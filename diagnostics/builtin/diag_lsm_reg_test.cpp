// The table-registration test and the echo commands of the tables it
// registers.
#include <iterator>

#include "diagnostics/builtin/diag_builtin_internal.h"
#include "diagnostics/builtin/diag_lsm_test_cmd.h"
#include "diagnostics/lsm/diag_config.h"
#include "diagnostics/lsm/diag_lsm_test_tbl.h"

namespace {

// Registers or withdraws up to three small command tables on request, so that dispatch can be
// tried out while the client runs. The command code picks the direction and each data byte picks a
// table; `diag_lsm_echo_cmd` answers with a copy of whatever request reaches it.
constexpr uint16_t kRegTestBytes = 7;  // table numbers at 4, 5 and 6
constexpr size_t kFirstTableAt = 4;
constexpr uint16_t kEchoMinBytes = sizeof(diagpkt_subsys_rsp_hdr);
constexpr uint16_t kRootField = 0xFF;

const diagpkt_table_entry* const kTables[] = {diag_lsm_reg_test_tbl_0, diag_lsm_reg_test_tbl_1,
                                              diag_lsm_reg_test_tbl_2};
// One index selects both a table and its row count, so the two arrays must stay the same length.
static_assert(std::size(kTables) == std::size(diag_lsm_reg_test_tbl_rows));

}  // namespace

void diag_lsm_test_reg_table(uint16_t code, uint32_t table) {
  // Table numbers come straight from request bytes, so this check keeps both array reads in
  // bounds.
  if (table >= std::size(kTables)) return;
  uint32_t type = 0;
  if (code == diag_lsm_cmd_reg_test_code[0]) {
    type = DIAGPKT_DISPATCH_REG;
  } else if (code == diag_lsm_cmd_reg_test_code[1]) {
    type = DIAGPKT_DISPATCH_DEREG;
  } else {
    return;
  }
  diagpkt_dispatch_table_reg_dereg(0, DIAGPKT_CLASS_SUBSYS, DIAG_LSM_SUBSYS_ID, kRootField,
                                   kTables[table], diag_lsm_reg_test_tbl_rows[table], type);
}

void* diag_lsm_reg_test_cmd(void* req_pkt, uint16_t pkt_len) {
  if (req_pkt == nullptr || pkt_len != kRegTestBytes) {
    return diagpkt_err_rsp(DIAGPKT_ERR_BAD_PARAMS, req_pkt, pkt_len);
  }
  const auto* req = static_cast<const uint8_t*>(req_pkt);
  const uint16_t code = diagpkt_subsys_get_cmd_code(req);
  // Bytes 0, 2, 0xFF act on tables 0 and 2 and skip the third; the answer is the same echo, so it
  // does not show which were skipped.
  for (size_t at = kFirstTableAt; at < kRegTestBytes; ++at) diag_lsm_test_reg_table(code, req[at]);
  return diag_builtin_copy_rsp(req, pkt_len);
}

void* diag_lsm_echo_cmd(void* req_pkt, uint16_t pkt_len) {
  if (req_pkt == nullptr || pkt_len < kEchoMinBytes) {
    return diagpkt_err_rsp(DIAGPKT_ERR_BAD_PARAMS, req_pkt, pkt_len);
  }
  return diag_builtin_copy_rsp(req_pkt, pkt_len);
}
