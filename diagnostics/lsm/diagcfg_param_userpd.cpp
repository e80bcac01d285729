// Reads "/sw/diag/diagcfg_param": the diagnostics client's sizes and settings.
#include "base/fatal.h"
#include "diagnostics/lsm/diag_config.h"

ERR_FATAL_SOURCE("diagcfg_param_userpd")

namespace {

// Pairs a property name with the global it sets. The pointer leads to the live variable, so the
// value already there serves as the default.
struct U32Property {
  const char* name;
  uint32_t* value;
};

// In the order they are read; each keeps its default when its read fails.
const U32Property kSizes[] = {
    {"diag_err_ulog_size", &diag_err_ulog_size},
    {"diag_debug_ulog_size", &diag_debug_ulog_size},
    {"diag_trax_ulog_size", &diag_trax_ulog_size},
    {"diag_event_timer_len", &diag_event_timer_len},
    {"diag_event_rpt_pkt_len_size", &diag_event_rpt_pkt_len_size},
    {"diag_event_rpt_pkt_size", &diag_event_rpt_pkt_size},
    {"diag_event_send_max", &diag_event_send_max},
    {"diag_multipd_buf_size", &diag_multipd_buf_size},
    {"diag_send_buf_size_data_userpd", &diag_send_buf_size_data_userpd},
    {"diag_multipd_event_heap_size", &diag_multipd_event_heap_size},
    {"diag_stress_task_sleep_complete", &diag_stress_task_sleep_complete},
};

// Read as one cell with the boolean reader.
const U32Property kTimerChoices[] = {
    {"diag_deferrable_timer", &diag_deferrable_timer},
    {"diag_deferrable_timer_ex", &diag_deferrable_timer_ex},
};

}  // namespace

// Finds the node once, then reads both tables and one separate property from it. The read results
// are not checked, so one failed read does not stop those after it.
void diagcfg_param_userpd_init() {
  const tp::diag::ConfigNode found = tp::diag::find_config_node("_param");
  DIAG_CONFIG_REQUIRE_NODE(found, "Failed to get PARAM DT node handle ret value %d");
  // The length 4 is the size of the uint32_t behind each value pointer.
  for (const U32Property& p : kSizes) diag_dt_get_prop(&found.node, p.name, p.value, 4);
  for (const U32Property& p : kTimerChoices) diag_dt_get_u32_prop(&found.node, p.name, p.value);
  // Kept out of the tables, whose entries must point to a uint32_t; here the length follows the
  // variable's own type.
  diag_dt_get_prop(&found.node, "diag_msg_fmt_str_arg_size", &diag_msg_fmt_str_arg_size,
                   sizeof diag_msg_fmt_str_arg_size);
}
