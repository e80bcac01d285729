// Tees: combining and splitting handles, the member order, fan-out writes,
// the member locks of printf and multipart writers, and the fatal ends.
// Fan-out of every record format is in the writers' golden table.
#include <gtest/gtest.h>

#include <algorithm>
#include <thread>
#include <vector>

#include "base/byte_order.h"
#include "core/osal/core_pool.h"
#include "core/ulog/ulog_control.h"
#include "core/ulog/ulog_internal.h"
#include "core/ulog/ulog_tee.h"
#include "core/ulog/ulog_testing.h"
#include "core/ulog/ulog_writers.h"
#include "health/testing/crash_expect.h"
#include "platform/testing/case_name.h"

namespace {

using namespace tp::ulog::testing;

// Drives the tee calls on three newly made logs and checks the outcome from three sides: the
// member list read straight out of the tee, the records read back from each ring, and whether a
// second thread can take a log's lock. The handle one call returns feeds the next, since an add or
// a removal may yield a different handle from the one passed in. The crash tests first bring a
// pool or a tee into the failing state and then expect the fatal report.
constexpr char kHello[] = "hello %d";
constexpr char kNested[] = "nested";

// Pass only a tee: in a plain log the same storage holds the name. The walk takes no lock, so
// nothing may change the membership meanwhile. A wrong count is reported without ending the test,
// and the list is still returned.
std::vector<ULogHandle*> members_of(const ULogHandle* tee) {
  std::vector<ULogHandle*> logs;
  for (const ULogTeeNode* n = tee->tee.members; n != nullptr; n = n->next) logs.push_back(n->log);
  EXPECT_EQ(logs.size(), tee->tee.count) << "the count must match the list";
  return logs;
}

// True when another thread can take the log's lock now (nobody holds it).
bool lock_is_free(const ULogHandle* log) {
  bool taken = false;
  // The log lock is recursive, so a try on the calling thread would succeed even while that thread
  // holds it; only another thread sees it as taken. The join comes before `taken` is read, which
  // is why a plain bool is enough.
  std::thread([&] {
    taken = log->lock->ops->TryLock(log->lock->impl) == 0;
    if (taken) log->lock->ops->Unlock(log->lock->impl);
  }).join();
  return taken;
}

class UlogTee : public ::testing::Test {
 protected:
  void SetUp() override {
    // In this style gtest runs the test binary again for each death test instead of continuing in
    // a bare fork, which is unreliable once threads exist. The child therefore repeats SetUp and
    // the statements ahead of the crash.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    a_ = make_log("a", 4096, ULOG_LOCK_MUTEX);
    b_ = make_log("b", 4096, ULOG_LOCK_MUTEX);
    // The one lock-free member; the lock checks below look only at the two mutex logs.
    c_ = make_log("c", 4096, ULOG_LOCK_FREE);
  }
  // The three logs in ascending address order.
  std::vector<ULogHandle*> by_address(std::vector<ULogHandle*> logs) const {
    // The addresses differ from run to run, so the expected order is worked out here and cannot be
    // written down in a test.
    std::sort(logs.begin(), logs.end());
    return logs;
  }

