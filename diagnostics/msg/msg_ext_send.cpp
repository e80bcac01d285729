// Extended messages: the mask gate, packet 0x79 in its formatted and raw
// forms, and the drop count the next packet reports.
//
// The formatted senders reserve a slot for the worst case (the format's
// length plus the argument room) and format straight into it, then shorten
// the slot to what was written: no second buffer, one copy of the text.
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>

#include "base/byte_order.h"
#include "diagnostics/lsm/diag_config.h"
#include "diagnostics/lsm/diag_lsm_state.h"
#include "diagnostics/msg/msg_ext.h"
#include "diagnostics/msg/msg_v4.h"
#include "diagnostics/ring/diagbuf_mpd.h"

namespace {

// Messages not sent since the last packet was built: one exchange takes the
// count into a packet, so none is reported twice or lost between senders.
// Relaxed: a statistic.
std::atomic<uint32_t> ext_drops{0};

constexpr char kNoFileName[] = "No filename";
constexpr uint32_t kMaxRawArgs = 9;

void count_drop() {
  ext_drops.fetch_add(1, std::memory_order_relaxed);
}

enum class Gate { kOpen, kClosed, kMasked };

Gate gate(uint16_t ssid, uint32_t ss_mask) {
  if (!diag_dak_is_open()) return Gate::kClosed;
  uint32_t mask = 0;
  if (!msg_mask_ready() || !msg_mask_lookup(ssid, &mask) || (mask & ss_mask) == 0) {
    return Gate::kMasked;
  }
  return Gate::kOpen;
}

// The part of |file| behind its last ':' or '\' (two library scans: a
// character loop here costs as much as the rest of a send's header).
const char* short_file_name(const char* file) {
  const char* colon = std::strrchr(file, ':');
  const char* backslash = std::strrchr(file, '\\');
  const char* last = colon == nullptr || (backslash != nullptr && backslash > colon) ? backslash : colon;
  return last != nullptr ? last + 1 : file;
}

// Reserves a packet of |length| payload bytes and fills its header.
uint8_t* build_packet(uint32_t length, uint8_t arg_count, uint16_t line, uint16_t ssid,
                      uint32_t ss_mask) {
  auto* packet = static_cast<uint8_t*>(
      diagbuf_mpd_alloc(MSG_EXT_CMD_CODE, length, 0, DIAGBUF_ALLOC_REQUEST_MSG, 0, 0));
  if (packet == nullptr) {
    count_drop();
    return nullptr;
  }
  const uint32_t drops = ext_drops.exchange(0, std::memory_order_relaxed);
  packet[1] = 0;
  packet[2] = arg_count;
  packet[3] = static_cast<uint8_t>(std::min<uint32_t>(drops, 0xFF));
  tp::store_le64(packet + 4, diag_time_stamp());
  tp::store_le16(packet + 12, line);
  tp::store_le16(packet + 14, ssid);
  tp::store_le32(packet + 16, ss_mask);
  return packet;
}

// Writes the text into |room| bytes at |text| and returns its length; a
// failed writer leaves an empty text, never the slot's old bytes.
uint32_t write_text(char* text, uint32_t room, msg_ext_text_writer writer, const void* context) {
  if (writer(text, room, context) < 0) text[0] = '\0';
  text[room - 1] = '\0';
  return static_cast<uint32_t>(std::strlen(text));
}

// Copies |count| characters of |name| and a terminator to |at|.
void put_name(uint8_t* at, const char* name, size_t count) {
  std::memcpy(at, name, count);
  at[count] = '\0';
}

struct VaFormat {
  const char* format;
  va_list* args;
};

int format_va(char* out, size_t room, const void* context) {
  const auto* f = static_cast<const VaFormat*>(context);
  va_list args;
  va_copy(args, *f->args);
  const int result = std::vsnprintf(out, room, f->format, args);
  va_end(args);
  return result;
}

}  // namespace

