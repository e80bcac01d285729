// Many writers on one log: 16 lock-free writers on a log of lock type 4 and,
// at the same time, 16 locked writers on a log of lock type 1.  Every record
// carries its writer, its sequence number and two check words; once the
// writers are done the ring must parse from tail to write, every record must
// be whole, and each writer's records must appear in order.  Then a
// lock-free log emptied while one of its writers is inside a record.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <map>
#include <semaphore>
#include <string>
#include <thread>
#include <vector>

#include "base/byte_order.h"
#include "core/ulog/ulog_control.h"
#include "core/ulog/ulog_tee.h"
#include "core/ulog/ulog_testing.h"
#include "core/ulog/ulog_writers.h"
#include "platform/testing/case_name.h"
#include "platform/testing/wait_until.h"

namespace {

using namespace tp::ulog::testing;
using tp::testing::wait_until;

constexpr uint32_t kWriters = 16;
constexpr uint32_t kRecordBytes = 32;  // header, stamp and 5 words

uint32_t check_word(uint32_t writer, uint32_t seq) {
  return (writer * 0x9E3779B9u) ^ seq;
}

struct Outcome {
  uint32_t stored = 0;
  uint32_t refused = 0;
};

void write_records(ULogHandle* log, uint32_t writer, uint32_t count, Outcome* outcome) {
  for (uint32_t seq = 0; seq < count; ++seq) {
    const int32_t result =
        ULog_RealTimeWords(log, writer, seq, ~seq, check_word(writer, seq), 0xC0FFEE00u | writer);
    (result == 0 ? outcome->stored : outcome->refused) += 1;
  }
}

// Checks every record of `log`; returns how many each writer has there.
std::map<uint32_t, uint32_t> check_records(const ULogHandle* log) {
  std::map<uint32_t, uint32_t> per_writer;
  std::map<uint32_t, int64_t> last_seq;
  for (const Bytes& r : records_of(log)) {
    EXPECT_EQ(r.size(), kRecordBytes);
    if (r.size() != kRecordBytes) continue;
    EXPECT_EQ(tp::load_le32(r.data()), ULOG_FORMAT_WORDS | kRecordBytes << 16);
    const uint32_t writer = tp::load_le32(r.data() + 12);
    const uint32_t seq = tp::load_le32(r.data() + 16);
    const bool whole = tp::load_le32(r.data() + 20) == ~seq &&
                       tp::load_le32(r.data() + 24) == check_word(writer, seq) &&
                       tp::load_le32(r.data() + 28) == (0xC0FFEE00u | writer) && writer < kWriters;
    EXPECT_TRUE(whole) << "a torn record of writer " << writer << " seq " << seq;
    if (!whole) continue;
    auto last = last_seq.try_emplace(writer, -1).first;
    EXPECT_GT(int64_t{seq}, last->second) << "writer " << writer << " out of order";
    last->second = seq;
    per_writer[writer] += 1;
  }
  return per_writer;
}

// Runs both groups of writers at once, `count` records each writer.
void run_both_groups(ULogHandle* lockfree, ULogHandle* locked, uint32_t count,
                     std::vector<Outcome>* lockfree_out, std::vector<Outcome>* locked_out) {
  lockfree_out->assign(kWriters, {});
  locked_out->assign(kWriters, {});
  std::vector<std::thread> threads;
  for (uint32_t w = 0; w < kWriters; ++w) {
    threads.emplace_back(write_records, lockfree, w, count, &(*lockfree_out)[w]);
    threads.emplace_back(write_records, locked, w, count, &(*locked_out)[w]);
  }
  for (std::thread& t : threads) t.join();
}

TEST(UlogConcurrency, RingLargeEnoughForAllKeepsEveryRecord) {
  constexpr uint32_t kCount = 2000;  // 16 x 2000 x 32 bytes = 1 MiB
  ULogHandle* lockfree = make_log("lock-free", 1u << 20, ULOG_LOCK_FREE);
  ULogHandle* locked = make_log("locked", 1u << 20, ULOG_LOCK_MUTEX);
  std::vector<Outcome> lockfree_out, locked_out;
  run_both_groups(lockfree, locked, kCount, &lockfree_out, &locked_out);
  for (const ULogHandle* log : {lockfree, locked}) {
    SCOPED_TRACE(log->name);
    const auto per_writer = check_records(log);
    ASSERT_EQ(per_writer.size(), kWriters);
    for (const auto& [writer, records] : per_writer) {
      EXPECT_EQ(records, kCount) << "writer " << writer << " lost records";
    }
    EXPECT_EQ(log->write_block->status, 0u);
  }
  for (uint32_t w = 0; w < kWriters; ++w) {
    EXPECT_EQ(lockfree_out[w].stored, kCount);
    EXPECT_EQ(locked_out[w].stored, kCount);
  }
}

// Locked writers only: a lock-free writer stopped between its swap and its
// header store for a whole lap of the ring can be dropped on stale bytes
// (the limitation core/ulog/ulog.h states), which a loaded host does produce.
TEST(UlogConcurrency, LockedWritersWrappingTheRingLeaveOnlyWholeRecordsInOrder) {
  constexpr uint32_t kCount = 5000;  // about 40 laps of a 64 KiB ring
  ULogHandle* log = make_log("locked wrap", 1u << 16, ULOG_LOCK_MUTEX);
  std::vector<Outcome> outcomes(kWriters);
  std::vector<std::thread> threads;
  for (uint32_t w = 0; w < kWriters; ++w) {
    threads.emplace_back(write_records, log, w, kCount, &outcomes[w]);
  }
  for (std::thread& t : threads) t.join();
  uint32_t records = 0;
  for (const auto& [writer, n] : check_records(log)) records += n;
  EXPECT_EQ(records, (1u << 16) / kRecordBytes) << "a full ring of whole records";
  EXPECT_EQ(log->write_block->status & ULOG_STATUS_RESET, 0u) << "no false reset";
  for (const Outcome& o : outcomes) EXPECT_EQ(o.stored, kCount) << "locked writes wait, never fail";
}

// Writers of a tee lock every member and must release exactly those, while
// another thread keeps turning one member off and on (which moves the tee's
// cursor under them).  An unbalanced release leaves a member locked for
// ever and the next writer waits for ever.
TEST(UlogConcurrency, TeeWritersStayBalancedWhileAMemberIsToggled) {
  constexpr uint32_t kCount = 3000;
  constexpr uint32_t kToggles = 300;
  ULogHandle* a = make_log("member a", 4096, ULOG_LOCK_MUTEX);
  ULogHandle* b = make_log("member b", 4096, ULOG_LOCK_MUTEX);
  ULogHandle* tee = ULogCore_TeeAdd(a, b);
  ULogHandle* toggled = std::min(a, b);  // the first member: the cursor moves past it
  std::vector<std::thread> threads;
  for (uint32_t w = 0; w < 4; ++w) {
    threads.emplace_back([tee, w] {
      for (uint32_t seq = 0; seq < kCount; ++seq) {
        (void)ULog_RealTimeWords(tee, w, seq, ~seq, check_word(w, seq), 0xC0FFEE00u | w);
      }
    });
  }
  threads.emplace_back([toggled] {
    for (uint32_t i = 0; i < kToggles; ++i) {
      EXPECT_EQ(ULogCore_Disable(toggled), 0);
      EXPECT_EQ(ULogCore_Enable(toggled), 0);
    }
  });
  for (std::thread& t : threads) t.join();
  for (const ULogHandle* member : {a, b}) {
    SCOPED_TRACE(member->name);
    const bool free = member->lock->ops->TryLock(member->lock->impl) == 0;
    EXPECT_TRUE(free) << "a member left locked";
    if (free) member->lock->ops->Unlock(member->lock->impl);
    (void)check_records(member);
  }
}

// ---------------------------------------------------------------- emptying a lock-free log

// The next word record written after `armed` is set stops in its time stamp
// (after its reservation, before its words) until `release`.
struct StalledWriter {
  std::atomic<bool> armed{false};
  std::atomic<bool> inside{false};
  std::binary_semaphore release{0};
};
StalledWriter g_stalled;

uint64_t stalling_timestamp() {
  if (g_stalled.armed.exchange(false)) {
    g_stalled.inside = true;
    g_stalled.release.acquire();
  }
  return 0;
}

struct EmptyingCase {
  const char* name;
  void (*empty)(ULogHandle* log);
  uint32_t refused_status;  // of a write while the emptying waits
};
void PrintTo(const EmptyingCase& c, std::ostream* os) {
  *os << c.name;
}

const EmptyingCase kEmptyings[] = {
    {"Reset", [](ULogHandle* log) { EXPECT_EQ(ULogCore_Reset(log), 0); }, ULOG_STATUS_RESET},
    {"DisableThenEnable",
     [](ULogHandle* log) {
       EXPECT_EQ(ULogCore_Disable(log), 0);
       EXPECT_EQ(ULogCore_Enable(log), 0);
     },
     0},  // refused as disabled, which leaves the status alone
};

class UlogLockFreeEmptying : public ::testing::TestWithParam<EmptyingCase> {
 protected:
  void SetUp() override { g_stalled.inside = false; }
};

// Were the pair emptied under the stalled writer, the next record would be
// reserved over its bytes and both would commit one record of mixed words.
TEST_P(UlogLockFreeEmptying, WaitsForTheWriterInsideARecordAndRefusesNewOnes) {
  ULogHandle* log = make_log(GetParam().name, 1024, ULOG_LOCK_FREE);
  log->timestamp_fn = stalling_timestamp;
  g_stalled.armed = true;
  std::thread stalled([log] { EXPECT_EQ(ULog_RealTimeWords(log, 0xA1u, 0xA2u, 0xA3u), 0); });
  const auto inside =
      wait_until("the writer is inside its record", [] { return g_stalled.inside.load(); });
  std::atomic<bool> emptied{false};
  std::thread emptier([log, &emptied] {
    GetParam().empty(log);
    emptied = true;
  });
  const auto settled = wait_until("the emptying returns or closes the log", [&] {
    return emptied.load() ||
           (__atomic_load_n(&log->write_block->lockfree_writers, __ATOMIC_ACQUIRE) & ULOG_LOCKFREE_CLOSED) != 0;
  });
  const bool emptied_under_the_writer = emptied.load();
  const int32_t meanwhile = ULog_RealTimeWords(log, 0xB1u, 0xB2u, 0xB3u);
  const uint32_t meanwhile_status = status_of(log);
  g_stalled.armed = false;
  g_stalled.release.release();
  stalled.join();
  emptier.join();
  ASSERT_TRUE(inside);
  ASSERT_TRUE(settled);
  EXPECT_FALSE(emptied_under_the_writer) << "the emptying must wait for the writer inside";
  EXPECT_EQ(meanwhile, ULOG_ERROR) << "a write while the log is being emptied is refused";
  EXPECT_EQ(meanwhile_status, GetParam().refused_status);

  ASSERT_EQ(ULog_RealTimeWords(log, 0xC1u, 0xC2u, 0xC3u), 0) << "the log is open again";
  const std::vector<Bytes> records = records_of(log);
  ASSERT_EQ(records.size(), 1u) << "only the record written after the emptying";
  const Bytes words(records[0].begin() + 12, records[0].end());
  EXPECT_EQ(words, le_words({0xC1u, 0xC2u, 0xC3u}));
}

INSTANTIATE_TEST_SUITE_P(Operations, UlogLockFreeEmptying, ::testing::ValuesIn(kEmptyings),
                         tp::testing::CaseName());

}  // namespace
