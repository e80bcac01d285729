// qword access goes byte by byte: a qword may sit at any address, and the
// bytes are the same whatever the host's alignment rules and byte order.
#include "base/qword.h"

#include <cstring>

#include "base/byte_order.h"
#include "base/fatal.h"

ERR_FATAL_SOURCE("qw")

namespace {

// The assertion texts name the word type as the system's sources do.
using uint32 = uint32_t;

constexpr size_t kHighWordOffset = 4;

}  // namespace

uint32_t* qw_set(qword qw, uint32_t high, uint32_t low) {
  ERR_ASSERT((uint32*)qw != NULL);
  tp::store_le32(qw, low);
  tp::store_le32(reinterpret_cast<uint8_t*>(qw) + kHighWordOffset, high);
  return qw;
}

uint32_t* qw_copy(qword qw1, const qword qw2) {
  ERR_ASSERT((uint32*)qw1 != NULL);
  ERR_ASSERT((uint32*)qw2 != NULL);
  std::memcpy(qw1, qw2, sizeof(qword));
  return qw1;
}

uint32_t qw_lo(const qword qw) {
  ERR_ASSERT((uint32*)qw != NULL);
  return tp::load_le32(qw);
}

uint32_t qw_hi(const qword qw) {
  ERR_ASSERT((uint32*)qw != NULL);
  return tp::load_le32(reinterpret_cast<const uint8_t*>(qw) + kHighWordOffset);
}
