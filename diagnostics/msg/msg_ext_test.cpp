// Extended messages over the simulated "/dev/diag": packet 0x79 in both
// forms, file names, the argument room, the mask gate and the drop count.
// Goldens are worked out by hand from the packet layout.
#include <gtest/gtest.h>

#include <atomic>
#include <cwchar>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "diagnostics/ring/diag_ring_test_fixture.h"
#include "platform/sim/kernel.h"
#include "platform/testing/case_name.h"

namespace {

using Bytes = std::vector<uint8_t>;
using tp::sim::diag::ExtendedMessage;

// Subsystem 100 lies in the mask mirror's first range, 0 to 151, so its lookup succeeds. With bit
// 0x4 enabled, a site asking for 0x4 passes the gate, while one asking for 0x8 gives 0x4 & 0x8 ==
// 0 and is masked off.
constexpr uint16_t kSsid = 100;
constexpr uint32_t kMask = 0x4;

// The path mixes ':', '\' and '/' on purpose: the last '\' stands behind "src" and '/' does not
// cut, so the name sent is "dir/file.c".
constexpr msg_sprintf_desc kSite{0x1234, kSsid, kMask, "x=%d %s", "C:\\src\\dir/file.c"};

// The two halves differ, so a packet with them swapped would not match: stored low byte first, the
// stamp reads 2, 0, 0, 0, 1, 0, 0, 0.
int fixed_time(uint64_t* stamp) {
  *stamp = 0x0000000100000002;
  return 0;
}

class ExtendedMessages : public tp::testing::RingTest {
 protected:
  ExtendedMessages() : RingTest(32768) {}

  void SetUp() override {
    RingTest::SetUp();
    enable_messages(kSsid, kMask);
  }

  // Decodes every packet the driver has collected, not just those of this drain. Tests may
  // therefore drain first, look at the raw bytes and still find the same packet here at index 0.
  std::vector<ExtendedMessage> drained() {
    driver_.drain();
    std::vector<ExtendedMessage> out;
    for (const auto& packet : driver_.drained()) {
      const auto message = tp::sim::diag::decode_extended_message(packet.payload);
      EXPECT_EQ(message.error, "");
      out.push_back(message.value);
    }
    return out;
  }
};

TEST_F(ExtendedMessages, FormattedPacketMatchesTheGolden) {
  diag_time_function = fixed_time;
  tp::diag::msg_sprintf(kSite, 7, "ok");
  // Cleared before the first ASSERT, which returns from the test on failure and would skip a later
  // reset.
  diag_time_function = nullptr;
  driver_.drain();
  ASSERT_EQ(driver_.drained().size(), 1u);
  // 38 bytes: 20 of header, "x=7 ok" with its terminator (7) and "dir/file.c" with its terminator
  // (11). The slot was reserved for the longest text the argument room allows, so equality also
  // proves the shortening.
  const Bytes golden = {0x79, 0, 0, 0,                       // code, ts type, formatted, drops
                        2,    0, 0, 0, 1, 0, 0, 0,           // time stamp
                        0x34, 0x12, 100, 0, 4, 0, 0, 0,      // line, ssid, ss_mask
                        'x', '=', '7', ' ', 'o', 'k', 0,     // text
                        'd', 'i', 'r', '/', 'f', 'i', 'l', 'e', '.', 'c', 0};
  EXPECT_EQ(driver_.drained()[0].payload, golden) << "shortened to the bytes used";
}

TEST_F(ExtendedMessages, RawPacketMatchesTheGolden) {
  diag_time_function = fixed_time;
  tp::diag::msg_ext(kSsid, kMask, "a=%d", "f.c", 9, 0x11223344u, uint64_t{0x5566778899AABBCC});
  diag_time_function = nullptr;
  driver_.drain();
  ASSERT_EQ(driver_.drained().size(), 1u);
  // The 64-bit argument takes two words, so the count byte is 3 for two arguments. The format
  // follows at byte 20 + 3 * 4 = 32, unexpanded.
  const Bytes golden = {0x79, 0, 3, 0,                                        //
                        2,    0, 0, 0, 1, 0, 0, 0,                            //
                        9,    0, 100, 0, 4, 0, 0, 0,                          //
                        0x44, 0x33, 0x22, 0x11, 0xCC, 0xBB, 0xAA, 0x99,       // words,
                        0x88, 0x77, 0x66, 0x55,                               // low first
                        'a', '=', '%', 'd', 0, 'f', '.', 'c', 0};
  EXPECT_EQ(driver_.drained()[0].payload, golden);
}

struct FileNameCase {
  const char* name;
  const char* file;
  std::string sprintf_name;   // msg_sprintf: behind the last ':' or '\'
  std::string fmt_name;       // msg_send_ext_fmt: whole, first 63 when over 64
  std::string raw_name;       // msg_send_ext: whole, last 64 when over 64
};

// Both strings must stay above the table: it keeps pointers from c_str(), and objects of one
// source file are initialised in the order of their definitions.
const std::string k64(64, 'a');
// Two letters show which end was cut: the first 63 characters are 10 x and 53 y, the last 64 are 4
// x and 60 y.
const std::string k70Mixed = std::string(10, 'x') + std::string(60, 'y');

const FileNameCase kFileNames[] = {
    {"ColonCuts", "d:file.c", "file.c", "d:file.c", "d:file.c"},
    {"BackslashCuts", "a\\b\\c.c", "c.c", "a\\b\\c.c", "a\\b\\c.c"},
    {"SlashIsKept", "a/b/c.c", "a/b/c.c", "a/b/c.c", "a/b/c.c"},
    {"LastSeparatorWins", "a:b\\c:d", "d", "a:b\\c:d", "a:b\\c:d"},
    {"Over64", k70Mixed.c_str(), k70Mixed, k70Mixed.substr(0, 63), k70Mixed.substr(6)},
    {"Exactly64", k64.c_str(), k64, k64, k64},
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// FileNameCase; without it a failure would print the struct's raw bytes.
void PrintTo(const FileNameCase& c, std::ostream* os) {
  *os << c.name;
}

class ExtendedFileNames : public ExtendedMessages,
                          public ::testing::WithParamInterface<FileNameCase> {};

// The text is the same "t" in all three packets, so only the name handling differs. The order of
// the calls fixes the indexes checked below.
TEST_P(ExtendedFileNames, EachSenderShortensAsItsFormSays) {
  const FileNameCase& c = GetParam();
  const msg_sprintf_desc site{1, kSsid, kMask, "t", c.file};
  msg_sprintf(&site);
  msg_send_ext_fmt(kSsid, kMask, "t", c.file, 1);
  msg_send_ext(kSsid, kMask, "t", c.file, 1, 0, nullptr);
  const auto sent = drained();
  ASSERT_EQ(sent.size(), 3u);
  EXPECT_EQ(sent[0].file, c.sprintf_name);
  EXPECT_EQ(sent[1].file, c.fmt_name);
  EXPECT_EQ(sent[2].file, c.raw_name);
}

INSTANTIATE_TEST_SUITE_P(Table, ExtendedFileNames, ::testing::ValuesIn(kFileNames),
                         tp::testing::CaseName());

// The raw sender puts its own constant in place of the null, while the formatted one returns
// before it reserves a slot; hence one packet from two calls.
TEST_F(ExtendedMessages, ANullFileIsNoFilenameInTheRawFormAndNothingInTheOther) {
  msg_send_ext(kSsid, kMask, "t", nullptr, 1, 0, nullptr);
  msg_send_ext_fmt(kSsid, kMask, "t", nullptr, 1);
  const auto sent = drained();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].file, "No filename");
}

