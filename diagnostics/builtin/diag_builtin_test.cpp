// The built-in commands of subsystem 18 over the started client and the
// simulated "/dev/diag": the tables the receive thread announces, the test
// command's sub-commands, the delayed-response test and the registration
// test with its echo commands.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "diagnostics/builtin/diag_builtin_test_fixture.h"
#include "platform/testing/case_name.h"

namespace {

using ::testing::Contains;
using Bytes = std::vector<uint8_t>;
using Message = std::vector<uint32_t>;
using tp::testing::DiagBuiltinTest;

using BuiltinCommands = DiagBuiltinTest;

// Tables announced with a row serving (class, subsystem 18, code).
size_t tables_serving(const std::vector<std::vector<tp::sim::diag::AnnouncedRow>>& tables,
                      uint16_t command_class, uint16_t code) {
  // Counts tables, not rows: a table with two matching rows counts once, while a table announced
  // twice counts twice, which the registration test relies on.
  return static_cast<size_t>(std::count_if(tables.begin(), tables.end(), [&](const auto& rows) {
    return std::any_of(rows.begin(), rows.end(), [&](const auto& row) {
      return row.command_class == command_class && row.subsystem_id == 18 &&
             row.first_code <= code && code <= row.last_code;
    });
  }));
}

TEST_F(BuiltinCommands, TheReceiveThreadAnnouncesTheTestAndVersion2Tables) {
  const auto tables = driver_.announced_tables();
  // The checks below index tables by announcement order, so this assertion must stop the test
  // before an index runs past the end.
  ASSERT_GE(tables.size(), 2u);
  const auto& test = tables[0];
  ASSERT_EQ(test.size(), 3u);
  EXPECT_EQ(test[0].first_code, kTestCmd);
  // One row covers both registration codes: 0x3040 registers the echo tables and 0x3041 withdraws
  // them.
  EXPECT_EQ(test[1].first_code, kRegTestBase);
  EXPECT_EQ(test[1].last_code, kRegTestBase + 1);
  EXPECT_EQ(test[2].first_code, kDrainCmd);
  for (const auto& row : test) {
    EXPECT_EQ(row.command_class, DIAGPKT_CLASS_SUBSYS);
    EXPECT_EQ(row.subsystem_id, 18);
    EXPECT_EQ(row.root_field, 0xFF);
  }
  ASSERT_EQ(tables[1].size(), 1u);
  EXPECT_EQ(tables[1][0].command_class, DIAGPKT_CLASS_V2);
  EXPECT_EQ(tables[1][0].first_code, kV2TestCmd);
  EXPECT_EQ(diagpkt_tbl_lookup_delay(18, kV2TestCmd), 1) << "the version-2 table is delay-capable";
}

// ---------------------------------------------------------------- packet table

struct PacketCase {
  const char* name;
  Bytes request;
  std::vector<Bytes> answers;  // each: record kind, then the packet
  // Each message is its id followed by its arguments. A case that leaves this empty asserts that
  // no message was sent.
  std::vector<Message> messages = {};
};

// GoogleTest finds this by its name and prints the case's name on a failure instead of dumping the
// object.
void PrintTo(const PacketCase& c, std::ostream* os) {
  *os << c.name;
}

// The byte the simulated driver returns for the domain query; the expected answers and SetUp share
// it.
constexpr uint8_t kPdInfoAnswer = 0x5A;

using tp::testing::err;
using tp::testing::rsp;
// The fixture's kTestCmd is a protected member and cannot be named at namespace scope, so its
// value is repeated here and the two must stay equal. The same holds for kDrainCmd below.
Bytes test_cmd(const Bytes& body) { return tp::testing::diag18(0x3001, body); }
Bytes drain_cmd(const Bytes& body) { return tp::testing::diag18(0x3004, body); }

// These packets are initialised at start-up in order of definition, and kPackets copies them, so
// they must stay above that table.
const Bytes kEcho = test_cmd({2, 0, 0xAA, 0xBB});
const Bytes kTestNoSub = test_cmd({2});
const Bytes kUnknownSub = test_cmd({7, 0});
const Bytes kCounterUnknown = test_cmd({1, 0, 0x99, 0x99});
// A counter request is 8 bytes with a two-byte id at 6. This one ends after the id's first byte,
// and the next one carries a byte too many.
const Bytes kCounterShort = test_cmd({1, 0, 0x20});
const Bytes kCounterLong = test_cmd({1, 0, 0x20, 0x30, 0});
const Bytes kQuery = test_cmd({3, 0, 0});
// The extra 0x77 must come back as 0, which shows that the answer keeps the request's length but
// not its trailing bytes.
const Bytes kQueryLonger = test_cmd({3, 0, 0, 0x77});
const Bytes kQueryShort = test_cmd({3, 0});
const Bytes kHealthGet = test_cmd({13, 0, 1, 0, 0, 0, 0, 0});
const Bytes kHealthShort = test_cmd({13, 0, 1, 0, 0});
const Bytes kListenerBadOp = test_cmd({14, 0, 1, 0, 2, 0, 0, 0, 0, 0, 0, 0});
// Written out in full because diag18 always starts a packet with 0x4B, while the delay test is
// reached through 0x80. The count is two bytes at 4, so 5 bytes cut it short.
const Bytes kDelayShort = {0x80, 18, 0x02, 0x30, 1};
const Bytes kDelayZero = {0x80, 18, 0x02, 0x30, 0, 0};
// The count is little-endian: 0x00, 0x10 is 4096, one above the largest count that the delay test
// below runs.
const Bytes kDelayTooMany = {0x80, 18, 0x02, 0x30, 0x00, 0x10};
// A registration request is exactly 7 bytes. Both 6 and 8 are answered with 0x14, not with the
// 0x15 that other commands give for a bad length.
const Bytes kRegShort = {0x4B, 18, 0x40, 0x30, 0, 0};
const Bytes kRegLong = {0x4B, 18, 0x40, 0x30, 0, 0, 0, 0};
// Seven bytes are under the drain handler's minimum of 8, so it refuses the packet before sending
// its first message.
const Bytes kDrainShort = {0x4B, 18, 0x04, 0x30, 1, 0, 0};
const Bytes kDrainUnknownSub = drain_cmd({4, 0, 0, 0});
// The flag is byte 6 of the packet, the third body byte, and only 0 and 1 are accepted.
const Bytes kDrainFlag2 = drain_cmd({1, 0, 2, 0});
// 8 or 9 bytes hold no mask: refused before the set's messages.
const Bytes kSetShort = drain_cmd({0, 0, 0, 0, 1});
// Mask 1 announces one value, so the expected length is 12 + 4 = 16, but the packet has 10 bytes.
const Bytes kSetMaskOnly = drain_cmd({0, 0, 0, 0, 1, 0});
const Bytes kSetMaskAndAByte = drain_cmd({0, 0, 0, 0, 3, 0, 0});
// Mask 3 needs 12 + 2 * 4 = 20 bytes; these 16 have room for the first value only. The set must be
// refused as a whole, with no value applied.
const Bytes kSetMask3Short = drain_cmd({0, 0, 0, 0, 3, 0, 0, 0, 0, 0, 0, 0});
const Bytes kSetMask0 = drain_cmd({0, 0, 0, 0, 0, 0, 0, 0});
const Bytes kGetLong = drain_cmd({1, 0, 0, 0, 0});
// Nine bytes against the 8 that the mode query takes, so one too many.
const Bytes kModeShort = drain_cmd({2, 0, 0, 0, 0});
// Eight bytes pass the handler's general minimum but lack the mode byte at 8 that the limits query
// needs.
const Bytes kLimitsShort = drain_cmd({3, 0, 0, 0});
const Bytes kLimitsMode2 = drain_cmd({3, 0, 0, 0, 2});

// Error answers repeat the request, so they are built from the same constant. Drain cases of 8
// bytes or more expect 0xF8004038 first, because the handler sends it before it checks the
// sub-command and flag.
const PacketCase kPackets[] = {
    {"Echo", kEcho, {rsp(kEcho)}},
    {"TestCommandWithoutItsSubCommand", kTestNoSub, {err(0x15, kTestNoSub)}},
    {"UnknownSubCommand", kUnknownSub, {err(0x14, kUnknownSub)}},
    {"CounterUnknownId", kCounterUnknown, {err(0x14, kCounterUnknown)}, {{0xF8006018, 0x9999}}},
    {"CounterShort", kCounterShort, {err(0x15, kCounterShort)}},
    {"CounterLong", kCounterLong, {err(0x15, kCounterLong)}},
    {"DomainQuery", kQuery, {rsp(test_cmd({3, 0, kPdInfoAnswer}))}},
    {"DomainQueryZeroesTheRest", kQueryLonger, {rsp(test_cmd({3, 0, kPdInfoAnswer, 0}))}},
    {"DomainQueryWithoutItsKind", kQueryShort, {err(0x15, kQueryShort)}},
    {"HealthGet",
     kHealthGet,
     {rsp(test_cmd({13, 0, 1, 0, 0, 0, 0, 0, 0, 0, 10, 0, 0, 0, 3}))}},
    {"HealthShort", kHealthShort, {err(0x15, kHealthShort)}},
    // The listener answer carries the command code at 4-5; operation 2 is status 3.
    {"ListenerBadOperation", kListenerBadOp, {rsp(test_cmd({0x01, 0x30, 1, 0, 2, 0, 3, 0}))}},
    {"DelayWithoutItsCount", kDelayShort, {err(0x15, kDelayShort)}},
    {"DelayZero", kDelayZero, {err(0x14, kDelayZero)}},
    {"Delay4096", kDelayTooMany, {err(0x14, kDelayTooMany)}},
    {"RegistrationShort", kRegShort, {err(0x14, kRegShort)}},
    {"RegistrationLong", kRegLong, {err(0x14, kRegLong)}},
    {"DrainShort", kDrainShort, {err(0x15, kDrainShort)}},
    {"DrainUnknownSubCommand", kDrainUnknownSub, {err(0x14, kDrainUnknownSub)}, {{0xF8004038, 0x3004}}},
    {"DrainFlagAbove1", kDrainFlag2, {err(0x14, kDrainFlag2)}, {{0xF8004038, 0x3004}}},
    {"SetWithoutItsMask", kSetShort, {err(0x15, kSetShort)}, {{0xF8004038, 0x3004}}},
    {"SetOfItsMaskAlone",
     kSetMaskOnly,
     {err(0x15, kSetMaskOnly)},
     {{0xF8004038, 0x3004}, {0xF8004018, 1, 1, 16}, {0xF8006020, 10, 16}}},
    {"SetOfItsMaskAndAByte",
     kSetMaskAndAByte,
     {err(0x15, kSetMaskAndAByte)},
     {{0xF8004038, 0x3004}, {0xF8004018, 3, 2, 20}, {0xF8006020, 11, 20}}},
    {"SetMissingValues",
     kSetMask3Short,
     {err(0x15, kSetMask3Short)},
     {{0xF8004038, 0x3004}, {0xF8004018, 3, 2, 20}, {0xF8006020, 16, 20}}},
    {"SetMask0ChangesNothing",
     kSetMask0,
     {rsp(drain_cmd({0, 0, 1, 1, 0, 0, 0, 0}))},
     {{0xF8004038, 0x3004}, {0xF8004018, 0, 0, 12}}},
    {"GetLong",
     kGetLong,
     {err(0x15, kGetLong)},
     {{0xF8004038, 0x3004}, {0xF8004028, 32}, {0xF8006030, 9, 8}}},
    {"ModeLong",
     kModeShort,
     {err(0x15, kModeShort)},
     {{0xF8004038, 0x3004}, {0xF8004020, 9}, {0xF8006028, 9, 8}}},
    {"LimitsShort",
     kLimitsShort,
     {err(0x15, kLimitsShort)},
     {{0xF8004038, 0x3004}, {0xF8004030, 60}, {0xF8006038, 8, 9}}},
    {"LimitsOfMode2",
     kLimitsMode2,
     {rsp([] {
       // The body fills bytes 4 to 7 and resize adds 52 zero bytes. An unknown mode still gets a
       // full-length answer, returned before the ring size and limits are stored.
       Bytes b = drain_cmd({3, 0, 1, 1});
       b.resize(60);
       return b;
     }())},
     {{0xF8004038, 0x3004}, {0xF8004030, 60}, {0xF8006040, 2}}},
};

class BuiltinPackets : public DiagBuiltinTest, public ::testing::WithParamInterface<PacketCase> {
 protected:
  void SetUp() override {
    // The base must run first: it starts the client and records the baselines from which answers()
    // and messages() count.
    DiagBuiltinTest::SetUp();
    driver_.set_control_answer(DIAG_IOCTL_PD_INFO, {1, {kPdInfoAnswer}});
  }
};

TEST_P(BuiltinPackets, AnswerAsTheTableSays) {
  const PacketCase& c = GetParam();
  serve(c.request);
  EXPECT_EQ(answers(), c.answers) << "through the receive thread";
  EXPECT_EQ(messages(), c.messages);
  // Runs the same packet again on the test's own thread. The two helpers return only what was sent
  // since their last call, so this pass is compared alone, and a case whose outcome depends on
  // earlier packets would fail here.
  dispatch_copy(c.request);
  EXPECT_EQ(answers(), c.answers) << "as an exactly-sized copy";
  EXPECT_EQ(messages(), c.messages);
}

INSTANTIATE_TEST_SUITE_P(Table, BuiltinPackets, ::testing::ValuesIn(kPackets),
                         tp::testing::CaseName());

// ---------------------------------------------------------------- not ready

TEST_F(BuiltinCommands, BeforeTheClientIsReadyTheTestCommandsAnswer0x13) {
  diag_lsm_ready.store(0);
  // Four header bytes and 14 body bytes make 18, two more than an error answer repeats, so the cut
  // at 16 becomes visible.
  const Bytes echo = test_cmd({2, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12});
  const Bytes delay = {0x80, 18, 0x02, 0x30, 1, 0};
  serve(echo);
  serve(delay);
  // Restored before the first ASSERT, which would otherwise leave the test early with the flag
  // still at 0. Both packets have been served by now, since serve waits for the driver to go idle.
  diag_lsm_ready.store(1);
  const std::vector<Bytes> got = answers();
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0], err(0x13, echo));
  EXPECT_EQ(got[0].size(), 1u + 17u) << "the code and the first 16 request bytes";
  EXPECT_EQ(got[1], err(0x13, delay));
  const auto lines = log_lines("DiagLSM_Errors");
  EXPECT_THAT(lines, Contains(std::string("diag_LSM_test_cmd_handler: Sending invalid cmd rsp(0x13) "
                                          "for req pkt 0x%08X. Userpd %d is not initialized")));
  EXPECT_THAT(lines, Contains(std::string("Diag_LSM_Delay_Test: Sending invalid cmd rsp(0x13) for req "
                                          "pkt 0x%08X . Userpd %d is not initialized")));
}

