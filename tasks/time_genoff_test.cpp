// The time-base client over the simulated "/dev/time_genoff": start-up,
// delivery of base updates into the local table, stamps of each offset
// kind, sets, base-id checks, and lock-free readers racing the update
// thread.
#include <gtest/gtest.h>

#include <atomic>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "base/qword.h"
#include "devaccess/devaccess.h"
#include "health/testing/crash_expect.h"
#include "platform/rootdomain/dal_dispatcher.h"
#include "platform/rootdomain/time_genoff.h"
#include "platform/sim/driver.h"
#include "platform/sim/kernel.h"
#include "platform/testing/case_name.h"
#include "tasks/time_genoff.h"
#include "tasks/time_genoff_internal.h"

namespace {

using tp::sim::kTimeGenoffPath;
using tp::sim::TimeGenoffRequest;
using tp::sim::TimeGenoffUpdate;

// The root domain reads a set request in place: the driver's view of it must
// match the domain's on every width.
static_assert(sizeof(TimeGenoffRequest) == sizeof(time_genoff_args_type));
// Equal sizes alone would not reveal two swapped fields, so the offsets are compared as well.
static_assert(offsetof(TimeGenoffRequest, value) == offsetof(time_genoff_args_type, value));
static_assert(offsetof(TimeGenoffRequest, unit) == offsetof(time_genoff_args_type, unit));
static_assert(offsetof(TimeGenoffRequest, operation) ==
              offsetof(time_genoff_args_type, operation));
static_assert(offsetof(TimeGenoffRequest, root_parameter) ==
              offsetof(time_genoff_args_type, root_parameter));
static_assert(offsetof(TimeGenoffRequest, marker) == offsetof(time_genoff_args_type, marker));
static_assert(offsetof(TimeGenoffRequest, ticks) == offsetof(time_genoff_args_type, ticks));

// A stamp unit is 1.25 ms, which makes 24000 ticks.
constexpr uint64_t kTicksPerMs = 19200;
// As a stamp this is 800 units (1000 / 1.25), the 800 that later expectations add to an offset.
constexpr uint64_t kStartTicks = 1000 * kTicksPerMs;  // one second
constexpr uint32_t kFetchMethod = 259;

// Units sit above the low 16 bits. A unit has 49152 sub-units, so `subunits` must stay at or below
// 49151 (0xBFFF); nothing is carried here.
constexpr time_type stamp(uint64_t units, uint64_t subunits) { return (units << 16) | subunits; }

// Builds an id that passes find_base's check: the index in the low byte and the check constant
// XORed with the index above it. `index` must fit in 8 bits or it would spill into the check part.
uint32_t private_id(uint32_t index) {
  return TIME_GENOFF_PRIVATE_ID_BASE + (((TIME_GENOFF_PRIVATE_CHECK ^ index) << 8) | index);
}

// A failed ASSERT leaves only this helper; the calling test carries on.
void install_drivers() {
  tp::sim::install_time_genoff_driver();
  tp::sim::install_dal_dispatcher();
  ASSERT_EQ(DALRemoteInit(), DAL_SUCCESS);
}

// The client's once flag, update thread and base table live as long as the process, so tests run
// in one process share them. Each test therefore delivers the bases it reads and compares running
// counters by difference.
class TimeGenoffTest : public ::testing::Test {
 protected:
  void SetUp() override {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The drivers have to be in place before time_genoff_client_init, which opens the device and
    // attaches the tick source. The clock is also set first, because init records the counter.
    install_drivers();
    tp::sim::clock_set_manual(kStartTicks);
    time_genoff_client_init();
    tp::sim::clear_failures();
    ASSERT_TRUE(driver().wait_until_idle());
  }

  tp::sim::TimeGenoffDriver& driver() { return tp::sim::time_genoff_driver(); }

  // Queues an update and waits until the update thread has stored it.
  void deliver(const TimeGenoffUpdate& update) {
    driver().push_update(update);
    ASSERT_TRUE(driver().wait_until_idle());
  }

