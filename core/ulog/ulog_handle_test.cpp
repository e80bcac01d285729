// Ring-log handles: creation and its results, lookup, enabling, the reset
// and the log locks.  Every case runs in a process of its own, so the list
// of logs starts empty.
#include <gtest/gtest.h>

#include <thread>

#include "core/ulog/ulog.h"
#include "core/ulog/ulog_testing.h"
#include "platform/testing/case_name.h"

namespace {

using tp::ulog::testing::make_log;
using tp::ulog::testing::provide_complete_buffer_log;
using tp::ulog::testing::provided_buffer_log;

// One row of the creation table: the arguments handed to ULogCore_Create, then what must come
// back. A buffer_size of 0 marks a row in which only the result is checked.
struct CreateCase {
  const char* name;
  const char* log_name;
  uint32_t size;
  uint32_t attributes;
  ULogLockType lock_type;
  int32_t result;
  uint32_t buffer_size;  // when a handle results
};

class UlogCreate : public ::testing::TestWithParam<CreateCase> {};

TEST_P(UlogCreate, GivesTheResultAndTheBuffer) {
  const CreateCase& c = GetParam();
  ULogHandle* log = nullptr;
  EXPECT_EQ(ULogCore_Create(&log, c.log_name, c.size, c.attributes, c.lock_type, 2), c.result);
  // Rows with buffer_size 0 say nothing about the handle, because a failed creation may still hand
  // one out, as the buffer-log tests below show.
  if (c.buffer_size != 0) {
    ASSERT_NE(log, nullptr);
    EXPECT_EQ(log->size, c.buffer_size);
    // Ring positions are found as index & mask, which only works when the size is a power of two:
    // 4096 gives 0xFFF, so index 4100 lands on byte 4.
    EXPECT_EQ(log->mask, c.buffer_size - 1);
    EXPECT_EQ(log->self, log);
  }
}

// The pair straddles the name limit: 23 characters and the terminator fill 24 bytes, while 24
// characters would need 25.
constexpr char k23[] = "abcdefghijklmnopqrstuvw";
constexpr char k24[] = "abcdefghijklmnopqrstuvwx";

// Sizes go down to a power of two but not below 64: 100 becomes 64, and 10 is raised to 64. Size 0
// is not raised; it ends as an incomplete log. The rows with literal attribute words each break
// one rule about attributes, the provider or the memory source, with an otherwise valid name, size
// and lock type.
INSTANTIATE_TEST_SUITE_P(
    Cases, UlogCreate,
    ::testing::Values(
        CreateCase{"PowerOfTwo", "a", 4096, ULOG_ATTRS_LOCAL_LOG, ULOG_LOCK_MUTEX, 0, 4096},
        CreateCase{"RoundsDown", "a", 100, ULOG_ATTRS_LOCAL_LOG, ULOG_LOCK_MUTEX, 0, 64},
        CreateCase{"AtLeast64", "a", 10, ULOG_ATTRS_LOCAL_LOG, ULOG_LOCK_NONE, 0, 64},
        CreateCase{"SizeZeroHasNoBuffer", "a", 0, ULOG_ATTRS_LOCAL_LOG, ULOG_LOCK_MUTEX,
                   ULOG_ERR_INCOMPLETE, 0},
        CreateCase{"LockFree", "a", 1024, ULOG_ATTRS_LOCAL_LOG, ULOG_LOCK_FREE, 0, 1024},
        CreateCase{"MutexType2", "a", 1024, ULOG_ATTRS_LOCAL_LOG, ULOG_LOCK_MUTEX_TYPE2, 0, 1024},
        CreateCase{"Name23", k23, 64, ULOG_ATTRS_LOCAL_LOG, ULOG_LOCK_MUTEX, 0, 64},
        CreateCase{"Name24", k24, 64, ULOG_ATTRS_LOCAL_LOG, ULOG_LOCK_MUTEX, ULOG_ERR_BADNAME, 0},
        CreateCase{"EmptyName", "", 64, ULOG_ATTRS_LOCAL_LOG, ULOG_LOCK_MUTEX, ULOG_ERR_BADNAME, 0},
        CreateCase{"NullName", nullptr, 64, ULOG_ATTRS_LOCAL_LOG, ULOG_LOCK_MUTEX, ULOG_ERR_BADNAME,
                   0},
        CreateCase{"LockType2", "a", 64, ULOG_ATTRS_LOCAL_LOG, ULOG_LOCK_UNSUPPORTED,
                   ULOG_ERR_NOTSUPPORTED, 0},
        CreateCase{"NeitherWritableNor0x4", "a", 64, 0x10101, ULOG_LOCK_MUTEX, ULOG_ERR_BADARG, 0},
        CreateCase{"NeitherLocalNorBuffer", "a", 64, 0x301, ULOG_LOCK_MUTEX, ULOG_ERR_BADARG, 0},
        CreateCase{"BufferLogWithoutProvider", "a", 64, 0x20304, ULOG_LOCK_MUTEX, ULOG_ERR_BADARG,
                   0},
        CreateCase{"FindOnlyAbsent", "a", 64, ULOG_ATTRS_LOCAL_LOG | ULOG_ATTR_FIND_ONLY,
                   ULOG_LOCK_MUTEX, ULOG_ERR_BADARG, 0},
        CreateCase{"MemorySourceNot1", "a", 64, 0x10303, ULOG_LOCK_MUTEX, ULOG_ERR_MALLOC, 0}),
    tp::testing::CaseName());

TEST(UlogHandle, NullOutHandleIsABadArgument) {
  EXPECT_EQ(ULogCore_Create(nullptr, "a", 64, ULOG_ATTRS_LOCAL_LOG, ULOG_LOCK_MUTEX, 2),
            ULOG_ERR_BADARG);
}

TEST(UlogHandle, CreatedLogIsListedEnabledAndCarriesTheCreationValues) {
  ULogHandle* log = make_log("NPA Log", 4096, ULOG_LOCK_MUTEX);
  ASSERT_NE(log, nullptr);
  EXPECT_EQ(log->kind, 4);
  EXPECT_EQ(log->state, ULOG_STATE_INITIALIZED | ULOG_STATE_ENABLED);
  EXPECT_EQ(log->owner, log);
  EXPECT_EQ(log->attributes, ULOG_ATTRS_LOCAL_LOG | ULOG_ATTR_CREATE);
  EXPECT_EQ(log->reserved58, 0xFFFFFFFFu);
  EXPECT_EQ(log->in_use & 1, 1);
  EXPECT_EQ(log->drain_percentage, 80);
  EXPECT_EQ(log->drain_parameter, 10);
  EXPECT_EQ(log->drain_mode, 2);
  // Integer arithmetic drops the fraction: 81920 / 100 gives 819.
  EXPECT_EQ(log->drain_threshold, 4096u * 20 / 100);
  EXPECT_EQ(log->timestamp_source, 0);
  EXPECT_NE(log->lock, nullptr);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(log->write_block) % 8, 0u) << "the pair needs 8 bytes";
  EXPECT_EQ(ULogCore_FindByName("npa log"), log) << "names match without regard to case";
  // Room for the longest accepted name, 23 characters, and its terminator.
  char name[24];
  EXPECT_EQ(ULogCore_NameFromHandle(log, name), 0);
  EXPECT_STREQ(name, "NPA Log");
}