// ---------------------------------------------------------------- legacy counters

struct CounterStep {
  uint16_t sub_command;
  uint16_t offset;  // id - B
  uint32_t answer;
};

TEST_F(BuiltinCommands, LegacyCountersReadCappedAndResetInTheirOrder) {
  diagbuf_mpd_hdr* hdr = diagmpd_buf;
  // Just above 32 bits: a truncated answer would read 5, a capped one 0xFFFFFFFF, so the two
  // cannot be confused.
  const uint64_t kBig = 0x1'0000'0005;
  hdr->msg_drop_count = kBig;
  hdr->log_alloc_count = 11;
  hdr->log_drop_count = 13;
  hdr->class3_alloc_count = 17;
  hdr->class3_drop_count = kBig;
  // The order matters, because some ids clear what others read. Offset 6 must see 11 and offset 1
  // must see 13 before offset 0 resets the log counters; offsets 7 and 3 likewise come before
  // offset 2.
  const CounterStep steps[] = {
      {1, 5, 0xFFFFFFFF},  // message drops, capped
      {9, 4, 0},           // names the reset only: nothing resets
      {1, 5, 0xFFFFFFFF},
      {1, 4, 0},           // message counters reset, then their drops
      {1, 6, 11},
      {1, 1, 13},
      {1, 0, 0},
      {1, 7, 17},
      {1, 3, 0xFFFFFFFF},
      {1, 2, 0},
      {1, 3, 0},
  };
  for (const CounterStep& s : steps) {
    const uint16_t id = kLegacyBase + s.offset;
    const Bytes request = test_cmd({static_cast<uint8_t>(s.sub_command), 0, static_cast<uint8_t>(id),
                                    static_cast<uint8_t>(id >> 8)});
    serve(request);
    // The answer repeats the sub-command and the id, then adds the count as four little-endian
    // bytes, so 11 becomes 0x0B, 0, 0, 0.
    Bytes body = {static_cast<uint8_t>(s.sub_command), 0, request[6], request[7]};
    for (int i = 0; i < 4; ++i) body.push_back(static_cast<uint8_t>(s.answer >> (8 * i)));
    EXPECT_EQ(answers(), std::vector<Bytes>{rsp(test_cmd(body))})
        << "sub-command " << s.sub_command << " id B+" << s.offset;
  }
  // Reads the header itself to show that the resets cleared the stored counters and not just the
  // answers. The class 3 allocations are not requested again after their reset, so only this check
  // covers them.
  EXPECT_EQ(hdr->msg_drop_count, 0u);
  EXPECT_EQ(hdr->log_drop_count, 0u);
  EXPECT_EQ(hdr->class3_alloc_count, 0u);
}