  // The stamp of `base` at the caller's tick count.
  static time_type stamp_at(uint32_t base, uint64_t ticks) {
    // The preset value shows whether the query wrote its result, since even an absent base must
    // produce a zero.
    time_type value = 0xDEAD;
    time_genoff_args_type request{};
    request.base = base;
    request.value = &value;
    // With the marker set, the stamp uses `ticks` from the request and does not depend on the
    // simulated clock.
    request.marker = TIME_GENOFF_TICKS_MARKER;
    request.ticks = ticks;
    time_genoff_get_stamp(&request);
    return value;
  }

  // Leaves the marker unset, so the stamp follows the simulated clock. `value` must point to a
  // uint64_t, or to a time_julian_type for the calendar unit.
  static int get(uint32_t base, time_unit_type unit, void* value) {
    time_genoff_args_type request{};
    request.base = base;
    request.value = value;
    request.unit = unit;
    request.operation = TIME_GENOFF_OP_GET;
    return time_genoff_operate(&request);
  }
};

TEST_F(TimeGenoffTest, StartUpRunsTheUpdateThreadAndAttachesTheTickSource) {
  // The prefix takes 12 characters, which leaves room for a pid of 7 digits and the terminator.
  char name[20];
  std::snprintf(name, sizeof name, "TIME_CLIENT_%u", static_cast<uint32_t>(velo_getpid()));
  tp::sim::ThreadRecord thread{};
  ASSERT_TRUE(tp::sim::find_thread_by_name(name, &thread));
  EXPECT_EQ(thread.priority, 161);
  // Eight bytes fewer than the 4096 that the client asks for.
  EXPECT_EQ(thread.stack_size, 4088u);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(thread.stack_addr) % 8, 0u);
  EXPECT_EQ(time_genoff_initialized.load(), 1);
  // Holds whichever test triggered init, because SetUp puts the clock at this value first.
  EXPECT_EQ(timetick_sclk64_start_ticks(), kStartTicks);
}

// kind 0: offset + ticks; kind 1: ticks - offset; other: ticks alone.
struct KindCase {
  const char* name;
  uint8_t kind;
  uint64_t offset;
  uint64_t ticks;
  time_type expected;
};
// Makes gtest show the case name in place of the raw bytes of the struct.
void PrintTo(const KindCase& c, std::ostream* os) { *os << c.name; }

class StampKinds : public TimeGenoffTest, public ::testing::WithParamInterface<KindCase> {};

TEST_P(StampKinds, CombineTheOffsetWithTheTicks) {
  const KindCase& c = GetParam();
  // The fields are base, value, generation, kind and offset. The 77 plays no part in the stamp and
  // is only read back below.
  deliver({4, 77, 1, c.kind, c.offset});
  EXPECT_EQ(stamp_at(4, c.ticks), c.expected);
  qword offset;
  // The kind and the offset come back as stored, even for a kind whose stamp ignores the offset.
  EXPECT_EQ(time_genoff_get_offset(4, offset), c.kind);
  EXPECT_EQ(qw_hi(offset), static_cast<uint32_t>(c.offset >> 32));
  EXPECT_EQ(qw_lo(offset), static_cast<uint32_t>(c.offset));
  EXPECT_EQ(time_genoff_get_base_value(4), 77u);
}

// 24000 ticks are one unit, so the first case goes from 100 to 101 units and keeps its 5
// sub-units. In the borrow case 48000 ticks are 2 units, or 98304 sub-units; taking off 1 unit and
// 1 sub-unit (49153) leaves 49151, just short of one unit. 0xBFFF is the highest sub-unit count,
// so adding zero ticks must not carry.
INSTANTIATE_TEST_SUITE_P(
    Table, StampKinds,
    ::testing::Values(
        KindCase{"add_offset", 0, stamp(100, 5), 24000, stamp(101, 5)},
        KindCase{"add_with_zero_ticks_is_the_offset", 0, stamp(0x123456789A, 0xBFFF), 0,
                 stamp(0x123456789A, 0xBFFF)},
        KindCase{"subtract_offset_borrows", 1, stamp(1, 1), 48000, stamp(0, 49151)},
        KindCase{"other_kind_is_the_counter_alone", 7, stamp(100, 5), 48000, stamp(2, 0)}),
    tp::testing::CaseName());

