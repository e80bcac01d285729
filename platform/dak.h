// dak: the driver-invocation interface to the root domain's drivers.
//
// A device is opened by path (method 2 on the generic handle 4) and its
// numbered methods are invoked on the handle; method 3 closes it.  Argument
// words are pointer-sized here, so pointers travel in them; a 64-bit value
// still takes two words, high word first (DAK_U64).  A negative result is a
// failure of the call itself; drivers answer their own statuses as 0 or more.
// Callable from any thread; a call blocks only where the method does.
#pragma once

#include <cstddef>
#include <cstdint>
#include <type_traits>

using dak_word = uintptr_t;

inline constexpr int DAK_GENERIC_HANDLE = 4;
inline constexpr uint32_t DAK_METHOD_OPEN = 2;
inline constexpr uint32_t DAK_METHOD_CLOSE = 3;
inline constexpr size_t DAK_MAX_WORDS = 9;

// Generic methods on the signal handles a driver hands out.
inline constexpr uint32_t DAK_SIGNAL_CLEAR = 97;
inline constexpr uint32_t DAK_SIGNAL_WAIT = 98;  // waits until a signal of the group is set
inline constexpr uint32_t DAK_SIGNAL_POLL = 99;  // non-zero when the signal is set

// Generic methods on handle 4.
inline constexpr uint32_t DAK_METHOD_PROCESS_ATTR = 79;
inline constexpr uint32_t DAK_METHOD_CFGIMG_PROCESS = 172;
inline constexpr uint32_t DAK_METHOD_CFGIMG_DOMAIN = 175;
inline constexpr uint32_t DAK_METHOD_USER_CALLBACK_0 = 144;  // 144..146

// Failures of the call itself.
inline constexpr int DAK_ERR_BAD_HANDLE = -1;
inline constexpr int DAK_ERR_NO_METHOD = -2;
inline constexpr int DAK_ERR_NO_DEVICE = -3;
inline constexpr int DAK_ERR_BAD_ARGS = -4;

// Splits a 64-bit value into its two argument words, high word first.
#define DAK_U64(v) \
  static_cast<uint32_t>(static_cast<uint64_t>(v) >> 32), static_cast<uint32_t>(v)

// Invokes a method with count words.  The typed front end below is the usual
// way in.
int velo_dak_invoke_words(int handle, uint32_t method, const dak_word* words, size_t count);

template <typename T>
constexpr dak_word velo_dak_word(T value) {
  if constexpr (std::is_pointer_v<T>) {
    return reinterpret_cast<dak_word>(value);
  } else if constexpr (std::is_enum_v<T>) {
    return static_cast<dak_word>(static_cast<std::underlying_type_t<T>>(value));
  } else {
    static_assert(std::is_integral_v<T>, "dak words are integers or pointers");
    return static_cast<dak_word>(value);
  }
}

template <typename... Words>
int velo_dak_handle_invoke(int handle, uint32_t method, Words... words) {
  static_assert(sizeof...(Words) <= DAK_MAX_WORDS, "a dak call carries at most 9 words");
  const dak_word packed[sizeof...(Words) + 1] = {velo_dak_word(words)..., 0};
  return velo_dak_invoke_words(handle, method, packed, sizeof...(Words));
}

// Opens a device by path; extra words are out words for drivers that return
// signal handles.  Returns a handle (never 0 or 4) or a negative result.
template <typename... Words>
int velo_dak_open(const char* path, Words... extra) {
  return velo_dak_handle_invoke(DAK_GENERIC_HANDLE, DAK_METHOD_OPEN, path, extra...);
}

inline int velo_dak_close(int handle) {
  return velo_dak_handle_invoke(handle, DAK_METHOD_CLOSE);
}

// The process attribute record answered by method 79 on handle 4.
struct velo_process_attr {
  char name[64];
  uint8_t kind;  // 4: a process that must not use the interrupt controller
};
