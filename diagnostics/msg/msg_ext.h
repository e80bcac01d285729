// Extended messages: lines that carry their own text, formatted into a ring
// slot behind a 20-byte header, with the source file's name, so the host
// needs no database to read them.  Gated by the message masks' 26 ranges (a
// message goes out when the mirrored mask of its subsystem id shares a bit
// with its ss_mask).  Packet 0x79 (request class 2):
//   u8 0x79 | u8 0 (time-stamp type) | u8 argument count (0: formatted text)
//   | u8 extended drops (capped at 255) | u64 time stamp | u16 line | u16
//   ssid | u32 ss_mask | count × u32 raw arguments | text (or the format in
//   the raw form) with terminator | file name with terminator
//
// Context: any thread; never blocks (the ring drops when full).
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdint>

#include "base/msg_send.h"
#include "diagnostics/msg/msg_sprintf_format.h"

inline constexpr uint8_t MSG_EXT_CMD_CODE = 0x79;
inline constexpr uint32_t MSG_EXT_HDR_BYTES = 20;
// A file name longer than this is cut (to its first 63 characters, or to its
// last 64 in the raw-argument form).
inline constexpr uint32_t MSG_EXT_MAX_FILE_NAME = 64;

// The constant descriptor of one extended message.
struct msg_sprintf_desc {
  uint16_t line;
  uint16_t ss_id;
  uint32_t ss_mask;  // the subsystem-mask bits that must be enabled
  const char* fmt;   // printf format
  const char* fname;
};

// Formats |desc|'s format over |args| into a slot and sends it with the short
// file name (behind its last ':' or '\'; '/' is kept).  The text may grow to
// the format's length plus diag_msg_fmt_str_arg_size; a longer one is cut,
// a formatting error sends an empty text.  A message that the masks stop or
// the ring cannot take is counted in the extended drops.  Null |desc| or a
// closed device sends nothing.
void msg_sprintf_va(const msg_sprintf_desc* desc, va_list args);
// The C-variadic entry of msg_sprintf_va; typed callers use
// tp::diag::msg_sprintf.
void msg_sprintf(const msg_sprintf_desc* desc, ...);

// Writes the text of an extended message into |room| bytes at |out|: a
// terminated text (cut to fit), or a negative result when formatting failed.
using msg_ext_text_writer = int (*)(char* out, size_t room, const void* context);
// msg_sprintf_va with the text written by |writer| (for callers with their
// own formatter); the same gate, sizes and drop counting.
void msg_sprintf_with(const msg_sprintf_desc* desc, msg_ext_text_writer writer,
                      const void* context);

// Like msg_sprintf without a descriptor: the file name is sent unshortened,
// its first 63 characters when it is longer than 64.  A masked-off message is
// not counted, a full ring is.  A null file sends nothing.
[[gnu::format(printf, 3, 6)]] void msg_send_ext_fmt(uint16_t ssid, uint32_t ss_mask,
                                                    const char* format, const char* file,
                                                    uint16_t line, ...);

// The raw-argument form: the format string unformatted with the first
// min(|count|, 9) words of |args|; a null file sends "No filename", a name
// longer than 64 characters its last 64.  A masked-off message is not
// counted, a full ring is.  Typed callers use tp::diag::msg_ext.
void msg_send_ext(uint16_t ssid, uint32_t ss_mask, const char* format, const char* file,
                  uint16_t line, uint32_t count, const uint32_t* args);

// Extended messages that were not sent since the last 0x79 packet.
uint32_t msg_ext_drop_count();

namespace tp::diag {

// A descriptor whose format is checked at compile time against the
// argument types; built from a constexpr msg_sprintf_desc.
template <typename... Args>
class SprintfSite {
 public:
  consteval SprintfSite(const msg_sprintf_desc& desc) : desc_(&desc) {  // NOLINT: implicit by design
    SprintfFormat<Args...>::check(desc.fmt);
  }
  constexpr const msg_sprintf_desc* get() const { return desc_; }

 private:
  const msg_sprintf_desc* desc_;
};

// The typed front end of msg_sprintf:
//   static constexpr msg_sprintf_desc kSite{__LINE__, 100, 0x4, "x=%d", __FILE__};
//   tp::diag::msg_sprintf(kSite, x);
template <typename... Args>
void msg_sprintf(SprintfSite<std::type_identity_t<Args>...> site, Args... args) {
  ::msg_sprintf(site.get(), args...);
}

// The typed front end of msg_send_ext: at most nine argument words, counted
// at compile time (64-bit integers take two, low word first).
template <typename... Args>
void msg_ext(uint16_t ssid, uint32_t ss_mask, const char* format, const char* file, uint16_t line,
             Args... args) {
  constexpr uint32_t kWords = (0u + ... + msg_arg_words<Args>());
  static_assert(kWords <= MSG_V4_MAX_ARGS, "an extended message carries at most nine words");
  uint32_t words[kWords + 1] = {};
  [[maybe_unused]] uint32_t* out = words;
  (put_msg_arg(out, args), ...);
  ::msg_send_ext(ssid, ss_mask, format, file, line, kWords, words);
}

}  // namespace tp::diag