TEST_F(TimeGenoffTest, TimeGetReadsBaseOneUnlessItsValueIsZero) {
  deliver({2, 5, 1, TIME_GENOFF_KIND_ADD, stamp(1000, 0)});
  // Base 1 gets a usable offset but the value 0. Only the value decides, so the 5000 units must
  // not show in the result. Delivering the zero also overrides whatever an earlier test left in
  // base 1.
  deliver({1, 0, 1, TIME_GENOFF_KIND_ADD, stamp(5000, 0)});
  time_type now = 0;
  EXPECT_EQ(time_get(&now), 0);
  EXPECT_EQ(now, stamp(1000 + 800, 0)) << "base 2's offset plus one second of ticks";
  // The offset is unchanged; the value going from 0 to 9 is what moves time_get to base 1.
  deliver({1, 9, 2, TIME_GENOFF_KIND_ADD, stamp(5000, 0)});
  time_get(&now);
  EXPECT_EQ(now, stamp(5000 + 800, 0));
}

TEST_F(TimeGenoffTest, GetUnitsConvertTheStamp) {
  // 1 s + 1.25 ms at the start of the clock: 801 units and a quarter.
  deliver({5, 1, 1, TIME_GENOFF_KIND_ADD, stamp(1, 12288)});
  uint64_t value = 0;
  EXPECT_EQ(get(5, TIME_UNIT_STAMP, &value), TIME_GENOFF_SUCCESS);
  EXPECT_EQ(value, stamp(801, 12288));
  get(5, TIME_UNIT_MSEC, &value);
  // 801 units are 4005 quarter milliseconds; the quarter unit adds 1 and the rounding 2, and 4008
  // >> 2 is 1002.
  EXPECT_EQ(value, 1002u);  // 1001.5625 ms, rounded as (5U + 1 + 2) >> 2
  get(5, TIME_UNIT_USEC, &value);
  // 801 units of 1250 us give 1001250, and the sub-units add 3133440 / 10000, cut to 313.
  EXPECT_EQ(value, 1'001'250u + 12288u * 255 / 10000);
  get(5, TIME_UNIT_SECS, &value);
  // A second is 800 units, so the remaining unit and a quarter is dropped.
  EXPECT_EQ(value, 1u);
  time_julian_type date{};
  EXPECT_EQ(get(5, TIME_UNIT_CALENDAR, &date), TIME_GENOFF_SUCCESS);
  // The calendar get first converts to whole seconds, here 1, and counts them from 6 January 1980.
  EXPECT_EQ(date.year, 1980);
  EXPECT_EQ(date.day, 6);
  EXPECT_EQ(date.second, 1);
}

TEST_F(TimeGenoffTest, RefusedRequestsWriteNothing) {
  uint64_t value = 0xDEAD;
  // Unit 5 matches no case in time_genoff_operate, which returns before get_scalar could write.
  EXPECT_EQ(get(5, static_cast<time_unit_type>(5), &value), TIME_GENOFF_INVALID_REQUEST);
  EXPECT_EQ(value, 0xDEADu);
  EXPECT_EQ(get(5, TIME_UNIT_STAMP, nullptr), TIME_GENOFF_INVALID_REQUEST);
  EXPECT_EQ(time_genoff_operate(nullptr), TIME_GENOFF_INVALID_REQUEST);
  // The operation stays 0, so neither the get bit nor the set bit is present.
  time_genoff_args_type no_operation{};
  no_operation.value = &value;
  EXPECT_EQ(time_genoff_operate(&no_operation), TIME_GENOFF_INVALID_REQUEST);
  EXPECT_EQ(value, 0xDEADu);
}