TEST_F(BuiltinCommands, WithoutALegacyBaseId0ReadsTheMessageAllocations) {
  uint16_t saved[9];
  std::copy(std::begin(diag_legacy_health_count_id), std::end(diag_legacy_health_count_id), saved);
  // With all ids zero, a request for id 0 matches every entry at once, and the answer shows which
  // one is tried first.
  std::fill(std::begin(diag_legacy_health_count_id), std::end(diag_legacy_health_count_id), 0);
  diagmpd_buf->msg_alloc_count = 0x1234'5678'9ABCull;  // capped, whatever messages add
  serve(test_cmd({1, 0, 0, 0}));
  // The id table is global, so it is put back before the checks, whatever they find.
  std::copy(saved, saved + 9, diag_legacy_health_count_id);
  EXPECT_EQ(answers(), std::vector<Bytes>{rsp(test_cmd({1, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF}))});
  EXPECT_NE(diagmpd_buf->msg_alloc_count, 0u) << "B+8 (a read) wins over B+4 (a reset)";
}

// ---------------------------------------------------------------- delayed responses

// The counts of the immediate (kind 3) and delayed (kind 4) responses, each
// checked to carry the same delayed-response id.
std::vector<uint16_t> delay_counts(const std::vector<Bytes>& answers) {
  std::vector<uint16_t> counts;
  uint16_t id = 0;
  for (const Bytes& a : answers) {
    EXPECT_EQ(a.size(), 13u);
    // A packet of another size has already failed the check above; skipping it keeps the fixed
    // offsets below within bounds. The 13 bytes are the kind, 8 header bytes, the id and the
    // count.
    if (a.size() != 13) continue;
    const uint16_t this_id = tp::load_le16(a.data() + 9);
    // An empty list marks the first answer: it sets the id that the later ones must repeat, and it
    // alone must be of kind 3.
    if (counts.empty()) id = this_id;
    EXPECT_EQ(this_id, id);
    EXPECT_EQ(a[0], counts.empty() ? 3 : 4);
    EXPECT_EQ(Bytes(a.begin() + 1, a.begin() + 9), (Bytes{0x80, 18, 0x02, 0x30, 0, 0, 0, 0}));
    counts.push_back(tp::load_le16(a.data() + 11));
  }
  // Also fails when there were no usable answers at all, since id then keeps its initial 0.
  EXPECT_NE(id, 0) << "the root domain handed out a delayed-response id";
  return counts;
}