// The count is cut to min(12, 9) = 9 before the length is worked out, so the format starts at 20 +
// 9 * 4 = 56.
TEST_F(ExtendedMessages, TwelveRawArgumentsSendNineAndTheFormatAtByte56) {
  const uint32_t args[12] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
  msg_send_ext(kSsid, kMask, "fmt", "f", 1, 12, args);
  driver_.drain();
  ASSERT_EQ(driver_.drained().size(), 1u);
  const Bytes packet = driver_.drained()[0].payload;
  EXPECT_EQ(packet[2], 9);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(packet.data() + 56)), "fmt");
  EXPECT_EQ(drained()[0].args, (std::vector<uint32_t>{1, 2, 3, 4, 5, 6, 7, 8, 9}));
}

// The full expansion has 18 characters, and vsnprintf returns that number even when it cuts. The
// senders take the length with strlen instead, which gives 12, so the name lands right behind the
// cut text's terminator.
TEST_F(ExtendedMessages, AnOverlongExpansionIsCutAndTheNameFollows) {
  const uint16_t saved = diag_msg_fmt_str_arg_size;
  diag_msg_fmt_str_arg_size = 8;
  static constexpr msg_sprintf_desc kLong{2, kSsid, kMask, "<%s>", "n.c"};
  tp::diag::msg_sprintf(kLong, "0123456789abcdef");
  msg_send_ext_fmt(kSsid, kMask, "<%s>", "n.c", 2, "0123456789abcdef");
  // Restored before any check, because the argument room is a global that the other tests' senders
  // read too.
  diag_msg_fmt_str_arg_size = saved;
  const auto sent = drained();
  ASSERT_EQ(sent.size(), 2u);
  // Room: format length 4 + argument room 8 + terminator.
  EXPECT_EQ(sent[0].text, "<0123456789a");
  EXPECT_EQ(sent[1].text, "<0123456789a");
  EXPECT_EQ(sent[0].file, "n.c");
  EXPECT_EQ(sent[1].file, "n.c");
}

// The negative result of vsnprintf makes write_text store a lone terminator, and the packet still
// goes out, with its name at byte 21.
TEST_F(ExtendedMessages, AFormattingErrorSendsAnEmptyText) {
  // A wide character that cannot be converted makes the C library fail.
  static constexpr msg_sprintf_desc kBad{3, kSsid, kMask, "%lc", "b.c"};
  msg_sprintf(&kBad, static_cast<wint_t>(0x7FFFFFFF));
  const auto sent = drained();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].text, "") << "never the slot's old bytes";
  EXPECT_EQ(sent[0].file, "b.c");
}