// The second call asks for 64 bytes and a lock-free log, yet the first log keeps its 1024 bytes
// and its mutex. The caller gets a usable handle together with a nonzero result, so that result
// alone does not mean there is no log.
TEST(UlogHandle, CreatingAnExistingLogReturnsItWhateverTheArguments) {
  ULogHandle* first = make_log("SMEM ULOG", 1024, ULOG_LOCK_MUTEX);
  ULogHandle* again = nullptr;
  EXPECT_EQ(ULogCore_Create(&again, "smem ulog", 64, ULOG_ATTRS_LOCAL_LOG, ULOG_LOCK_FREE, 2),
            ULOG_ERR_ALREADYCREATED);
  EXPECT_EQ(again, first);
  EXPECT_EQ(first->size, 1024u);
  EXPECT_EQ(first->lock_type, ULOG_LOCK_MUTEX);
}

// An early handle has a name but no kind, state or storage, so enabling it is refused. The later
// creation fills in the same object, which keeps pointers taken before it valid.
TEST(UlogHandle, EarlyHandleIsCompletedByTheLaterCreation) {
  ULogHandle* early = nullptr;
  ASSERT_EQ(ULogCore_FindOrCreateHandle(&early, "NPA Log"), 0);
  EXPECT_EQ(early->kind, 0);
  EXPECT_EQ(early->state, 0u);
  EXPECT_EQ(ULogCore_Enable(early), ULOG_ERR_INCOMPLETE);
  ULogHandle* log = make_log("NPA Log", 256, ULOG_LOCK_MUTEX);
  EXPECT_EQ(log, early);
  EXPECT_EQ(log->size, 256u);
}

