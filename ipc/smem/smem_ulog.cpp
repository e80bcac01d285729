// The shared-memory client's ring log.
#include "ipc/smem/smem_user.h"
#include "ipc/smem/smem_user_log.h"

namespace tp::smem {

// Publishes the log pointer once: the release store in the init pairs with the acquire loads, so a
// reader that sees the pointer also sees the created log.
constinit std::atomic<ULogHandle*> g_log{nullptr};

}  // namespace tp::smem

void smem_ulog_init() {
  if (tp::smem::g_log.load(std::memory_order_acquire) != nullptr) return;
  ULogHandle* log = nullptr;
  const int32_t result =
      ULogCore_Create(&log, SMEM_ULOG_NAME, SMEM_ULOG_SIZE, ULOG_ATTRS_LOCAL_LOG, ULOG_LOCK_MUTEX, 2);
  // The handle decides, not the result.
  if (log == nullptr) return;
  tp::smem::g_log.store(log, std::memory_order_release);
  tp::smem::log_line("smem u log first message 0x%x", static_cast<uint32_t>(result));
}
