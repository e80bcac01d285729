// The record writers: each format's exact bytes on locked and lock-free
// logs, its limits, the argument words of the typed front ends and the
// multipart writer.  Golden records are written down by hand from the record
// layout, word by word (each word little-endian); the time stamp is the
// manual clock's 0x0000000200000001, so the words 1, 2 show low word first.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <thread>

#include "core/ulog/image_ref.h"
#include "core/ulog/ulog_tee.h"
#include "core/ulog/ulog_testing.h"
#include "core/ulog/ulog_writers.h"
#include "platform/sim/kernel.h"
#include "platform/testing/case_name.h"

namespace {

using namespace tp::ulog::testing;

// `%d` takes one argument and `%%` takes none, so the compile-time check wants exactly one
// argument for this format.
constexpr char kFormat[] = "val=%d%%";
// Passed as a string argument and not as a format: the record holds its reference alone, and its
// own `%s` conversions ask for no arguments.
constexpr char kPercentS[] = "%s and %s";
constexpr char kElementFormat[] = "%02x ";
constexpr char kArg[] = "brimheap";
// Each format string once, so that the writer and the golden refer to the
// same constant.
constexpr char kHi[] = "hi";
// The conversions take 1, 2, 1 and 1 words, five in all, which with the format reference makes a
// record of 16 + 4 * 5 = 36 bytes.
constexpr char kMixed[] = "%s %lld %d %s";
// Five 64-bit conversions take two words each, which fills a printf record to its limit of 10
// words.
constexpr char kTenWide[] = "%llx %llx %llx %llx %llx";
constexpr char kOneString[] = "%s";
constexpr char kFloats[] = "%f %g %d";
constexpr char kX[] = "x";
// `%m` takes no argument in the format check, so a printf with this format compiles with none
// although it announces two nested records.
constexpr char kMultipart[] = "A %m B %m";

// Uses the same conversion as the writers, so the expected bytes follow wherever the constants are
// placed. The argument must lie in the program image; any other address gives the null reference.
uint32_t ref(const void* p) {
  return tp::image_ref(p);
}

enum class Route { kLocked, kLockFree, kNoLock };

// One writer call and the bytes it must leave. Both are functions so that they run inside the test
// body, after SetUp has set the clock.
struct GoldenCase {
  const char* name;
  // Called four times per case, on three logs and on a tee, so it must give the same record on
  // each call.
  std::function<int32_t(ULogHandle*)> write;
  std::function<Bytes()> expected;  // empty: refused
};

class UlogWriterGolden : public ::testing::TestWithParam<GoldenCase> {
 protected:
  void SetUp() override { tp::sim::clock_set_manual(0x0000000200000001); }
};

// Runs one case on a fresh log of each lock type, then on a tee. The record must not depend on the
// lock type, so a case whose limit differs between locked and lock-free logs belongs in a test of
// its own.
TEST_P(UlogWriterGolden, StoresTheExactRecordOnEveryKindOfLog) {
  const GoldenCase& c = GetParam();
  const Bytes expected = c.expected();
  for (ULogLockType type : {ULOG_LOCK_MUTEX, ULOG_LOCK_FREE, ULOG_LOCK_NONE}) {
    SCOPED_TRACE(type);
    std::string name = "log" + std::to_string(type);
    ULogHandle* log = make_log(name.c_str(), 65536, type);
    const int32_t result = c.write(log);
    const auto records = records_of(log);
    if (expected.empty()) {
      // A refusal must show in both places: the return value and a log that still holds no record.
      EXPECT_EQ(result, ULOG_ERROR);
      EXPECT_TRUE(records.empty());
      continue;
    }
    EXPECT_EQ(result, 0);
    // Stops the test here on a wrong count, because the next line indexes the first record.
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0], expected);
  }
  // A tee of a locked and a lock-free log: the same record in each member.
  ULogHandle* locked = make_log("tee locked", 65536, ULOG_LOCK_MUTEX);
  ULogHandle* lockfree = make_log("tee lock-free", 65536, ULOG_LOCK_FREE);
  // A single write through the tee handle must reach both members, and a refused one must reach
  // neither.
  const int32_t result = c.write(ULogCore_TeeAdd(locked, lockfree));
  EXPECT_EQ(result, expected.empty() ? ULOG_ERROR : 0) << "on the tee";
  for (const ULogHandle* member : {locked, lockfree}) {
    SCOPED_TRACE(member->name);
    const auto records = records_of(member);
    if (expected.empty()) {
      EXPECT_TRUE(records.empty());
    } else {
      ASSERT_EQ(records.size(), 1u);
      EXPECT_EQ(records[0], expected);
    }
  }
}

