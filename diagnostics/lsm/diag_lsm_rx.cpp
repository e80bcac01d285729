// "DIAG_LSM_RX", the receive thread: the one thread that reads commands,
// runs their handlers, refreshes the masks and switches the time source and
// the mode byte.  Also the domain-id queries it makes.
#include <atomic>
#include <cstring>
#include <iterator>

#include "base/fatal.h"
#include "base/servreg_localdb.h"
#include "diagnostics/event/event_report.h"
#include "diagnostics/health/diag_health_report.h"
#include "diagnostics/listen/diag_lsm_stress_task.h"
#include "diagnostics/listen/diag_mask_notify.h"
#include "diagnostics/log/log_record.h"
#include "diagnostics/lsm/diag_dak_methods.h"
#include "diagnostics/lsm/diag_lsm.h"
#include "diagnostics/lsm/diag_lsm_state.h"
#include "diagnostics/lsm/diag_lsm_test_tbl.h"
#include "diagnostics/lsm/diag_lsm_ulog.h"
#include "diagnostics/msg/msg_v4.h"
#include "diagnostics/pkt/diagpkt.h"
#include "tasks/tasks.h"

ERR_FATAL_SOURCE("Diag_LSM")

std::atomic<uint8_t> diag_lsm_ready{0};
std::atomic<uint8_t> diag_lsm_mode{1};

namespace {

constexpr uint32_t kMsgNoDomainName = 0xF8006008;
constexpr uint32_t kMsgNotReady = 0xF8006000;
constexpr uint32_t kMsgPdIdQueryFailed = 0xF80060A8;

constexpr uint32_t kCommandBytes = 4096;
// One command packet as read from the device.  Only this thread uses it.
uint8_t command_buffer[kCommandBytes];

// Answers of the time-source request.
constexpr uint8_t kTimeApiTimeGet = 0;
constexpr uint8_t kTimeApiTicks = 1;
constexpr uint8_t kTimeApiInvalid = 2;

constexpr uint8_t kUnknownPdInfo = 0xFF;

constexpr uint16_t kBuiltinSubsys = 18;
constexpr uint16_t kBuiltinRootField = 0xFF;

template <typename T>
std::atomic_ref<T> header_field(T& field) {
  return std::atomic_ref<T>(field);
}

// The ring header while the domain id is known; mask bits wait for it.
bool domain_id_known() {
  diagbuf_mpd_hdr* hdr = diagmpd_buf;
  return hdr != nullptr && header_field(hdr->pd_id).load(std::memory_order_relaxed) != 0;
}

// A control request that answers one byte: true when it succeeded and wrote
// exactly that byte.
bool ioctl_one_byte(uint32_t code, const void* in, uint32_t in_length, uint8_t* out) {
  uint32_t written = 0;
  return diag_dak_ioctl(code, in, in_length, out, 1, &written) != 0 && written == 1;
}

// The test table, then the version-2 table with its delayed responses.
void register_builtin_tables() {
  diagpkt_dispatch_table_reg_dereg(0, DIAGPKT_CLASS_SUBSYS, kBuiltinSubsys, kBuiltinRootField,
                                   diag_lsm_test_tbl, diag_lsm_test_tbl_rows, DIAGPKT_DISPATCH_REG);
  diagpkt_dispatch_table_reg_dereg(1, DIAGPKT_CLASS_V2, kBuiltinSubsys, kBuiltinRootField,
                                   diag_lsm_v2_test_tbl, diag_lsm_v2_test_tbl_rows,
                                   DIAGPKT_DISPATCH_REG);
}

void serve_command() {
  const int n = diag_dak_read_req(command_buffer, kCommandBytes);
  // A negative or oversized answer means nothing usable was copied.
  if (n < 0 || static_cast<uint32_t>(n) > kCommandBytes) return;
  diagpkt_process_request(command_buffer, static_cast<uint16_t>(n));
}

void refresh_event_masks(uint32_t first_stream, uint32_t last_stream) {
  for (uint32_t stream = first_stream; stream <= last_stream; ++stream) {
    event_mask_update(static_cast<uint8_t>(stream));
    event_mask_check_any(static_cast<uint8_t>(stream));
  }
}

void refresh_log_masks(uint32_t first_stream, uint32_t last_stream) {
  for (uint32_t stream = first_stream; stream <= last_stream; ++stream) {
    log_mask_update(static_cast<uint8_t>(stream));
    log_mask_check_any(static_cast<uint8_t>(stream));
  }
  diag_health_report_mask_update();
}

void refresh_msg_masks() {
  msg_mask_update();
  msg_mask_check_any(1);
}

void handle_mask_bits(uint32_t bits) {
  if (!domain_id_known()) return;
  if ((bits & DIAG_EVENT_MASK_BIT) != 0) refresh_event_masks(1, 2);
  if ((bits & DIAG_EVENT_MASK_S4_BIT) != 0) refresh_event_masks(4, 4);
  if ((bits & DIAG_LOG_MASK_BIT) != 0) refresh_log_masks(1, 2);
  if ((bits & DIAG_LOG_MASK_S4_BIT) != 0) refresh_log_masks(4, 4);
  if ((bits & DIAG_MSG_MASK_BIT) != 0) refresh_msg_masks();
  if ((bits & DIAG_MASK_NOTIFY_BIT) != 0) diag_mask_change_notify();
}

// Once the domain id is known, the masks of streams 1 and 2 catch up.
void handle_domain_id() {
  if (diag_lsm_query_pd_id() != 1) return;
  refresh_event_masks(1, 2);
  refresh_log_masks(1, 2);
  refresh_msg_masks();
  diag_mask_change_notify();
}

void handle_drain_period() {
  diagbuf_mpd_hdr* hdr = diagmpd_buf;
  if (hdr == nullptr) return;
  const uint64_t period_ms = header_field(hdr->drain_period).load(std::memory_order_relaxed);
  if (period_ms == 0) {
    osal_reset_timer(&hdr->drain_timer);
    return;
  }
  const int return_val = osal_set_timer(&hdr->drain_timer, period_ms, T_MSEC);
  ERR_ASSERT(OSAL_SUCCESS == return_val);
}

void handle_time_source() {
  if (!diag_dak_is_open()) return;
  uint8_t api = 0;
  if (!ioctl_one_byte(DIAG_IOCTL_TIME_API, nullptr, 0, &api)) return;
  if (api == kTimeApiTimeGet) {
    diag_time_function.store(time_get, std::memory_order_release);
  } else if (api == kTimeApiTicks) {
    diag_time_function.store(diag_lsm_time_get_from_ticks, std::memory_order_release);
  } else if (api == kTimeApiInvalid) {
    ERR_FATAL("Invalid Time API to be set : %d", api);
  }
}

void handle_mode() {
  if (diagbuf_mpd_hdr* hdr = diagmpd_buf) {
    diag_lsm_mode.store(header_field(hdr->mode).load(std::memory_order_relaxed),
                        std::memory_order_relaxed);
  }
}

// One round of bits, in the order the root domain relies on.
void handle_bits(uint32_t bits) {
  if ((bits & DIAG_CMD_REQ_BIT) != 0) serve_command();
  handle_mask_bits(bits);
  if ((bits & DIAG_PD_ID_BIT) != 0) handle_domain_id();
  if ((bits & DIAG_DRAIN_PERIOD_BIT) != 0) handle_drain_period();
  if ((bits & DIAG_TIME_API_BIT) != 0) handle_time_source();
  if ((bits & DIAG_EXIT_BIT) != 0) velo_thread_exit(0);
  if ((bits & DIAG_REAP_BIT) != 0) diag_lsm_reap_test_tasks();
  if ((bits & DIAG_APPS_DOWN_BIT) != 0) {
    diag_lsm_debug_printf("diag_LSM_handle_apps_down");
    diag_lsm_query_pd_info(0);
  }
  if ((bits & DIAG_APPS_UP_BIT) != 0) diag_lsm_debug_printf("diag_LSM_handle_apps_up");
  if ((bits & DIAG_MODE_BIT) != 0) handle_mode();
}

}  // namespace

