// The simulated "/dev/diag": the root domain's message, log and event masks,
// as control requests 7, 6 and 5 hand them to the domain.
#include "platform/rootdomain/diag_driver.h"

namespace tp::sim {
namespace {

// Both ends belong to the range, so {0, 151} covers 152 ids and its record takes 4 + 152 * 4 = 612
// bytes.
struct MaskRange {
  uint16_t first;
  uint16_t last;  // inclusive
};

// The subsystem-id ranges of the message masks, in record order.
// twin: diagnostics/msg/msg_mask.cpp; diagnostics/msg/msg_mask_contract_test.cpp.
constexpr MaskRange kMessageMaskRanges[] = {
    {0, 151},       {500, 506},     {1000, 1007},   {2000, 2008},   {3000, 3014},   {4000, 4010},
    {4500, 4584},   {4600, 4616},   {5000, 5037},   {5500, 5517},   {6000, 6082},   {6500, 6521},
    {7000, 7003},   {7100, 7111},   {7200, 7201},   {8000, 8000},   {8500, 8533},   {9000, 9008},
    {9500, 9521},   {10200, 10210}, {10251, 10255}, {10300, 10300}, {10350, 10377}, {10400, 10416},
    {10500, 10505}, {10600, 10620},
};

// Appends the low |bytes| bytes of the value, lowest first: 500 (0x1F4) in 2 bytes gives F4 01.
void put_le(std::vector<uint8_t>& out, uint32_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) out.push_back(static_cast<uint8_t>(value >> (8 * i)));
}

}  // namespace

// Any id is stored, but message_mask_records emits only those inside kMessageMaskRanges; a mask
// set for 152 does not appear there.
void DiagDriver::set_msg_mask(uint16_t ssid, uint32_t mask) {
  std::lock_guard lock(mu_);
  msg_masks_[ssid] = mask;
}

std::vector<uint8_t> DiagDriver::message_mask_records() const {
  std::vector<uint8_t> out;
  for (const MaskRange& range : kMessageMaskRanges) {
    put_le(out, range.first, 2);
    put_le(out, range.last, 2);
    // The counter is wider than the 16-bit ids, so a range ending at 65535 would still terminate.
    for (uint32_t ssid = range.first; ssid <= range.last; ++ssid) {
      const auto it = msg_masks_.find(static_cast<uint16_t>(ssid));
      put_le(out, it == msg_masks_.end() ? 0 : it->second, 4);
    }
  }
  return out;
}

// Index 13 is bit 5 (0x20) of byte 1. The caller must have sized the vector to hold the index.
void set_bit(std::vector<uint8_t>& bits, uint32_t index, bool enabled) {
  const auto bit = static_cast<uint8_t>(1u << (index & 7));
  bits[index >> 3] = enabled ? bits[index >> 3] | bit : bits[index >> 3] & ~bit;
}

constexpr size_t kLogMaskBytes = 65536 / 8;
constexpr size_t kEventMaskBytes = 4096 / 8;

void DiagDriver::set_log_mask(uint8_t stream, uint16_t code, bool enabled) {
  std::lock_guard lock(mu_);
  auto& bits = log_masks_[stream];
  // Zero-fills a stream's array on first use and changes nothing later; log_mask_answer relies on
  // the full length.
  bits.resize(kLogMaskBytes);
  set_bit(bits, code, enabled);
}

void DiagDriver::set_event_mask(uint8_t stream, uint16_t id, bool enabled) {
  std::lock_guard lock(mu_);
  auto& bits = event_masks_[stream];
  bits.resize(kEventMaskBytes);
  // Keeps the low 12 bits, so the index stays inside the 512 bytes; 4096 would land on bit 0.
  set_bit(bits, id & 0xFFFu, enabled);
}

DiagControlAnswer DiagDriver::event_mask_answer(uint32_t stream) const {
  DiagControlAnswer answer;
  const auto it = event_masks_.find(static_cast<uint8_t>(stream));
  // A stream never set answers 512 zero bytes, so the length is the same either way.
  answer.output = it == event_masks_.end() ? std::vector<uint8_t>(kEventMaskBytes) : it->second;
  return answer;
}

DiagControlAnswer DiagDriver::log_mask_answer(std::span<const uint8_t> input) const {
  DiagControlAnswer answer;
  if (input.size() != 4) {
    answer.result = 0;
    return answer;
  }
  const uint8_t stream = input[0];
  const uint32_t equip_id = input[1];
  const uint32_t last_item = input[2] | input[3] << 8;
  // These limits keep the copy below in bounds: id 15 with last item 0xFFF ends at 15 * 512 + 512
  // = 8192, the array's size.
  if (equip_id > 15 || last_item > 0xFFF) {
    answer.result = 0;
    return answer;
  }
  // Equipment id e's items are codes e << 12 on: 512 bytes of the bit array.
  const size_t from = equip_id * 512;
  // Rounds up to whole bytes: last item 7 needs 1 byte, 8 needs 2.
  const size_t count = (last_item >> 3) + 1;
  const auto it = log_masks_.find(stream);
  if (it == log_masks_.end()) {
    answer.output.assign(count, 0);
  } else {
    // Equipment id 1 with last item 0x2A copies 6 bytes from offset 512, the bits of codes 0x1000
    // to 0x102F.
    answer.output.assign(it->second.begin() + from, it->second.begin() + from + count);
  }
  return answer;
}

}  // namespace tp::sim
