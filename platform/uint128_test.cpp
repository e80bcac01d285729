/*
 * Checks the 128-bit arithmetic against three sources: a table of results worked out beforehand,
 * single cases at the carry and wrap boundaries, and random operands. The random part relies on
 * the division identity alone where the compiler has no built-in 128-bit type, and otherwise
 * compares with that type as well.
 */
#include "platform/uint128.h"

#include <gtest/gtest.h>

#include <random>

namespace {

using tp::Uint128;

constexpr uint64_t kMax = UINT64_MAX;

// a x b, then divided by d; expected values worked out apart, so the table holds
// on widths without a built-in 128-bit type too.
struct MulDivCase {
  uint64_t a, b, divisor;
  // Brace pairs hold the high word first: kMax x 256 is 2^72 - 256, written {0xff,
  // 0xffffffffffffff00}.
  Uint128 product, quotient;
  uint64_t remainder;
};
constexpr MulDivCase kMulDivCases[] = {
    {0, 0, 1, {0, 0}, {0, 0}, 0},
    {0, 1'000'000'000, 625, {0, 0}, {0, 0}, 0},
    // The real clock's largest product: (2^64 - 1) ns x 10^9, then / 625.
    {kMax, 1'000'000'000, 625, {0x3b9ac9ff, 0xffffffffc4653600}, {0x1869ff, 0xffffffffffe79600}, 0},
    {kMax, kMax, 625, {0xfffffffffffffffe, 1}, {0x68db8bac710cb2, 0x95182a9930be0ded}, 100},
    {kMax, kMax, kMax, {0xfffffffffffffffe, 1}, {0, kMax}, 0},
    {kMax, kMax, 1, {0xfffffffffffffffe, 1}, {0xfffffffffffffffe, 1}, 0},
    {12345678901234567, 12, 625, {0, 0x20e53f461078a54}, {0, 0xd7957c439897}, 0x1ad},
    // Ticks to sub-units (x 256 / 125) past 2^56 ticks.
    {kMax, 256, 125, {0xff, 0xffffffffffffff00}, {2, 0xc49ba5e353f7ceb}, 0x41},
    // Divisors either side of the 32-bit digit path.
    {kMax, 49152, 0xffffffff, {0xbfff, 0xffffffffffff4000}, {0, 0xc0000000c000}, 0},
    {kMax, kMax, uint64_t{1} << 32, {0xfffffffffffffffe, 1}, {0xffffffff, 0xfffffffe00000000}, 1},
    // A wide divisor whose shifted remainder passes 2^64.
    {uint64_t{1} << 63, 2, (uint64_t{1} << 63) + 1, {1, 0}, {0, 1}, 0x7fffffffffffffff},
    {10'000'000'000'000'000'000u, 10'000'000'000'000'000'000u, 1'000'000'000'000'000'007,
     {0x4b3b4ca85a86c47a, 0x098a224000000000}, {5, 0x6bc75e2d630ffd44}, 0x1324},
};

TEST(Uint128Test, MultipliesAndDividesTableOfEdgeValues) {
  for (const MulDivCase& c : kMulDivCases) {
    // Names the row's operands in a failure, since all rows share one test.
    SCOPED_TRACE(testing::Message() << c.a << " x " << c.b << " / " << c.divisor);
    const Uint128 product = Uint128(c.a) * c.b;
    // Compared word by word, so a failure shows which half is wrong and prints it as a number.
    EXPECT_EQ(product.high(), c.product.high());
    EXPECT_EQ(product.low(), c.product.low());
    const Uint128 quotient = product / c.divisor;
    EXPECT_EQ(quotient.high(), c.quotient.high());
    EXPECT_EQ(quotient.low(), c.quotient.low());
    EXPECT_EQ(product % c.divisor, c.remainder);
  }
}

TEST(Uint128Test, AddsAndSubtractsWithCarriesAndWrapsModulo128Bits) {
  // The low words add up to 0, which is below the first operand's low word; that is how operator+
  // detects the carry.
  EXPECT_EQ(Uint128(kMax) + Uint128(1), Uint128(1, 0));
  EXPECT_EQ(Uint128(1, 0) - Uint128(1), Uint128(kMax));
  EXPECT_EQ(Uint128(kMax, kMax) + Uint128(1), Uint128(0));
  EXPECT_EQ(Uint128(0) - Uint128(1), Uint128(kMax, kMax));
  // The high word wraps by itself here: kMax x 2 keeps kMax - 1, and the bit worth 2^128 is
  // dropped.
  EXPECT_EQ(Uint128(kMax, 0) * (uint64_t{1} << 1), Uint128(kMax - 1, 0));
}

TEST(Uint128Test, OrdersByHighWordFirstAndSaturatesToSixtyFourBits) {
  EXPECT_LT(Uint128(kMax), Uint128(1, 0));
  EXPECT_GT(Uint128(1, 0), Uint128(0, kMax));
  EXPECT_LE(Uint128(3, 4), Uint128(3, 4));
  EXPECT_EQ(Uint128(kMax).saturated(), kMax);
  // The low word is 0, so this passes only if saturated() looks at the high word.
  EXPECT_EQ(Uint128(1, 0).saturated(), kMax);
  EXPECT_EQ(Uint128(42).saturated(), 42u);
}

// Random operands with divisors of every width; against the built-in type where
// the compiler has one, and by the division identity everywhere.
TEST(Uint128Test, RandomOperandsAgreeWithTheBuiltInType) {
  // A fixed seed gives the same operands on every run, so a failure can be repeated.
  std::mt19937_64 random(20261218);
  for (int i = 0; i < 200'000; ++i) {
    // The shift of 0 to 63 bits spreads the operands over all widths; unshifted draws would nearly
    // all be close to 64 bits wide.
    const uint64_t a = random() >> (random() % 64);
    const uint64_t b = random() >> (random() % 64);
    const uint64_t c = random();
    // Setting the lowest bit keeps the divisor from being 0, which / and % do not allow. Shifts of
    // 32 or more give divisors for the 32-bit digit path, smaller ones mostly reach the bitwise
    // path.
    const uint64_t divisor = (random() >> (random() % 64)) | 1;
    const Uint128 product = Uint128(a) * b;
    // Puts c in the high word, so the multiplication also goes through a.high_ * b and may wrap
    // modulo 2^128.
    const Uint128 wide = Uint128(c, a) * b;
    for (const Uint128 dividend : {product, wide}) {
      const uint64_t remainder = dividend % divisor;
      // The identity below needs this bound: a quotient one too small with a remainder one divisor
      // too large would satisfy it as well.
      ASSERT_LT(remainder, divisor);
      ASSERT_EQ(dividend / divisor * divisor + Uint128(remainder), dividend)
          << dividend.high() << ":" << dividend.low() << " / " << divisor;
    }
#ifdef __SIZEOF_INT128__
    using Builtin = unsigned __int128;
    const auto same = [](Uint128 ours, Builtin theirs) {
      return ours.high() == static_cast<uint64_t>(theirs >> 64) &&
             ours.low() == static_cast<uint64_t>(theirs);
    };
    // Widened before multiplying; a plain a * b would keep just the low 64 bits.
    const Builtin builtin_product = Builtin{a} * b;
    const Builtin builtin_wide = ((Builtin{c} << 64) | a) * b;
    ASSERT_TRUE(same(product, builtin_product)) << a << " x " << b;
    ASSERT_TRUE(same(wide, builtin_wide)) << c << ":" << a << " x " << b;
    ASSERT_TRUE(same(wide / divisor, builtin_wide / divisor)) << " / " << divisor;
    ASSERT_EQ(wide % divisor, static_cast<uint64_t>(builtin_wide % divisor));
    ASSERT_TRUE(same(wide + product, builtin_wide + builtin_product));
    // wide may have wrapped to less than product; the difference then wraps below zero in both
    // types alike.
    ASSERT_TRUE(same(wide - product, builtin_wide - builtin_product));
    ASSERT_EQ(wide < product, builtin_wide < builtin_product);
#endif
  }
}

}  // namespace
