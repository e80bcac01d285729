// The run-control init groups: which init functions run, in which order.
//
// A group lists only init functions that exist in the image; groups 6 and 7
// are empty by design and only give their handshake.
#include <iterator>

#include "core/core.h"
#include "devaccess/devaccess.h"
#include "diagnostics/diagnostics.h"
#include "health/health.h"
#include "ipc/ipc.h"
#include "resources/resources.h"
#include "startup/oem/oem.h"
#include "startup/rcinit_table.h"
#include "startup/startup.h"
#include "tasks/tasks.h"

// Volatile keeps the compiler from dropping or merging the stores, so both words are current
// wherever start-up is stopped.
volatile uint8_t rcinit_lite_current_group = 0;
volatile uintptr_t rcinit_lite_current_function = 0;

namespace {

using tp::startup::init_step;
using tp::startup::InitStep;

// Rows run from top to bottom. The start-up test holds a second copy of this order, so a row
// added, removed or moved here needs the same change there.
constexpr InitStep kGroup1[] = {
    init_step<DALRemote_CreateEvent>,
    init_step<diag_config_init>,
    init_step<timer_client_user_init>,
    init_step<osal_init>,
    init_step<Diag_LSM_Init>,
    init_step<DALSYS_InitEntry>,
    init_step<tms_init>,
    init_step<dog_vir_init>,
    init_step<dog_hb_init>,
    init_step<err_dak_byte_init>,
    init_step<glink_dak_user_init>,
    init_step<pdcDak_Init>,
    init_step<uInterruptController_Init>,
    init_step<group1_noop_init>,
    init_step<version_init>,
    init_step<oem_image_uuid_init>,
    init_step<npa_init>,
    init_step<pd_dump_user_init>,
    init_step<rce_dak_client_init>,
    init_step<rcecb_timer_init>,
    init_step<rcesn_timer_init>,
    init_step<procinfo_dak_client_init>,
    init_step<ipc_router_dak_reader_init>,
    init_step<wex_framework_init>,
    init_step<gen_cb_ctxt_init>,
    init_step<servreg_loc_task_init>,
    init_step<smem_ulog_init>,
    init_step<smem_user_lock_init>,
};

constexpr InitStep kGroup2[] = {
    init_step<dhms_dak_client_init>,
    init_step<efs_dak_client_init>,
    init_step<sys_m_listen_init>,
    init_step<time_genoff_client_init>,
};

constexpr InitStep kGroup3[] = {
    init_step<err_inject_crash_init>,
    init_step<ULogDiag_InitStub>,
    init_step<tidepool_f3_trace_init>,
    init_step<mtrace_user_init>,
};

constexpr InitStep kGroup4[] = {
    init_step<dsm_dak_client_init>,
    init_step<msgr_user_init>,
    init_step<pym_user_init>,
};

// tidepool_queue_init answers 1 when the queue is ready, while group1_noop_init answers 0. Rows
// drop their results, so the two conventions can stand side by side.
constexpr InitStep kGroup5[] = {
    init_step<dsm_msgr_user_init>,
    init_step<tidepool_queue_init>,
};

// tidepool_init registers a service, so this group has to come after group 1, which brings up the
// registry's monitor.
constexpr InitStep kGroup8[] = {
    init_step<secboot_dak_client_init>,
    init_step<tidepool_init>,
};

// Position and number part ways at the end: index 5 holds group 8. The entries refer to the tables
// above and do not copy them.
constexpr tp::startup::InitGroup kGroups[] = {{1, kGroup1}, {2, kGroup2}, {3, kGroup3},
                                              {4, kGroup4}, {5, kGroup5}, {8, kGroup8}};

}  // namespace

namespace tp::startup {

// The span views a table with static lifetime, so a caller may keep it.
std::span<const InitGroup> init_groups() {
  return kGroups;
}

void run_init_group(const InitGroup& group) {
  // Stored before the first row, so that an init function already sees its own group's number.
  rcinit_lite_current_group = group.number;
  // Each row stores its callee's address before the call. If one never returns, the group byte and
  // the function word together name the place where start-up stopped.
  for (InitStep step : group.steps) step();
  // The handshake is not a table row, so its address has to be stored by hand.
  rcinit_lite_current_function = reinterpret_cast<uintptr_t>(&rcinit_lite_provide_handshake);
  rcinit_lite_provide_handshake();
}

}  // namespace tp::startup

int group1_noop_init() {
  return 0;
}

void rcinit_lite_group_1() {
  tp::startup::run_init_group(kGroups[0]);
}
void rcinit_lite_group_2() {
  tp::startup::run_init_group(kGroups[1]);
}
void rcinit_lite_group_3() {
  tp::startup::run_init_group(kGroups[2]);
}
void rcinit_lite_group_4() {
  tp::startup::run_init_group(kGroups[3]);
}
void rcinit_lite_group_5() {
  tp::startup::run_init_group(kGroups[4]);
}
void rcinit_lite_group_8() {
  tp::startup::run_init_group(kGroups[5]);
}

// The group byte passes through 1, 2, 3, 4, 5, then 8 and finally 9, while the handshake is given
// eight times: five groups, two empty ones and group 8.
void rcinit_lite_group_sequence() {
  rcinit_lite_group_1();
  rcinit_lite_group_2();
  rcinit_lite_group_3();
  rcinit_lite_group_4();
  rcinit_lite_group_5();
  // Groups 6 and 7 have no init functions: the group byte stays 5 while the
  // function word names the handshake.
  for (int empty_group = 6; empty_group <= 7; ++empty_group) {
    rcinit_lite_current_function = reinterpret_cast<uintptr_t>(&rcinit_lite_provide_handshake);
    rcinit_lite_provide_handshake();
  }
  rcinit_lite_group_8();
  // Cleared before the byte becomes 9, so a 9 there means that the function word is already 0.
  rcinit_lite_current_function = 0;
  rcinit_lite_current_group = 9;
}
