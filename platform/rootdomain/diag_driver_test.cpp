/*
 * Exercises the simulated diagnostics device from both of its sides. The tests play the domain
 * through a device handle, whose calls reach the registered driver, and play the root through the
 * driver object itself, then compare what each side sees. Ring tests write slots and positions
 * straight into the mapped memory, so mapping must come first and the head is set after the slot
 * bytes. The expected bytes come from the shared goldens, and faults the driver notices are read
 * back from its error list.
 */
#include "platform/rootdomain/diag_driver.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <thread>

#include "platform/platform.h"
#include "platform/rootdomain/diag_test_goldens.h"

namespace {

using namespace tp::sim;
using namespace tp::sim::diag::goldens;

// Copies instead of casting, because an offset into a byte array need not be aligned for a 32-bit
// read.
uint32_t word_at(const uint8_t* p, size_t offset) {
  uint32_t v;
  std::memcpy(&v, p + offset, sizeof v);
  return v;
}

void put_word(uint8_t* p, size_t offset, uint32_t v) { std::memcpy(p + offset, &v, sizeof v); }

// A typed null, so that the argument travels through the templated call as a pointer; a literal 0
// would be deduced as an int.
constexpr const void* kNull = nullptr;

// Ring header offsets the tests poke, as the domain writes them.
constexpr size_t kHead = 8;
constexpr size_t kTail = 12;

class DiagDriverTest : public ::testing::Test {
 protected:
  void SetUp() override {
    register_driver(kDiagDevicePath, &driver_);
    handle_ = velo_dak_open(kDiagDevicePath);
    ASSERT_GE(handle_, 16);
  }
  // Unregisters while driver_ is still alive, since members are destroyed only after TearDown, and
  // clears recorded failures so that they do not reach the next test.
  void TearDown() override {
    unregister_driver(&driver_);
    clear_failures();
  }

  template <typename... Words>
  int call(uint32_t method, Words... words) {
    return velo_dak_handle_invoke(handle_, method, words...);
  }

  // Maps a ring with process id 77 and returns its header. The header pointer stays null if the
  // driver refuses, which the caller sees as a null result.
  uint8_t* map(uint32_t size) {
    void* header = nullptr;
    EXPECT_EQ(call(kDiagMethodMapRing, &header, size, 77), 0);
    return static_cast<uint8_t*>(header);
  }

  // Empty input is sent as a null pointer with length 0, and the output arguments may be left out
  // for requests whose answer does not matter.
  int control(uint32_t code, const Bytes& in, uint8_t* out = nullptr, uint32_t out_len = 0,
              uint32_t* written = nullptr) {
    return call(kDiagMethodControl, code, in.empty() ? nullptr : in.data(), in.size(), out, out_len, written);
  }

