// The two response pools: ten preallocated buffers each, claimed with a
// compare-and-swap of their in-use word, with the heap as overflow.  Pool
// creation and removal happen at start-up and teardown, while no record is
// in flight.
#include <atomic>
#include <cstdlib>

#include "diagnostics/pkt/diagpkt.h"

namespace {

struct PoolEntry {
  void* buffer;                   // written while the pools are not ready
  std::atomic<uint32_t> in_use;  // 1 while a record holds the buffer
};

PoolEntry pools[2][DIAGPKT_POOL_ENTRIES];
// Release-stored once every buffer exists; pairs with the acquire in users.
std::atomic<uint32_t> pools_ready{0};

bool valid_pool(uint32_t pool) { return pool == DIAGPKT_POOL_DELAYED || pool == DIAGPKT_POOL_RSP; }

PoolEntry* entry_of(const void* buf) {
  for (auto& pool : pools) {
    for (PoolEntry& e : pool) {
      if (e.buffer == buf) return &e;
    }
  }
  return nullptr;
}

}  // namespace

int diagpkt_rsp_pool_init() {
  if (pools_ready.load(std::memory_order_acquire) != 0) return 1;
  for (auto& pool : pools) {
    for (PoolEntry& e : pool) {
      e.buffer = std::malloc(DIAGPKT_POOL_BUFFER_BYTES);
      e.in_use.store(0, std::memory_order_relaxed);
      if (e.buffer == nullptr) {
        diagpkt_rsp_pool_free();
        return 0;
      }
    }
  }
  pools_ready.store(1, std::memory_order_release);
  return 1;
}

void diagpkt_rsp_pool_free() {
  pools_ready.store(0, std::memory_order_release);
  for (auto& pool : pools) {
    for (PoolEntry& e : pool) {
      std::free(e.buffer);
      e.buffer = nullptr;
      e.in_use.store(0, std::memory_order_relaxed);
    }
  }
}

void* diagpkt_buf_alloc(uint32_t size, uint32_t pool) {
  if (!valid_pool(pool) || pools_ready.load(std::memory_order_acquire) == 0) return nullptr;
  if (size <= DIAGPKT_POOL_BUFFER_BYTES) {
    for (PoolEntry& e : pools[pool - 1]) {
      uint32_t expected = 0;
      // Acquire: the previous holder's writes to the buffer are done.
      if (e.in_use.compare_exchange_strong(expected, 1, std::memory_order_acquire)) return e.buffer;
    }
  }
  return std::malloc(size);
}

// A pool buffer goes back to its own pool even when given with the other
// pool's number: handing it to the heap would free memory the pool still owns.
void diagpkt_buf_free(void* buf, uint32_t pool) {
  if (!valid_pool(pool) || pools_ready.load(std::memory_order_acquire) == 0) return;
  if (PoolEntry* e = buf == nullptr ? nullptr : entry_of(buf)) {
    e->in_use.store(0, std::memory_order_release);
  } else {
    std::free(buf);
  }
}