TEST_F(TimeGenoffTest, SetGoesToTheRootAndShowsWhenItsUpdateArrives) {
  tp::sim::enable_call_log(true);
  tp::sim::clear_call_log();
  // Later than the counter (kind 0) and earlier (kind 1).
  struct Case {
    uint32_t base;
    uint64_t ms;
    uint8_t kind;
  };
  // The clock stands at 1000 ms. Setting 5000 puts the base 4000 ms ahead, stored as an offset to
  // add; setting 200 puts it 800 ms behind, stored as an offset to subtract.
  for (const Case c : {Case{6, 5000, TIME_GENOFF_KIND_ADD}, Case{7, 200, TIME_GENOFF_KIND_SUBTRACT}}) {
    SCOPED_TRACE(c.base);
    uint64_t value = c.ms;
    time_genoff_args_type request{};
    request.base = c.base;
    request.value = &value;
    request.unit = TIME_UNIT_MSEC;
    request.operation = TIME_GENOFF_OP_SET;
    EXPECT_EQ(time_genoff_operate(&request), 0);
    // The set does not touch the local table. The new time is visible only after the update thread
    // has fetched and stored the resulting update, so a get without this wait could still see the
    // old base.
    ASSERT_TRUE(driver().wait_until_idle());
    uint64_t ms = 0;
    get(c.base, TIME_UNIT_MSEC, &ms);
    EXPECT_EQ(ms, c.ms);
    qword offset;
    EXPECT_EQ(time_genoff_get_offset(c.base, offset), c.kind);
  }
  std::vector<uint32_t> methods;
  for (const auto& call : tp::sim::call_log()) {
    // The update thread fetches in the background, and how many of its calls land in the log
    // depends on timing.
    if (call.method != kFetchMethod) methods.push_back(call.method);
  }
  EXPECT_EQ(methods, (std::vector<uint32_t>{256, 256})) << "one dak call per set, none per get";
  const auto requests = driver().set_requests();
  // The driver may still hold requests from earlier tests, so only the last two are examined.
  ASSERT_GE(requests.size(), 2u);
  EXPECT_EQ(requests[requests.size() - 2].base, 6u);
  EXPECT_EQ(requests.back().unit, TIME_UNIT_MSEC);

  // The offsets stay fixed while the counter moves on, so both bases gain the same 250 ms: 5000
  // becomes 5250 and 200 becomes 450.
  tp::sim::clock_advance(250 * kTicksPerMs);
  uint64_t ms = 0;
  get(6, TIME_UNIT_MSEC, &ms);
  EXPECT_EQ(ms, 5250u);
  get(7, TIME_UNIT_MSEC, &ms);
  EXPECT_EQ(ms, 450u);
  tp::sim::enable_call_log(false);
}

// time_genoff_operate checks the unit for gets only, so this request reaches the driver, and the
// driver's own result comes back unchanged.
TEST_F(TimeGenoffTest, ARefusedSetIsReturned) {
  uint64_t value = 1;
  time_genoff_args_type request{};
  request.base = 3;
  request.value = &value;
  request.unit = TIME_UNIT_CALENDAR;
  request.operation = TIME_GENOFF_OP_SET;
  EXPECT_EQ(time_genoff_operate(&request), tp::sim::kTimeGenoffBadArgument);
}

TEST_F(TimeGenoffTest, QueriesBeforeStartUpFinishedYieldZero) {
  deliver({8, 1, 1, TIME_GENOFF_KIND_ADD, stamp(100, 0)});
  // Cleared by hand after base 8 has been filled, so the zeros below come from the ready check and
  // not from an empty base.
  time_genoff_initialized.store(0);
  time_type now = 0xDEAD;
  time_get(&now);
  EXPECT_EQ(now, 0u);
  EXPECT_EQ(stamp_at(8, 0), 0u);
  // Has to be restored here: init runs once per process and would not set the flag again for later
  // tests.
  time_genoff_initialized.store(1);
  EXPECT_EQ(stamp_at(8, 0), stamp(100, 0));
}

