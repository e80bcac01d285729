// Shrunk-message senders: an id and up to nine 32-bit argument words.
//
// Every folder sends shrunk messages, so their declarations sit at the bottom
// of the domain beside the fatal-error macros; the diagnostics client
// (diagnostics/msg/) implements them and sends them through the shared ring.
// Context: any thread; a sender never blocks (the ring drops when full).
#pragma once

#include <cstdint>
#include <type_traits>

#include "base/byte_order.h"

inline constexpr uint32_t MSG_V4_MAX_ARGS = 9;

// ---------------------------------------------------------------- senders

// Send message |id| with 0 to 3 arguments.
void msg_v4_send(uint32_t id);
void msg_v4_send_1(uint32_t id, uint32_t a1);
void msg_v4_send_2(uint32_t id, uint32_t a1, uint32_t a2);
void msg_v4_send_3(uint32_t id, uint32_t a1, uint32_t a2, uint32_t a3);
// Send message |id| with the |count| words at |args|; more than 9 ends the
// domain.
void msg_v4_send_var(uint32_t id, uint32_t count, const uint32_t* args);

namespace tp::diag {

// Argument words a value takes: integers up to 32 bits and addresses one,
// 64-bit integers two (low word first).
template <typename T>
constexpr uint32_t msg_arg_words() {
  if constexpr (std::is_pointer_v<T> || std::is_null_pointer_v<T>) {
    return 1;
  } else {
    static_assert(std::is_integral_v<T> || std::is_enum_v<T>,
                  "a message argument is an integer, an enum or an address");
    return sizeof(T) > 4 ? 2 : 1;
  }
}

template <typename T>
void put_msg_arg(uint32_t*& out, T value) {
  if constexpr (std::is_pointer_v<T> || std::is_null_pointer_v<T>) {
    *out++ = tp::address_word(value);
  } else if constexpr (std::is_enum_v<T>) {
    put_msg_arg(out, static_cast<std::underlying_type_t<T>>(value));
  } else if constexpr (sizeof(T) > 4) {
    const auto bits = static_cast<uint64_t>(value);
    *out++ = static_cast<uint32_t>(bits);
    *out++ = static_cast<uint32_t>(bits >> 32);
  } else {
    // As a C argument word: smaller signed values are sign-extended.
    *out++ = static_cast<uint32_t>(value);
  }
}

// The typed front end of the senders: counts the argument words at compile
// time (at most nine) and picks the sender.
//   tp::diag::msg_v4(0xF80060B8, length);
//   tp::diag::msg_v4(0xF8006010, handle, pointer, uint64_t{size});  // 4 words
template <typename... Args>
void msg_v4(uint32_t id, Args... args) {
  constexpr uint32_t kWords = (0u + ... + msg_arg_words<Args>());
  static_assert(kWords <= MSG_V4_MAX_ARGS, "a shrunk message carries at most nine argument words");
  if constexpr (kWords == 0) {
    msg_v4_send(id);
  } else {
    uint32_t words[kWords];
    uint32_t* out = words;
    (put_msg_arg(out, args), ...);
    if constexpr (kWords == 1) {
      msg_v4_send_1(id, words[0]);
    } else if constexpr (kWords == 2) {
      msg_v4_send_2(id, words[0], words[1]);
    } else if constexpr (kWords == 3) {
      msg_v4_send_3(id, words[0], words[1], words[2]);
    } else {
      msg_v4_send_var(id, kWords, words);
    }
  }
}

}  // namespace tp::diag
