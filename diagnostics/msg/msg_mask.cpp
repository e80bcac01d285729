// The message-mask mirror: one 32-bit mask per subsystem id of 26 ranges,
// copied from the root domain, which switches the shrunk messages' gating
// rows and gates the extended messages.
//
// The receive thread writes the mirror while senders on any thread read it;
// every word is accessed atomically (relaxed: a sender may act on a mask one
// update late).
#include <array>
#include <atomic>
#include <cstdlib>

#include "base/byte_order.h"
#include "diagnostics/lsm/diag_dak_methods.h"
#include "diagnostics/lsm/diag_lsm_state.h"
#include "diagnostics/msg/msg_v4.h"
#include "diagnostics/msg/msg_v4_internal.h"

std::atomic<uint32_t> diag_mask_changed_flags{0};

namespace {

struct Range {
  uint16_t first;
  uint16_t last;       // inclusive
  uint32_t mirror_at;  // index of its first mask in the mirror
};

struct RangeIds {
  uint16_t first;
  uint16_t last;
};

// Subsystem-id ranges, in the order of the root domain's records.
// twin: platform/rootdomain/diag_driver_masks.cpp; diagnostics/msg/msg_mask_contract_test.cpp.
constexpr RangeIds kRangeIds[] = {
    {0, 151},       {500, 506},     {1000, 1007},   {2000, 2008},   {3000, 3014},   {4000, 4010},
    {4500, 4584},   {4600, 4616},   {5000, 5037},   {5500, 5517},   {6000, 6082},   {6500, 6521},
    {7000, 7003},   {7100, 7111},   {7200, 7201},   {8000, 8000},   {8500, 8533},   {9000, 9008},
    {9500, 9521},   {10200, 10210}, {10251, 10255}, {10300, 10300}, {10350, 10377}, {10400, 10416},
    {10500, 10505}, {10600, 10620},
};
constexpr size_t kRangeCount = std::size(kRangeIds);
static_assert(kRangeCount == 26);

constexpr std::array<Range, kRangeCount> make_ranges() {
  std::array<Range, kRangeCount> ranges{};
  uint32_t at = 0;
  for (size_t i = 0; i < kRangeCount; ++i) {
    ranges[i] = {kRangeIds[i].first, kRangeIds[i].last, at};
    at += kRangeIds[i].last - kRangeIds[i].first + 1u;
  }
  return ranges;
}
constexpr std::array<Range, kRangeCount> kRanges = make_ranges();
constexpr uint32_t kMirrorWords =
    kRanges.back().mirror_at + kRanges.back().last - kRanges.back().first + 1;
static_assert(kMirrorWords == 638);
// Each record: u16 first, u16 last, then the range's masks.
static_assert(kRangeCount * 4 + kMirrorWords * 4 == MSG_MASK_TRANSFER_BYTES);

std::atomic<uint32_t> mirror[kMirrorWords];
// The transfer buffer: start-up allocates it before it starts the receive
// thread, teardown frees it, that thread fills it in between.  The pointer is
// published with release; teardown frees the buffer only once that thread has
// ended.
std::atomic<uint8_t*> transfer{nullptr};
std::atomic<uint8_t> mask_state{0};  // 1 once msg_mask_init succeeded

const Range* range_of(uint32_t ssid) {
  for (const Range& r : kRanges) {
    if (ssid >= r.first && ssid <= r.last) return &r;
  }
  return nullptr;
}

}  // namespace

int msg_mask_init() {
  if (transfer.load(std::memory_order_acquire) == nullptr) {
    transfer.store(static_cast<uint8_t*>(std::malloc(MSG_MASK_TRANSFER_BYTES)),
                   std::memory_order_release);
  }
  if (transfer.load(std::memory_order_relaxed) == nullptr) return 0;
  mask_state.store(1, std::memory_order_relaxed);
  tp::diag::messages_enabled.store(1, std::memory_order_relaxed);
  return 1;
}

int msg_mask_deinit() {
  std::free(transfer.exchange(nullptr, std::memory_order_acq_rel));
  return 1;
}

int msg_mask_update() {
  uint8_t* const buffer = transfer.load(std::memory_order_acquire);
  if (buffer == nullptr || !diag_dak_is_open()) return 0;
  uint32_t written = 0;
  // Fewer bytes than the 26 records take would leave stale bytes of an
  // earlier answer to be read as masks; more would not fit.
  if (diag_dak_ioctl(DIAG_IOCTL_MSG_MASK, nullptr, 0, buffer, MSG_MASK_TRANSFER_BYTES, &written) ==
          0 ||
      written != MSG_MASK_TRANSFER_BYTES) {
    return 0;
  }
  const uint8_t* record = buffer;
  for (const Range& r : kRanges) {
    if (tp::load_le16(record) != r.first || tp::load_le16(record + 2) != r.last) return 0;
    record += 4;
    for (uint32_t ssid = r.first; ssid <= r.last; ++ssid, record += 4) {
      const uint32_t mask = tp::load_le32(record);
      mirror[r.mirror_at + ssid - r.first].store(mask, std::memory_order_relaxed);
      msg_v4_update_row_mask(ssid, mask, 1);
    }
  }
  diag_mask_changed_flags.fetch_or(DIAG_MSG_MASK_CHANGED, std::memory_order_relaxed);
  return 1;
}

int msg_mask_check_any(uint32_t /*stream*/) {
  uint32_t any = 0;
  for (const std::atomic<uint32_t>& mask : mirror) any |= mask.load(std::memory_order_relaxed) != 0;
  const uint32_t enabled = tp::diag::messages_enabled.load(std::memory_order_relaxed);
  tp::diag::messages_enabled.store((enabled & ~1u) | any, std::memory_order_relaxed);
  return static_cast<int>(any);
}

bool msg_mask_ready() {
  return mask_state.load(std::memory_order_relaxed) == 1;
}

uint32_t msg_mask_messages_enabled() {
  return tp::diag::messages_enabled.load(std::memory_order_relaxed);
}

bool msg_mask_lookup(uint32_t ssid, uint32_t* mask) {
  const Range* r = range_of(ssid);
  if (r == nullptr) return false;
  *mask = mirror[r->mirror_at + ssid - r->first].load(std::memory_order_relaxed);
  return true;
}
