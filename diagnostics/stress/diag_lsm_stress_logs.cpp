// Log records of the stress kinds: their lengths and their filling.
#include <cstdlib>

#include "base/byte_order.h"
#include "diagnostics/stress/diag_lsm_stress_internal.h"

namespace tp::diag::stress {
namespace {

constexpr uint32_t kFiller = 0x7EABBA7E;

struct KindLength {
  uint8_t kind;
  uint32_t length;
};

constexpr KindLength kLengths[] = {
    {16, 524},   {40, 76},    {41, 140},   {42, 268},  {43, 1036}, {44, 2060},  {45, 4108},
    {46, 6156},  {53, 524},   {54, 76},    {55, 140},  {56, 268},  {57, 1036},  {58, 2060},
    {64, 4108},  {65, 6156},  {71, 8716},  {72, 76},   {73, 76},   {135, 15900}, {136, 15900},
    {152, 524},  {153, 268},
};

}  // namespace

// Linear search over the table; a kind it lacks, such as 47, falls through to 0, so 0 means that
// no length is listed.
uint32_t log_length_of(uint8_t kind) {
  for (const KindLength& k : kLengths) {
    if (k.kind == kind) return k.length;
  }
  return 0;
}

// Leaves the first LOG_HDR_BYTES alone, then stores i, u and n and pads with kFiller, all
// little-endian. The length counts from the start of the header, and a tail shorter than 4 bytes
// stays as the caller left it.
void fill_log_record(log_hdr_type* record, uint32_t length, const Iteration& it) {
  auto* bytes = reinterpret_cast<uint8_t*>(record);
  const uint32_t head[] = {it.i, it.u, it.n};
  uint32_t at = LOG_HDR_BYTES;
  for (uint32_t word : head) {
    if (at + 4 > length) return;
    store_le32(bytes + at, word);
    at += 4;
  }
  for (; at + 4 <= length; at += 4) store_le32(bytes + at, kFiller);
}

// Null when the allocation fails; otherwise calloc has zeroed whatever the calls below leave
// unwritten.
log_hdr_type* alloc_heap_log_record(const Iteration& it) {
  constexpr uint16_t kBytes = 76;
  auto* record = static_cast<log_hdr_type*>(std::calloc(1, kBytes));
  if (record == nullptr) return nullptr;
  log_set_length(record, kBytes);
  log_set_code(record, it.log_code);
  log_set_timestamp(record);
  fill_log_record(record, kBytes, it);
  return record;
}

}  // namespace tp::diag::stress
