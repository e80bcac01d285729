// The formatter: one table of (record bytes, text buffer size) -> exact
// text.  Records are written down word by word from the record layout; the
// texts are worked out by hand from the formatting rules (prefix
// "0x%016llX: " of the record's time stamp, the body, a line feed; each
// piece only when the room it needs is left).  References point at
// constants of this test, or outside the image for the bad-reference rows.
#include <gtest/gtest.h>

#include <array>
#include <bit>
#include <cstring>
#include <functional>
#include <string>

#include "base/byte_order.h"
#include "core/ulog/image_ref.h"
#include "core/ulog/ulog_format.h"
#include "core/ulog/ulog_testing.h"
#include "platform/sim/kernel.h"
#include "platform/testing/case_name.h"

namespace {

using namespace tp::ulog::testing;

// 0x10 reads differently in the two stamp styles the tables expect: the sixteen-digit hexadecimal
// prefix ends in 10, while the decimal prefix of a format 5 record reads "16: ".
constexpr uint64_t kStamp = 0x10;
// Twenty characters long: "0x", sixteen digits, a colon and a space. Buffer sizes written as 20 +
// n in the tables rest on this, so changing the prefix moves those limits.
constexpr char kP[] = "0x0000000000000010: ";  // the prefix of kStamp
// Differs from kStamp so that the %t row proves the text comes from the clock and not from the
// record's stamp.
constexpr uint64_t kNow = 0xABC;                // the tick count when formatting
constexpr uint32_t kOutside = 0x7FFFFFF0;        // a reference that leads outside the image

constexpr char kVal[] = "val=%d%%";
constexpr char kTwoInts[] = "%d and %d";
// The six letters after the 20-character prefix use 26 bytes, so a 30-byte buffer leaves four for
// the string; the row expects the string to be left out whole and the line feed still written.
constexpr char kStringAfterSix[] = "abcdef%s";
constexpr char kArg[] = "brimheap";
constexpr char kMultipart[] = "A %m B %m";
constexpr char kStringBang[] = "%s!";
constexpr char kOneString[] = "%s";
// Each conversion takes two argument words, low word first: 2 then 1 gives 0x100000002, and
// 0xFFFFFFFE then 0xFFFFFFFF gives -2.
constexpr char kWide[] = "%lld %llx";
// Here even %lli takes a single word: the three arguments 0xFFFFFFFF, 5 and 0xAB print as -1, 5
// and ab. Were it read as 64 bits, the 5 would become its upper half and the later conversions
// would shift.
constexpr char kLongNotWide[] = "%lli|%ld|%lx";
// The refused "%*d" uses up one word, not two: of the arguments 3 and 4 it skips the 3, and the
// second conversion prints 4.
constexpr char kStar[] = "%*d|%d";
constexpr char kDollar[] = "%1$d";
// Standard printf would end this conversion at the "a" and print "d" as text. The row expects one
// marker and no "d", so the refused conversion runs on to the "d".
constexpr char kUnknownLetter[] = "%ad";
constexpr char kFloats[] = "%5.2f|%e";
constexpr char kPointer[] = "%p";
constexpr char kCharHex[] = "%c%08X%-4u|";
constexpr char kHalf[] = "%hx";
// With "&" the argument word is not the value but a reference to it; a null reference gives the
// same marker as a missing argument.
constexpr char kIndirect[] = "%&d";
constexpr char kIndirectWide[] = "%&llx";
constexpr char kIndirectAfterWidth[] = "%5&d";
constexpr char kIndirectAfterPrecision[] = "%.3&d";
// The "&" splits the two length letters, yet all 64 bits must be read. The sixteen digits exceed
// the width of 6, so no padding shows before the bar.
constexpr char kIndirectInsideLength[] = "%-6l&lx|";
constexpr char kTick[] = "%t";
constexpr char kN[] = "a%nb";
constexpr char kTrailingPercent[] = "abc%";
// The expected text stops at the error marker: the "y" after %m is not printed.
constexpr char kTopLevelM[] = "x%my";
constexpr char kOneInt[] = "%d";
constexpr char kElementBytes[] = "%02x ";
constexpr char kElementHalves[] = "0x%04X,";
constexpr char kElementLong[] = "%ld ";
// The values behind "&" sit at namespace scope because a reference must lead into the image; a
// local variable on the stack would not serve.
constexpr int32_t kMinusFive = -5;
constexpr int32_t kMinusFortyTwo = -42;
// No two bytes are alike, so swapped halves or a value cut to 32 bits would show in the text.
constexpr uint64_t kWideValue = 0x1122334455667788;

// "%" and 130 digits, then "d": the conversion is cut at 128 characters.
constexpr auto kLongSpecification = [] {
  // One element more than the 132 characters; the braces zero it, which terminates the string. The
  // cut takes the "%" and 127 digits, replaced by the marker, and the last three digits and the
  // "d" come out as plain text: "111d".
  std::array<char, 133> text{};
  text[0] = '%';
  for (size_t i = 1; i <= 130; ++i) text[i] = '1';
  text[131] = 'd';
  return text;
}();

uint32_t ref(const void* p) {
  return tp::image_ref(p);
}

uint32_t float_word(float f) {
  // A float argument travels as its own 32 bits in one word, without the widening to double that a
  // C variadic call would apply.
  return std::bit_cast<uint32_t>(f);
}

Bytes bytes_of(std::initializer_list<uint8_t> bytes) {
  return Bytes(bytes);
}

// A record of `format` without time stamp: header, then `body`.
Bytes plain(uint32_t format, const Bytes& body) {
  // The low half of the header word is the format and the high half the record's length, header
  // included. A printf record with one argument has 4 + 8 + 4 + 4 = 20 bytes, so its header is
  // 0x00140001.
  return le_words({format | static_cast<uint32_t>(4 + body.size()) << 16}) + body;
}

// A record of `format` with the time stamp kStamp, then `body`.
Bytes stamped(uint32_t format, const Bytes& body, uint64_t stamp = kStamp) {
  // The stamp goes low word first and is handed over as part of the body, so that plain() counts
  // its eight bytes in the length.
  return plain(format, le_words({static_cast<uint32_t>(stamp), static_cast<uint32_t>(stamp >> 32)}) +
                           body);
}

Bytes printf_record(const char* format, std::initializer_list<uint32_t> args) {
  // The format string is stored as a reference, not as text, so it has to be one of the constants
  // above; the argument words follow in order.
  return stamped(1, le_words({ref(format)}) + le_words(args));
}

Bytes string_record(const std::string& text) {
  return stamped(3, text_bytes(text));
}

// A nested record as a multipart record holds it: padded to 4 bytes.
Bytes padded(Bytes record) {
  // Rounds up to a multiple of four: 13 becomes 16 and 16 stays. The header was written before
  // this, so its length still leaves the padding out.
  record.resize((record.size() + 3) & ~size_t{3}, 0);
  return record;
}

struct FormatCase {
  const char* name;
  // A function rather than finished bytes, so the references and the record are made when the test
  // body runs and not while the tables are being built.
  std::function<Bytes()> record;
  // Counts the terminating zero, so at most size - 1 characters can come out.
  uint32_t size;  // of the text buffer
  std::string expected;
};

class UlogFormat : public ::testing::TestWithParam<FormatCase> {
 protected:
  void SetUp() override { tp::sim::clock_set_manual(kNow); }
};

TEST_P(UlogFormat, GivesTheExactText) {
  const FormatCase& c = GetParam();
  const Bytes record = c.record();
  // The filler is not zero, so a terminator found later must have been written by the formatter.
  std::string text(c.size, '\x7F');
  uint32_t stride = 0;
  ASSERT_EQ(ULogFmt_FormatRecord(nullptr, record.data(), text.data(), c.size, &stride), 0);
  // The distance to the next record is worked out from the header word alone and must agree with
  // what the formatter reports, whatever the body or the buffer size.
  EXPECT_EQ(stride, ulog_header_stride(tp::load_le32(record.data())));
  // Searches only the c.size bytes handed out, since std::string keeps a zero of its own just past
  // them that would hide a missing terminator.
  ASSERT_NE(std::memchr(text.data(), '\0', c.size), nullptr) << "the text must end in the buffer";
  // Going through c_str() stops at the first zero; comparing the whole string would bring in the
  // filler behind it.
  EXPECT_EQ(std::string(text.c_str()), c.expected);
}

// A std::string because the tables join it to literals with +, which two character arrays do not
// allow.
const std::string P = kP;

// The missing-argument marker is 30 characters long. With 30 bytes left after the prefix it is
// dropped and the line feed written; with 31 it and the terminator fill the buffer, and the line
// feed is lost. A two-byte body is too short for the format reference and has its own message,
// distinct from a reference that is null or outside the image.
INSTANTIATE_TEST_SUITE_P(
    Printf, UlogFormat,
    ::testing::Values(
        FormatCase{"PercentPercentIsASpace", [] { return printf_record(kVal, {7}); }, 256,
                   P + "val=7 \n"},
        FormatCase{"MissingArgumentEndsTheText", [] { return printf_record(kTwoInts, {1}); }, 256,
                   P + "1 and <Format Specified Without Arg>\n"},
        FormatCase{"MissingArgumentMarkerNeedsMoreThan30",
                   [] { return printf_record(kOneInt, {}); }, 20 + 30, P + "\n"},
        FormatCase{"MissingArgumentMarkerAt31", [] { return printf_record(kOneInt, {}); },
                   20 + 31, P + "<Format Specified Without Arg>"},
        FormatCase{"StringWithFourBytesOfRoom",
                   [] { return printf_record(kStringAfterSix, {ref(kArg)}); }, 30,
                   P + "abcdef\n"},
        FormatCase{"String", [] { return printf_record(kStringBang, {ref(kArg)}); }, 256,
                   P + "brimheap!\n"},
        FormatCase{"NullFormatReference", [] { return stamped(1, le_words({0})); }, 256,
                   P + "<NULL REFERENCE FORMAT STRING>\n"},
        FormatCase{"FormatReferenceOutsideTheImage", [] { return stamped(1, le_words({kOutside})); },
                   256, P + "<NULL REFERENCE FORMAT STRING>\n"},
        FormatCase{"NoRoomForTheFormatReference", [] { return stamped(1, bytes_of({1, 2})); }, 256,
                   P + "<ERROR PARSING FORMAT STRING>\n"},
        FormatCase{"StringReferenceOutsideTheImage",
                   [] { return printf_record(kStringBang, {kOutside}); }, 256,
                   P + "<NULL REFERENCE>!\n"},
        FormatCase{"NullStringReference", [] { return printf_record(kOneString, {0}); }, 256,
                   P + "<NULL REFERENCE>\n"},
        FormatCase{"SixtyFourBitsLowWordFirst",
                   [] { return printf_record(kWide, {0xFFFFFFFE, 0xFFFFFFFF, 2, 1}); }, 256,
                   P + "-2 100000002\n"},
        FormatCase{"LengthLettersOfA32BitWordAreDropped",
                   [] { return printf_record(kLongNotWide, {0xFFFFFFFF, 5, 0xAB}); }, 256,
                   P + "-1|5|ab\n"},
        FormatCase{"StarIsRefusedAndItsWordSkipped", [] { return printf_record(kStar, {3, 4}); },
                   256, P + "<bad printf format>|4\n"},
        FormatCase{"DollarIsRefused", [] { return printf_record(kDollar, {5}); }, 256,
                   P + "<bad printf format>\n"},
        FormatCase{"UnknownLettersAreRefused", [] { return printf_record(kUnknownLetter, {5}); },
                   256, P + "<bad printf format>\n"},
        FormatCase{"FloatsAreSinglePrecision",
                   [] { return printf_record(kFloats, {float_word(1.5f), float_word(2.0f)}); },
                   256, P + " 1.50|2.000000e+00\n"},
        FormatCase{"PointerIsTheStoredWord", [] { return printf_record(kPointer, {0x1234}); }, 256,
                   P + "0x1234\n"},
        FormatCase{"CharHexUnsigned", [] { return printf_record(kCharHex, {'A', 0xBEEF, 7}); },
                   256, P + "A0000BEEF7   |\n"},
        FormatCase{"HalfWordKeepsItsLength", [] { return printf_record(kHalf, {0x12345}); }, 256,
                   P + "2345\n"},
        FormatCase{"IndirectWord", [] { return printf_record(kIndirect, {ref(&kMinusFive)}); },
                   256, P + "-5\n"},
        FormatCase{"IndirectWide", [] { return printf_record(kIndirectWide, {ref(&kWideValue)}); },
                   256, P + "1122334455667788\n"},
        FormatCase{"IndirectAfterWidth",
                   [] { return printf_record(kIndirectAfterWidth, {ref(&kMinusFortyTwo)}); }, 256,
                   P + "  -42\n"},
        FormatCase{"IndirectAfterPrecision",
                   [] { return printf_record(kIndirectAfterPrecision, {ref(&kMinusFortyTwo)}); },
                   256, P + "-042\n"},
        FormatCase{"IndirectInsideTheLengthIsStillWide",
                   [] { return printf_record(kIndirectInsideLength, {ref(&kWideValue)}); }, 256,
                   P + "1122334455667788|\n"},
        FormatCase{"IndirectNull", [] { return printf_record(kIndirect, {0}); }, 256,
                   P + "<Format Specified Without Arg>\n"},
        FormatCase{"TickIsNow", [] { return printf_record(kTick, {}); }, 256,
                   P + "0x0000000000000ABC\n"},
        FormatCase{"NTakesAWordAndPrintsNothing", [] { return printf_record(kN, {1}); }, 256,
                   P + "ab\n"},
        FormatCase{"PercentAtTheEnd", [] { return printf_record(kTrailingPercent, {}); }, 256,
                   P + "abc<bad printf format>\n"},
        FormatCase{"SpecificationCutAt128Characters",
                   [] { return printf_record(kLongSpecification.data(), {}); }, 256,
                   P + "<bad printf format>111d\n"},
        FormatCase{"MultipartMarkerOutsideAMultipartRecord",
                   [] { return printf_record(kTopLevelM, {}); }, 256, P + "x<Mutipart Err>\n"}),
    tp::testing::CaseName());

// The tight sizes pin when a body is cut. At 20 + 11 + 12 one word is written; the second, 11
// characters and a zero, would just fill the 12 bytes left, yet "<...>" appears instead. At 37 the
// eight characters would fit, but the text is cut after three. At 28 the prefix itself gives way
// to "<...>" without a line feed; at 29 the prefix and line feed appear, but neither the word nor
// a cut mark.
INSTANTIATE_TEST_SUITE_P(
    Bodies, UlogFormat,
    ::testing::Values(
        FormatCase{"NineWords",
                   [] { return stamped(4, le_words({1, 2, 3, 4, 5, 6, 7, 8, 9})); }, 256,
                   P + "0x00000001 0x00000002 0x00000003 0x00000004 0x00000005 0x00000006 "
                       "0x00000007 0x00000008 \n            0x00000009 \n"},
        FormatCase{"EightWordsEndWithoutABreak",
                   [] { return stamped(4, le_words({1, 2, 3, 4, 5, 6, 7, 8})); }, 256,
                   P + "0x00000001 0x00000002 0x00000003 0x00000004 0x00000005 0x00000006 "
                       "0x00000007 0x00000008 \n"},
        FormatCase{"SixteenWordsBreakOnce",
                   [] {
                     // A second full line of eight: the break comes after word 8 but not after
                     // word 16, since it is written only when another word follows.
                     return stamped(4, le_words({1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15,
                                                 16}));
                   },
                   512,
                   P + "0x00000001 0x00000002 0x00000003 0x00000004 0x00000005 0x00000006 "
                       "0x00000007 0x00000008 \n            0x00000009 0x0000000A 0x0000000B "
                       "0x0000000C 0x0000000D 0x0000000E 0x0000000F 0x00000010 \n"},
        FormatCase{"DecimalStampWordsDoNotBreak",
                   [] { return stamped(5, le_words({1, 2, 3, 4, 5, 6, 7, 8, 9})); }, 256,
                   "16: 0x00000001 0x00000002 0x00000003 0x00000004 0x00000005 0x00000006 "
                   "0x00000007 0x00000008 0x00000009 \n"},
        FormatCase{"WordsRunOutOfRoom", [] { return stamped(4, le_words({1, 2})); }, 20 + 11 + 12,
                   P + "0x00000001 <...>\n"},
        FormatCase{"FiveBytes", [] { return stamped(2, bytes_of({1, 2, 3, 4, 5})); }, 256,
                   P + "01 02 03 04  05 \n"},
        FormatCase{"TwentyFiveBytesBreakTheLine",
                   [] {
                     Bytes b;
                     // One byte more than a line's 24, so the last one, 0x18, opens the second
                     // line. The extra space follows every fourth byte.
                     for (uint8_t i = 0; i < 25; ++i) b.push_back(i);
                     return stamped(2, b);
                   },
                   256,
                   P + "00 01 02 03  04 05 06 07  08 09 0A 0B  0C 0D 0E 0F  10 11 12 13  "
                       "14 15 16 17  \n            18 \n"},
        FormatCase{"Characters", [] { return string_record("hello"); }, 256, P + "hello\n"},
        FormatCase{"CharactersRunOutOfRoom", [] { return string_record("abcdefgh"); }, 37,
                   P + "abc<...>\n"},
        FormatCase{"ElementVectorOfBytes",
                   [] {
                     // The word after the format reference holds the element size in its high half
                     // and the count in its low half, here three elements of one byte. The format
                     // is applied once per element, hence the space after the last.
                     return stamped(6, le_words({ref(kElementBytes), 1u << 16 | 3}) +
                                           bytes_of({1, 2, 3}));
                   },
                   256, P + "01 02 03 \n"},
        FormatCase{"ElementVectorOfHalfWords",
                   [] {
                     // Two elements of two bytes, each low byte first: 0x34, 0x12 reads as 0x1234.
                     return stamped(6, le_words({ref(kElementHalves), 2u << 16 | 2}) +
                                           bytes_of({0x34, 0x12, 0xCD, 0xAB}));
                   },
                   256, P + "0x1234,0xABCD,\n"},
        FormatCase{"ElementFormatWithALengthLetter",
                   [] {
                     // Size, count and data are in order here, so the "<--->" comes from the "l"
                     // in the element format alone.
                     return stamped(6, le_words({ref(kElementLong), 4u << 16 | 1, 7}));
                   },
                   256, P + "<--->\n"},
        FormatCase{"ElementSizeZero",
                   [] { return stamped(6, le_words({ref(kElementBytes), 3, 7})); }, 256,
                   P + "<--->\n"},
        FormatCase{"ElementFormatOutsideTheImage",
                   [] { return stamped(6, le_words({kOutside, 1u << 16 | 1, 7})); }, 256,
                   P + "<--->\n"},
        FormatCase{"Format0Bytes", [] { return plain(0, bytes_of({1, 2})); }, 256,
                   "- 01, 02, \n"},
        FormatCase{"Format13Bytes", [] { return plain(13, bytes_of({0xAB})); }, 256, "- AB, \n"},
        FormatCase{"Format14HalfWords", [] { return plain(14, bytes_of({0x34, 0x12, 5, 0})); },
                   256, "- 1234, 0005, \n"},
        FormatCase{"Format15Words", [] { return plain(15, le_words({0xAB})); }, 256,
                   "-       AB, \n"},
        FormatCase{"Format8ShowsItsPrefixOnly", [] { return stamped(8, le_words({1})); }, 256,
                   P + "\n"},
        FormatCase{"Format10HasNoPrefix", [] { return plain(10, le_words({1})); }, 256, "\n"},
        FormatCase{"ExtendedFormatIsAnEmptyLine", [] { return plain(20, le_words({1, 2})); }, 256,
                   "\n"},
        FormatCase{"PrefixNeedsMoreThan28", [] { return stamped(4, le_words({1})); }, 28,
                   "<...>"},
        FormatCase{"PrefixAt29", [] { return stamped(4, le_words({1})); }, 29, P + "\n"}),
    tp::testing::CaseName());

// A multipart record: its header and stamp, then nested records padded to 4.
Bytes multipart(const Bytes& nested) {
  // Nested records lie back to back in the order they are used: the first supplies the text, the
  // later ones fill its markers.
  return stamped(7, nested);
}

// Nested records carry stamps and would end in line feeds on their own, but the expected texts
// show one prefix and one line feed for the whole. A nested header claiming 200 bytes where only
// 12 remain gives the error marker.
INSTANTIATE_TEST_SUITE_P(
    Multipart, UlogFormat,
    ::testing::Values(
        FormatCase{"MarkersTakeTheNextRecords",
                   [] {
                     return multipart(padded(printf_record(kMultipart, {})) +
                                      padded(string_record("x")) + padded(string_record("y")));
                   },
                   256, P + "A x B y\n"},
        FormatCase{"MarkerWithNoRecordLeft",
                   [] {
                     // Two markers but one record to fill them: the second marker turns into the
                     // error text after "A x B ".
                     return multipart(padded(printf_record(kMultipart, {})) +
                                      padded(string_record("x")));
                   },
                   256, P + "A x B <Mutipart Err>\n"},
        FormatCase{"RecordsNoMarkerAsksForAreNotShown",
                   [] {
                     // The first record is a plain string with no %m, so nothing asks for the
                     // second.
                     return multipart(padded(string_record("first")) +
                                      padded(string_record("second")));
                   },
                   256, P + "first\n"},
        FormatCase{"NestedRecordLongerThanTheMultipartRecord",
                   [] { return multipart(le_words({3 | 200u << 16, 0, 0})); }, 256,
                   P + "<Mutipart Err>\n"},
        FormatCase{"EmptyMultipartRecord", [] { return multipart({}); }, 256, P + "\n"}),
    tp::testing::CaseName());

TEST(UlogFormatRecord, LengthMustBe5To1024) {
  // Big enough for the longest record: 1012 bytes at three characters each, with group spaces and
  // line breaks, stay under 4,000.
  char text[4096];
  // Header and stamp take 12 bytes, so a body of 1012 gives exactly 1024, the longest accepted;
  // 1013 below gives 1025 and is refused.
  const Bytes largest = stamped(2, Bytes(1012, 0xEE));
  ASSERT_EQ(largest.size(), 1024u);
  EXPECT_EQ(ULogFmt_FormatRecord(nullptr, largest.data(), text, sizeof text, nullptr), 0);
  EXPECT_EQ(std::string(text).substr(0, 20), P);
  Bytes too_long = stamped(2, Bytes(1013, 0xEE));
  // A first byte other than zero shows that the refused call itself leaves an empty string.
  text[0] = 'x';
  uint32_t stride = 0;
  EXPECT_EQ(ULogFmt_FormatRecord(nullptr, too_long.data(), text, sizeof text, &stride),
            ULOG_ERROR);
  EXPECT_EQ(text[0], '\0');
  // 1025 rounded up to a multiple of four, which lets a caller step over a record that cannot be
  // formatted.
  EXPECT_EQ(stride, 1028u) << "the stride is given back even so";
  // Length 4 is a header with no body, one byte below the minimum.
  const Bytes header_only = le_words({4u << 16 | 4});
  EXPECT_EQ(ULogFmt_FormatRecord(nullptr, header_only.data(), text, sizeof text, nullptr),
            ULOG_ERROR);
}

TEST(UlogFormatRecord, RefusesMissingRecordOrBuffer) {
  char text[8];
  // A sound record, so each refusal below comes from the one bad argument in its call.
  const Bytes record = stamped(4, le_words({1}));
  EXPECT_EQ(ULogFmt_FormatRecord(nullptr, nullptr, text, sizeof text, nullptr), ULOG_ERROR);
  EXPECT_EQ(ULogFmt_FormatRecord(nullptr, record.data(), nullptr, 8, nullptr), ULOG_ERROR);
  EXPECT_EQ(ULogFmt_FormatRecord(nullptr, record.data(), text, 0, nullptr), ULOG_ERROR);
}

}  // namespace
