// The drain-parameter command: sets and reads the shared ring's drain
// threshold and period, reads the root domain's mode byte and the limits.
//
// The ring code reads the threshold and period on every commit without a
// lock, so they are written here through std::atomic_ref as it reads them;
// the root domain is not told of a change.
#include <atomic>
#include <bit>

#include "base/byte_order.h"
#include "base/msg_send.h"
#include "diagnostics/builtin/diag_lsm_test_cmd.h"
#include "diagnostics/lsm/diag_config.h"
#include "diagnostics/lsm/diag_lsm.h"
#include "diagnostics/lsm/diag_lsm_state.h"
#include "diagnostics/ring/diagbuf_mpd.h"

namespace {

constexpr uint16_t kMinBytes = 8;
constexpr size_t kSubCommandAt = 4;
constexpr size_t kFlagAt = 6;  // 0 or 1, not otherwise used
constexpr size_t kBodyAt = 8;  // behind {sub-command, 1, 1}

constexpr uint16_t kSubSet = 0;
constexpr uint16_t kSubGet = 1;
constexpr uint16_t kSubMode = 2;
constexpr uint16_t kSubLimits = 3;

// Set: u16 mask at 8, 2 bytes 0, u32 values from 12 in mask-bit order.
constexpr uint16_t kSetHeadBytes = 12;
constexpr uint16_t kMaskThreshold = 0x1;
constexpr uint16_t kMaskPeriod = 0x2;
constexpr uint16_t kGetRequestBytes = 8;
constexpr uint32_t kGetAnswerBytes = 32;
constexpr uint16_t kModeRequestBytes = 8;
constexpr uint32_t kModeAnswerBytes = 9;
constexpr uint16_t kLimitsRequestBytes = 9;  // the mode asked about at 8
constexpr uint32_t kLimitsAnswerBytes = 60;
constexpr uint32_t kParameters = 6;
constexpr uint32_t kModes = 2;

constexpr uint32_t kMsgCommand = 0xF8004038;
constexpr uint32_t kMsgSet = 0xF8004018;
constexpr uint32_t kMsgSetLength = 0xF8006020;
constexpr uint32_t kMsgGet = 0xF8004028;
constexpr uint32_t kMsgGetLength = 0xF8006030;
constexpr uint32_t kMsgMode = 0xF8004020;
constexpr uint32_t kMsgModeLength = 0xF8006028;
constexpr uint32_t kMsgLimits = 0xF8004030;
constexpr uint32_t kMsgLimitsLength = 0xF8006038;
constexpr uint32_t kMsgLimitsMode = 0xF8006040;

struct Limit {
  uint32_t min;
  uint32_t max;
};

// Parameter |p|'s limits for a ring of |ring_bytes|.  They are the same in
// both modes, so the mode byte picks nothing here; only the threshold (0)
// and the period (1) have any.
Limit limit(uint32_t p, uint32_t ring_bytes) {
  if (p == 0) return {DIAG_DRAIN_THRESHOLD_MIN, diag_drain_threshold_max(ring_bytes)};
  if (p == 1) return {DIAG_DRAIN_PERIOD_MIN_MS, DIAG_DRAIN_PERIOD_MAX_MS};
  return {0, 0};
}

uint32_t clamp(uint32_t value, const Limit& l) {
  if (value < l.min) return l.min;
  return value > l.max ? l.max : value;
}

struct Request {
  const uint8_t* bytes;
  uint16_t length;
  uint16_t code;
  uint16_t sub_command;
};

void* error(uint8_t code, const Request& r) { return diagpkt_err_rsp(code, r.bytes, r.length); }

// A response of |length| bytes that starts {sub-command, 1, 1}.
uint8_t* alloc_answer(const Request& r, uint32_t length) {
  auto* rsp = static_cast<uint8_t*>(diagpkt_subsys_alloc(DIAG_LSM_SUBSYS_ID, r.code, length));
  if (rsp == nullptr) return nullptr;
  tp::store_le16(rsp + kSubCommandAt, r.sub_command);
  rsp[6] = 1;
  rsp[7] = 1;
  return rsp;
}

void* set(const Request& r, diagbuf_mpd_hdr* hdr) {
  // Without its mask (8 or 9 bytes) there is no expected length to report.
  if (r.length < kBodyAt + sizeof(uint16_t)) return error(DIAGPKT_ERR_BAD_LENGTH, r);
  const uint16_t mask = tp::load_le16(r.bytes + kBodyAt);
  const auto values = static_cast<uint32_t>(std::popcount(mask));
  const uint32_t expected = kSetHeadBytes + 4 * values;
  tp::diag::msg_v4(kMsgSet, mask, values, expected);
  if (r.length != expected) {
    tp::diag::msg_v4(kMsgSetLength, r.length, expected);
    return error(DIAGPKT_ERR_BAD_LENGTH, r);
  }
  uint8_t* rsp = alloc_answer(r, expected);
  if (rsp == nullptr || hdr == nullptr) return rsp;
  tp::store_le16(rsp + kBodyAt, mask);
  const uint32_t ring_bytes = hdr->diagbuf_size;
  // Values follow in mask-bit order; a value of another bit keeps its place
  // and is ignored.
  size_t at = kSetHeadBytes;
  for (uint16_t bit = 1; bit != 0; bit = static_cast<uint16_t>(bit << 1)) {
    if ((mask & bit) == 0) continue;
    if (bit == kMaskThreshold) {
      const uint32_t v = clamp(tp::load_le32(r.bytes + at), limit(0, ring_bytes));
      std::atomic_ref<uint32_t>(hdr->drain_threshold).store(v, std::memory_order_relaxed);
      tp::store_le32(rsp + at, v);
    } else if (bit == kMaskPeriod) {
      const uint32_t v = clamp(tp::load_le32(r.bytes + at), limit(1, ring_bytes));
      std::atomic_ref<uint64_t>(hdr->drain_period).store(v, std::memory_order_relaxed);
      tp::store_le32(rsp + at, v);
    }
    at += 4;
  }
  return rsp;
}

void* get(const Request& r, diagbuf_mpd_hdr* hdr) {
  tp::diag::msg_v4(kMsgGet, kGetAnswerBytes);
  if (r.length != kGetRequestBytes) {
    tp::diag::msg_v4(kMsgGetLength, r.length, kGetRequestBytes);
    return error(DIAGPKT_ERR_BAD_LENGTH, r);
  }
  uint8_t* rsp = alloc_answer(r, kGetAnswerBytes);
  if (rsp == nullptr || hdr == nullptr) return rsp;
  const uint32_t words[] = {
      std::atomic_ref<uint32_t>(hdr->drain_threshold).load(std::memory_order_relaxed),
      static_cast<uint32_t>(std::atomic_ref<uint64_t>(hdr->drain_period).load(std::memory_order_relaxed)),
      diag_event_timer_len,
      diag_event_rpt_pkt_len_size,
      diag_event_send_max,
      diag_event_rpt_pkt_size,
  };
  for (size_t i = 0; i < std::size(words); ++i) tp::store_le32(rsp + kBodyAt + 4 * i, words[i]);
  return rsp;
}

void* mode(const Request& r, diagbuf_mpd_hdr* hdr) {
  tp::diag::msg_v4(kMsgMode, kModeAnswerBytes);
  if (r.length != kModeRequestBytes) {
    tp::diag::msg_v4(kMsgModeLength, r.length, kModeRequestBytes);
    return error(DIAGPKT_ERR_BAD_LENGTH, r);
  }
  uint8_t* rsp = alloc_answer(r, kModeAnswerBytes);
  if (rsp != nullptr && hdr != nullptr) rsp[kBodyAt] = diag_lsm_mode.load(std::memory_order_relaxed);
  return rsp;
}

void* limits(const Request& r, diagbuf_mpd_hdr* hdr) {
  tp::diag::msg_v4(kMsgLimits, kLimitsAnswerBytes);
  if (r.length != kLimitsRequestBytes) {
    tp::diag::msg_v4(kMsgLimitsLength, r.length, kLimitsRequestBytes);
    return error(DIAGPKT_ERR_BAD_LENGTH, r);
  }
  uint8_t* rsp = alloc_answer(r, kLimitsAnswerBytes);
  if (rsp == nullptr) return nullptr;
  const uint8_t asked = r.bytes[kBodyAt];
  if (asked >= kModes) {
    tp::diag::msg_v4(kMsgLimitsMode, asked);
    return rsp;
  }
  if (hdr == nullptr) return rsp;
  const uint32_t ring_bytes = hdr->diagbuf_size;
  tp::store_le32(rsp + kBodyAt, ring_bytes);
  for (uint32_t p = 0; p < kParameters; ++p) {
    const Limit l = limit(p, ring_bytes);
    tp::store_le32(rsp + kBodyAt + 4 + 8 * p, l.min);
    tp::store_le32(rsp + kBodyAt + 8 + 8 * p, l.max);
  }
  return rsp;
}

}  // namespace