TEST_F(BuiltinCommands, TheDelayTestSendsItsResponsesInOrder) {
  // A request for n yields n + 1 packets: n numbered from 0x8000, the first of them immediate,
  // then a last one holding plain n. For 3 that is 0x8000, 0x8001, 0x8002 and 3.
  const struct {
    uint16_t n;
    std::vector<uint16_t> counts;
  } cases[] = {
      {1, {0x8000, 1}},
      {3, {0x8000, 0x8001, 0x8002, 3}},
      {4095, [] {
         // 0x8000 + i for the first 4095 responses, then the count itself.
         std::vector<uint16_t> counts;
         for (uint16_t i = 0; i < 4095; ++i) counts.push_back(static_cast<uint16_t>(0x8000 + i));
         counts.push_back(4095);
         return counts;
       }()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.n);
    // The count goes out low byte first, so 4095 is sent as 0xFF, 0x0F.
    serve({0x80, 18, 0x02, 0x30, static_cast<uint8_t>(c.n), static_cast<uint8_t>(c.n >> 8)});
    EXPECT_EQ(delay_counts(answers()), c.counts);
    EXPECT_EQ(messages(), (std::vector<Message>{{0xF8004000}}));
  }
}

TEST_F(BuiltinCommands, ADelayTestWithoutAnIdStillSendsItsDelayedResponses) {
  // The driver now hands out no delayed-response id, so the packets below carry 0 in its place.
  driver_.set_control_answer(DIAG_IOCTL_DELAYED_RSP_ID, {0, {}});
  serve({0x80, 18, 0x02, 0x30, 2, 0});
  const std::vector<Bytes> got = answers();
  // A count of 2 would normally give three packets. The immediate one, 0x8000, is absent, so the
  // first to arrive is 0x8001, stored as 0x01, 0x80.
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0], (Bytes{4, 0x80, 18, 0x02, 0x30, 0, 0, 0, 0, 0, 0, 0x01, 0x80}));
  EXPECT_EQ(got[1], (Bytes{4, 0x80, 18, 0x02, 0x30, 0, 0, 0, 0, 0, 0, 2, 0}));
  EXPECT_EQ(messages(), (std::vector<Message>{{0xF8004000}, {0xF8004008}}));
}

