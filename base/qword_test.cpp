// 64-bit words: byte layout at any address, halves, copies and null words.
#include "base/qword.h"

#include <gtest/gtest.h>

#include <cstring>

#include "health/testing/crash_expect.h"

namespace {

// Worked out by hand: the low word's bytes least significant first, then
// the high word's.
constexpr uint8_t kLayout[8] = {0x44, 0x33, 0x22, 0x11, 0x88, 0x77, 0x66, 0x55};

// The result may be misaligned for uint32_t, so it is only handed to the qw_ functions, which go
// byte by byte, and never dereferenced here.
uint32_t* at(uint8_t* bytes, size_t offset) {
  return reinterpret_cast<uint32_t*>(bytes + offset);
}

TEST(Qword, SetGivesTheSameBytesAtEveryAlignment) {
  // Offsets 0 to 7 cover each position within an aligned 8-byte block; at 7 the word fills bytes 7
  // to 14 and the guard byte is 15.
  for (size_t offset = 0; offset < 8; ++offset) {
    alignas(8) uint8_t buffer[24];
    // 0xEE occurs nowhere in kLayout, so a byte left unwritten fails the comparison.
    std::memset(buffer, 0xEE, sizeof buffer);
    // The high half is passed first but stored last: 0x11223344 lands in bytes 0 to 3.
    EXPECT_EQ(qw_set(at(buffer, offset), 0x55667788, 0x11223344), at(buffer, offset));
    EXPECT_EQ(std::memcmp(buffer + offset, kLayout, 8), 0) << "offset " << offset;
    EXPECT_EQ(buffer[offset + 8], 0xEE) << "nothing past the 8 bytes";
    EXPECT_EQ(qw_lo(at(buffer, offset)), 0x11223344u);
    EXPECT_EQ(qw_hi(at(buffer, offset)), 0x55667788u);
  }
}

TEST(Qword, CopyMovesEightBytesBetweenAnyAddresses) {
  alignas(8) uint8_t source[16];
  std::memcpy(source + 3, kLayout, 8);
  for (size_t offset : {0, 1, 4, 8}) {
    alignas(8) uint8_t destination[24] = {};
    EXPECT_EQ(qw_copy(at(destination, offset), at(source, 3)), at(destination, offset));
    EXPECT_EQ(std::memcmp(destination + offset, kLayout, 8), 0) << "offset " << offset;
  }
}

TEST(Qword, NullWordsEndTheDomain) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  qword word = {};
  EXPECT_CRASH(qw_set(nullptr, 1, 2), {.file = "qw", .text = "Assertion (uint32*)qw != NULL failed"});
  EXPECT_CRASH(qw_lo(nullptr), {.file = "qw", .text = "Assertion (uint32*)qw != NULL failed"});
  EXPECT_CRASH(qw_copy(nullptr, word),
               {.file = "qw", .text = "Assertion (uint32*)qw1 != NULL failed"});
  // qw1 is checked first, so it must be valid here for the qw2 assertion to be reached.
  EXPECT_CRASH(qw_copy(word, nullptr),
               {.file = "qw", .text = "Assertion (uint32*)qw2 != NULL failed"});
}

}  // namespace
