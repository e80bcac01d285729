// Message router client: the item size of each pool a client registered.
//
// The delivery record that crosses to the root domain carries no size, and
// the one method 262 hands back is the root domain's word: the receiver
// takes a pool's item size only from what a client of this domain said.
#include "ipc/msgr/msgr_user_state.h"
#include "platform/platform.h"

namespace tp::msgr {
namespace {

struct PoolSize {
  uintptr_t pool;  // 0: a free entry
  uint32_t item_size;
};

constinit velo_mutex g_pools_lock{};
PoolSize g_pools[kMaxPools] = {};  // guarded by g_pools_lock

}  // namespace

bool remember_pool(uintptr_t pool, uint32_t item_size) {
  const VeloLock lock(&g_pools_lock);
  PoolSize* free_entry = nullptr;
  for (PoolSize& entry : g_pools) {
    if (entry.pool == pool) {
      entry.item_size = item_size;
      return true;
    }
    if (entry.pool == 0 && free_entry == nullptr) free_entry = &entry;
  }
  if (free_entry == nullptr) return false;
  *free_entry = {pool, item_size};
  return true;
}

uint32_t pool_item_size(uintptr_t pool) {
  const VeloLock lock(&g_pools_lock);
  for (const PoolSize& entry : g_pools) {
    if (entry.pool == pool) return entry.item_size;
  }
  return 0;
}

}  // namespace tp::msgr
