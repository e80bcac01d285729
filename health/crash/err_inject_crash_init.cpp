// Crash injection's start-up: the crash timer, the start-up crash ordered by
// the device tree, and the command's registration.
#include "base/fatal.h"
#include "devaccess/devaccess.h"
#include "health/crash/err_inject_crash.h"
#include "health/crash/err_inject_crash_internal.h"
#include "health/debugtools_path.h"
#include "health/tms_log.h"

ERR_FATAL_SOURCE("err_inject_crash")

constinit std::atomic<uint8_t> crash_pending{0};
err_inject_crash_record err_inject_crash_pending;
timer_type err_inject_crash_timer;

namespace {

constexpr tp::tms::Log kLog = tp::tms::Log::kRuntime;

timer_group_type g_crash_timer_group;
// One row: two more rows, never built, would each be announced as code 0 of
// subsystem 37.
diagpkt_table_entry g_command_table[1];

void crash_timer_expired(timer_cb_data_type record) {
  err_inject_crash_now(reinterpret_cast<err_inject_crash_record*>(record));
}

void define_crash_timer() {
  g_crash_timer_group.word = 0;
  const timer_error_type result =
      timer_def(&err_inject_crash_timer, &g_crash_timer_group, nullptr, 0, crash_timer_expired,
                reinterpret_cast<timer_cb_data_type>(&err_inject_crash_pending));
  if (result != TE_SUCCESS) TMS_TEXT_LINE(kLog, "ERR:EIC %s failed: %d", "timer_def", result);
}

// The start-up crash of the node "eic", when it is enabled with a valid kind.
void arm_startup_crash() {
  char* path = tms_debugtools_path("eic");
  if (path == nullptr) return;
  TMS_TEXT_LINE(kLog, "EIC DTB path %s, crash_pending = %d ", path, crash_pending.load());
  const void* blob = nullptr;
  if (fdt_get_blob_handle(&blob, FDT_OWN_BLOB_SLOT) != 0) {
    brimheap_free(path);
    return;
  }
  fdt_node_handle node{};
  int result = fdt_get_node_handle(&node, blob, path);
  brimheap_free(path);
  if (result != 0) {
    TMS_LINE(kLog, 0xF800C020, "failed fdt_get_node_handle ret_value %d ", result);
    return;
  }
  uint32_t enable = 0;
  result = fdt_get_boolean_prop(&node, "eic_crash_enable", &enable);
  if (result != 0) {
    TMS_LINE(kLog, 0xF800C028, "failed fdt_get_boolean_prop eic_crash_enable ret_value %d ",
             result);
    return;
  }
  if (enable == 0) return;
  uint32_t type = 0;
  if (fdt_get_uint32_prop(&node, "eic_crash_type", &type) != 0) return;
  const auto kind = static_cast<uint8_t>(type);
  if (err_inject_crash_id_valid(kind) == 0) return;
  uint32_t delay = 0;
  (void)fdt_get_uint32_prop(&node, "eic_crash_delay", &delay);
  if (delay < ERR_INJECT_CRASH_MIN_DT_DELAY) {
    delay = ERR_INJECT_CRASH_MIN_DT_DELAY;
    TMS_LINE(kLog, 0xF800C030, "Small eic_crash_delay dalconfig, using %d", delay);
  }
  uint8_t idle = 0;
  if (!crash_pending.compare_exchange_strong(idle, 1)) return;
  err_inject_crash_pending = {kind, static_cast<uint8_t>(delay), 1};
  (void)tp::eic::arm_crash_timer(delay);
}

// Registered whatever the row: without the image id it is {0, 0, none},
// which the dispatcher skips.
void register_command() {
  g_command_table[0] = tms_diag_cmd_entry(ERR_INJECT_CRASH_CMD_INDEX, err_inject_crash_diag_handler);
  static const diagpkt_table_reg registration = {
      0, DIAGPKT_CLASS_SUBSYS, ERR_INJECT_CRASH_SUBSYS, 1, ERR_INJECT_CRASH_ROOT_FIELD, 0, -1,
      g_command_table};
  diagpkt_tbl_reg(&registration);
}

}  // namespace

namespace tp::eic {

bool arm_crash_timer(uint32_t seconds) {
  const timer_error_type result = timer_set(&err_inject_crash_timer, seconds, 0, T_SEC);
  if (result == TE_SUCCESS) return true;
  TMS_TEXT_LINE(kLog, "ERR:EIC %s failed: %d", "timer_set", result);
  crash_pending.store(0);
  return false;
}

}  // namespace tp::eic

void err_inject_crash_init() {
  define_crash_timer();
  arm_startup_crash();
  register_command();
}
