// Ring-log diagnostics commands: registering their table.
#include "diagnostics/lsm/diag_lsm_test_tbl.h"
#include "diagnostics/lsm/diag_lsm_ulog.h"
#include "diagnostics/ulogdiag/ulogdiag.h"

// Registers the rows only once the subsystem tables are marked as built. An earlier call just logs
// an error and is not retried here, so the caller has to call again later.
void ULogDiag_Init() {
  if (diag_lsm_test_tbl_built.load(std::memory_order_acquire) == 0) {
    diag_lsm_errors_printf("ULogDiag_Init: diag subsys table not yet initialized");
    return;
  }
  diagpkt_dispatch_table_reg_dereg(0, DIAGPKT_CLASS_SUBSYS, ULOGDIAG_SUBSYS_ID, 0xFF,
                                   diag_ulogdiag_tbl, diag_ulogdiag_tbl_rows,
                                   DIAGPKT_DISPATCH_REG);
}

void ULogDiag_InitStub() {
  ULogDiag_Init();
}