// Elements 3 to 199 are zero. The refused cases also pass this array, so that the pointer is valid
// and the count or size alone causes the refusal.
const uint32_t kWords200[200] = {1, 2, 3};

// Builds the 12 bytes that start a record: format in the header's low 16 bits, total length in its
// high 16, then the stamp. The length counts these 12 bytes too: stamped(1, 20) has the header 20
// << 16 | 1 = 0x00140001.
Bytes stamped(uint32_t format, uint32_t length) {
  return le_words({format | length << 16, 1, 2});
}

INSTANTIATE_TEST_SUITE_P(
    Formats, UlogWriterGolden,
    ::testing::Values(
        GoldenCase{"PrintfNoArguments", [](ULogHandle* h) { return ULog_RealTimePrintf(h, kHi); },
                   [] { return stamped(1, 16) + le_words({ref(kHi)}); }},
        GoldenCase{"PrintfTwoWords",
                   [](ULogHandle* h) { return ULog_RealTimePrintf(h, kFormat, 7); },
                   [] {
                     return stamped(1, 20) + le_words({ref(kFormat), 7});
                   }},
        GoldenCase{"PrintfWideNegativeAndStrings",
                   [](ULogHandle* h) {
                     // The two strings go in as references, not as characters. -2 is 64 bits wide
                     // and takes two words, while -3 is an int and takes one.
                     return ULog_RealTimePrintf(h, kMixed, kArg, int64_t{-2}, -3, kPercentS);
                   },
                   [] {
                     return stamped(1, 36) + le_words({ref(kMixed), ref(kArg), 0xFFFFFFFE,
                                                       0xFFFFFFFF, 0xFFFFFFFD, ref(kPercentS)});
                   }},
        GoldenCase{
            "PrintfTenWords",
            [](ULogHandle* h) {
              // The third value has its set bits in the high word alone, so it is stored as 0, 3;
              // swapped halves would show as 3, 0.
              return ULog_RealTimePrintf(h, kTenWide, 1ull, 2ull, 3ull << 32, 4ull, 5ull);
            },
            [] {
              return stamped(1, 56) + le_words({ref(kTenWide), 1, 0, 2, 0, 0, 3, 4, 0, 5, 0});
            }},
        GoldenCase{"PrintfElevenWordsRefused",
                   [](ULogHandle* h) { return ULog_RealTimePrintfV(h, 11, kFormat, kWords200); },
                   [] { return Bytes{}; }},
        GoldenCase{"WordsOne", [](ULogHandle* h) { return ULog_RealTimeWords(h, 0xABCDu); },
                   [] { return stamped(4, 16) + le_words({0xABCD}); }},
        GoldenCase{
            "WordsTen",
            [](ULogHandle* h) { return ULog_RealTimeWords(h, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10); },
            [] {
              return stamped(4, 52) + le_words({1, 2, 3, 4, 5, 6, 7, 8, 9, 10});
            }},
        GoldenCase{"WordsZeroRefused",
                   [](ULogHandle* h) { return ULog_RealTimeWordsV(h, 0, kWords200); },
                   [] { return Bytes{}; }},
        GoldenCase{"WordsElevenRefused",
                   [](ULogHandle* h) { return ULog_RealTimeWordsV(h, 11, kWords200); },
                   [] { return Bytes{}; }},
        GoldenCase{"String", [](ULogHandle* h) { return ULog_RealTimeString(h, "abcde"); },
                   [] { return stamped(3, 17) + text_bytes("abcde"); }},
        GoldenCase{"EmptyString", [](ULogHandle* h) { return ULog_RealTimeString(h, ""); },
                   [] { return stamped(3, 12); }},
        GoldenCase{"DataOneByte",
                   [](ULogHandle* h) {
                     // A local that is gone when the log is read, so the record must hold a copy
                     // of the byte.
                     const uint8_t b = 0xA5;
                     return ULog_RealTimeData(h, 1, &b);
                   },
                   [] { return stamped(2, 13) + Bytes{0xA5}; }},
        GoldenCase{"Data1012Bytes",
                   [](ULogHandle* h) {
                     static const Bytes data(1012, 0x5A);
                     return ULog_RealTimeData(h, 1012, data.data());
                   },
                   [] { return stamped(2, 1024) + Bytes(1012, 0x5A); }},
        GoldenCase{"Data1013Refused",
                   [](ULogHandle* h) {
                     // The buffer really has 1013 bytes, one above the limit, so the length is the
                     // one thing wrong with the call.
                     static const Bytes data(1013, 0);
                     return ULog_RealTimeData(h, 1013, data.data());
                   },
                   [] { return Bytes{}; }},
        GoldenCase{"DataZeroRefused",
                   [](ULogHandle* h) { return ULog_RealTimeData(h, 0, kWords200); },
                   [] { return Bytes{}; }},
        GoldenCase{"VectorOfHalfWords",
                   [](ULogHandle* h) {
                     const uint16_t v[3] = {0x1111, 0x2222, 0x3333};
                     return ULog_RealTimeVector(h, kElementFormat, 2, 3, v);
                   },
                   [] {
                     // Element size 2 and count 3 pack into 0x00020003. The length is 20 + 3 * 2 =
                     // 26, not rounded up to a multiple of 4.
                     return stamped(6, 26) + le_words({ref(kElementFormat), 2u << 16 | 3}) +
                            Bytes{0x11, 0x11, 0x22, 0x22, 0x33, 0x33};
                   }},
        GoldenCase{
            "VectorCountTakesItsLow16Bits",
            [](ULogHandle* h) {
              const uint8_t v[1] = {9};
              // 0x10001 & 0xFFFF is 1, so one element is stored and the length is 21. Taken whole,
              // the count would be above 200 and reach far past the one-byte array.
              return ULog_RealTimeVector(h, kElementFormat, 1, 0x10001, v);
            },
            [] {
              return stamped(6, 21) + le_words({ref(kElementFormat), 1u << 16 | 1}) + Bytes{9};
            }},
        GoldenCase{
            "Vector200Words",
            [](ULogHandle* h) { return ULog_RealTimeVector(h, kElementFormat, 4, 200, kWords200); },
            [] {
              Bytes elements = le_words({1, 2, 3});
              // Appends zero bytes up to 200 * 4 = 800, matching the zero tail of kWords200.
              elements.resize(800);
              return stamped(6, 820) + le_words({ref(kElementFormat), 4u << 16 | 200}) + elements;
            }},
        GoldenCase{
            "Vector201Refused",
            [](ULogHandle* h) { return ULog_RealTimeVector(h, kElementFormat, 1, 201, kWords200); },
            [] { return Bytes{}; }},
        GoldenCase{
            "VectorElementSize3Refused",
            [](ULogHandle* h) { return ULog_RealTimeVector(h, kElementFormat, 3, 1, kWords200); },
            [] { return Bytes{}; }},
        GoldenCase{"WordArrayOwnFormat",
                   [](ULogHandle* h) { return ULog_RealTimeWordArray(h, 2, kWords200, 22); },
                   [] {
                     return stamped(22, 20) + le_words({1, 2});
                   }},
        GoldenCase{"WordArrayDecimal200",
                   [](ULogHandle* h) { return ULog_RealTimeWordArrayDec(h, 200, kWords200); },
                   [] {
                     Bytes words = le_words({1, 2, 3});
                     words.resize(800);
                     return stamped(5, 812) + words;
                   }},
        GoldenCase{"WordArray201Refused",
                   [](ULogHandle* h) { return ULog_RealTimeWordArrayDec(h, 201, kWords200); },
                   [] { return Bytes{}; }},
        GoldenCase{"WordArrayFormatAbove16BitsRefused",
                   [](ULogHandle* h) { return ULog_RealTimeWordArray(h, 1, kWords200, 0x10001); },
                   [] { return Bytes{}; }}),
    tp::testing::CaseName());

