// Internal to ipc/msgr/: the device handle and the method numbers.
#pragma once

#include <atomic>
#include <cstdint>

namespace tp::msgr {

inline constexpr char kDevicePath[] = "/dev/mcs/msgr";
inline constexpr uint32_t kMethodClientInit = 256;
inline constexpr uint32_t kMethodRegister = 258;
inline constexpr uint32_t kMethodRegisterMsg = 259;
inline constexpr uint32_t kMethodReceive = 262;
inline constexpr uint32_t kMethodCopy = 263;
inline constexpr int kResultTooLarge = 9;

// The device handle, written once by msgr_user_init before the thread starts.
extern std::atomic<int> g_msgr_handle;

}  // namespace tp::msgr
