// Shrunk-message senders: id to index and gating row, argument packing,
// packet 0x99, and the gating rows the message masks switch.
#include <algorithm>
#include <array>
#include <atomic>
#include <cstring>
#include <iterator>

#include "base/fatal.h"
#include "diagnostics/lsm/diag_lsm_state.h"
#include "diagnostics/lsm/diag_lsm_ulog.h"
#include "diagnostics/msg/msg_v4.h"
#include "diagnostics/msg/msg_v4_internal.h"
#include "diagnostics/ring/diagbuf_mpd.h"

ERR_FATAL_SOURCE("msg_v4")

std::atomic<uint32_t> brev_v4_drop_count_f3{0};

namespace {

// Gating rows, sorted by subsystem id; a message's group picks one.
struct GatingRow {
  uint16_t ssid;
  uint32_t mask;
};
constexpr GatingRow kRows[] = {
    {0, 0x4},    {0, 0x8},    {7, 0x4},    {7, 0x8},     {7, 0x10},
    {8, 0x8},    {100, 0x4},  {100, 0x8},  {500, 0x2},   {4600, 0x4},
    {4600, 0x8}, {4601, 0x2}, {4601, 0x8}, {8500, 0x18}, {8500, 0x1C},
};
constexpr size_t kRowCount = std::size(kRows);
static_assert(kRowCount == 15);
constexpr bool by_ssid(const GatingRow& a, const GatingRow& b) {
  return a.ssid < b.ssid;
}
static_assert(std::is_sorted(std::begin(kRows), std::end(kRows), by_ssid));

// Group ((id - base) >> 13, 8192 ids each) to gating row; negative: none.
constexpr int32_t kGroupRow[] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14};
static_assert(std::size(kGroupRow) == (MSG_V4_ID_LIMIT - MSG_V4_ID_BASE) >> 13);

// Bit 0 of each row's flags: enabled.  Written by the receive thread, read
// by every sender; relaxed, as a sender may see a mask change late.
std::atomic<uint16_t> row_flags[kRowCount];

// Messages whose packet found no room since the last packet was built.
std::atomic<uint32_t> packet_drops{0};

struct Resolved {
  bool valid;
  uint32_t index;
  int32_t row;  // -1: none
};

Resolved resolve(uint32_t id) {
  if (id < MSG_V4_ID_BASE || id >= MSG_V4_ID_LIMIT) return {false, 0, -1};
  const uint32_t offset = id - MSG_V4_ID_BASE;
  return {true, offset >> 3, kGroupRow[offset >> 13]};
}

void count_id_drop() {
  // A plain word: concurrent drops may be lost, as for any statistic here.
  uint32_t drops = brev_v4_drop_count_f3.load(std::memory_order_relaxed);
  if (drops == UINT32_MAX) {
    diag_lsm_errors_printf("Variable brev_v4_drop_count_f3 has reached maximum value");
    drops = 0;
  }
  brev_v4_drop_count_f3.store(drops + 1, std::memory_order_relaxed);
}

void send_words(uint32_t id, uint32_t count, const uint32_t* args) {
  const Resolved message = resolve(id);
  if (!message.valid) count_id_drop();
  // The widest argument needs as many bytes as all of them or-ed together.
  uint32_t all_bits = 0;
  for (uint32_t i = 0; i < count; ++i) all_bits |= args[i];
  const uint32_t width = msg_v4_arg_width(1, all_bits);
  // Each argument is stored as four bytes; the next one overwrites the bytes
  // beyond the width, and 3 spare bytes take the last one's.
  uint8_t packed[MSG_V4_MAX_ARGS * 4 + 3];
  for (uint32_t i = 0; i < count; ++i) tp::store_le32(packed + i * width, args[i]);
  if (message.row >= 0 && tp::diag::messages_enabled.load(std::memory_order_relaxed) != 0 &&
      (row_flags[message.row].load(std::memory_order_relaxed) & 1) != 0) {
    if (auto* packet = static_cast<uint8_t*>(msg_v4_pkt_build(message.index, count, 1, width))) {
      std::memcpy(packet + MSG_V4_PKT_HDR_BYTES, packed, count * width);
      diagbuf_mpd_commit(packet);
    }
  }
  if (f3_trace_recording()) {
    f3_trace_save({message.valid ? message.index : id, message.row >= 0,
                   message.row >= 0 ? kRows[message.row].mask : 0, packed, count, width});
  }
}

}  // namespace

namespace tp::diag {
std::atomic<uint32_t> messages_enabled{0};
}  // namespace tp::diag

uint32_t msg_v4_arg_width(uint32_t min_width, uint32_t value) {
  const uint32_t needed = value > 0xFFFFFF ? 4 : value > 0xFFFF ? 3 : value > 0xFF ? 2 : 1;
  return std::max(min_width, needed);
}

void* msg_v4_pkt_build(uint32_t index, uint32_t count, uint32_t stream_mask, uint32_t width) {
  // The byte at 2 holds the width and the count in four bits each.
  if (width < 1 || width > 4 || count > MSG_V4_MAX_ARGS) return nullptr;
  auto* packet = static_cast<uint8_t*>(diagbuf_mpd_alloc_stream(
      MSG_V4_CMD_CODE, MSG_V4_PKT_HDR_BYTES + count * width, 0, DIAGBUF_ALLOC_REQUEST_MSG,
      stream_mask));
  if (packet == nullptr) {
    packet_drops.fetch_add(1, std::memory_order_relaxed);
    return nullptr;
  }
  uint32_t drops = packet_drops.load(std::memory_order_relaxed);
  if (drops != 0) drops = packet_drops.exchange(0, std::memory_order_relaxed);
  packet[1] = 0;
  packet[2] = static_cast<uint8_t>(width << 4 | count);
  packet[3] = static_cast<uint8_t>(std::min<uint32_t>(drops, 0xFF));
  tp::store_le64(packet + 4, diag_time_stamp());
  tp::store_le32(packet + 12, index);
  packet[16] = diag_msg_database.id[15];
  packet[17] = diag_msg_database.id[14];
  return packet;
}

void msg_v4_send(uint32_t id) {
  send_words(id, 0, nullptr);
}

void msg_v4_send_1(uint32_t id, uint32_t a1) {
  send_words(id, 1, &a1);
}

void msg_v4_send_2(uint32_t id, uint32_t a1, uint32_t a2) {
  const uint32_t args[] = {a1, a2};
  send_words(id, 2, args);
}

void msg_v4_send_3(uint32_t id, uint32_t a1, uint32_t a2, uint32_t a3) {
  const uint32_t args[] = {a1, a2, a3};
  send_words(id, 3, args);
}

void msg_v4_send_var(uint32_t id, uint32_t count, const uint32_t* args) {
  if (count > MSG_V4_MAX_ARGS) ERR_FATAL("msg_v4_send_var:  num_args(%lu) > 9", count);
  send_words(id, count, args);
}

void msg_v4_update_row_mask(uint32_t ssid, uint32_t mask, uint32_t stream) {
  if (stream > 2 || ssid > 0xFFFF) return;
  const auto [first, last] = std::equal_range(std::begin(kRows), std::end(kRows),
                                              GatingRow{static_cast<uint16_t>(ssid), 0}, by_ssid);
  for (const GatingRow* row = first; row != last; ++row) {
    const auto at = static_cast<size_t>(row - kRows);
    row_flags[at].store((row->mask & mask) != 0 ? 1 : 0, std::memory_order_relaxed);
  }
}