// ---------------------------------------------------------------- registration test

TEST_F(BuiltinCommands, TheRegistrationTestRegistersAndWithdrawsItsEchoTables) {
  // The last three bytes are table numbers: 0 twice, and 7, which names no table but does not make
  // the command fail.
  const Bytes reg = {0x4B, 18, 0x40, 0x30, 0, 0, 7};
  serve(reg);
  EXPECT_EQ(answers(), std::vector<Bytes>{rsp(reg)});
  EXPECT_EQ(tables_serving(driver_.announced_tables(), DIAGPKT_CLASS_SUBSYS, kRegTestBase + 2), 2u)
      << "table 0 registered twice, 7 ignored";
  EXPECT_EQ(tables_serving(driver_.announced_tables(), DIAGPKT_CLASS_SUBSYS, kRegTestBase + 4), 0u);

  const Bytes echo = {0x4B, 18, 0x43, 0x30};  // R+3, the shortest echo
  // Checked first because a command that no table serves would never reach the echo handler, and
  // the wait would end without an answer.
  ASSERT_TRUE(driver_.host_command(echo));
  driver_.wait_idle();
  EXPECT_EQ(answers(), std::vector<Bytes>{rsp(echo)});
  // The dispatcher never hands a handler fewer than 4 bytes; called directly
  // the echo refuses them.
  Bytes echo_short = {0x4B, 18, 0x43};
  // The handler only builds its response; the commit is what sends it and lets answers() see it.
  diagpkt_commit(diag_lsm_echo_cmd(echo_short.data(), 3));
  EXPECT_EQ(answers(), std::vector<Bytes>{err(0x14, echo_short)});

  const Bytes more = {0x4B, 18, 0x40, 0x30, 1, 2, 0xFF};
  serve(more);
  // Each entry withdraws one registration, so table 0 is listed twice to undo both, and table 1
  // once. Table 2 is left registered, which the check on R+5 confirms.
  const Bytes withdraw = {0x4B, 18, 0x41, 0x30, 0, 0, 1};
  serve(withdraw);
  EXPECT_EQ(answers(), (std::vector<Bytes>{rsp(more), rsp(withdraw)}));
  const auto tables = driver_.announced_tables();
  EXPECT_EQ(tables_serving(tables, DIAGPKT_CLASS_SUBSYS, kRegTestBase + 2), 0u);
  EXPECT_EQ(tables_serving(tables, DIAGPKT_CLASS_SUBSYS, kRegTestBase + 4), 0u);
  EXPECT_EQ(tables_serving(tables, DIAGPKT_CLASS_SUBSYS, kRegTestBase + 5), 1u);
  EXPECT_FALSE(driver_.host_command(echo)) << "no table serves R+3 any more";
}

}  // namespace