  DiagDriver driver_;
  int handle_ = -1;
};

TEST_F(DiagDriverTest, MapsTheRingWithItsHeader) {
  uint8_t* header = map(4096);
  ASSERT_NE(header, nullptr);
  EXPECT_EQ(driver_.ring_header(), header);
  EXPECT_EQ(word_at(header, 4), kDiagDataOffset) << "buf holds the data area's offset";
  EXPECT_EQ(word_at(header, 16), 4096u);
  EXPECT_EQ(word_at(header, 52), 4096u) << "drain threshold";
  // The OR is zero only if both positions are, so one check shows that the ring starts empty.
  EXPECT_EQ(word_at(header, kHead) | word_at(header, kTail), 0u);
  EXPECT_EQ(driver_.client().process_id, 77);
  EXPECT_EQ(map(4096), header) << "a second mapping of the same size is the same ring";

  void* word = nullptr;
  // One size for each rule: zero, not a multiple of 4, a multiple of 4 just past the 0x800000
  // limit, and a valid size that differs from the 4096 already mapped.
  const uint32_t bad_sizes[] = {0, 6, 0x800004, 8192};
  for (uint32_t size : bad_sizes) {
    EXPECT_EQ(call(kDiagMethodMapRing, &word, size, 77), DAK_ERR_BAD_ARGS) << size;
  }
  EXPECT_EQ(call(kDiagMethodMapRing, kNull, 4096, 77), DAK_ERR_BAD_ARGS);
}

TEST_F(DiagDriverTest, DrainTakesCommittedSlotsClearsThemAndStopsAtUnfinishedOnes) {
  uint8_t* header = map(256);
  uint8_t* data = driver_.ring_data();
  const Bytes slot = shrunk_slot_golden();
  std::memcpy(data, slot.data(), slot.size());
  Bytes unfinished = slot;
  // Only the low header byte changes, from 0x01 to 0x00; the length stays readable, yet the slot
  // must not be taken.
  unfinished[0] = 0x00;  // status 0: allocated, being written
  std::memcpy(data + 28, unfinished.data(), unfinished.size());
  // Two slots of 28 bytes each: the head covers the unfinished one as well, so only its status can
  // stop the drain.
  put_word(header, kHead, 56);

  EXPECT_EQ(call(kDiagMethodDrainNotify), 0);
  ASSERT_EQ(driver_.drained().size(), 1u);
  EXPECT_EQ(driver_.drained()[0].payload, kShrunkGolden);
  // The tail rests at the start of the unfinished slot, from where the next drain resumes.
  EXPECT_EQ(word_at(header, kTail), 28u);
  EXPECT_EQ(Bytes(data, data + 28), Bytes(28, 0)) << "consumed bytes are cleared";

  data[28] = 0x01;  // the writer commits
  // The return value counts this pass only, whereas drained() gathers the packets of both.
  EXPECT_EQ(driver_.drain(), 1u);
  EXPECT_EQ(word_at(header, kTail), 56u);
  EXPECT_EQ(driver_.drained().size(), 2u);
  EXPECT_TRUE(driver_.errors().empty());
}

TEST_F(DiagDriverTest, WrapMarkerSendsTheDrainToTheNextLap) {
  uint8_t* header = map(64);
  uint8_t* data = driver_.ring_data();
  // A 28-byte slot at index 48 would end at 76, past the 64-byte ring, so a marker there sends the
  // reader on to index 0.
  put_word(data, 48, 0x00000002);  // wrap marker at index 48 of the first lap
  const Bytes slot = shrunk_slot_golden();
  std::memcpy(data, slot.data(), slot.size());  // the slot at 0 of the second lap
  data[60] = 0x77;                              // stale byte of an earlier lap
  // Starts the drain at the marker, as if the first 48 bytes had been consumed before.
  put_word(header, kTail, 48);
  put_word(header, kHead, 64 + 28);
  EXPECT_EQ(driver_.drain(), 1u);
  // 64 + 28 = 92: the tail keeps its lap and is not reduced to index 28.
  EXPECT_EQ(word_at(header, kTail), 92u);
  EXPECT_EQ(data[60], 0) << "the unused end of the lap is cleared too";
}

TEST_F(DiagDriverTest, MalformedSlotsStopTheDrainAndAreReported) {
  uint8_t* header = map(64);
  Bytes slot = shrunk_slot_golden();
  // A 4-byte header and 20 payload bytes put the trailer at 24, so this wipes its first byte,
  // 0xDE.
  slot[24] = 0x00;  // trailer overwritten
  std::memcpy(driver_.ring_data(), slot.data(), slot.size());
  put_word(header, kHead, 28);
  EXPECT_EQ(driver_.drain(), 0u);
  // The tail does not pass a slot that could not be parsed, and its packet is not counted.
  EXPECT_EQ(word_at(header, kTail), 0u);
  ASSERT_EQ(driver_.errors().size(), 1u);
  EXPECT_NE(driver_.errors()[0].find("trailer"), std::string::npos);
}

TEST_F(DiagDriverTest, ShrunkMessagesMustCarryTheDatabaseIdBytes) {
  uint8_t* header = map(64);
  // The 16 id bytes come first and the path's 50 bytes follow, left at zero here.
  Bytes id_and_path(16 + 50, 0);
  id_and_path[15] = 0x5A;
  id_and_path[14] = 0xA6;  // the golden packet carries A5
  uint8_t answer[8] = {};
  // The id must be known before the drain, which copies it once at its start.
  ASSERT_EQ(call(kDiagMethodDiagId, "zel/modem/tidepool", id_and_path.data(), answer, 1), 1);
  const Bytes slot = shrunk_slot_golden();
  std::memcpy(driver_.ring_data(), slot.data(), slot.size());
  put_word(header, kHead, 28);
  driver_.drain();
  // One wrong byte of the two is enough: 0x5A matches, but 0xA6 is not the packet's 0xA5.
  EXPECT_EQ(driver_.errors().size(), 1u);
}

TEST_F(DiagDriverTest, CommandsAreReadInOrderWhileTheCommandBitStaysRaised) {
  driver_.inject_command(Bytes{1, 2, 3});
  driver_.inject_command(Bytes{4, 5});
  // Ten bytes against the 8-byte buffer below, for the case of a command that does not fit.
  driver_.inject_command(Bytes(10, 9));
  uint8_t buf[8] = {};
  EXPECT_EQ(call(kDiagMethodWait), static_cast<int>(kDiagBitCommand));
  EXPECT_EQ(call(kDiagMethodRead, buf, sizeof buf), 3);
  EXPECT_EQ(Bytes(buf, buf + 3), (Bytes{1, 2, 3}));
  EXPECT_EQ(call(kDiagMethodWait), static_cast<int>(kDiagBitCommand)) << "more packets wait";
  EXPECT_EQ(call(kDiagMethodRead, buf, sizeof buf), 2);
  // Clears what the earlier reads left, so that any byte copied from the long packet would show.
  std::memset(buf, 0, sizeof buf);
  EXPECT_EQ(call(kDiagMethodRead, buf, sizeof buf), 10) << "too long: only its length";
  EXPECT_EQ(Bytes(buf, buf + 8), Bytes(8, 0));
  EXPECT_EQ(call(kDiagMethodRead, buf, sizeof buf), -1) << "the long packet was dropped";
}

TEST_F(DiagDriverTest, AHostCommandWaitsForTheTableThatServesIt) {
  // Either thread may come first: the command waits up to 60 seconds for the table, and finds it
  // at once if it is already there. The key is 0x4B, subsystem 0x12 and code 8, which the golden's
  // row 8-8 covers.
  std::thread host([this] {
    EXPECT_TRUE(driver_.host_command(Bytes{0x4B, 0x12, 0x08, 0x00}, 60'000));
  });
  ASSERT_EQ(control(1, kAnnouncementGolden), 1);
  host.join();
  // The table is present but no row matches, so the call gives up after its 10 ms.
  EXPECT_FALSE(driver_.host_command(Bytes{0x4B, 0x12, 0x09, 0x00}, 10)) << "no row covers 9";
}

// The host prints its answer itself: the driver reports every other send.
TEST(DiagDriverHostAnswer, TheAnswerToAHostCommandGoesToTheHostAndIsNotReported) {
  DiagDriver::Settings settings;
  settings.report = true;
  DiagDriver driver(settings);
  register_driver(kDiagDevicePath, &driver);
  const int handle = velo_dak_open(kDiagDevicePath);
  ASSERT_GE(handle, 16);
  const auto send = [&] {
    return velo_dak_handle_invoke(handle, kDiagMethodSend, kResponseGolden.data(),
                                  kResponseGolden.size());
  };
  ::testing::internal::CaptureStdout();
  // The table must be announced first, or the host command below would find no row to serve it.
  ASSERT_EQ(velo_dak_handle_invoke(handle, kDiagMethodControl, 1, kAnnouncementGolden.data(),
                                   kAnnouncementGolden.size(), kNull, 0, kNull),
            1);
  EXPECT_TRUE(driver.host_command(Bytes{0x4B, 0x12, 0x08, 0x00}));
  EXPECT_EQ(send(), 40);
  EXPECT_EQ(send(), 40) << "a second response: not the host's";
  const std::string printed = ::testing::internal::GetCapturedStdout();
  // A timeout of 0 is enough, because the answer was already sent above.
  EXPECT_EQ(driver.wait_for_host_answer(0), kResponseGolden);
  EXPECT_EQ(driver.sends().size(), 2u) << "both are kept";
  const size_t first = printed.find("diag rsp 4b");
  EXPECT_NE(first, std::string::npos) << printed;
  // Two sends but one printed line: the first answered the host, and only the second was reported.
  EXPECT_EQ(printed.find("diag rsp 4b", first + 1), std::string::npos) << printed;

  EXPECT_TRUE(driver.host_command(Bytes{0x4B, 0x12, 0x08, 0x00}));
  // Giving up also ends the host's claim on the next response, which the following send relies on.
  EXPECT_EQ(driver.wait_for_host_answer(0), std::nullopt) << "none came";
  ::testing::internal::CaptureStdout();
  EXPECT_EQ(send(), 40);
  EXPECT_NE(::testing::internal::GetCapturedStdout().find("diag rsp 4b"), std::string::npos)
      << "after the host gave up, responses are reported again";
  // The driver is a local here, without the fixture's TearDown, so it must be unregistered before
  // it goes out of scope.
  unregister_driver(&driver);
}

TEST_F(DiagDriverTest, HostCommandsReachTheDomainOnlyForAnnouncedRows) {
  ASSERT_EQ(control(1, kAnnouncementGolden), 1);
  EXPECT_TRUE(driver_.host_command(Bytes{0x4B, 0x12, 0x08, 0x00}));
  EXPECT_FALSE(driver_.host_command(Bytes{0x4B, 0x12, 0x09, 0x00})) << "no row covers 9";
  EXPECT_FALSE(driver_.host_command(Bytes{0x80, 0x12, 0x08, 0x00})) << "another class";
  EXPECT_FALSE(driver_.host_command(Bytes{0x4B, 0x12})) << "too short for a key";
  // Laid out like one row of the announcement: class 0xFF at byte 4, subsystem 0x12 at 6, first
  // code 0 at 8 and last code 7 at 10.
  Bytes withdrawal(32, 0);
  withdrawal[4] = 0xFF;
  withdrawal[6] = 0x12;
  withdrawal[10] = 0x07;
  ASSERT_EQ(control(2, withdrawal), 1);
  // The withdrawal names only codes 0-7, yet the row for code 8 goes too: the whole table is
  // removed.
  EXPECT_TRUE(driver_.announced_tables().empty());
  EXPECT_FALSE(driver_.host_command(Bytes{0x4B, 0x12, 0x08, 0x00}));
  EXPECT_TRUE(driver_.errors().empty());
}

TEST_F(DiagDriverTest, ControlRequestsAnswerWithTheirWrittenCount) {
  struct Case {
    const char* name;
    uint32_t code;
    uint32_t out_len;
    int result;
    uint32_t written;
    Bytes output;
  };
  // Result 1, one output byte and a written count of 9999, which is larger than the 4-byte buffer:
  // a scripted count is passed on unchanged.
  driver_.set_control_answer(7, {1, {0xAB}, 9999});
  const Case cases[] = {
      {"first delayed-response id", 8, 2, 1, 2, {0x01, 0x00}},
      {"next delayed-response id", 8, 2, 1, 2, {0x02, 0x00}},
      {"domain id", 17, 1, 1, 1, {0x02}},
      {"time source", 16, 1, 1, 1, {0x00}},
      {"scripted count", 7, 4, 1, 9999, {0xAB}},
      {"no answer", 99, 4, 0, 0, {}},
  };
  // The order of the cases matters, since the delayed-response ids count up from 1 with each
  // request.
  for (const Case& c : cases) {
    uint8_t out[4] = {};
    // A value no case expects, so the unanswered request must really have set the count to 0.
    uint32_t written = 12345;
    EXPECT_EQ(control(c.code, {}, out, c.out_len, &written), c.result) << c.name;
    EXPECT_EQ(written, c.written) << c.name;
    EXPECT_EQ(Bytes(out, out + c.output.size()), c.output) << c.name;
  }
  // The event mask's stream travels in the input length.
  EXPECT_EQ(call(kDiagMethodControl, 5, kNull, 4, kNull, 0, kNull), 1);
  EXPECT_EQ(driver_.controls().back().input_length, 4u);
  EXPECT_TRUE(driver_.controls().back().input.empty());
}

TEST_F(DiagDriverTest, LogAndEventMasksAnswerFromTheRootsBits) {
  // The top digit of 0x1CD3 is the equipment id, 1, and the rest is the item: 0xCD3 = 0x19A * 8 +
  // 3.
  driver_.set_log_mask(4, 0x1CD3, true);
  driver_.set_event_mask(1, 4095, true);
  // Equipment id 1, last item 0xFFF: 512 bytes; 0x1CD3 is bit 3 of byte 0x19A.
  Bytes out(512, 0xEE);
  uint32_t written = 0;
  ASSERT_EQ(control(6, {4, 1, 0xFF, 0x0F}, out.data(), 512, &written), 1);
  EXPECT_EQ(written, 512u);
  Bytes expected(512, 0);
  expected[0x19A] = 0x08;
  EXPECT_EQ(out, expected);
  // The last item takes two bytes, so an input of three cuts it short and gets no answer.
  EXPECT_EQ(control(6, {1, 1, 0xFF}, out.data(), 512, &written), 0) << "a 3-byte input";
  ASSERT_EQ(call(kDiagMethodControl, 5, kNull, 1, out.data(), 512, &written), 1);
  EXPECT_EQ(written, 512u);
  EXPECT_EQ(out[511], 0x80) << "event 4095: bit 7 of byte 511";
}

TEST_F(DiagDriverTest, MessageMasksAnswerEveryRangeWithTheRootsMasks) {
  driver_.set_msg_mask(7, 0x8);
  driver_.set_msg_mask(10620, 0xFFFFFFFF);
  Bytes out(2656, 0xEE);
  uint32_t written = 0;
  ASSERT_EQ(control(7, {}, out.data(), static_cast<uint32_t>(out.size()), &written), 1);
  EXPECT_EQ(written, 2656u) << "26 records of 4 bytes and 638 masks";
  // Record 0 covers ids 0-151: the mask of id 7 is its eighth word.
  EXPECT_EQ(Bytes(out.begin(), out.begin() + 4), (Bytes{0x00, 0x00, 0x97, 0x00}));
  // Skips the 4-byte range record and seven masks: 4 + 7 * 4 = 32.
  EXPECT_EQ(word_at(out.data(), 4 + 7 * 4), 0x8u);
  // The neighbouring id stays at zero, so a mask reaches only the id it was set for.
  EXPECT_EQ(word_at(out.data(), 4 + 6 * 4), 0u);
  // Record 1 follows the 152 masks of record 0: ids 500-506.
  EXPECT_EQ(Bytes(out.begin() + 612, out.begin() + 616), (Bytes{0xF4, 0x01, 0xFA, 0x01}));
  // The last record, ids 10600-10620, ends the answer with id 10620's mask.
  EXPECT_EQ(Bytes(out.end() - 88, out.end() - 84), (Bytes{0x68, 0x29, 0x7C, 0x29}));
  EXPECT_EQ(word_at(out.data(), out.size() - 4), 0xFFFFFFFFu);
}

// Code 3 registers and code 4 withdraws, each with a single 32-byte row; the 64-byte golden is
// refused and reported as an error.
TEST_F(DiagDriverTest, MaskChangeRegistrationTakesOneRow) {
  Bytes row(32, 0);
  row[0] = 1;
  row[24] = 77;
  EXPECT_EQ(control(3, row), 1);
  EXPECT_TRUE(driver_.client().mask_change_registered);
  EXPECT_EQ(control(4, row), 1);
  EXPECT_FALSE(driver_.client().mask_change_registered);
  EXPECT_EQ(control(3, kAnnouncementGolden), 0) << "two rows";
  EXPECT_EQ(driver_.errors().size(), 1u);
}

TEST_F(DiagDriverTest, SendsAreKeptAndMalformedOnesReported) {
  EXPECT_EQ(call(kDiagMethodSend, kResponseGolden.data(), kResponseGolden.size()), 40);
  // Starts like a kind-3 record but ends after 5 bytes, far short of the 32 that precede the
  // golden's payload.
  const Bytes garbage = {3, 0, 0, 0, 1};
  // The sender still gets the full length back and the record is kept; the fault shows only in the
  // error list.
  EXPECT_EQ(call(kDiagMethodSend, garbage.data(), garbage.size()), 5);
  ASSERT_EQ(driver_.sends().size(), 2u);
  EXPECT_EQ(driver_.sends()[0], kResponseGolden);
  EXPECT_EQ(driver_.errors().size(), 1u);
  // take_sends() hands the records over and empties the list, unlike sends(), which leaves them in
  // place.
  EXPECT_EQ(driver_.take_sends().size(), 2u);
  EXPECT_TRUE(driver_.sends().empty()) << "taken records are not kept";
}

TEST_F(DiagDriverTest, WhatTheDomainToldIsKept) {
  uint8_t* header = map(128);
  void* header_word = header;
  // The address of something that is not the ring, so the setup must refuse it and leave the 4096
  // of the call before.
  void* other_word = &handle_;
  EXPECT_EQ(call(kDiagMethodSetupEvent, &header_word, 4096), 0);
  EXPECT_EQ(call(kDiagMethodSetupEvent, &other_word, 4096), DAK_ERR_BAD_ARGS);
  EXPECT_EQ(call(kDiagMethodSendBuffer, "zel/modem/tidepool", 8192), 0);
  const DiagClientInfo client = driver_.client();
  EXPECT_EQ(client.event_heap_bytes, 4096u);
  EXPECT_EQ(client.send_buffer_bytes, 8192u);
  EXPECT_EQ(client.domain_name, "zel/modem/tidepool");
  EXPECT_EQ(call(275, &header_word, &other_word, 4096), DAK_ERR_NO_METHOD);
}

TEST_F(DiagDriverTest, WaitBlocksUntilABitIsRaised) {
  // Mapped first, because the period and mode setters write to the header only when there is one.
  uint8_t* header = map(64);
  struct Step {
    const char* name;
    std::function<void()> act;
    uint32_t bits;
  };
  const Step steps[] = {
      {"raised bits", [&] { driver_.raise(0x1004); }, 0x1004},
      {"leaving raises exit", [&] { call(kDiagMethodLeaving); }, kDiagBitExit},
      {"stress done raises reap", [&] { call(kDiagMethodStressDone); }, kDiagBitReap},
      {"drain period", [&] { driver_.set_drain_period(250); }, kDiagBitDrainPeriod},
      {"mode", [&] { driver_.set_mode(3); }, kDiagBitMode},
  };
  for (const Step& step : steps) {
    int bits = 0;
    // The wait blocks, so it needs its own thread; bits is read only after the join, which makes
    // the plain int enough.
    std::thread receiver([&] { bits = call(kDiagMethodWait); });
    driver_.wait_idle();
    step.act();
    receiver.join();
    // Exact equality also shows that a wait takes its bits with it: none of an earlier step turn
    // up in a later one.
    EXPECT_EQ(static_cast<uint32_t>(bits), step.bits) << step.name;
  }
  // The period is a 64-bit field at offset 64 and the mode a single byte at 174; both keep what
  // the last two steps stored.
  uint64_t period = 0;
  std::memcpy(&period, header + 64, sizeof period);
  EXPECT_EQ(period, 250u);
  EXPECT_EQ(header[174], 3);
}

}  // namespace
