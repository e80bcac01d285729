// G-Link start-up: the two logs, the device open, the lists and the
// dispatcher thread.
#include <cstring>

#include "ipc/glink/glink_state.h"

namespace tp::glink {

State g_glink;
// Constant-initialised to null, so a log_line call that comes before the logs exist, even during
// static initialisation, returns without writing.
constinit std::atomic<ULogHandle*> g_glink_log{nullptr};
constinit std::atomic<ULogHandle*> g_glink_err_log{nullptr};

namespace {

constexpr char kLogName[] = "G-LINK ULOG";
constexpr uint32_t kLogBytes = 65536;
constexpr char kErrLogName[] = "G-LINK ERROR ULOG";
constexpr uint32_t kErrLogBytes = 2048;

constexpr char kThreadName[] = "GLINK_DAK_CbDispatch";
constexpr uint16_t kThreadPriority = 210;
constexpr uint32_t kThreadStackBytes = 2048;
// Static storage, because the dispatcher never returns and needs its stack for as long as the
// domain runs.
alignas(16) uint8_t g_thread_stack[kThreadStackBytes];

// A filled slot makes a repeated call do nothing. After a failure the slot stays null, so a later
// call tries again; a log that already exists counts as success.
void create_once(std::atomic<ULogHandle*>& slot, const char* name, uint32_t bytes) {
  if (slot.load(std::memory_order_acquire) != nullptr) return;
  ULogHandle* log = nullptr;
  const int32_t rc = ULogCore_Create(&log, name, bytes, ULOG_ATTRS_LOCAL_LOG, ULOG_LOCK_MUTEX, 2);
  if (rc == 0 || rc == ULOG_ERR_ALREADYCREATED) slot.store(log, std::memory_order_release);
}

}  // namespace
}  // namespace tp::glink

using namespace tp::glink;

void glink_os_log_init() {
  // The error log first: once "G-LINK ULOG" exists, lines are written.
  create_once(g_glink_err_log, kErrLogName, kErrLogBytes);
  create_once(g_glink_log, kLogName, kLogBytes);
}

int glink_dak_user_init() {
  // The logs come before the open, so that a failed open can be logged.
  glink_os_log_init();
  int signal = -1;
  const int handle = velo_dak_open(kDevicePath, &signal);
  if (handle < 0) {
    log_line("DAK open failed: %d", handle);
    return handle;
  }
  // The handle and the signal must be stored before the thread is created, since the dispatcher
  // waits on the signal as soon as it runs.
  g_glink.handle = handle;
  g_glink.signal = signal;
  glink_list_init(&g_glink.channels);
  glink_os_lock_init(&g_glink.channels_lock);
  glink_list_init(&g_glink.notifiers);
  glink_os_lock_init(&g_glink.notifiers_lock);

  velo_thread_attr attr{};
  // The kernel keeps 16 bytes of a thread's name.
  std::memcpy(attr.name, kThreadName, sizeof attr.name);
  attr.priority = kThreadPriority;
  attr.affinity = VELO_AFFINITY_ANY;
  attr.stack_addr = g_thread_stack;
  attr.stack_size = kThreadStackBytes;
  velo_thread_id id = 0;
  const int created = velo_thread_create(&id, &attr, glink_dak_cb_dispatch_thread, nullptr);
  if (created != VELO_EOK) log_line("DAK dispatcher thread failed: %d", created);
  // The release store lets a reader that sees true with an acquire load also see the handle and
  // the lists.
  g_glink.initialised.store(true, std::memory_order_release);
  log_line("DAK USER init: %d,user_handle: %d", 1, handle);
  return handle;
}