class UlogWriter : public ::testing::Test {
 protected:
  void SetUp() override { tp::sim::clock_set_manual(0x0000000200000001); }
};

// The largest lock-free string record is 12 + 1012 = 1024 bytes and the largest locked one 12 +
// 16148 = 16160. Both buffers are larger than the strings tried on them, so the refusals come from
// the limits and not from a lack of room.
TEST_F(UlogWriter, StringLimitsFollowTheLockType) {
  const std::string s1012(1012, 'x');
  const std::string s1013(1013, 'x');
  ULogHandle* lockfree = make_log("lf", 4096, ULOG_LOCK_FREE);
  ULogHandle* locked = make_log("locked", 65536, ULOG_LOCK_MUTEX);
  EXPECT_EQ(ULog_RealTimeString(lockfree, s1012.c_str()), 0);
  EXPECT_EQ(ULog_RealTimeString(lockfree, s1013.c_str()), ULOG_ERROR);
  EXPECT_EQ(ULog_RealTimeString(locked, s1013.c_str()), 0);
  EXPECT_EQ(ULog_RealTimeString(locked, std::string(16148, 'y').c_str()), 0);
  EXPECT_EQ(ULog_RealTimeString(locked, std::string(16149, 'y').c_str()), ULOG_ERROR);
  // The newest record is still the 16148-character one, so the refused longer string left nothing
  // behind it.
  EXPECT_EQ(records_of(locked).back(), stamped(3, 16160) + Bytes(16148, 'y'));
}

