// Start-up and teardown of the diagnostics client.
//
// Both run under the reference lock, a recursive osal mutex made once on
// first use.  Start-up is reference counted: only the first reference
// connects to the root domain; every failure on the way ends the domain and
// nothing is undone first.
//
// Teardown stops the receive thread before it frees anything the thread may
// use: the tables and the mask-change registration are withdrawn first (that
// needs the device, and a handler that is running keeps its own code), then
// the root domain is told the client leaves, which makes it raise the exit
// bit, and the thread is joined; only then go the response pools, the
// message-mask buffer, the drain timer and the device.
#include <atomic>
#include <cstring>
#include <thread>

#include "base/fatal.h"
#include "base/servreg_localdb.h"
#include "diagnostics/event/event_report.h"
#include "diagnostics/log/log_record.h"
#include "diagnostics/buflog/diagbuffer.h"
#include "diagnostics/lsm/diag_config.h"
#include "diagnostics/lsm/diag_dak_methods.h"
#include "diagnostics/lsm/diag_lsm.h"
#include "diagnostics/lsm/diag_lsm_state.h"
#include "diagnostics/lsm/diag_lsm_ulog.h"
#include "diagnostics/msg/msg_v4.h"
#include "diagnostics/pkt/diagpkt.h"
#include "diagnostics/pkt/diagpkt_row_record.h"

ERR_FATAL_SOURCE("Diag_LSM")

namespace {

constexpr char kDevicePath[] = "/dev/diag";

// "DIAG_LSM_RX": a kernel thread on a static stack.
constexpr uint16_t kRxPriority = 197;
constexpr size_t kRxStackBytes = 16384;
// Kernel stacks are 8-aligned: the thread gets the array less 8 bytes.
constexpr uint32_t kRxStackAlign = 8;
alignas(kRxStackAlign) uint8_t rx_stack[kRxStackBytes];

// The root domain's answer to the diagnostics-id request; nothing reads it.
constexpr size_t kDiagIdAnswerBytes = 8;
constexpr uint8_t kDiagIdAnswerPreset = 9;
uint8_t diag_id_answer[kDiagIdAnswerBytes];

struct ClientState {
  osal_mutex_arg_t ref_lock{{}, "MUTEX_DIAG_LSM_REF_COUNT"};
  uint32_t ref_count = 0;        // guarded by ref_lock
  velo_thread_id rx_thread = 0;  // guarded by ref_lock
  bool rx_started = false;       // guarded by ref_lock
};
ClientState client;
uint32_t ref_lock_once = 0;  // only touched by velo_atomic_compare_and_set
std::atomic<bool> ref_lock_created{false};

// Whoever moves the once-word makes the lock; the others wait until it is
// made rather than take a lock that is being initialised.
void create_ref_lock_once() {
  if (velo_atomic_compare_and_set(&ref_lock_once, 0, 1) != 0) {
    osal_init_mutex(&client.ref_lock);
    ref_lock_created.store(true, std::memory_order_release);
    return;
  }
  while (!ref_lock_created.load(std::memory_order_acquire)) std::this_thread::yield();
}

class RefLock {
 public:
  RefLock() {
    create_ref_lock_once();
    osal_lock_mutex(&client.ref_lock);
  }
  ~RefLock() { osal_unlock_mutex(&client.ref_lock); }
  RefLock(const RefLock&) = delete;
  RefLock& operator=(const RefLock&) = delete;
};

void create_client_logs() {
  tp::diag::create_client_log(diag_err_log_handle, "DiagLSM_Errors", diag_err_ulog_size);
  diag_lsm_errors_printf("Init of diag_err_log_handle is successful");
  tp::diag::create_client_log(diag_debug_log_handle, "DiagLSM_Debug", diag_debug_ulog_size);
  diag_lsm_debug_printf("LSM diag init");
  tp::diag::create_client_log(diag_trax_log_handle, "DiagLSM_TRAX", diag_trax_ulog_size);
  diag_lsm_trax_printf("Init of diag_trax_log_handle is successful");
}

// The configured ring must fit the head field's two laps and hold the
// largest slot beside the reserve.
void check_ring_size() {
  if (diag_multipd_buf_size >= DIAGBUF_HEAD_MASK / 2) {
    ERR_FATAL("Assertion diagcfg_multipd_buf_size < DIAGBUF_HEAD_MASK/2 failed");
  }
  if (diag_multipd_buf_size < DIAG_LSM_MIN_RING_BYTES) {
    ERR_FATAL("Diag_LSM_Init : ring of %d bytes is below the %d that one largest record needs",
              diag_multipd_buf_size, DIAG_LSM_MIN_RING_BYTES);
  }
}

// Opens the device, creates the logs, maps the ring and prepares what the
// root domain keeps for the client.  Returns the domain name it announced.
const char* connect_to_root_domain() {
  const int handle = velo_dak_open(kDevicePath);
  if (handle < 0) ERR_FATAL("Diag_LSM_Init : DAK open failed ");
  diag_dak_handle.store(handle, std::memory_order_relaxed);

  create_client_logs();
  check_ring_size();
  int result = diag_dak_get_mpd_buf(&diagmpd_buf, diag_multipd_buf_size, diag_lsm_pid);
  if (result < 0) {
    ERR_FATAL("Failed to get diagmpd_buf for Userpd, Size =%d ret_val=%d ", diag_multipd_buf_size,
              result);
  }
  const char* domain_name =
      static_cast<const char*>(servreg_localdb_info(SERVREG_LOCALDB_DOMAIN_NAME));
  result = diag_dak_set_send_buf(domain_name, diag_send_buf_size_data_userpd);
  if (result < 0) {
    ERR_FATAL("Failed to set send buffer for Userpd, Size=%d ret_val=%d ",
              diag_send_buf_size_data_userpd, result);
  }
  if (diag_dak_setup_event(&diagmpd_buf, diag_multipd_event_heap_size) < 0) {
    ERR_FATAL("Diag_LSM_Init : Failed to setup event structs of size = %d",
              diag_multipd_event_heap_size);
  }
  if (diag_drain_timer_def(&diagmpd_buf->drain_timer, osal_thread_self(), diag_drain_timer_cb, 0) !=
      0) {
    ERR_FATAL("Failed to create drain timer for Userpd ");
  }
  return domain_name;
}

void start_receive_thread() {
  velo_thread_attr attr{};
  std::strncpy(attr.name, "DIAG_LSM_RX", sizeof attr.name - 1);
  attr.priority = kRxPriority;
  attr.affinity = VELO_AFFINITY_ANY;
  attr.stack_size = static_cast<uint32_t>(sizeof rx_stack) - kRxStackAlign;
  attr.stack_addr = rx_stack;
  if (velo_thread_create(&client.rx_thread, &attr, Diag_LSM_RxThread, nullptr) != 0) {
    ERR_FATAL("Diag_LSM_Init : createwaitthread failed ");
  }
  client.rx_started = true;
}

void init_masks() {
  if (log_mask_init() == 0) ERR_FATAL("Diag_LSM_Init : lsm log init failed ");
  if (event_mask_init() == 0) ERR_FATAL("Diag_LSM_Init : lsm event init failed ");
  if (msg_mask_init() == 0) ERR_FATAL("Diag_LSM_Init : lsm msg init failed ");
}

// Tells the root domain which message database this image's messages are in.
void send_database_record() {
  uint8_t record[DIAG_MSG_DATABASE_RECORD_BYTES];
  diag_msg_database_record(record, diag_dak_handle.load(std::memory_order_relaxed));
  diag_dak_send(record, sizeof record);
}

// The leaving call makes the root domain raise the exit bit, on which the
// receive thread ends.
void stop_receive_thread() {
  velo_dak_handle_invoke(diag_dak_handle.load(std::memory_order_relaxed), DIAG_DAK_LEAVING);
  if (client.rx_started) {
    velo_thread_join(client.rx_thread, nullptr);
    client.rx_started = false;
  }
}

}  // namespace