TEST_F(TimeGenoffTest, SpuriousAndFailedFetchesAreRetriedWithoutLosingUpdates) {
  using tp::time_genoff::g_fetch_failures;
  // Both counters run on across tests, so only their growth is compared.
  const uint32_t failures_before = g_fetch_failures.load();
  const uint64_t fetches_before = driver().fetches();
  // Each injected result is answered to one fetch after the next delivery.
  tp::sim::fail_method(kTimeGenoffPath, kFetchMethod, 1, 2);
  deliver({9, 1, 1, TIME_GENOFF_KIND_ADD, stamp(3, 0)});
  // Unlike result 1, a result of -1 is counted as a failure and makes the thread back off before
  // the next fetch.
  tp::sim::fail_method(kTimeGenoffPath, kFetchMethod, -1, 3);
  deliver({9, 2, 2, TIME_GENOFF_KIND_ADD, stamp(4, 0)});
  deliver({9, 3, 3, TIME_GENOFF_KIND_ADD, stamp(5, 0)});
  EXPECT_EQ(stamp_at(9, 0), stamp(5, 0));
  EXPECT_EQ(time_genoff_get_base_value(9), 3u);
  // Only the three -1 answers count; the two answers of 1 leave the counter alone.
  EXPECT_EQ(g_fetch_failures.load() - failures_before, 3u);
  EXPECT_EQ(driver().fetches() - fetches_before, 3u) << "injected answers never reach the driver";
}

TEST_F(TimeGenoffTest, BaseValuesPastTheTableAreZero) {
  // 19 is the first id past the public table. This query checks the range itself and returns 0,
  // where the stamp and offset queries end the domain for the same id.
  EXPECT_EQ(time_genoff_get_base_value(19), 0u);
  EXPECT_EQ(time_genoff_get_base_value(0xFFFFFFFF), 0u);
}

TEST_F(TimeGenoffTest, AWellFormedPrivateIdPastTheTableReadsAsAbsent) {
  // Index 10 is the first past the private table, whose slots 0 to 9 exist but are empty. The id
  // passes the check, so find_base returns null and does not end the domain.
  const uint32_t base = private_id(10);
  EXPECT_EQ(stamp_at(base, 0), 0u) << "written, not left as it was";
  qword offset = {7, 7};
  EXPECT_EQ(time_genoff_get_offset(base, offset), 0);
  EXPECT_EQ(qw_lo(offset), 0u);
  EXPECT_EQ(qw_hi(offset), 0u);
  // An update for it is dropped, and the thread carries on.
  deliver({base, 1, 1, 0, stamp(9, 9)});
  deliver({10, 4, 1, TIME_GENOFF_KIND_ADD, stamp(6, 0)});
  EXPECT_EQ(stamp_at(10, 0), stamp(6, 0));
}

struct BadBaseCase {
  const char* name;
  uint32_t base;
  const char* text;
};
void PrintTo(const BadBaseCase& c, std::ostream* os) { *os << c.name; }

class BadBases : public TimeGenoffTest, public ::testing::WithParamInterface<BadBaseCase> {};

TEST_P(BadBases, EndTheDomainOnQueryAndUpdate) {
  const BadBaseCase& c = GetParam();
  // All three paths below fail inside find_base, so the source name is the table's even when the
  // update thread hits the error.
  const tp::testing::ExpectedCrash crash{.file = "time_genoff", .text = c.text, .p1 = c.base};
  EXPECT_CRASH(stamp_at(c.base, 0), crash);
  EXPECT_CRASH(
      {
        qword offset;
        time_genoff_get_offset(c.base, offset);
      },
      crash);
  // Here the error strikes on the update thread. The wait asks for a fetch count that cannot be
  // reached, which keeps this thread inside the statement until the domain ends.
  EXPECT_CRASH(
      {
        driver().push_update({c.base, 1, 1, 0, 0});
        // The update thread ends the domain before it asks again.
        driver().wait_for_fetches(~uint64_t{0}, 60000);
      },
      crash);
}