TEST(UlogHandle, LookupsRefuseBadNamesAndUnknownHandles) {
  ULogHandle* out = nullptr;
  // A null out pointer gives ULOG_ERROR here, whereas ULogCore_Create answers ULOG_ERR_BADARG for
  // the same mistake.
  EXPECT_EQ(ULogCore_HandleGet(nullptr, "a", ULOG_ATTR_CREATE), ULOG_ERROR);
  EXPECT_EQ(ULogCore_HandleGet(&out, k24, ULOG_ATTR_CREATE), ULOG_ERR_BADNAME);
  EXPECT_EQ(ULogCore_HandleGet(&out, "absent", 0), ULOG_ERR_BADARG);
  EXPECT_EQ(ULogCore_FindByName("absent"), nullptr);
  EXPECT_EQ(ULogCore_FindByName(nullptr), nullptr);
  char name[24];
  // Lives on the stack and was not made by any creation call, so it is not in the list of logs and
  // has no name to give.
  ULogHandle stranger{};
  EXPECT_EQ(ULogCore_NameFromHandle(&stranger, name), ULOG_ERR_BADARG);
  EXPECT_EQ(ULogCore_NameFromHandle(nullptr, name), ULOG_ERR_BADARG);
}

TEST(UlogHandle, FailedCreationStaysListedAndIsRetried) {
  ULogHandle* log = nullptr;
  // The attribute word is the one that fails with ULOG_ERR_MALLOC in the table above. The handle
  // must stay in the list without storage, so that the second call completes it instead of
  // answering that the log already exists.
  ASSERT_EQ(ULogCore_Create(&log, "retry", 64, 0x10303, ULOG_LOCK_MUTEX, 2), ULOG_ERR_MALLOC);
  ULogHandle* listed = ULogCore_FindByName("retry");
  ASSERT_NE(listed, nullptr);
  EXPECT_EQ(listed->state, ULOG_STATE_ALLOC_FAILED);
  EXPECT_EQ(listed->buffer, nullptr);
  EXPECT_EQ(listed->read_block, nullptr);
  EXPECT_EQ(ULogCore_Create(&log, "retry", 64, ULOG_ATTRS_LOCAL_LOG, ULOG_LOCK_MUTEX, 2), 0);
  EXPECT_EQ(log, listed);
  EXPECT_EQ(log->size, 64u);
}

TEST(UlogHandle, StorageIsNeverAttachedOverStorageAlreadyThere) {
  ULogHandle* early = nullptr;
  ASSERT_EQ(ULogCore_FindOrCreateHandle(&early, "occupied"), 0);
  // Static because the listed handle still points to these bytes after the test body has returned.
  static uint8_t foreign[64];
  early->buffer = foreign;
  ULogHandle* log = nullptr;
  EXPECT_EQ(ULogCore_Create(&log, "occupied", 64, ULOG_ATTRS_LOCAL_LOG, ULOG_LOCK_MUTEX, 2),
            ULOG_ERR_ATTACH);
  EXPECT_EQ(early->state, ULOG_STATE_ATTACH_FAILED);
  EXPECT_EQ(early->buffer, foreign) << "a failed attach leaves what was there";
  EXPECT_EQ(early->read_block, nullptr);
}

TEST(UlogHandle, EnableRefusesTwiceAndIncompleteHandles) {
  ULogHandle* log = make_log("a", 64, ULOG_LOCK_MUTEX);
  EXPECT_EQ(ULogCore_Enable(log), ULOG_ERR_ALREADYENABLED);
  EXPECT_EQ(ULogCore_Enable(nullptr), ULOG_ERROR);
  ULogHandle tee{};
  // Sets the top bit, which makes kind negative (-2147483647); a negative kind is what is_tee
  // looks for.
  tee.kind = static_cast<int32_t>(0x80000001u);
  EXPECT_EQ(ULogCore_Enable(&tee), ULOG_ERROR);
  EXPECT_EQ(ULogCore_Reset(&tee), ULOG_ERROR);
  EXPECT_EQ(ULogCore_Reset(nullptr), ULOG_ERROR);
}