uint32_t diag_drain_threshold_max(uint32_t ring_bytes) {
  const uint32_t reserve = static_cast<uint32_t>(DIAGBUF_MPD_RESERVE);
  return ring_bytes > DIAG_DRAIN_THRESHOLD_MIN + reserve ? ring_bytes - reserve
                                                         : DIAG_DRAIN_THRESHOLD_MIN;
}

void* diag_LSM_drain_param_handler(void* req_pkt, uint16_t pkt_len) {
  if (pkt_len < kMinBytes) return diagpkt_err_rsp(DIAGPKT_ERR_BAD_LENGTH, req_pkt, pkt_len);
  if (req_pkt == nullptr) return diagpkt_err_rsp(DIAGPKT_ERR_BAD_PARAMS, nullptr, pkt_len);
  const auto* bytes = static_cast<const uint8_t*>(req_pkt);
  const Request r{bytes, pkt_len, diagpkt_subsys_get_cmd_code(bytes),
                  tp::load_le16(bytes + kSubCommandAt)};
  tp::diag::msg_v4(kMsgCommand, r.code);
  if (r.sub_command > kSubLimits || bytes[kFlagAt] > 1) return error(DIAGPKT_ERR_BAD_PARAMS, r);
  diagbuf_mpd_hdr* hdr = diagmpd_buf;
  switch (r.sub_command) {
    case kSubSet: return set(r, hdr);
    case kSubGet: return get(r, hdr);
    case kSubMode: return mode(r, hdr);
    default: return limits(r, hdr);
  }
}