// The private base constant itself still counts as a public id, hence its message. One above it
// has index 1 with a check part of 0, which does not match. 0x7FFFFFFF shows that all bits above
// the index are compared, not just the next byte. Indexes 0 and 9 pass the check but find empty
// slots.
INSTANTIATE_TEST_SUITE_P(
    Table, BadBases,
    ::testing::Values(
        BadBaseCase{"public_19", 19, "base=%d is incorrect"},
        BadBaseCase{"public_limit", TIME_GENOFF_PRIVATE_ID_BASE, "base=%d is incorrect"},
        BadBaseCase{"private_check_mismatch", TIME_GENOFF_PRIVATE_ID_BASE + 1,
                    "Private base=%d is incorrect"},
        BadBaseCase{"private_id_beyond_check_part", 0x7FFFFFFF, "Private base=%d is incorrect"},
        BadBaseCase{"private_index_0_no_entry", private_id(0), "Private base=%d is incorrect"},
        BadBaseCase{"private_index_9_no_entry", private_id(9), "Private base=%d is incorrect"}),
    tp::testing::CaseName());

// A fast writer pushes updates whose value, kind and both offset words all
// derive from one counter k; readers on other threads must never see
// fields of two different updates.
TEST_F(TimeGenoffTest, ReadersRacingTheUpdateThreadNeverSeeATornBase) {
  constexpr uint32_t kBase = 11;
  constexpr uint32_t kUpdates = 20000;
  constexpr int kReaders = 3;
  // hi word = k, lo word = (k & 0xFFFF) << 16 (no sub-units), kind 0 for
  // even k and 2 (the counter alone) for odd k.
  auto offset_of = [](uint64_t k) { return (k << 32) | ((k & 0xFFFF) << 16); };
  // For k = 2 the offset is 0x0000000200020000 with kind 0; for k = 3 the low word is 0x00030000
  // with kind 2.
  auto kind_of = [](uint64_t k) -> uint8_t { return (k & 1) != 0 ? 2 : 0; };

  std::atomic<bool> done{false};
  // The readers only count mismatches, and the verdict is given after they have been joined.
  std::atomic<uint64_t> torn{0};
  std::atomic<uint64_t> reads{0};
  std::vector<std::thread> readers;
  for (int r = 0; r < kReaders; ++r) {
    readers.emplace_back([&] {
      while (!done.load(std::memory_order_acquire)) {
        qword offset;
        const uint8_t kind = time_genoff_get_offset(kBase, offset);
        const uint32_t k = qw_hi(offset);
        // The high word yields k, from which the low word and the kind must follow. The table
        // before the first update passes too, since k = 0 gives offset 0 and kind 0.
        if (qw_lo(offset) != (k & 0xFFFF) << 16 || kind != kind_of(k)) torn.fetch_add(1);
        // With zero ticks: kind 0 gives the offset, kind 2 gives 0.
        const time_type s = stamp_at(kBase, 0);
        // A zero stamp is legitimate for odd k and for the untouched base, so it is skipped. Any
        // other stamp must equal the offset of an even k; an odd one would mean that a newer
        // offset was paired with an older kind, or the reverse.
        if (s != 0 && (s != offset_of(s >> 32) || ((s >> 32) & 1) != 0)) torn.fetch_add(1);
        reads.fetch_add(1, std::memory_order_relaxed);
      }
    });
  }
  for (uint64_t k = 1; k <= kUpdates; ++k) {
    driver().push_update({kBase, k, static_cast<uint32_t>(k), kind_of(k), offset_of(k)});
  }
  // The readers are stopped only after the last update has been stored, so they race the whole
  // series.
  ASSERT_TRUE(driver().wait_until_idle(60000));
  done.store(true, std::memory_order_release);
  for (auto& t : readers) t.join();
  EXPECT_EQ(torn.load(), 0u) << "of " << reads.load() << " reads";
  // Each update carries k as its value, so the last one stored leaves kUpdates.
  EXPECT_EQ(time_genoff_get_base_value(kBase), kUpdates);
}