int Diag_LSM_Init() {
  RefLock lock;
  diag_config_init();
  if (client.ref_count != 0) {
    ++client.ref_count;
    return 1;
  }
  diag_lsm_pid = static_cast<uint32_t>(velo_getpid());
  // A device still open from before keeps its ring, logs and drain timer.
  const char* domain_name = diag_dak_is_open() ? nullptr : connect_to_root_domain();
  if (diagpkt_rsp_pool_init() == 0) ERR_FATAL("Diag_LSM_Init : SVC malloc failed ");
  if (diag_lsm_register_for_mask_change(0) == 0) {
    ERR_FATAL("Diag_LSM_Init : registerformaskchange failed ");
  }
  diag_id_answer[0] = kDiagIdAnswerPreset;
  // A negative result is a failed call, not an answer.
  if (diag_dak_get_diag_id(domain_name, &diag_msg_database, diag_id_answer, 1) <= 0) {
    ERR_FATAL("Diag_LSM_Init : Request for diagID from rootpd failed");
  }
  if (diag_lsm_time_api_init() == 1) osal_noop();
  ULogCore_SetBufferLogProvider(Diag_LSM_DIAGBUFFER_Init);
  // The masks are ready before the receive thread can refresh them: a domain
  // id it handles first would find no transfer buffer and drop the message masks.
  init_masks();
  start_receive_thread();
  send_database_record();
  ++client.ref_count;
  return 1;
}

int Diag_LSM_DeInit() {
  RefLock lock;
  if (client.ref_count != 1) {
    if (client.ref_count > 1) --client.ref_count;
    return 1;
  }
  bool ok = true;
  // The event-mask mirrors have nothing to undo; the message-mask buffer is
  // freed below, unless withdrawing the tables failed.
  const bool tables_withdrawn = diagpkt_tbl_dereg_all() == 1 && log_mask_deinit() == 1;
  ok = ok && tables_withdrawn;
  if (diag_lsm_register_for_mask_change(1) == 0) ok = false;
  stop_receive_thread();

  diagpkt_rsp_pool_free();
  if (tables_withdrawn) msg_mask_deinit();
  if (diagmpd_buf != nullptr && osal_delete_timer(&diagmpd_buf->drain_timer) != OSAL_SUCCESS) {
    ok = false;
  }
  if (velo_dak_close(diag_dak_handle.load(std::memory_order_relaxed)) != 0) ok = false;
  diag_dak_handle.store(-1, std::memory_order_relaxed);
  client.ref_count = 0;
  return ok ? 1 : 0;
}

int diag_lsm_register_for_mask_change(uint32_t deregister) {
  if (!diag_dak_is_open()) return 0;
  uint8_t record[tp::diag::kRowRecordBytes];
  tp::diag::fill_row_record(record, 1, 0, 0, 0, 0, 0, diag_lsm_pid);
  const uint32_t code = deregister == 0 ? DIAG_IOCTL_MASK_REG : DIAG_IOCTL_MASK_DEREG;
  return diag_dak_ioctl(code, record, sizeof record, nullptr, 0, nullptr) != 0 ? 1 : 0;
}
