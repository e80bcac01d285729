// The event masks: the mirror of the root domain's per-stream event masks.
#include <atomic>
#include <cstring>

#include "diagnostics/event/event_mask_internal.h"
#include "diagnostics/event/event_report.h"
#include "diagnostics/lsm/diag_dak_methods.h"
#include "diagnostics/lsm/diag_lsm_state.h"
#include "diagnostics/lsm/diag_lsm_ulog.h"
#include "diagnostics/msg/msg_v4.h"

namespace {

constexpr uint32_t kMaskBitEvent = 0x1;  // of diag_mask_changed_flags

using tp::diag::kStream1;
using tp::diag::kStream2;
using tp::diag::kStream4;
using tp::diag::mask_of_stream;

// Written by the receive thread only, read by any reporter: relaxed bytes.
std::atomic<uint8_t> masks[3][EVENT_MASK_BYTES];
std::atomic<uint8_t> mask_state{0};

bool has(int which, uint32_t id) {
  return (masks[which][id >> 3].load(std::memory_order_relaxed) >> (id & 7)) & 1;
}

}  // namespace

namespace tp::diag {

bool event_masks_ready() {
  return mask_state.load(std::memory_order_relaxed) == 1;
}

uint32_t event_streams(uint32_t id) {
  return (has(kStream1, id) ? 0x1u : 0) | (has(kStream2, id) ? 0x2u : 0) |
         (has(kStream4, id) ? 0x4u : 0);
}

}  // namespace tp::diag

int event_mask_bit_test(const uint8_t* mask, uint32_t id) {
  if (mask == nullptr || id >= EVENT_ID_LIMIT) return 0;
  return (mask[id >> 3] >> (id & 7)) & 1;
}

int event_mask_init() {
  mask_state.store(1, std::memory_order_relaxed);
  return 1;
}

int event_mask_update(uint8_t stream) {
  const int which = mask_of_stream(stream);
  if (!diag_dak_is_open() || which < 0) return 0;
  uint8_t bytes[EVENT_MASK_BYTES] = {};
  uint32_t written = 0;
  // The stream travels in the input length; there is no input.  Only the
  // result's low byte tells success.
  const int result =
      diag_dak_ioctl(DIAG_IOCTL_EVENT_MASK, nullptr, stream, bytes, EVENT_MASK_BYTES, &written);
  if ((result & 0xFF) == 0) {
    diag_lsm_errors_printf("Error reading event mask from rootPD for stread_id %d", stream);
    return 0;
  }
  // Bytes the root domain did not write read as zero; its count is bounded
  // by the output it was given.
  if (written < EVENT_MASK_BYTES) std::memset(bytes + written, 0, EVENT_MASK_BYTES - written);
  for (uint32_t i = 0; i < EVENT_MASK_BYTES; ++i) {
    masks[which][i].store(bytes[i], std::memory_order_relaxed);
  }
  diag_mask_changed_flags.fetch_or(kMaskBitEvent, std::memory_order_relaxed);
  return 1;
}

int event_mask_check_any(uint8_t stream) {
  const int which = mask_of_stream(stream);
  if (which < 0) return 0;
  for (const std::atomic<uint8_t>& byte : masks[which]) {
    if (byte.load(std::memory_order_relaxed) != 0) return 1;
  }
  return 0;
}