TEST_F(UlogWriter, WritersRefuseNullArgumentsAndDisabledLogs) {
  ULogHandle* log = make_log("a", 1024, ULOG_LOCK_MUTEX);
  EXPECT_EQ(ULog_RealTimePrintf(nullptr, "x"), ULOG_ERROR);
  EXPECT_EQ(ULog_RealTimeString(log, nullptr), ULOG_ERROR);
  EXPECT_EQ(ULog_RealTimeData(log, 4, nullptr), ULOG_ERROR);
  // A null element format refuses the whole record, unlike a non-null address outside the image,
  // which is stored as the null reference.
  EXPECT_EQ(ULog_RealTimeVector(log, nullptr, 1, 1, kWords200), ULOG_ERROR);
  EXPECT_EQ(ULog_RealTimeWordArray(log, 1, nullptr, 5), ULOG_ERROR);
  // The write check reads the enabled bit from the log's owner, so clearing it here works because
  // this log is its own owner.
  log->state &= ~ULOG_STATE_ENABLED;
  EXPECT_EQ(ULog_RealTimePrintf(log, kX), ULOG_ERROR);
  EXPECT_EQ(ULog_RealTimeString(log, "x"), ULOG_ERROR);
  // Enabled again before the records are counted, so that an empty result cannot come from the
  // disabled state.
  log->state |= ULOG_STATE_ENABLED;
  EXPECT_TRUE(records_of(log).empty());
}

TEST_F(UlogWriter, PointersOutsideTheImageAreStoredAsTheNullReference) {
  ULogHandle* log = make_log("a", 1024, ULOG_LOCK_MUTEX);
  const std::string heap_text = "on the heap";
  // Compared as a difference, because the counter may already have been raised before this test.
  const uint64_t refused = tp::image_refs_refused();
  // The pointer passes the compile-time check as a string. Its address is tested when the words
  // are built, and a refused address still leaves a stored record and a result of 0.
  ASSERT_EQ(ULog_RealTimePrintf(log, kOneString, heap_text.c_str()), 0);
  EXPECT_EQ(tp::image_refs_refused(), refused + 1);
  EXPECT_EQ(records_of(log)[0], stamped(1, 20) + le_words({ref(kOneString), tp::kNullImageRef}));
}

TEST_F(UlogWriter, FloatsAndEnumsTakeOneWord) {
  enum class Colour : uint8_t { kBlue = 3 };
  ULogHandle* log = make_log("a", 1024, ULOG_LOCK_MUTEX);
  // 0.25 is a double and is narrowed to float, exactly in this case: 0x3E800000. The enum goes
  // through its 8-bit underlying type and is widened to the word 3.
  ASSERT_EQ(ULog_RealTimePrintf(log, kFloats, 1.5f, 0.25, Colour::kBlue), 0);
  EXPECT_EQ(records_of(log)[0],
            stamped(1, 28) + le_words({ref(kFloats), 0x3FC00000, 0x3E800000, 3}));
}

TEST_F(UlogWriter, LockFreePrintfTakesTheDiagnosticsTimeWhenAsked) {
  ULogHandle* log = make_log("lf", 1024, ULOG_LOCK_FREE);
  log->timestamp_source = ULOG_TIMESTAMP_SOURCE_DIAG;
  ASSERT_EQ(ULog_RealTimePrintf(log, kX), 0);   // no diagnostics time source: 0
  ASSERT_EQ(ULog_RealTimeString(log, "y"), 0);  // never the diagnostics time
  // The first record is spelled out because stamped() has the manual clock's words 1, 2 built in,
  // and this one carries 0, 0.
  EXPECT_EQ(records_of(log), (std::vector<Bytes>{le_words({1 | 16u << 16, 0, 0, ref(kX)}),
                                                 stamped(3, 13) + text_bytes("y")}));
}

