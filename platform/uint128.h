// Unsigned 128-bit integer for clock arithmetic whose intermediate products pass
// 64 bits (seconds x 10^9 x 12, microseconds x 49152).
//
// i386 has no unsigned __int128, so this is plain 64-bit code on every width and
// gives the same results on both; like the built-in type it wraps modulo 2^128.
// Header-only and constexpr; the stand-in and the domain's time code share it.
#pragma once

#include <compare>
#include <cstdint>

namespace tp {

class Uint128 {
 public:
  constexpr Uint128() = default;
  // Implicit, as the widening of a built-in integer is.
  constexpr Uint128(uint64_t value) : low_(value) {}  // NOLINT(google-explicit-constructor)
  constexpr Uint128(uint64_t high, uint64_t low) : high_(high), low_(low) {}

  constexpr uint64_t high() const { return high_; }
  constexpr uint64_t low() const { return low_; }
  // The value, or UINT64_MAX when it does not fit 64 bits.
  constexpr uint64_t saturated() const { return high_ != 0 ? UINT64_MAX : low_; }

  friend constexpr Uint128 operator+(Uint128 a, Uint128 b) {
    const uint64_t low = a.low_ + b.low_;
    return {a.high_ + b.high_ + (low < a.low_ ? 1u : 0u), low};
  }
  friend constexpr Uint128 operator-(Uint128 a, Uint128 b) {
    return {a.high_ - b.high_ - (a.low_ < b.low_ ? 1u : 0u), a.low_ - b.low_};
  }
  friend constexpr Uint128 operator*(Uint128 a, uint64_t b) {
    const Uint128 low_product = multiply(a.low_, b);
    return {low_product.high_ + a.high_ * b, low_product.low_};
  }
  // Precondition of / and %: the divisor is not 0.
  friend constexpr Uint128 operator/(Uint128 a, uint64_t divisor) {
    const Division d = divide(a, divisor);
    return {d.quotient_high, d.quotient_low};
  }
  friend constexpr uint64_t operator%(Uint128 a, uint64_t divisor) {
    return divide(a, divisor).remainder;
  }
  friend constexpr bool operator==(const Uint128&, const Uint128&) = default;
  // Member order (high first) makes the defaulted ordering numeric.
  friend constexpr std::strong_ordering operator<=>(const Uint128&, const Uint128&) = default;

 private:
  struct Division {
    uint64_t quotient_high, quotient_low, remainder;
  };
  static constexpr uint64_t kDigitMask = 0xFFFF'FFFFu;

  // The full product of two 64-bit values, from four 32 x 32-bit products.
  static constexpr Uint128 multiply(uint64_t a, uint64_t b) {
    const uint64_t a0 = a & kDigitMask, a1 = a >> 32;
    const uint64_t b0 = b & kDigitMask, b1 = b >> 32;
    const uint64_t p00 = a0 * b0, p01 = a0 * b1, p10 = a1 * b0, p11 = a1 * b1;
    // Below 3 x 2^32: cannot wrap.
    const uint64_t middle = (p00 >> 32) + (p01 & kDigitMask) + (p10 & kDigitMask);
    return {p11 + (p01 >> 32) + (p10 >> 32) + (middle >> 32), (middle << 32) | (p00 & kDigitMask)};
  }

  static constexpr Division divide(Uint128 n, uint64_t divisor);

  uint64_t high_ = 0;
  uint64_t low_ = 0;
};

constexpr Uint128::Division Uint128::divide(Uint128 n, uint64_t divisor) {
  if (divisor <= kDigitMask) {
    // Schoolbook division in 32-bit digits: each step divides a value below
    // divisor x 2^32, so its quotient digit fits 32 bits.
    const uint64_t digits[4] = {n.high_ >> 32, n.high_ & kDigitMask, n.low_ >> 32,
                                n.low_ & kDigitMask};
    uint64_t quotient[4] = {};
    uint64_t remainder = 0;
    for (int i = 0; i < 4; ++i) {
      const uint64_t current = (remainder << 32) | digits[i];
      quotient[i] = current / divisor;
      remainder = current % divisor;
    }
    return {(quotient[0] << 32) | quotient[1], (quotient[2] << 32) | quotient[3], remainder};
  }
  // Wider divisors: one bit at a time.  The running remainder stays below the
  // divisor, so after its shift it is below 2 x divisor; the bit shifted out
  // (carry) stands for 2^64, and the wrapping subtraction still gives the
  // true difference.
  uint64_t quotient[2] = {};  // high, low
  uint64_t remainder = 0;
  for (int bit = 127; bit >= 0; --bit) {
    const uint64_t word = bit >= 64 ? n.high_ : n.low_;
    const bool carry = (remainder >> 63) != 0;
    remainder = (remainder << 1) | ((word >> (bit & 63)) & 1u);
    if (carry || remainder >= divisor) {
      remainder -= divisor;
      quotient[bit >= 64 ? 0 : 1] |= uint64_t{1} << (bit & 63);
    }
  }
  return {quotient[0], quotient[1], remainder};
}

}  // namespace tp