TEST_F(ExtendedMessages, MaskedOffSprintfsAreReportedInTheNextPacket) {
  static constexpr msg_sprintf_desc kOff{4, kSsid, 0x8, "off", "o.c"};
  for (int i = 0; i < 3; ++i) msg_sprintf(&kOff);
  // 152 is the first id past the range 0 to 151, so the lookup itself fails; msg_sprintf counts
  // that like a mask that is off.
  static constexpr msg_sprintf_desc kNoRange{4, 152, kMask, "no range", "o.c"};
  msg_sprintf(&kNoRange);
  msg_send_ext_fmt(kSsid, 0x8, "off", "o.c", 1);  // not counted
  msg_send_ext(kSsid, 0x8, "off", "o.c", 1, 0, nullptr);  // not counted
  // Three masked calls and one without a range make 4. Reading the count does not reset it, so it
  // is still there for the next packet to take.
  EXPECT_EQ(msg_ext_drop_count(), 4u);
  tp::diag::msg_sprintf(kSite, 1, "a");
  tp::diag::msg_sprintf(kSite, 2, "b");
  const auto sent = drained();
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0].drops, 4);
  EXPECT_EQ(sent[1].drops, 0) << "the count restarts with each packet";
}

// Building the packet takes all 300 out of the counter and stores min(300, 255). The 45 above the
// cap are not carried over to a later packet.
TEST_F(ExtendedMessages, TheDropCountIsCappedAt255InThePacket) {
  static constexpr msg_sprintf_desc kOff{4, kSsid, 0x8, "off", "o.c"};
  for (int i = 0; i < 300; ++i) msg_sprintf(&kOff);
  tp::diag::msg_sprintf(kSite, 1, "a");
  const auto sent = drained();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].drops, 255);
  EXPECT_EQ(msg_ext_drop_count(), 0u);
}

// A closed device makes msg_sprintf return before it counts, unlike a masked site. The null
// descriptor returns earlier still, before the gate.
TEST_F(ExtendedMessages, NothingIsSentOrCountedWhileTheDeviceIsClosed) {
  const int32_t handle = diag_dak_handle.exchange(-1);
  tp::diag::msg_sprintf(kSite, 1, "a");
  msg_sprintf(nullptr);
  diag_dak_handle = handle;
  EXPECT_EQ(msg_ext_drop_count(), 0u);
  EXPECT_TRUE(drained().empty());
}

TEST_F(ExtendedMessages, AFullRingCountsADropForEverySender) {
  // Fill the ring: nothing is drained, so slots stay taken.
  for (uint32_t length : {8000u, 1000u, 100u, 16u}) {
    // Ever smaller requests use up what the larger ones could not, until not even 16 bytes fit.
    // The senders below each need more than that for the 20-byte header alone, so their
    // reservations fail.
    while (diagbuf_mpd_alloc(0x7D, length, 0, DIAGBUF_ALLOC_REQUEST_MSG, 0, 0) != nullptr) {
    }
  }
  tp::diag::msg_sprintf(kSite, 1, "a");
  msg_send_ext_fmt(kSsid, kMask, "t", "f", 1);
  msg_send_ext(kSsid, kMask, "t", "f", 1, 0, nullptr);
  EXPECT_EQ(msg_ext_drop_count(), 3u);
}

// ---------------------------------------------------------------- concurrency

TEST_F(ExtendedMessages, ManyWritersReachTheDrainerWhole) {
  constexpr int kWriters = 16;
  constexpr int kEach = 200;
  std::atomic<bool> done{false};
  std::vector<ExtendedMessage> seen;
  std::thread drainer([&] {
    while (!done.load()) driver_.drain();
  });
  std::vector<std::thread> writers;
  for (int w = 0; w < kWriters; ++w) {
    // The index is captured by value, since the loop changes it while the threads run.
    writers.emplace_back([w] {
      static constexpr msg_sprintf_desc kLine{7, kSsid, kMask, "w%d n%d", "w.c"};
      for (int n = 0; n < kEach; ++n) {
        if (n % 2 == 0) {
          tp::diag::msg_sprintf(kLine, w, n);
        } else {
          tp::diag::msg_ext(kSsid, kMask, "w%d n%d", "w.c", 7, w, n);
        }
      }
    });
  }
  for (auto& t : writers) t.join();
  // Set only after the writers are joined, so the ring keeps being emptied for as long as anyone
  // writes.
  done = true;
  // The join must come before drained(), which uses the driver from this thread; what the loop
  // left in the ring is fetched there.
  drainer.join();
  const auto sent = drained();  // each decoded whole, or the decoder complains
  // The senders return nothing, so a writer cannot tell when the ring was full. Arrivals and drops
  // together must make 16 * 200 = 3200.
  EXPECT_EQ(sent.size() + diag_get_msg_drop_count(), static_cast<size_t>(kWriters * kEach))
      << "every message arrives whole or is counted as dropped";
}

}  // namespace
