// Diagnostics configuration: the variables, the property readers and the
// one-time initialisation.  Each node is read in its own file, whose fatal
// errors name it.
#include "diagnostics/lsm/diag_config.h"
#include "diagnostics/lsm/diag_lsm_test_tbl.h"

#include <atomic>
#include <cstring>

#include "diagnostics/lsm/diag_lsm_ulog.h"

// Defines the configuration variables with their defaults and fills them once from the device
// tree. diag_config_init opens the log, has both nodes read, builds the command tables and only
// then raises the done flag. The node readers locate their node through find_config_node and can
// read values with the two property functions, which log each result. A default survives a failed
// diag_dt_get_prop because that function writes its destination last.
uint32_t diag_err_ulog_size = 0;
uint32_t diag_debug_ulog_size = 0;
uint32_t diag_trax_ulog_size = 0;
uint32_t diag_event_timer_len = 0;
uint32_t diag_event_rpt_pkt_len_size = 0;
uint32_t diag_event_rpt_pkt_size = 0;
uint32_t diag_event_send_max = 0;
uint32_t diag_multipd_buf_size = 0;
uint32_t diag_send_buf_size_data_userpd = 0;
uint32_t diag_multipd_event_heap_size = 0;
uint32_t diag_stress_task_sleep_complete = 0;
uint32_t diag_deferrable_timer = 0;
uint32_t diag_deferrable_timer_ex = 0;
uint16_t diag_msg_fmt_str_arg_size = 280;

uint16_t diag_subsys_id_base = 0;
uint16_t diag_test_cmd_f = 0;
uint16_t diag_v2_test_cmd_f = 0;
uint16_t diag_ulogdiag_processor_id = 0;
uint16_t diag_f3_trace_set_config = 0;
uint16_t diag_get_set_drain_param = 0;
uint16_t diag_legacy_health_count_base = 0;
uint16_t diag_health_stats_base = 0;
uint16_t diag_lsm_cmd_reg_test_base = 0;
uint16_t diag_legacy_health_count_id[9] = {};
uint16_t diag_health_stats_id[2] = {};
uint16_t diag_lsm_cmd_reg_test_code[6] = {};

namespace {

constexpr char kNodePathPrefix[] = "/sw/diag/diagcfg";
constexpr size_t kNodePathBytes = 128;
// The domain's own blob, as the blob registry numbers logical blobs.
constexpr uint32_t kOwnBlobType = 1;
constexpr uint32_t kDtLogBytes = 2048;

// Set once the first diag_config_init has finished.
std::atomic<uint8_t> config_done{0};

void log_value(const char* name, uint64_t value, uint32_t size) {
  if (size == 8) {
    diag_dt_log_printf("Get value for prop::%s value=%lld", name, value);
  } else {
    // The cast makes the variadic argument 32 bits wide, as %d expects; only 8-byte values go out
    // through %lld.
    diag_dt_log_printf("Get value for prop::%s value=%d", name, static_cast<uint32_t>(value));
  }
}

}  // namespace

namespace tp::diag {

ConfigNode find_config_node(const char* suffix) {
  char path[kNodePathBytes] = {};
  // strncat adds a terminator beyond its count, hence the - 1 here and below. The prefix has 16
  // characters, so up to 111 of the suffix fit and the rest is cut off; "_param" gives
  // "/sw/diag/diagcfg_param".
  std::strncat(path, kNodePathPrefix, sizeof path - 1);
  std::strncat(path, suffix, sizeof path - 1 - std::strlen(path));
  // A string record copies the characters: the path lives on this stack.
  ULog_RealTimeString(diag_dt_dbg_ulog_handle.load(std::memory_order_acquire), path);
  // Starts out as the first possible failure, with result -1, so the early return below needs no
  // further setup. Each later step overwrites the result and names itself if it fails.
  ConfigNode found{ConfigNodeStep::kBlobIndex, -1, {}};
  const int index = fdt_get_pd_blob_index(kOwnBlobType);
  if (index == -1) return found;
  const void* blob = nullptr;
  found.result = fdt_get_blob_handle(&blob, static_cast<uint32_t>(index));
  if (found.result != 0) {
    found.step = ConfigNodeStep::kBlobHandle;
    return found;
  }
  found.result = fdt_get_node_handle(&found.node, blob, path);
  found.step = found.result == 0 ? ConfigNodeStep::kFound : ConfigNodeStep::kNode;
  return found;
}

}  // namespace tp::diag

int diag_dt_get_prop(const fdt_node_handle* node, const char* name, void* destination,
                     uint32_t size) {
  if (node == nullptr || name == nullptr || destination == nullptr) {
    diag_dt_log_printf("diag_dt_get_prop NULL parameter passed");
    return 1;
  }
  // Each reader fills a local of its own width, which is widened into value. The destination is
  // not touched until the read has succeeded.
  int result = 0;
  uint64_t value = 0;
  switch (size) {
    case 1: {
      uint8_t v = 0;
      result = fdt_get_uint8_prop(node, name, &v);
      value = v;
      break;
    }
    case 2: {
      uint16_t v = 0;
      result = fdt_get_uint16_prop(node, name, &v);
      value = v;
      break;
    }
    case 4: {
      uint32_t v = 0;
      result = fdt_get_uint32_prop(node, name, &v);
      value = v;
      break;
    }
    case 8:
      result = fdt_get_uint64_prop(node, name, &value);
      break;
    default:
      diag_dt_log_printf("Invalid Prop size for prop - %s size = %d", name, size);
      return 1;
  }
  if (result != 0) {
    diag_dt_log_printf("Failed to get value for prop::%s ret=%d", name, result);
    return result;
  }
  // Little-endian host: the low `size` bytes of value are the value.
  std::memcpy(destination, &value, size);
  log_value(name, value, size);
  return 0;
}

int diag_dt_get_u32_prop(const fdt_node_handle* node, const char* name, uint32_t* destination) {
  // The reader writes straight into the caller's variable, with no local in between as in
  // diag_dt_get_prop, so what a failure leaves there is up to the reader.
  const int result = fdt_get_boolean_prop(node, name, destination);
  if (result != 0) {
    diag_dt_log_printf("Failed to get value for prop::%s ret=%d", name, result);
    return result;
  }
  log_value(name, *destination, 4);
  return 0;
}

void diag_config_init() {
  // Pairs with the release store at the end: a caller that sees 1 here also sees the variables
  // written by the first run.
  if (config_done.load(std::memory_order_acquire) != 0) {
    diag_dt_log_printf("diag_config_init already initialized");
    return;
  }
  // Comes first because the steps below write their values and failures to this log.
  tp::diag::create_client_log(diag_dt_dbg_ulog_handle, "diagUlogDT", kDtLogBytes);
  diag_dt_log_printf("Init of diag_dt_dbg_ulog_handle is successful");
  diagcfg_cmd_userpd_init();
  diagcfg_param_userpd_init();
  // After both node reads, so that the command codes are settled when the tables are built.
  diag_lsm_test_tbl_init();
  // Stored last; setting it earlier would let another caller take half-read configuration for
  // finished.
  config_done.store(1, std::memory_order_release);
}
