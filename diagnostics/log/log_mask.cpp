// The log masks: the mirror of the root domain's per-stream log masks, their
// union, and the tests writers make against them.
#include <array>
#include <atomic>
#include <cstring>

#include "diagnostics/lsm/diag_dak_methods.h"
#include "diagnostics/lsm/diag_lsm_state.h"
#include "diagnostics/lsm/diag_lsm_ulog.h"
#include "diagnostics/log/log_record.h"
#include "diagnostics/msg/msg_v4.h"

namespace {

// Last item of each equipment id; 0 means the equipment has no items to ask
// for (its one mask byte stays 0).
constexpr uint16_t kLastItem[LOG_EQUIP_IDS] = {0,     0xFFF, 0, 0x3FF, 0x910, 0xE20, 0,
                                               0xB60, 0,     0, 0x38A, 0xA01, 0,     0x1FF};

constexpr uint32_t equip_bytes(uint32_t equip_id) {
  return (kLastItem[equip_id] >> 3) + 1u;
}

// Where each equipment id's bytes start in a mask.
constexpr std::array<uint32_t, LOG_EQUIP_IDS + 1> kOffsets = [] {
  std::array<uint32_t, LOG_EQUIP_IDS + 1> offsets{};
  for (uint32_t e = 0; e < LOG_EQUIP_IDS; ++e) offsets[e + 1] = offsets[e] + equip_bytes(e);
  return offsets;
}();
static_assert(kOffsets[1] == 1 && kOffsets[4] == 642 && kOffsets[13] == 2190);
static_assert(kOffsets[LOG_EQUIP_IDS] == 2254 && kOffsets[LOG_EQUIP_IDS] <= LOG_MASK_BYTES);

constexpr uint8_t kMaskBitLog = 0x2;  // of diag_mask_changed_flags

// Index of each stream's mask; the union is kUnion.
constexpr int kStream4 = 0;
constexpr int kStream1 = 1;
constexpr int kStream2 = 2;
constexpr int kUnion = 3;

// Written by the receive thread only, read by any writer: relaxed bytes.
std::atomic<uint8_t> masks[4][LOG_MASK_BYTES];
std::atomic<uint8_t> mask_state{0};

int mask_of_stream(uint32_t stream) {
  switch (stream) {
    case 1: return kStream1;
    case 2: return kStream2;
    case 4: return kStream4;
    default: return -1;
  }
}

bool bit_set(const std::atomic<uint8_t>* mask, uint32_t equip_id, uint32_t item) {
  if (equip_id >= LOG_EQUIP_IDS || item > kLastItem[equip_id]) return false;
  const uint8_t byte = mask[kOffsets[equip_id] + (item >> 3)].load(std::memory_order_relaxed);
  return (byte >> (item & 7)) & 1;
}

bool enables(int which, uint16_t code) {
  return bit_set(masks[which], code >> 12, code & 0xFFFu);
}

// Reads |stream|'s bytes of |equip_id| from the root domain; false (and the
// mask unchanged) when the request fails.
bool read_equip(int which, uint8_t stream, uint32_t equip_id) {
  const uint32_t length = equip_bytes(equip_id);
  uint8_t input[4] = {stream, static_cast<uint8_t>(equip_id),
                      static_cast<uint8_t>(kLastItem[equip_id]),
                      static_cast<uint8_t>(kLastItem[equip_id] >> 8)};
  uint8_t bytes[512] = {};
  uint32_t written = 0;
  if (diag_dak_ioctl(DIAG_IOCTL_LOG_MASK, input, sizeof input, bytes, length, &written) == 0) {
    diag_lsm_errors_printf("Error reading log mask from rootPD for stream_id %d, equip ID %d",
                           stream, equip_id);
    return false;
  }
  // The root domain's count is bounded by the output it was given: bytes
  // it did not write read as zero.
  if (written > length) written = length;
  std::memset(bytes + written, 0, length - written);
  const uint32_t at = kOffsets[equip_id];
  for (uint32_t i = 0; i < length; ++i) {
    masks[which][at + i].store(bytes[i], std::memory_order_relaxed);
    const uint8_t all = masks[kStream4][at + i].load(std::memory_order_relaxed) |
                        masks[kStream1][at + i].load(std::memory_order_relaxed) |
                        masks[kStream2][at + i].load(std::memory_order_relaxed);
    masks[kUnion][at + i].store(all, std::memory_order_relaxed);
  }
  return true;
}

}  // namespace

uint32_t log_status(uint16_t code) {
  if (mask_state.load(std::memory_order_relaxed) != 1 || !enables(kUnion, code)) return 0;
  return (enables(kStream1, code) ? 0x1u : 0) | (enables(kStream2, code) ? 0x2u : 0) |
         (enables(kStream4, code) ? 0x4u : 0);
}

int log_code_enabled(uint16_t code) {
  return mask_state.load(std::memory_order_relaxed) == 1 && enables(kUnion, code) ? 1 : 0;
}

int log_mask_bit_test(const uint8_t* mask, uint32_t equip_id, uint32_t item) {
  if (mask == nullptr || equip_id >= LOG_EQUIP_IDS || item > kLastItem[equip_id]) return 0;
  return (mask[kOffsets[equip_id] + (item >> 3)] >> (item & 7)) & 1;
}

int log_mask_init() {
  mask_state.store(1, std::memory_order_relaxed);
  return 1;
}

int log_mask_deinit() {
  return 1;
}

int log_mask_update(uint8_t stream) {
  const int which = mask_of_stream(stream);
  if (!diag_dak_is_open() || which < 0) return 0;
  bool last_read = false;
  for (uint32_t e = 0; e < LOG_EQUIP_IDS; ++e) {
    if (kLastItem[e] == 0) continue;
    last_read = read_equip(which, stream, e);
  }
  if (!last_read) return 0;
  diag_mask_changed_flags.fetch_or(kMaskBitLog, std::memory_order_relaxed);
  return 1;
}

int log_mask_check_any(uint8_t stream) {
  const int which = mask_of_stream(stream);
  if (which < 0) return 0;
  for (const std::atomic<uint8_t>& byte : masks[which]) {
    if (byte.load(std::memory_order_relaxed) != 0) return 1;
  }
  return 0;
}