  ULogHandle* a_ = nullptr;
  ULogHandle* b_ = nullptr;
  ULogHandle* c_ = nullptr;
};

TEST_F(UlogTee, AddingANullOrTheSameLogMakesNoTee) {
  EXPECT_EQ(ULogCore_TeeAdd(nullptr, a_), a_);
  EXPECT_EQ(ULogCore_TeeAdd(a_, nullptr), a_);
  EXPECT_EQ(ULogCore_TeeAdd(a_, a_), a_);
  EXPECT_EQ(ULogCore_TeeAdd(nullptr, nullptr), nullptr);
}

TEST_F(UlogTee, ALogWhoseWritesAreHeldIsNeverCombined) {
  b_->hold = ULOG_HOLD_WRITES;
  EXPECT_EQ(ULogCore_TeeAdd(a_, b_), b_);
  a_->hold = ULOG_HOLD_WRITES;
  // Both logs are held by now, and the first argument wins.
  EXPECT_EQ(ULogCore_TeeAdd(a_, b_), a_);
}

TEST_F(UlogTee, MembersAreOrderedByAddressAndHeldOnce) {
  ULogHandle* tee = ULogCore_TeeAdd(c_, a_);
  ASSERT_NE(tee, nullptr);
  EXPECT_EQ(tee->kind, ULOG_TEE_KIND);
  EXPECT_EQ(tee->tee.self, tee);
  EXPECT_EQ(tee->lock, nullptr);
  EXPECT_EQ(tee->owner, nullptr);
  EXPECT_EQ(ULogCore_TeeAdd(tee, a_), tee) << "adding a member again changes nothing";
  EXPECT_EQ(ULogCore_TeeAdd(tee, b_), tee);
  EXPECT_EQ(members_of(tee), by_address({a_, b_, c_})) << "address order, not call order";
}

TEST_F(UlogTee, AddingATeeToALogMakesANewTeeAndLeavesTheOtherAsItWas) {
  ULogHandle* bc = ULogCore_TeeAdd(b_, c_);
  ULogHandle* abc = ULogCore_TeeAdd(a_, bc);
  ASSERT_NE(abc, bc);
  EXPECT_EQ(members_of(abc), by_address({a_, b_, c_}));
  EXPECT_EQ(members_of(bc), by_address({b_, c_}));
  // Of the three members merged in, b and c are already there, so only a is added: 2 + 1 = 3. A
  // second node for b or c would show up in the list compared below.
  EXPECT_EQ(ULogCore_TeeAdd(bc, abc), bc) << "a tee merged into a tee keeps its handle";
  EXPECT_EQ(members_of(bc), by_address({a_, b_, c_}));
}

// The logs exist only once SetUp has run, after the cases are registered, so a case carries a
// function to call with them and not ready-made handles.
struct RemoveCase {
  const char* name;
  // Builds the tee (or log) and what to remove from the test's logs a, b, c;
  // returns what must be left: a log, or null.
  ULogHandle* (*run)(ULogHandle* a, ULogHandle* b, ULogHandle* c, ULogHandle** left);
};

class UlogTeeRemove : public UlogTee, public ::testing::WithParamInterface<RemoveCase> {};

TEST_P(UlogTeeRemove, LeavesWhatIsLeft) {
  ULogHandle* expected = nullptr;
  ULogHandle* left = GetParam().run(a_, b_, c_, &expected);
  EXPECT_EQ(left, expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, UlogTeeRemove,
    ::testing::Values(
        RemoveCase{"NullTee",
                   [](ULogHandle* a, ULogHandle*, ULogHandle*, ULogHandle** left) {
                     *left = nullptr;
                     return ULogCore_TeeRemove(nullptr, a);
                   }},
        RemoveCase{"NothingToRemove",
                   [](ULogHandle* a, ULogHandle*, ULogHandle*, ULogHandle** left) {
                     *left = a;
                     return ULogCore_TeeRemove(a, nullptr);
                   }},
        RemoveCase{"LogFromItself",
                   [](ULogHandle* a, ULogHandle*, ULogHandle*, ULogHandle** left) {
                     *left = nullptr;
                     return ULogCore_TeeRemove(a, a);
                   }},
        RemoveCase{"OtherLogFromALog",
                   [](ULogHandle* a, ULogHandle* b, ULogHandle*, ULogHandle** left) {
                     *left = a;
                     return ULogCore_TeeRemove(a, b);
                   }},
        RemoveCase{"LogWithATeeHoldingIt",
                   [](ULogHandle* a, ULogHandle* b, ULogHandle*, ULogHandle** left) {
                     *left = nullptr;
                     return ULogCore_TeeRemove(a, ULogCore_TeeAdd(a, b));
                   }},
        RemoveCase{"LogWithATeeNotHoldingIt",
                   [](ULogHandle* a, ULogHandle* b, ULogHandle* c, ULogHandle** left) {
                     *left = a;
                     return ULogCore_TeeRemove(a, ULogCore_TeeAdd(b, c));
                   }},
        RemoveCase{"OneOfTwoLeavesTheOther",
                   [](ULogHandle* a, ULogHandle* b, ULogHandle*, ULogHandle** left) {
                     *left = a;
                     return ULogCore_TeeRemove(ULogCore_TeeAdd(a, b), b);
                   }},
        RemoveCase{"TeeFromItselfLeavesNothing",
                   [](ULogHandle* a, ULogHandle* b, ULogHandle* c, ULogHandle** left) {
                     *left = nullptr;
                     ULogHandle* tee = ULogCore_TeeAdd(ULogCore_TeeAdd(a, b), c);
                     // Target and removal set are one and the same list here, so every member goes
                     // and no last log is handed back.
                     return ULogCore_TeeRemove(tee, tee);
                   }},
        RemoveCase{"TeeOfTwoFromTeeOfThree",
                   [](ULogHandle* a, ULogHandle* b, ULogHandle* c, ULogHandle** left) {
                     *left = b;
                     ULogHandle* abc = ULogCore_TeeAdd(ULogCore_TeeAdd(a, b), c);
                     // Three members less two leaves one, so the result is the plain log b and no
                     // longer a tee. The tee to remove is built as c, a to show that its build
                     // order does not matter.
                     return ULogCore_TeeRemove(abc, ULogCore_TeeAdd(c, a));
                   }}),
    tp::testing::CaseName());

TEST_F(UlogTee, RemovingANonMemberLeavesTheTeeAsItWas) {
  ULogHandle* tee = ULogCore_TeeAdd(a_, b_);
  EXPECT_EQ(ULogCore_TeeRemove(tee, c_), tee);
  EXPECT_EQ(members_of(tee), by_address({a_, b_}));
}

TEST_F(UlogTee, MemberCallsRefuseWhatIsNotATeeOrNotALog) {
  ULogHandle* tee = ULogCore_TeeAdd(a_, b_);
  EXPECT_EQ(ULogCore_TeeAddMember(a_, c_), a_) << "a log is not a tee";
  // The member fields share storage with the name, so a node linked into a plain log would have
  // damaged it.
  EXPECT_STREQ(a_->name, "a");
  EXPECT_EQ(ULogCore_TeeAddMember(tee, tee), tee) << "a tee inside a tee would write into itself";
  EXPECT_EQ(ULogCore_TeeAddMember(tee, nullptr), tee);
  EXPECT_EQ(ULogCore_TeeRemoveMember(tee, c_), tee);
  EXPECT_EQ(members_of(tee), by_address({a_, b_}));
  EXPECT_EQ(ULogCore_TeeRemoveMember(tee, a_), tee);
  // The member call leaves a tee of one, where ULogCore_TeeRemove would have freed the tee and
  // returned b.
  EXPECT_EQ(members_of(tee), std::vector<ULogHandle*>{b_});
}

TEST_F(UlogTee, InterfaceIsTheTeesWhileAMemberIsEnabled) {
  ULogHandle* tee = ULogCore_TeeAdd(a_, b_);
  const ULogInterface* table = nullptr;
  // The lower address is the head of the member list, so the cursor has to move past a disabled
  // first node.
  ASSERT_EQ(ULogCore_Disable(std::min(a_, b_)), 0);
  EXPECT_EQ(ULogCore_GetInterface(tee, &table), 1);
  EXPECT_EQ(table->write, ULogTee_Write);
  // Lock-free members are still reached: ULogRing_Write passes their records on to the lock-free
  // write.
  EXPECT_EQ(table->write_lockfree, nullptr);
  EXPECT_EQ(tee->tee.cursor->log, std::max(a_, b_)) << "the first enabled member";
  ASSERT_EQ(ULogCore_Disable(std::max(a_, b_)), 0);
  EXPECT_EQ(ULogCore_GetInterface(tee, &table), 0);
}

TEST_F(UlogTee, PrintfReachesOnlyTheEnabledMembers) {
  ULogHandle* tee = ULogCore_TeeAdd(ULogCore_TeeAdd(a_, b_), c_);
  ASSERT_EQ(ULogCore_Disable(b_), 0);
  EXPECT_EQ(ULog_RealTimePrintf(tee, kHello, 7), 0);
  EXPECT_EQ(records_of(a_).size(), 1u);
  EXPECT_TRUE(records_of(b_).empty());
  // Whole records are compared byte for byte, so any difference between the members' copies fails
  // here.
  EXPECT_EQ(records_of(c_), records_of(a_)) << "the lock-free member gets the same record";
  for (ULogHandle* log : {a_, b_}) EXPECT_TRUE(lock_is_free(log)) << log->name;
}

TEST_F(UlogTee, WritesToATeeOfDisabledMembersAreRefusedAndTouchNothing) {
  ULogHandle* tee = ULogCore_TeeAdd(a_, b_);
  ASSERT_EQ(ULogCore_Disable(a_), 0);
  ASSERT_EQ(ULogCore_Disable(b_), 0);
  EXPECT_EQ(ULog_RealTimePrintf(tee, kHello, 1), ULOG_ERROR);
  EXPECT_EQ(ULog_RealTimeString(tee, kNested), ULOG_ERROR);
  for (ULogHandle* log : {a_, b_}) {
    // An unmoved write index shows that not even a header was reserved.
    EXPECT_EQ(log->write_block->write, 0u);
    EXPECT_TRUE(lock_is_free(log)) << log->name;
  }
}

TEST_F(UlogTee, MultipartRecordLandsInEveryMemberAndReleasesEveryLock) {
  ULogHandle* tee = ULogCore_TeeAdd(a_, b_);
  ASSERT_EQ(ULog_MultipartMsgBegin(tee), 1);
  EXPECT_FALSE(lock_is_free(a_)) << "members stay locked while the record is open";
  // The nested write comes from the thread that holds the member locks, which works because they
  // are recursive.
  EXPECT_EQ(ULog_RealTimeString(tee, kNested), 0);
  ULog_MultipartMsgEnd(tee);
  for (ULogHandle* log : {a_, b_}) {
    SCOPED_TRACE(log->name);
    EXPECT_TRUE(lock_is_free(log));
    const auto records = records_of(log);
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(ulog_header_format(tp::load_le32(records[0].data())), ULOG_FORMAT_MULTIPART);
    // The length runs from the multipart start to the write index, so it counts the padding of the
    // nested record: 12 + 12 + 6 + 2 = 32 bytes, where the 6 is the text without its terminator.
    EXPECT_EQ(records[0].size(), 12u + 12u + sizeof kNested - 1 + 2) << "nested string, padded";
  }
}

// A begin that starts nothing has no end to release the members it locked.
TEST_F(UlogTee, MultipartBeginOnDisabledMembersLeavesNoLockHeld) {
  ULogHandle* tee = ULogCore_TeeAdd(a_, b_);
  ASSERT_EQ(ULogCore_Disable(a_), 0);
  ASSERT_EQ(ULogCore_Disable(b_), 0);
  EXPECT_EQ(ULog_MultipartMsgBegin(tee), 0);
  for (ULogHandle* log : {a_, b_}) EXPECT_TRUE(lock_is_free(log)) << log->name;
  ULog_MultipartMsgEnd(tee);  // an end anyway releases nothing it does not hold
  for (ULogHandle* log : {a_, b_}) EXPECT_TRUE(lock_is_free(log)) << log->name;
}

// A member disabled while the multipart record is open is still closed.
TEST_F(UlogTee, MultipartEndClosesAMemberDisabledMeanwhile) {
  ULogHandle* tee = ULogCore_TeeAdd(a_, b_);
  ASSERT_EQ(ULog_MultipartMsgBegin(tee), 1);
  ASSERT_EQ(ULogCore_Disable(a_), 0);
  ULog_MultipartMsgEnd(tee);
  EXPECT_TRUE(lock_is_free(a_));
  // A bit left set would make ULogRing_MultipartBegin refuse every later multipart record on this
  // log.
  EXPECT_EQ(a_->state & ULOG_STATE_MULTIPART, 0u);
}

// Takes every free element of `pool` and stops it growing.
void exhaust(CorePool* pool) {
  // Growth has to stop first, or the loop could keep getting new elements instead of reaching
  // null.
  CorePool_SetGrowth(pool, 0);
  while (CorePool_Alloc(pool) != nullptr) {
  }
}

TEST_F(UlogTee, RunningOutOfTeeObjectsIsFatal) {
  exhaust(tp::ulog::tee_object_pool());
  // The reported line tells this end from running out of member nodes, which is expected at 2820.
  EXPECT_CRASH(ULogCore_TeeAdd(a_, b_), {.file = "ULogCore", .text = "", .line = 2944u});
}

TEST_F(UlogTee, RunningOutOfMemberNodesIsFatal) {
  // Built before the pool is emptied, as its two members need nodes themselves. Adding c_ then
  // needs no new tee object, so only the node can run out.
  ULogHandle* tee = ULogCore_TeeAdd(a_, b_);
  exhaust(tp::ulog::tee_node_pool());
  EXPECT_CRASH(ULogCore_TeeAdd(tee, c_), {.file = "ULogCore", .text = "", .line = 2820u});
}

TEST_F(UlogTee, RemovingATeeWithANullMemberIsFatal) {
  ULogHandle* tee = ULogCore_TeeAdd(a_, b_);
  ULogHandle* broken = ULogCore_TeeAdd(b_, c_);
  // This is the head node, so the removal meets the null before any valid member of `broken`.
  broken->tee.members->log = nullptr;
  EXPECT_CRASH(ULogCore_TeeRemove(tee, broken), {.file = "ULogCore", .text = "", .line = 3119u});
}

}  // namespace
