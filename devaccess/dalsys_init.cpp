// Device-layer start-up, once: the first caller runs it, later callers wait
// on the state word until it is done.
//
// The state word is elected by compare-and-swap (0 -> 1) and published with
// a release store of 2 before the futex wake; a waiter's acquire load of 2
// makes everything start-up wrote visible to it.  No other lock is held
// during start-up.
#include <atomic>

#include "devaccess/dal_device.h"
#include "devaccess/dalsys_init.h"
#include "devaccess/dalsys_memregion.h"
#include "devaccess/dalsys_workloop.h"
#include "platform/platform.h"

namespace {

constexpr uint32_t kNotStarted = 0;
constexpr uint32_t kRunning = 1;
constexpr uint32_t kDone = 2;
constexpr uint32_t kWakeAll = 0xFFFF;

uint32_t init_state = kNotStarted;
DALSYSChipVersion chip_version{};

std::atomic_ref<uint32_t> state() {
  return std::atomic_ref<uint32_t>(init_state);
}

}  // namespace

void DALSYS_ReadChipVersion() {
  DALSYSMemHandle registers = nullptr;
  if (DALSYS_MemRegionAlloc(DALSYS_CHIP_VERSION_REG_ATTRS, DALSYS_MEM_VIRT_NOT_SPECIFIED,
                            DALSYS_CHIP_VERSION_REG_PHYS, DALSYS_CHIP_VERSION_REG_SIZE, &registers,
                            nullptr) != DAL_SUCCESS) {
    return;
  }
  DALSYSMemInfo info{};
  if (DALSYS_MemInfo(registers, &info) == DAL_SUCCESS) {
    const uint32_t word = *reinterpret_cast<const volatile uint32_t*>(info.virtual_addr);
    chip_version = {static_cast<uint16_t>(word), static_cast<uint16_t>(word >> 16)};
  }
  DALSYS_DestroyObject(registers);
}

DALSYSChipVersion DALSYS_GetChipVersion() {
  return chip_version;
}

void DALSYS_InitOnce(void* /*unused*/) {
  if (velo_atomic_compare_and_set(&init_state, kNotStarted, kRunning) == 0) {
    while (state().load(std::memory_order_acquire) != kDone) velo_futex_wait(&init_state, kRunning);
    return;
  }
  DALSYS_InitPlatform();
  devcfg_Init();
  DALSYSCMN_RegisterModDriverList();
  DALSYSWorkLoopInit();
  state().store(kDone, std::memory_order_release);
  velo_futex_wake(&init_state, kWakeAll);
}

int DALSYS_InitEntry() {
  DALSYS_InitOnce(nullptr);
  return DAL_SUCCESS;
}