void Diag_LSM_RxThread(void* /*arg*/) {
  diag_lsm_debug_printf("Diag_LSM_RxThread");
  if (servreg_localdb_info(SERVREG_LOCALDB_DOMAIN_NAME) == nullptr) {
    msg_v4_send(kMsgNoDomainName);
  } else {
    diag_lsm_ready.store(1, std::memory_order_release);
  }
  if (diag_lsm_ready.load(std::memory_order_relaxed) != 0) {
    register_builtin_tables();
  } else {
    msg_v4_send_1(kMsgNotReady, 0);
  }
  for (;;) {
    const int bits = diag_dak_wait();
    // A failed wait is a negative result, not a set of bits: taken as bits it
    // would run every handler and end the thread.
    if (bits < 0) {
      diag_lsm_errors_printf("Diag_LSM_RxThread: wait failed ret=%d", bits);
      continue;
    }
    handle_bits(static_cast<uint32_t>(bits));
  }
}

int diag_lsm_query_pd_id() {
  const char* domain_name =
      static_cast<const char*>(servreg_localdb_info(SERVREG_LOCALDB_DOMAIN_NAME));
  if (domain_name == nullptr) return 0;
  uint8_t pd_id = 0;
  const auto name_bytes = static_cast<uint32_t>(std::strlen(domain_name) + 1);
  if (!ioctl_one_byte(DIAG_IOCTL_PD_ID, domain_name, name_bytes, &pd_id) || pd_id == 0) return 0;
  diagbuf_mpd_hdr* hdr = diagmpd_buf;
  if (hdr == nullptr) return 0;
  header_field(hdr->pd_id).store(pd_id, std::memory_order_relaxed);
  return 1;
}

uint8_t diag_lsm_query_pd_info(uint32_t kind) {
  // The root domain's codes for kinds 0, 1 and 2.
  constexpr uint8_t kInfoCodes[] = {0, 2, 1};
  if (kind >= std::size(kInfoCodes)) return kUnknownPdInfo;
  if (diag_lsm_query_pd_id() != 1) {
    msg_v4_send(kMsgPdIdQueryFailed);
    return kUnknownPdInfo;
  }
  const uint8_t pd_id = header_field(diagmpd_buf->pd_id).load(std::memory_order_relaxed);
  if (pd_id == 0) return kUnknownPdInfo;
  const uint8_t request[] = {pd_id, 1, kInfoCodes[kind]};
  uint8_t answer = kUnknownPdInfo;
  if (!ioctl_one_byte(DIAG_IOCTL_PD_INFO, request, sizeof request, &answer)) return kUnknownPdInfo;
  return answer;
}
