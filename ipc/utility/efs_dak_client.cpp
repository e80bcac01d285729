// File-system device client: its state, the debug record and the
// thread-local key.
#include <atomic>
#include <cstdlib>
#include <cstring>

#include "base/fatal.h"
#include "ipc/utility/utility_clients.h"

ERR_FATAL_SOURCE("efs_dak_client")

efs_dak_client_state efs_dak_client;

namespace {

constexpr char kDevicePath[] = "/dev/efs_dak_driver";
constexpr char kTimerDevice[] = "SystemTimer";

// Runs on every thread that ends with a value under the key.
void free_thread_value(void* value) {
  if (value == nullptr) return;
  std::free(value);
  // Relaxed: a statistic; threads end concurrently.
  std::atomic_ref<uint32_t>(efs_dak_client.tls_destructor_calls)
      .fetch_add(1, std::memory_order_relaxed);
}

}  // namespace

void efs_dak_debug_info_init(efs_dak_debug_info* dbg_info) {
  if (dbg_info == nullptr) ERR_FATAL("dbg_info is NULL");
  // From byte 8 on: the guard and the handle word stay until written below.
  auto* from = reinterpret_cast<uint8_t*>(dbg_info) + offsetof(efs_dak_debug_info, init_time);
  std::memset(from, 0, sizeof *dbg_info - offsetof(efs_dak_debug_info, init_time));
  dbg_info->start_magic = EFS_DAK_STRUCT_START_MAGIC;
  dbg_info->end_magic = EFS_DAK_STRUCT_END_MAGIC;
  const int result = DAL_StringDeviceAttach(kTimerDevice, &dbg_info->timer_handle);
  if (result != DAL_SUCCESS || dbg_info->timer_handle == nullptr) {
    ERR_FATAL("[%d] DalTimeTick_Attach failed", result);
  }
  dbg_info->word_20 = EFS_DAK_DEBUG_WORD_20;
  dbg_info->word_1 = EFS_DAK_DEBUG_WORD_1;
  ERR_ASSERT(dbg_info->start_magic == EFS_DAK_STRUCT_START_MAGIC);
  ERR_ASSERT(dbg_info->end_magic == EFS_DAK_STRUCT_END_MAGIC);
  dbg_info->init_time = velo_timer_get_ticks();
}

void efs_dak_client_init() {
  std::memset(&efs_dak_client, 0, sizeof efs_dak_client);
  velo_mutex_init(&efs_dak_client.mutex);
  tp::VeloLock lock(&efs_dak_client.mutex);
  efs_dak_debug_info_init(&efs_dak_client.dbg_info);
  efs_dak_client.handle = velo_dak_open(kDevicePath);
  if (efs_dak_client.handle < 0) ERR_FATAL("[%d] velo_dak_open failed", efs_dak_client.handle);
  const int result = velo_tls_create_key(&efs_dak_client.tls_key, free_thread_value);
  if (result != VELO_EOK) ERR_FATAL("[%d] velo_tls_create_key failed", result);
}