TEST_F(UlogWriter, LogsOwnTimeStampFunctionStampsRecords) {
  ULogHandle* log = make_log("a", 1024, ULOG_LOCK_MUTEX);
  // Takes precedence over the manual clock: the stamp words become 3, 4 and not 1, 2.
  log->timestamp_fn = [] { return uint64_t{0x0000000400000003}; };
  ASSERT_EQ(ULog_RealTimeWords(log, 5), 0);
  EXPECT_EQ(records_of(log)[0], le_words({4 | 16u << 16, 3, 4, 5}));
}

TEST_F(UlogWriter, MultipartMessageHoldsItsNestedRecords) {
  ULogHandle* log = make_log("a", 1024, ULOG_LOCK_MUTEX);
  // The nested writes below must come from this thread, since writes from other threads wait until
  // the record is ended.
  ASSERT_EQ(ULog_MultipartMsgBegin(log), 1);
  ASSERT_EQ(ULog_RealTimePrintf(log, kMultipart), 0);
  ASSERT_EQ(ULog_RealTimeString(log, "x"), 0);
  ASSERT_EQ(ULog_RealTimeString(log, "y"), 0);
  ULog_MultipartMsgEnd(log);
  const Bytes nested_x = stamped(3, 13) + text_bytes("x");
  const auto records = records_of(log);
  ASSERT_EQ(records.size(), 1u);
  // 12 + printf 16 + "x" 13 padded to 16 + "y" 13 padded to 16: the length
  // covers every nested record with its padding.
  ASSERT_EQ(records[0].size(), 60u);
  // 12 + 16 + 13 = 41 bytes: outer start, printf record and "x" record. The comparison stops
  // before the padding at 41 to 43, whose contents are left open.
  EXPECT_EQ(Bytes(records[0].begin(), records[0].begin() + 41),
            stamped(7, 60) + stamped(1, 16) + le_words({ref(kMultipart)}) + nested_x);
  // The second string starts at 44, the next multiple of 4 after 41, and ends at 57, followed by
  // padding up to 60.
  EXPECT_EQ(Bytes(records[0].begin() + 44, records[0].begin() + 57),
            stamped(3, 13) + text_bytes("y"));
}

TEST_F(UlogWriter, MultipartMessageRefusedOnLockFreeLogs) {
  ULogHandle* log = make_log("lf", 1024, ULOG_LOCK_FREE);
  EXPECT_EQ(ULog_MultipartMsgBegin(log), ULOG_ERROR);
  // Ending a record that was not started must store nothing.
  ULog_MultipartMsgEnd(log);
  EXPECT_TRUE(records_of(log).empty());
  // A null handle counts as not started and gives 0; -1 is kept for lock-free logs.
  EXPECT_EQ(ULog_MultipartMsgBegin(nullptr), 0);
}

// Disabling a log between begin and end must not keep the end from clearing the multipart bit and
// releasing the lock, or later writers on other threads would wait forever.
TEST_F(UlogWriter, MultipartEndClosesTheRecordOfALogDisabledMeanwhile) {
  ULogHandle* log = make_log("a", 1024, ULOG_LOCK_MUTEX);
  ASSERT_EQ(ULog_MultipartMsgBegin(log), 1);
  log->state &= ~ULOG_STATE_ENABLED;
  ULog_MultipartMsgEnd(log);
  EXPECT_EQ(log->state & ULOG_STATE_MULTIPART, 0u);
  // A lock that its own thread may take again would pass here even while held, so the attempt from
  // a second thread below settles the matter.
  EXPECT_EQ(log->lock->ops->TryLock(log->lock->impl), 0);
  log->lock->ops->Unlock(log->lock->impl);
  // Any value but 0 will do: if the thread sets nothing, the final check fails.
  int other_thread_lock = -2;
  std::thread([&] {
    other_thread_lock = log->lock->ops->TryLock(log->lock->impl);
    // Released by the thread that took it, and only if it did take it.
    if (other_thread_lock == 0) log->lock->ops->Unlock(log->lock->impl);
  }).join();
  EXPECT_EQ(other_thread_lock, 0) << "the multipart record's lock must be released";
}

}  // namespace
