// The health formatter and the bounded compare.  Expected texts are worked
// out by hand from the conversion rules, not taken from snprintf (the two
// differ by design: "%#x", "%i", "%b" and the result's terminator).
#include "health/tms_fmt.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdio>
#include <string>
#include <vector>

#include "platform/testing/case_name.h"

namespace {

// One argument as a test row writes it.
struct Arg {
  uint32_t word = 0;
  const char* text = nullptr;
};
// Leaves the text null, so a "%s" that consumes such an argument prints nothing.
Arg word(uint32_t value) {
  return {value, nullptr};
}
Arg text(const char* value) {
  return {0, value};
}

// One row: `format` over `args` with `size` as the formatter's limit. The test casts `size` to
// size_t for its buffer length and guard offset, so it must not be negative.
struct FmtCase {
  const char* name;
  const char* format;
  std::vector<Arg> args;
  int32_t size;
  const char* expected;
  // Counts the terminator when the text fits and equals `size` when it was cut, so 10 can mean
  // either: "abcdefghi" fits exactly and "abcdefghijkl" loses three characters.
  int32_t result;
};

// `result` is the length of `expected` plus one in each row, cut or not: "%05d" of -42 gives the
// sign, two zeros and 42, five characters, so 6. Padding that meets the end is cut like text:
// "%30d" in 8 bytes leaves seven spaces and never reaches the digit.
const FmtCase kFormats[] = {
    {"TaskNameAndHexPid", "%s%x", {text("dog_vir_task"), word(0x1f)}, 20, "dog_vir_task1f", 15},
    {"CutTextKeepsRoomForTheTerminator", "abcdefghijkl", {}, 10, "abcdefghi", 10},
    {"ExactFitCountsTheTerminator", "abcdefghi", {}, 10, "abcdefghi", 10},
    {"RightAlignedNegative", "%5d", {word(static_cast<uint32_t>(-42))}, 20, "  -42", 6},
    {"ZeroPaddedNegativeSignFirst", "%05d", {word(static_cast<uint32_t>(-42))}, 20, "-0042", 6},
    {"LeftAlignedNegative", "%-5d|", {word(static_cast<uint32_t>(-42))}, 20, "-42  |", 7},
    {"SmallestInt", "%d", {word(0x80000000u)}, 20, "-2147483648", 12},
    {"Character", "%c", {word(0x41)}, 20, "A", 2},
    {"DoublePercentTakesNoArgument", "%%%d", {word(7)}, 20, "%7", 3},
    {"HashIsCopiedWithTheLetterBehindIt", "%#x", {word(5)}, 20, "#x", 3},
    {"UnknownLettersAreCopied", "%i %p", {word(5)}, 20, "i p", 4},
    {"UpperCaseConversionsWork",
     "%D %U %O %B",
     {word(9), word(9), word(9), word(5)},
     20,
     "9 9 11 101",
     11},
    {"HexDigitsFollowTheLetterCase", "%x %X", {word(0xBEEF), word(0xBEEF)}, 20, "beef BEEF", 10},
    {"LongModifierIsIgnored", "0x%lx %Lu", {word(0x79), word(3)}, 20, "0x79 3", 7},
    {"UnsignedAndBinaryAndOctal",
     "%u %b %o",
     {word(0xFFFFFFFF), word(6), word(8)},
     30,
     "4294967295 110 10",
     18},
    {"ZeroPaddedHex", "%08X", {word(0xABC)}, 20, "00000ABC", 9},
    {"NullTextPrintsNothing", "[%s]", {text(nullptr)}, 20, "[]", 3},
    {"TextPadsWithSpacesEvenWithTheZeroFlag",
     "%05s|%-4s|",
     {text("ab"), text("cd")},
     20,
     "   ab|cd  |",
     12},
    {"WidthBelowTheLengthChangesNothing", "%2s", {text("abcdef")}, 20, "abcdef", 7},
    {"MissingArgumentsReadZeroAndNoText", "%d:%s:%x", {word(1)}, 20, "1::0", 5},
    {"PercentAtTheEndIsDropped", "ab%", {}, 20, "ab", 3},
    {"FlagAtTheEndIsDropped", "ab%-07", {}, 20, "ab", 3},
    {"PaddingStopsAtTheEndOfTheBuffer", "%30d", {word(1)}, 8, "       ", 8},
    {"HugeWidthSaturates", "%99999999999999999999d", {word(1)}, 6, "     ", 6},
    {"OneByteBufferHoldsOnlyTheTerminator", "abc", {}, 1, "", 1},
    {"EmptyFormat", "", {}, 4, "", 1},
};

class TmsFormat : public ::testing::TestWithParam<FmtCase> {};

// GoogleTest finds this overload by argument-dependent lookup and shows the row's name in failure
// output instead of the struct's raw bytes.
void PrintTo(const FmtCase& c, std::ostream* os) {
  *os << c.name;
}

TEST_P(TmsFormat, WritesTheTextAndCountsTheTerminator) {
  const FmtCase& c = GetParam();
  std::vector<tms_fmt_arg> args;
  // The row's arguments are copied into a contiguous array because the formatter walks a plain
  // pointer and count. A row without arguments passes count 0.
  for (const Arg& a : c.args) args.push_back({a.word, a.text});
  // Eight guard bytes follow the part the formatter is told about, so a small overrun lands in
  // owned memory and shows as a changed '#'.
  std::vector<char> buffer(static_cast<size_t>(c.size) + 8, '#');
  const int32_t result =
      tms_utils_vfmt(buffer.data(), c.size, c.format, tms_fmt_args{args.data(), args.size()});
  EXPECT_EQ(result, c.result);
  // The compare reads up to the first zero byte, so it also covers the terminator: without one,
  // the '#' fill would become part of the text.
  EXPECT_STREQ(buffer.data(), c.expected);
  // Starts at `size`, the first byte that is off limits. Bytes between the terminator and `size`
  // are not checked.
  for (size_t i = static_cast<size_t>(c.size); i < buffer.size(); ++i) {
    ASSERT_EQ(buffer[i], '#') << "nothing may be written past the buffer, byte " << i;
  }
}

INSTANTIATE_TEST_SUITE_P(Table, TmsFormat, ::testing::ValuesIn(kFormats),
                         tp::testing::CaseName());

TEST(TmsFormatFrontEnd, TypedArgumentsBecomeWordsAndTexts) {
  char buffer[64];
  // The front end reduces an enum to its underlying type first, so this one-byte enum arrives as
  // the word 2.
  enum class Kind : uint8_t { kTwo = 2 };
  // Passed by value, the array decays to const char*, the type for which the front end keeps the
  // text as well as the word.
  const char name[] = "gen_cb_ctxt";
  // Sign extension makes this the word 0xFFFFFFFD, which "%d" shows as -3. Zero extension would
  // show 253.
  const int8_t small_negative = -3;
  // The result is 11 + 2 + 4 + 1 + 1 characters for the values, 4 slashes and the terminator: 24.
  EXPECT_EQ(tms_utils_fmt(buffer, sizeof buffer, "%s/%d/%x/%u/%c", name, small_negative,
                          static_cast<uint16_t>(0xBEEF), Kind::kTwo, 'z'),
            24);
  EXPECT_STREQ(buffer, "gen_cb_ctxt/-3/beef/2/z");
  const int local = 0;
  // A pointer to int takes the front end's other pointer branch: it gives a word but no text.
  tms_utils_fmt(buffer, sizeof buffer, "%x", &local);
  char expected[16];
  std::snprintf(expected, sizeof expected, "%x", tp::address_word(&local));
  EXPECT_STREQ(buffer, expected) << "a pointer gives its low 32 bits";
}

TEST(TmsFormatFrontEnd, RefusesMissingBufferFormatOrSize) {
  // Known content makes a write by any of the refused calls visible in the final compare.
  char buffer[8] = "keep";
  EXPECT_EQ(tms_utils_fmt(nullptr, 8, "x"), 0);
  EXPECT_EQ(tms_utils_fmt(buffer, 0, "x"), 0);
  EXPECT_EQ(tms_utils_fmt(buffer, -1, "x"), 0);
  EXPECT_EQ(tms_utils_fmt(buffer, INT32_MIN, "x"), 0);
  EXPECT_EQ(tms_utils_fmt(buffer, 8, nullptr), 0);
  EXPECT_STREQ(buffer, "keep") << "a refused call writes nothing";
}

// Lengths are given apart from the texts because a row may hold an embedded zero, claim a length
// for a null text or pass 0 for a text that has characters.
struct CompareCase {
  const char* name;
  const char* a;
  size_t length_a;
  const char* b;
  size_t length_b;
  int32_t result;
};

// "\xF0" against "\x10" gives 0xF0 - 0x10 = 0xE0, where signed bytes would give -32. "a\0b"
// against "a\0c" differs only at index 2, behind the zero, so -1 shows that the compare went past
// it.
const CompareCase kCompares[] = {
    {"FirstDifferenceDecides", "abc", 3, "abd", 3, -1},
    {"DifferenceIsAMinusB", "abd", 3, "abc", 3, 1},
    {"PrefixComparesEqual", "abc", 3, "abcd", 4, 0},
    {"BytesAreUnsigned", "\xF0", 1, "\x10", 1, 0xE0},
    {"TerminatorDoesNotStopTheCompare", "a\0b", 3, "a\0c", 3, -1},
    {"NullTextGivesZero", nullptr, 3, "abc", 3, 0},
    {"NullOtherTextGivesZero", "abc", 3, nullptr, 3, 0},
    {"ZeroLengthGivesZero", "abc", 0, "xyz", 3, 0},
    {"OtherZeroLengthGivesZero", "abc", 3, "xyz", 0, 0},
};

class TmsCompare : public ::testing::TestWithParam<CompareCase> {};

void PrintTo(const CompareCase& c, std::ostream* os) {
  *os << c.name;
}

// The exact difference is expected, not just its sign, so a compare that returned only -1, 0 or 1
// fails the unsigned row.
TEST_P(TmsCompare, ComparesTheCommonLength) {
  const CompareCase& c = GetParam();
  EXPECT_EQ(tms_utils_strncmp(c.a, c.length_a, c.b, c.length_b), c.result);
}

INSTANTIATE_TEST_SUITE_P(Table, TmsCompare, ::testing::ValuesIn(kCompares),
                         tp::testing::CaseName());

}  // namespace
