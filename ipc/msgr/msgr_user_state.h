// Internal to ipc/msgr/: the device handle, the method numbers and the pool
// item sizes.
#pragma once

#include <atomic>
#include <cstdint>

namespace tp::msgr {

// twin: platform/rootdomain/msgr.h; ipc/msgr/msgr_device_contract_test.cpp.
inline constexpr char kDevicePath[] = "/dev/mcs/msgr";
inline constexpr uint32_t kMethodClientInit = 256;
inline constexpr uint32_t kMethodRegister = 258;
inline constexpr uint32_t kMethodRegisterMsg = 259;
inline constexpr uint32_t kMethodReceive = 262;
inline constexpr uint32_t kMethodCopy = 263;
inline constexpr int kResultTooLarge = 9;

// The device handle, written once by msgr_user_init before the thread starts.
extern std::atomic<int> g_msgr_handle;

// Pools whose item size the domain keeps: one per pool-mode client is ample.
inline constexpr uint32_t kMaxPools = 8;
// Keeps |pool|'s item size (a pool registered again takes the new size);
// false when kMaxPools other pools are kept.  Any thread.
bool remember_pool(uintptr_t pool, uint32_t item_size);
// The item size kept for |pool|; 0 for a pool no client of this domain
// registered.  Any thread.
uint32_t pool_item_size(uintptr_t pool);

}  // namespace tp::msgr
