// The test buffer logs' table: one slot per valid id, written only by a
// successful creation.
#include <array>
#include <atomic>
#include <cstdio>

#include "base/msg_send.h"
#include "diagnostics/buflog/diagbuffer.h"
#include "diagnostics/buftest/diagbuffer_test_log.h"

namespace {

constexpr uint8_t kHighIds = 0x80;
constexpr uint8_t kIdsPerHalf = 4;

std::array<std::atomic<ULogHandle*>, 2 * kIdsPerHalf> slots;

// Ids 1-4 take slots 0-3, ids 0x81-0x84 slots 4-7; -1 for any other id.
int slot_of(uint8_t id) {
  const uint8_t low = id & ~kHighIds;
  if (low < 1 || low > kIdsPerHalf) return -1;
  return (id & kHighIds) != 0 ? kIdsPerHalf + low - 1 : low - 1;
}

}  // namespace

ULogHandle* diagbuffer_test_get_handle(uint8_t id) {
  const int slot = slot_of(id);
  return slot < 0 ? nullptr : slots[slot].load(std::memory_order_acquire);
}

int32_t diagbuffer_test_create(ULogHandle** out, uint8_t id, uint32_t size, uint32_t attributes) {
  const int slot = slot_of(id);
  *out = nullptr;
  if (slot < 0) return DIAGBUFFER_TEST_BAD_ID;
  if (ULogHandle* made = slots[slot].load(std::memory_order_acquire)) {
    *out = made;
    return DIAGBUFFER_TEST_EXISTS;
  }
  if (size == 0) size = DIAGBUFFER_TEST_DEFAULT_BYTES;
  char name[ULOG_MAX_NAME_LEN + 1];
  std::snprintf(name, sizeof name, "DBUF_TEST_%d", id);
  ULogHandle* log = nullptr;
  const int32_t result = ULogCore_Create(&log, name, size, attributes, ULOG_LOCK_MUTEX, 2);
  // A creation of the same id that got there first made the log of this name.
  if (result == ULOG_ERR_ALREADYCREATED && log != nullptr) {
    ULogHandle* expected = nullptr;
    slots[slot].compare_exchange_strong(expected, log, std::memory_order_acq_rel);
    *out = log;
    return DIAGBUFFER_TEST_EXISTS;
  }
  if (result != 0) {
    tp::diag::msg_v4(0xF8006130, id, size, result);
    return result;
  }
  ULogHandle* expected = nullptr;
  slots[slot].compare_exchange_strong(expected, log, std::memory_order_acq_rel);
  (void)diagbuffer_set_drain_mode(log, DIAGBUFFER_DRAIN_MODE_0);
  tp::diag::msg_v4(0xF8004160, id, size);
  *out = log;
  return DIAGBUFFER_TEST_CREATED;
}