TEST(UlogHandle, ResetOfALockFreeLogZeroesOnlyThePair) {
  ULogHandle* log = make_log("lf", 256, ULOG_LOCK_FREE);
  ULogWriteBlock* wb = log->write_block;
  // The locked indexes get nonzero values so that the checks below can tell "left alone" from "was
  // zero anyway". A lock-free log keeps its real indexes in the pair.
  wb->write = 40;
  wb->tail = 8;
  // Packed as pack_pair does it: write 96 in the high word and tail 16 in the low word, which is
  // 80 bytes in use.
  wb->lockfree_pair = (uint64_t{96} << 32) | 16;
  log->read_block->read = 16;
  EXPECT_EQ(ULogCore_Reset(log), 0);
  EXPECT_EQ(wb->lockfree_pair, 0u);
  EXPECT_EQ(wb->write, 40u);
  EXPECT_EQ(wb->tail, 8u);
  EXPECT_EQ(wb->status & ULOG_STATUS_RESET, ULOG_STATUS_RESET);
  EXPECT_EQ(log->read_block->read, 0u);
  // A read in progress compares this count with the one it started from; a difference makes it
  // drop its position and report an overrun.
  EXPECT_EQ(log->reset_count, 1);
}

TEST(UlogHandle, ResetOfALockedLogZeroesWriteAndTail) {
  ULogHandle* log = make_log("locked", 256, ULOG_LOCK_MUTEX);
  log->write_block->write = 40;
  log->write_block->tail = 8;
  // The count is one byte wide, so 255 + 1 becomes 0. Readers test only whether it differs from
  // the value they saw, so the wrap still counts as a reset.
  log->reset_count = 255;
  EXPECT_EQ(ULogCore_Reset(log), 0);
  EXPECT_EQ(log->write_block->write, 0u);
  EXPECT_EQ(log->write_block->tail, 0u);
  EXPECT_EQ(log->reset_count, 0) << "the reset count wraps";
}

// Another thread's try at the log's lock: -1 while this thread holds it.
int try_lock_elsewhere(ULogHandle* log) {
  int result = 0;
  // The try needs a thread of its own: the lock is recursive, so the holder's own try would
  // succeed. The probe gives the lock back on the thread that took it, and the join makes the
  // result ready to read.
  std::thread([&] {
    result = log->lock->ops->TryLock(log->lock->impl);
    if (result == 0) log->lock->ops->Unlock(log->lock->impl);
  }).join();
  return result;
}

class UlogLock : public ::testing::Test {
 protected:
  // A third argument of 0 turns lockless mode off, whatever state the test left it in.
  void TearDown() override { coremutex_lockless_mode_toggle(nullptr, nullptr, 0); }
};

// Two locks and one unlock leave the lock held once, so the other thread gets -1; the second
// unlock frees it and the try gives 0.
TEST_F(UlogLock, LockIsRecursiveAndPairsWithItsUnlock) {
  ULogHandle* log = make_log("a", 64, ULOG_LOCK_MUTEX);
  ULogCore_Lock(log);
  ULogCore_Lock(log);
  ULogCore_Unlock(log);
  EXPECT_EQ(try_lock_elsewhere(log), -1);
  ULogCore_Unlock(log);
  EXPECT_EQ(try_lock_elsewhere(log), 0);
}

TEST_F(UlogLock, UnlockReleasesOnlyWhatItsLockTookAcrossALocklessFlip) {
  ULogHandle* log = make_log("a", 64, ULOG_LOCK_MUTEX);
  ULogCore_Lock(log);  // taken
  coremutex_lockless_mode_toggle(nullptr, nullptr, 1);
  ULogCore_Lock(log);  // skipped: lockless
  coremutex_lockless_mode_toggle(nullptr, nullptr, 0);
  // The latest lock call was the skipped one, yet this unlock gives up the lock that was really
  // taken. What counts is how many locks this thread holds, not the order of the calls: one before
  // this line, none after it.
  ULogCore_Unlock(log);
  EXPECT_EQ(try_lock_elsewhere(log), 0) << "the one lock taken was released";
  ULogCore_Unlock(log);  // pairs with the skipped lock: must release nothing
  // Taking the lock again shows that the surplus unlock did not upset it: the other thread is kept
  // out as usual.
  ULogCore_Lock(log);
  EXPECT_EQ(try_lock_elsewhere(log), -1);
  ULogCore_Unlock(log);
}