// The 48-byte record of method 259, byte for byte: the offset is two words,
// low first, at the unaligned offset 28.
TEST(TimeGenoffRecord, MethodFetchWritesTheUpdateLayout) {
  // A driver of its own, so the running update thread cannot take the queued record first.
  tp::sim::TimeGenoffDriver driver;
  driver.push_update({0x01020304, 0x1112131415161718, 0xA1A2A3A4, 1, 0x2122232425262728});
  alignas(8) uint8_t record[48];
  // The fill differs from zero, so a padding byte that the driver leaves unwritten fails the
  // comparison.
  std::memset(record, 0xEE, sizeof record);
  const dak_word words[] = {reinterpret_cast<dak_word>(record)};
  ASSERT_EQ(driver.invoke(0, kFetchMethod, words), 0);
  // Words are little-endian. The base sits at 0, the value at 8, the update word at 16, the kind
  // at 24 and the offset at 28 to 35, and zeros fill the rest up to 48.
  const uint8_t golden[48] = {
      0x04, 0x03, 0x02, 0x01, 0, 0, 0, 0,                   // base
      0x18, 0x17, 0x16, 0x15, 0x14, 0x13, 0x12, 0x11,       // value
      0, 0, 0, 0, 0xA4, 0xA3, 0xA2, 0xA1,                   // update word: generation high
      1, 0, 0, 0,                                           // kind
      0x28, 0x27, 0x26, 0x25, 0x24, 0x23, 0x22, 0x21,       // offset
      0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  EXPECT_EQ(std::memcmp(record, golden, sizeof golden), 0);
  time_genoff_update_type decoded;
  std::memcpy(&decoded, record, sizeof decoded);
  EXPECT_EQ(decoded.value, 0x1112131415161718u);
  EXPECT_EQ(decoded.update_word >> 32, 0xA1A2A3A4u);
}

// ---------------------------------------------------------------- start-up failures

TEST(TimeGenoffStartUp, AFailedOpenIsPrintedAndEndsTheDomain) {
  // These tests do not use the fixture, because its SetUp runs init: the once flag would be spent
  // and the injected failure would have no effect. The threadsafe style runs the binary anew for
  // the crashing statement, which gives it a fresh flag.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  install_drivers();
  EXPECT_CRASH(
      {
        tp::sim::fail_open(kTimeGenoffPath, -3);
        time_genoff_client_init();
      },
      {.file = "time_genoff_client", .text = "time_genoff_client_init :dak_open failed\n"});
}

TEST(TimeGenoffStartUp, AThreadThatCannotStartEndsTheDomain) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  install_drivers();
  char name[20];
  // The re-run child executes this line as well, so the name carries the child's own pid and
  // matches the thread it tries to start.
  std::snprintf(name, sizeof name, "TIME_CLIENT_%u", static_cast<uint32_t>(velo_getpid()));
  EXPECT_CRASH(
      {
        tp::sim::fail_next_thread_create(name);
        time_genoff_client_init();
      },
      {.file = "time_genoff_client",
       .text = "time_genoff_client_init : TimeGenoffCreateThread failed\n"});
}

// Init ignores the status of the attach and tests the device handle, which is still null after the
// failure. The time-base device is open and the update thread started by then.
TEST(TimeGenoffStartUp, AMissingTickSourceEndsTheDomain) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  install_drivers();
  EXPECT_CRASH(
      {
        tp::sim::fail_method(tp::sim::kDalDispatcherPath, DAL_REMOTE_METHOD_ATTACH, -19);
        time_genoff_client_init();
      },
      {.file = "time_genoff_client", .text = "Assertion hTimetickSclk64Handle != NULL failed"});
}

}  // namespace
