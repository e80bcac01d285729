// The diagnostics client's configuration: sizes, timer choices and the
// command codes of its built-in commands, read once from two nodes of the
// domain's own device-tree blob, "/sw/diag/diagcfg_param" and
// "/sw/diag/diagcfg_cmd".  A property that is missing or unreadable leaves
// its variable at the default given beside it; every value read, and every
// failure, is logged in the client's "diagUlogDT" log.
//
// Context: diag_config_init runs first in init group 1, before the domain's
// other threads, and again from Diag_LSM_Init; the variables are written only
// by its first run and read freely afterwards.
#pragma once

#include <cstdint>

#include "devaccess/devaccess.h"

// ---------------------------------------------------------------- "/sw/diag/diagcfg_param"

extern uint32_t diag_err_ulog_size;              // 0; bytes of "DiagLSM_Errors"
extern uint32_t diag_debug_ulog_size;            // 0; bytes of "DiagLSM_Debug"
extern uint32_t diag_trax_ulog_size;             // 0; bytes of "DiagLSM_TRAX"
extern uint32_t diag_event_timer_len;            // 0; reported by the drain-parameter command
extern uint32_t diag_event_rpt_pkt_len_size;     // 0; the same
extern uint32_t diag_event_rpt_pkt_size;         // 0; the same
extern uint32_t diag_event_send_max;             // 0; the same
extern uint32_t diag_multipd_buf_size;           // 0; bytes of the ring shared with the root domain
extern uint32_t diag_send_buf_size_data_userpd;  // 0; send-buffer bytes (method 271)
extern uint32_t diag_multipd_event_heap_size;    // 0; event heap bytes (method 268)
extern uint32_t diag_stress_task_sleep_complete;  // 0; pause of a stress task after its last round
extern uint32_t diag_deferrable_timer;            // 0; kept, unused
extern uint32_t diag_deferrable_timer_ex;         // 0; not 0: the drain timer is deferrable
extern uint16_t diag_msg_fmt_str_arg_size;        // 280; argument text room of extended messages

// ---------------------------------------------------------------- "/sw/diag/diagcfg_cmd"

// Subsystem command codes, 0 when absent.
extern uint16_t diag_subsys_id_base;            // kept; the client's tables use subsystem 18
extern uint16_t diag_test_cmd_f;                // the built-in test command
extern uint16_t diag_v2_test_cmd_f;             // the version-2 delayed-response test
extern uint16_t diag_ulogdiag_processor_id;     // first code of the ring-log commands (16 codes)
extern uint16_t diag_f3_trace_set_config;       // kept, unused
extern uint16_t diag_get_set_drain_param;       // the drain-parameter command
extern uint16_t diag_legacy_health_count_base;  // B
extern uint16_t diag_health_stats_base;         // H
extern uint16_t diag_lsm_cmd_reg_test_base;     // R

// Codes derived from the bases, each set only when its base was read:
// the nine legacy health-counter ids B+0 .. B+8 ([i] = B + i);
extern uint16_t diag_legacy_health_count_id[9];
// H and H+1;
extern uint16_t diag_health_stats_id[2];
// R .. R+5: register and withdraw the test tables, then their four echo codes.
extern uint16_t diag_lsm_cmd_reg_test_code[6];

// ---------------------------------------------------------------- entries

// Reads both nodes, then builds the built-in command tables; later calls
// only log that it ran already.  A blob or node that cannot be found ends the
// domain.
void diag_config_init();

// Read their node; failing to reach it ends the domain.
void diagcfg_cmd_userpd_init();
void diagcfg_param_userpd_init();

// Reads property |name| of |node|, |size| bytes wide (1, 2, 4 or 8), into
// |destination|.  0 on success; 1 for a null argument or another size; else
// the reader's nonzero result, with |destination| untouched.
int diag_dt_get_prop(const fdt_node_handle* node, const char* name, void* destination,
                     uint32_t size);
// Reads one 32-bit cell with the boolean reader; its result.
int diag_dt_get_u32_prop(const fdt_node_handle* node, const char* name, uint32_t* destination);

namespace tp::diag {

// Which step of finding a configuration node failed.
enum class ConfigNodeStep { kFound, kBlobIndex, kBlobHandle, kNode };

struct ConfigNode {
  ConfigNodeStep step;
  int result;  // the failing reader's result
  fdt_node_handle node;
};

// Finds "/sw/diag/diagcfg" + |suffix| in the domain's own blob.
ConfigNode find_config_node(const char* suffix);

}  // namespace tp::diag

// Ends the domain unless |found| holds the node; |node_text| is the fatal
// text of a missing node.  A macro, so that the fatal error names the file
// that reads the node.
#define DIAG_CONFIG_REQUIRE_NODE(found, node_text)                                                 \
  do {                                                                                             \
    switch ((found).step) {                                                                        \
      case ::tp::diag::ConfigNodeStep::kBlobIndex:                                                 \
        ERR_FATAL("Failed to get blob id %d for blob type %d", -1, 1);                             \
      case ::tp::diag::ConfigNodeStep::kBlobHandle:                                                \
        ERR_FATAL("Failed to get blob handle for blob id %d ret val %d", fdt_get_pd_blob_index(1), \
                  (found).result);                                                                 \
      case ::tp::diag::ConfigNodeStep::kNode:                                                      \
        ERR_FATAL(node_text, (found).result);                                                      \
      case ::tp::diag::ConfigNodeStep::kFound:                                                     \
        break;                                                                                     \
    }                                                                                              \
  } while (0)