void msg_sprintf_with(const msg_sprintf_desc* desc, msg_ext_text_writer writer,
                      const void* context) {
  if (desc == nullptr) return;
  const Gate state = gate(desc->ss_id, desc->ss_mask);
  if (state == Gate::kClosed) return;
  if (state == Gate::kMasked || msg_mask_messages_enabled() == 0) {
    count_drop();
    return;
  }
  const char* name = short_file_name(desc->fname != nullptr ? desc->fname : "");
  const auto name_length = static_cast<uint32_t>(std::strlen(name));
  const auto format_length = static_cast<uint32_t>(std::strlen(desc->fmt));
  const uint32_t words = (name_length + format_length + diag_msg_fmt_str_arg_size + 9) / 4;
  uint8_t* packet =
      build_packet(16 + 4 * words, 0, desc->line, desc->ss_id, desc->ss_mask);
  if (packet == nullptr) return;
  // The room leaves the name and both terminators inside the slot.
  const uint32_t room =
      std::min(4 * words - 5 - name_length, format_length + diag_msg_fmt_str_arg_size + 1);
  char* text = reinterpret_cast<char*>(packet + MSG_EXT_HDR_BYTES);
  const uint32_t text_length = write_text(text, room, writer, context);
  put_name(packet + MSG_EXT_HDR_BYTES + text_length + 1, name, name_length);
  diagbuf_mpd_shorten(packet, MSG_EXT_HDR_BYTES + text_length + 1 + name_length + 1);
  diagbuf_mpd_commit(packet);
}

void msg_sprintf_va(const msg_sprintf_desc* desc, va_list args) {
  if (desc == nullptr) return;
  // A va_list parameter may be an array that decayed: take a copy to point at.
  va_list own;
  va_copy(own, args);
  VaFormat format{desc->fmt, &own};
  msg_sprintf_with(desc, format_va, &format);
  va_end(own);
}

void msg_sprintf(const msg_sprintf_desc* desc, ...) {
  va_list args;
  va_start(args, desc);
  msg_sprintf_va(desc, args);
  va_end(args);
}

void msg_send_ext_fmt(uint16_t ssid, uint32_t ss_mask, const char* format, const char* file,
                      uint16_t line, ...) {
  if (file == nullptr || format == nullptr || gate(ssid, ss_mask) != Gate::kOpen) return;
  const size_t file_length = std::strlen(file);
  const auto name_room =
      static_cast<uint32_t>(file_length > MSG_EXT_MAX_FILE_NAME ? MSG_EXT_MAX_FILE_NAME
                                                                : file_length + 1);
  const uint32_t text_room =
      static_cast<uint32_t>(std::strlen(format)) + diag_msg_fmt_str_arg_size + 1;
  uint8_t* packet = build_packet(MSG_EXT_HDR_BYTES + name_room + text_room, 0, line, ssid, ss_mask);
  if (packet == nullptr) return;
  va_list args;
  va_start(args, line);
  VaFormat va{format, &args};
  char* text = reinterpret_cast<char*>(packet + MSG_EXT_HDR_BYTES);
  const uint32_t text_length = write_text(text, text_room, format_va, &va);
  va_end(args);
  const uint32_t name_length = name_room - 1;
  put_name(packet + MSG_EXT_HDR_BYTES + text_length + 1, file, name_length);
  diagbuf_mpd_shorten(packet, MSG_EXT_HDR_BYTES + text_length + 1 + name_length + 1);
  diagbuf_mpd_commit(packet);
}

void msg_send_ext(uint16_t ssid, uint32_t ss_mask, const char* format, const char* file,
                  uint16_t line, uint32_t count, const uint32_t* args) {
  if (format == nullptr || gate(ssid, ss_mask) != Gate::kOpen) return;
  const uint32_t n = args == nullptr ? 0 : std::min(count, kMaxRawArgs);
  const char* name = file != nullptr ? file : kNoFileName;
  size_t name_length = std::strlen(name);
  if (name_length > MSG_EXT_MAX_FILE_NAME) {
    name += name_length - MSG_EXT_MAX_FILE_NAME;
    name_length = MSG_EXT_MAX_FILE_NAME;
  }
  const size_t format_length = std::strlen(format);
  const auto length = static_cast<uint32_t>(MSG_EXT_HDR_BYTES + 4 * n + format_length + 1 +
                                            name_length + 1);
  uint8_t* packet = build_packet(length, static_cast<uint8_t>(n), line, ssid, ss_mask);
  if (packet == nullptr) return;
  uint8_t* at = packet + MSG_EXT_HDR_BYTES;
  for (uint32_t i = 0; i < n; ++i, at += 4) tp::store_le32(at, args[i]);
  put_name(at, format, format_length);
  put_name(at + format_length + 1, name, name_length);
  diagbuf_mpd_commit(packet);
}

uint32_t msg_ext_drop_count() {
  return ext_drops.load(std::memory_order_relaxed);
}