TEST_F(UlogLock, UnlockFromAThreadThatNeverLockedReleasesNothing) {
  ULogHandle* log = make_log("a", 64, ULOG_LOCK_MUTEX);
  ULogCore_Lock(log);
  // The join comes before the probe, so the foreign unlock has surely run by the time the lock is
  // tried.
  std::thread([&] { ULogCore_Unlock(log); }).join();
  EXPECT_EQ(try_lock_elsewhere(log), -1) << "only the holder's unlock releases";
  ULogCore_Unlock(log);
}

TEST_F(UlogLock, LogsWithoutALockTypeTakeNoLock) {
  ULogHandle* log = make_log("none", 64, ULOG_LOCK_NONE);
  EXPECT_EQ(log->lock, nullptr);
  // Neither call returns anything; getting past both with a null lock is the whole check.
  ULogCore_Lock(log);
  ULogCore_Unlock(log);
}

// ---- buffer logs: the handle comes from the root domain's provider

int32_t provide_without_storage(ULogHandle** out, const char* /*name*/, uint32_t /*size*/) {
  // Only self is filled in here. The buffer and the index blocks are not, which is what makes the
  // creation end as incomplete.
  ULogHandle* provided = &provided_buffer_log().handle;
  provided->self = provided;
  *out = provided;
  return 0;
}

// Answers success and leaves the out pointer untouched, so ULogCore_Create has to check the handle
// as well as the result.
int32_t provide_nothing(ULogHandle** /*out*/, const char*, uint32_t) {
  return 0;
}

int32_t provide_failure(ULogHandle**, const char*, uint32_t) {
  // A value for the test to recognise: ULogCore_Create must pass the provider's own error on
  // unchanged.
  return 13;
}

TEST(UlogBufferLog, ProvidedHandleWithItsStorageIsEnabled) {
  ULogCore_SetBufferLogProvider(provide_complete_buffer_log);
  ULogHandle* log = nullptr;
  EXPECT_EQ(ULogCore_Create(&log, "diag buf", 128, 0x20304, ULOG_LOCK_MUTEX, 2), 0);
  EXPECT_EQ(log, &provided_buffer_log().handle);
  EXPECT_NE(log->state & ULOG_STATE_ENABLED, 0u);
  // 2560 / 100 gives 25, the fraction dropped.
  EXPECT_EQ(log->drain_threshold, 128u * 20 / 100);
}

TEST(UlogBufferLog, LogWithoutWritableAttributeIsNeverEnabled) {
  ULogCore_SetBufferLogProvider(provide_complete_buffer_log);
  ULogHandle* log = nullptr;
  // 0x20104 is the word of the test above without bit 0x200, and that alone turns success into
  // ULOG_ERR_NOTWRITABLE. The provider's handle is still handed out.
  EXPECT_EQ(ULogCore_Create(&log, "diag buf", 128, 0x20104, ULOG_LOCK_MUTEX, 2),
            ULOG_ERR_NOTWRITABLE);
  EXPECT_EQ(log, &provided_buffer_log().handle);
}

// The same name is created three times in a row. Each call gives the result of its own provider,
// so an earlier failure does not turn a later one into ULOG_ERR_ALREADYCREATED.
TEST(UlogBufferLog, ProviderResultsAndMissingStorage) {
  ULogHandle* log = nullptr;
  ULogCore_SetBufferLogProvider(provide_failure);
  EXPECT_EQ(ULogCore_Create(&log, "diag buf", 128, 0x20304, ULOG_LOCK_MUTEX, 2), 13);
  ULogCore_SetBufferLogProvider(provide_nothing);
  EXPECT_EQ(ULogCore_Create(&log, "diag buf", 128, 0x20304, ULOG_LOCK_MUTEX, 2), ULOG_ERROR)
      << "a provider that answers 0 without a handle";
  ULogCore_SetBufferLogProvider(provide_without_storage);
  EXPECT_EQ(ULogCore_Create(&log, "diag buf", 128, 0x20304, ULOG_LOCK_MUTEX, 2),
            ULOG_ERR_INCOMPLETE);
  EXPECT_EQ(log, &provided_buffer_log().handle);
}

}  // namespace
