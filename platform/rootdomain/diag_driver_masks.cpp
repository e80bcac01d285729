// The simulated "/dev/diag": the root domain's message masks, as control
// request 7 hands them to the domain.
#include "platform/rootdomain/diag_driver.h"

namespace tp::sim {
namespace {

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

void put_le(std::vector<uint8_t>& out, uint32_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) out.push_back(static_cast<uint8_t>(value >> (8 * i)));
}

}  // namespace

void DiagDriver::set_msg_mask(uint16_t ssid, uint32_t mask) {
  std::lock_guard lock(mu_);
  msg_masks_[ssid] = mask;
}

std::vector<uint8_t> DiagDriver::message_mask_records() const {
  std::vector<uint8_t> out;
  for (const MaskRange& range : kMessageMaskRanges) {
    put_le(out, range.first, 2);
    put_le(out, range.last, 2);
    for (uint32_t ssid = range.first; ssid <= range.last; ++ssid) {
      const auto it = msg_masks_.find(static_cast<uint16_t>(ssid));
      put_le(out, it == msg_masks_.end() ? 0 : it->second, 4);
    }
  }
  return out;
}

}  // namespace tp::sim
