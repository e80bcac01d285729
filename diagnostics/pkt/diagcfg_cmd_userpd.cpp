// Reads "/sw/diag/diagcfg_cmd": the command codes of the built-in commands,
// and derives the code ranges that start at the three bases.
#include "base/fatal.h"
#include "diagnostics/lsm/diag_config.h"

ERR_FATAL_SOURCE("diagcfg_cmd_userpd")

namespace {

struct CodeProperty {
  const char* name;
  uint16_t* value;
};

// In the order they are read, up to the first base.
const CodeProperty kCodes[] = {
    {"diag_subsys_id_base", &diag_subsys_id_base},
    {"diag_test_cmd_f", &diag_test_cmd_f},
    {"diag_v2_test_cmd_f", &diag_v2_test_cmd_f},
    {"diag_ulogdiag_processor_id", &diag_ulogdiag_processor_id},
    {"diag_f3_trace_set_config", &diag_f3_trace_set_config},
    {"diag_get_set_drain_param", &diag_get_set_drain_param},
};

// A base, and the codes base, base + 1, ... derived from it once it is read.
struct CodeBase {
  const char* name;
  uint16_t* base;
  uint16_t* derived;
  uint16_t count;
};

const CodeBase kBases[] = {
    {"diag_legacy_health_count_base", &diag_legacy_health_count_base, diag_legacy_health_count_id,
     9},
    {"diag_health_stats_base", &diag_health_stats_base, diag_health_stats_id, 2},
    {"diag_lsm_cmd_reg_test_base", &diag_lsm_cmd_reg_test_base, diag_lsm_cmd_reg_test_code, 6},
};

}  // namespace

void diagcfg_cmd_userpd_init() {
  const tp::diag::ConfigNode found = tp::diag::find_config_node("_cmd");
  DIAG_CONFIG_REQUIRE_NODE(found, "Failed to get CMD DT node handle ret value %d");
  for (const CodeProperty& p : kCodes) diag_dt_get_prop(&found.node, p.name, p.value, 2);
  for (const CodeBase& b : kBases) {
    if (diag_dt_get_prop(&found.node, b.name, b.base, 2) != 0) continue;
    for (uint16_t i = 0; i < b.count; ++i) b.derived[i] = static_cast<uint16_t>(*b.base + i);
  }
}
