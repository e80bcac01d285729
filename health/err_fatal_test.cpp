/*
 * Drives the fatal-error path to its end in child processes and compares the crash record each
 * child leaves with the descriptor, parameters, text and flags it was given. The parent runs only
 * what returns: err_init, the parameter conversion and a true assertion. Exit observers, which run
 * while the domain is ending, are used to fail a second time on the same thread or on another one.
 * The last tests stop the domain from the host side while a record is half written or being
 * written.
 */
#include "base/fatal.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "base/byte_order.h"
#include "health/err_coredump.h"
#include "health/testing/crash_expect.h"
#include "platform/platform.h"
#include "platform/rootdomain/err_dak_pd.h"
#include "platform/sim/kernel.h"
#include "platform/testing/wait_until.h"

ERR_FATAL_SOURCE("err_fatal_test")

namespace {

using tp::testing::CrashIs;
using tp::testing::CrashRecordFile;

// Passed to the entries directly, so the expected line stays 321 wherever the call stands. The
// record keeps only the address word of a descriptor, and the format stays unexpanded in .text.
constexpr err_fatal_desc_type kDesc{321, "fatal %d %d %d", "err_fatal_test"};

class ErrFatal : public ::testing::Test {
 protected:
  // In this style each child runs the test again from its start up to its own death statement,
  // with fresh globals. The record, the lock and in_fatal therefore begin at zero in each child,
  // unless the test body has changed them before that statement.
  void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

// ---- the record header

TEST_F(ErrFatal, InitWritesTheFixedHeaderAndTheIdentityLinesOnly) {
  err_init();
  tp::sim::CrashRecordFields f;
  tp::sim::decode_crash_record(coredump.header, coredump.err, &f);
  // Same order as the stores in err_init, from ERR_HDR_FIXED0 to ERR_HDR_FIXED5.
  const uint32_t fixed[] = {2, 2, 2, 4, 1, 10};
  for (int i = 0; i < 6; ++i) EXPECT_EQ(f.hdr_fixed[i], fixed[i]) << i;
  const char* names[] = {"RB_IMAGE_VERSION_STRING=", "IMAGE_VARIANT_STRING=",
                         "OEM_IMAGE_VERSION_STRING=", "OEM_IMAGE_UUID_STRING="};
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(std::string(f.identity[i]).rfind(names[i], 0), 0u) << f.identity[i];
    EXPECT_EQ(std::string(f.identity[i]), err_image_identity_lines[i]);
  }
  // Every other header byte stays zero.
  for (size_t at = 0; at < ERR_HDR_SIZE; ++at) {
    // The ranges follow the widths err_init stores: a word covers four bytes (0 to 3, 8 to 11), a
    // byte field one (4 and 0x108), so bytes 5 to 7 must still be zero. An identity line counts
    // with all its 128 bytes, whatever its length.
    const bool written =
        at < 4 || at == 4 || (at >= 8 && at < 12) || at == 0x108 || (at >= 0x10C && at < 0x110) ||
        (at >= 0x118 && at < 0x11C) ||
        (at >= ERR_HDR_IDENTITY && at < ERR_HDR_IDENTITY + ERR_HDR_IDENTITY_LINES * 128);
    if (!written) {
      ASSERT_EQ(coredump.header[at], 0) << "header byte 0x" << std::hex << at;
    }
  }
  for (uint8_t byte : coredump.err) ASSERT_EQ(byte, 0);
}

TEST_F(ErrFatal, SecondInitRewritesTheHeaderButKeepsTheLock) {
  err_init();
  // Holding the lock puts this thread's id in its owner field. The second err_init finds
  // initialised at 1, so its compare-and-set fails and the lock setup is skipped, while the header
  // stores run again.
  velo_rmutex_lock(&err_fatal_state.lock);
  // Spoils one fixed field, so that its return to 4 proves the rewrite.
  coredump.header[ERR_HDR_FIXED3] = 0;
  err_init();
  EXPECT_EQ(coredump.header[ERR_HDR_FIXED3], 4);
  EXPECT_EQ(err_fatal_state.lock.owner, velo_thread_get_id()) << "the lock was set up again";
  EXPECT_EQ(err_fatal_state.initialised, 1u);
  velo_rmutex_unlock(&err_fatal_state.lock);
}

TEST_F(ErrFatal, IdentityLinesAreCutTo127Characters) {
  // strlcpy in err_init keeps 127 characters and the terminator. A longer line would be cut in the
  // header and no longer equal its source, which the header test compares in full.
  for (const char* line : err_image_identity_lines) EXPECT_LT(strlen(line), 128u);
}

// ---- the fatal entries

struct EntryCase {
  const char* name;
  void (*raise)();
  uint32_t p1, p2, p3;
  uint32_t err_flags;
  // Null means the test builds the expected text itself.
  const char* aux;
};

// The parameter entries fill what they are not given with 0 and end with flags 0xB; the text entry
// zeroes all three parameters and ends with 0xF. ShortText passes 13 characters with length 10:
// the length decides, not the terminator, so "abc" is left out.
const EntryCase kEntries[] = {
    {"NoParameter", [] { err_fatal_0(&kDesc); }, 0, 0, 0, 0xB, ""},
    {"OneParameter", [] { err_fatal_1(&kDesc, 5); }, 5, 0, 0, 0xB, ""},
    {"TwoParameters", [] { err_fatal_2(&kDesc, 5, 6); }, 5, 6, 0, 0xB, ""},
    {"ThreeParameters", [] { err_fatal_3(&kDesc, 5, 0xFFFFFFFF, 7); }, 5, 0xFFFFFFFF, 7, 0xB, ""},
    {"ShortText", [] { err_fatal_aux_msg(&kDesc, "0123456789abc", 10); }, 0, 0, 0, 0xF,
     "0123456789"},
    {"LongText",
     [] {
       // Longer than the text field: memscpy cuts the copy to the field's size and the entry then
       // sets the last byte to 0, which leaves 255 characters.
       static char text[300];
       for (int i = 0; i < 300; ++i) text[i] = static_cast<char>('a' + i % 26);
       err_fatal_aux_msg(&kDesc, text, sizeof text);
     },
     0, 0, 0, 0xF, nullptr},
};

class ErrFatalEntry : public ErrFatal, public ::testing::WithParamInterface<EntryCase> {};

TEST_P(ErrFatalEntry, RecordsDescriptorParametersAndContextThenRaises) {
  const EntryCase c = GetParam();
  CrashRecordFile file;
  std::string aux;
  if (c.aux != nullptr) {
    aux = c.aux;
  } else {
    for (int i = 0; i < 255; ++i) aux += static_cast<char>('a' + i % 26);
  }
  EXPECT_CRASH(
      {
        err_init();
        c.raise();
      },
      {.file = "err_fatal_test",
       .text = "fatal %d %d %d",
       .line = 321,
       .p1 = c.p1,
       .p2 = c.p2,
       .p3 = c.p3,
       .aux = aux,
       .err_flags = c.err_flags,
       .hdr_flags = 0});
  const tp::sim::CrashRecordFields f = file.fields();
  EXPECT_EQ(f.params[0], c.p1);
  EXPECT_EQ(f.err_flags, c.err_flags);
  EXPECT_EQ(std::string(f.aux_msg), aux);
  // Stack pointer, frame pointer, link register and program counter.
  for (int slot = 29; slot < 33; ++slot) EXPECT_NE(f.context[slot], 0u) << slot;
  // A short text leaves the rest of aux_msg as it was: zero.
  const std::vector<uint8_t> bytes = file.bytes();
  // Starts at the terminator, just past the text. For LongText that is the field's last byte, the
  // one the entry sets to 0 after copying.
  for (size_t i = ERR_HDR_SIZE + ERR_AUX_MSG + aux.size(); i < bytes.size(); ++i) {
    ASSERT_EQ(bytes[i], 0) << i;
  }
}

INSTANTIATE_TEST_SUITE_P(Entries, ErrFatalEntry, ::testing::ValuesIn(kEntries),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(ErrFatal, KernelErrorCodeCarriesTheLowByteOfTheProcessId) {
  // Only the low byte of the process id is kept: 0x1234 gives 0x34, shifted to 0x3400, and with
  // 0x20000 added the code is 0x23400.
  EXPECT_CRASH(
      {
        tp::sim::set_pid(0x1234);
        err_init();
        err_fatal_0(&kDesc);
      },
      {.file = "err_fatal_test", .text = "fatal %d %d %d", .kernel_code = 0x23400});
}

TEST_F(ErrFatal, FatalBeforeInitStillFillsTheRecordAndRaises) {
  CrashRecordFile file;
  // With lock_ready still 0, err_fatal_enter returns at once, taking no lock and leaving in_fatal
  // at 0. The parameter stores and the raise need nothing from err_init.
  EXPECT_CRASH(err_fatal_1(&kDesc, 9),
               {.file = "err_fatal_test", .text = "fatal %d %d %d", .p1 = 9, .err_flags = 0xB});
  EXPECT_EQ(file.fields().hdr_fixed[0], 0u);  // err_init never ran
}

TEST_F(ErrFatal, NullDescriptorIsStoredAsZero) {
  // The entry stores the pointer's low word without reading through it, so null is recorded as 0
  // and the report has an empty file and text.
  EXPECT_CRASH(err_fatal_0(nullptr), {.file = "", .text = "", .p1 = 0, .err_flags = 0xB});
}

TEST_F(ErrFatal, MacroPicksTheEntryByItsParameterCount) {
  static int object;
  // Two parameters: the size of an int, 4, arrives as p2 and the unused p3 is 0. The first is an
  // address, which changes from run to run, so p1 is not compared.
  EXPECT_CRASH(ERR_FATAL("object 0x%x of %u bytes", &object, sizeof object),
               {.file = "err_fatal_test", .text = "object 0x%x of %u bytes", .p2 = 4, .p3 = 0});
  EXPECT_CRASH(ERR_FATAL("three %d %d %d", 1, 2, 3),
               {.file = "err_fatal_test", .text = "three %d %d %d", .p1 = 1, .p2 = 2, .p3 = 3});
}

TEST(ErrParamWord, AddressesKeepTheirLowWordAndIntegersTheirLow32Bits) {
  static int object;
  EXPECT_EQ(tp::err::param_word(&object),
            static_cast<uint32_t>(reinterpret_cast<uintptr_t>(&object)));
  // The upper part, 0x12, is dropped.
  EXPECT_EQ(tp::err::param_word(uint64_t{0x1234567890}), 0x34567890u);
  EXPECT_EQ(tp::err::param_word(-1), 0xFFFFFFFFu);
}

TEST_F(ErrFatal, AssertionNamesTheConditionAsWritten) {
  const int* q_ptr = nullptr;
  // NULL has to appear as spelled in the source, not as what the macro expands to.
  EXPECT_CRASH(ERR_ASSERT(q_ptr != NULL),
               {.file = "err_fatal_test", .text = "Assertion q_ptr != NULL failed"});
  // A string literal is a non-null pointer, so its negation is false and the assertion fails; the
  // quotes belong to the recorded text.
  EXPECT_CRASH(ERR_ASSERT(!"Soc Id check fail"),
               {.file = "err_fatal_test", .text = "Assertion !\"Soc Id check fail\" failed"});
  ERR_ASSERT(q_ptr == NULL);  // a true condition passes
}

TEST_F(ErrFatal, ExpandedMessageShowsTheParameters) {
  // The record's text remains the bare format; only the message is expanded. -3 travels as the
  // word 0xFFFFFFFD and %d turns it back into a signed value, %05u pads 42 to 00042, and %%
  // becomes one percent sign.
  EXPECT_CRASH(ERR_FATAL("In task 0x%x, value %d, %05u%%", 0x1F, -3, 42),
               {.file = "err_fatal_test",
                .text = "In task 0x%x, value %d, %05u%%",
                .message = "In task 0x1f, value -3, 00042%"});
}

// ---- re-entry

const err_fatal_desc_type kSecond{99, "second", "err_fatal_test"};

// An observer of the domain's end that fails again on the dying thread (once:
// the re-entered end runs the observers again).
void fail_again(void*, bool, uint32_t) {
  static bool failed = false;
  if (failed) return;
  // Set before the call, because the call does not come back.
  failed = true;
  err_fatal_1(&kSecond, 77);
}

TEST_F(ErrFatal, FatalInsideTheFatalPathIsRecordedAsReentryAndExits) {
  CrashRecordFile file;
  // err_fatal_2 writes its record and raises; the observer then calls err_fatal_1 on the same
  // thread, which passes the recursive lock, finds in_fatal set and exits from err_fatal_enter.
  // That is ahead of the parameter stores, so the record still shows kDesc with 1 and 2, not
  // kSecond with 77.
  EXPECT_EXIT(
      {
        tp::sim::clock_set_manual(0x123456789ull);
        tp::sim::add_exit_observer(fail_again, nullptr);
        tp::testing::attach_crash_record();
        err_init();
        err_fatal_2(&kDesc, 1, 2);
      },
      ::testing::ExitedWithCode(ERR_FATAL_REENTRY_EXIT_STATUS),
      CrashIs({.file = "err_fatal_test",
               .text = "fatal %d %d %d",
               .p1 = 1,
               .p2 = 2,
               .err_flags = 0xB,
               .hdr_flags = ERR_HDR_FLAG_REENTERED | ERR_HDR_FLAG_REENTRY_STOP}));
  const tp::sim::CrashRecordFields f = file.fields();
  EXPECT_STREQ(f.reentry_text, "ERR_FATAL reentrancy violation, remove cb until resolved");
  // The value needs more than 32 bits, so both halves of the stored ticks are checked.
  EXPECT_EQ(f.reentry_ticks, 0x123456789ull);
}

TEST_F(ErrFatal, ReentryUnderANonZeroContextQueryMarksTheErrorFlagsOnly) {
  CrashRecordFile file;
  // With a nonzero query, each step of the re-entry chain takes its other branch: no text and no
  // ticks are written, and the header flags stay 0. The mark and stop steps both set the same bit
  // in the error flags.
  EXPECT_EXIT(
      {
        tp::sim::set_sysquery7(1);
        tp::sim::add_exit_observer(fail_again, nullptr);
        tp::testing::attach_crash_record();
        err_init();
        err_fatal_0(&kDesc);
      },
      ::testing::ExitedWithCode(ERR_FATAL_REENTRY_EXIT_STATUS),
      CrashIs({.file = "err_fatal_test",
               .text = "fatal %d %d %d",
               .err_flags = 0xB | ERR_FLAG_REENTERED,
               .hdr_flags = 0}));
  const tp::sim::CrashRecordFields f = file.fields();
  EXPECT_STREQ(f.reentry_text, "");
  EXPECT_EQ(f.reentry_ticks, 0u);
}

// An exit status the death test does not expect: the child says why on stderr.
constexpr int kChildGaveUpWaiting = 99;

// A second thread that fails while the first is inside the path waits for
// good; the first one's record is what the root domain reads.
void fail_from_another_thread(void*, bool, uint32_t) {
  // Detached, since this thread blocks on a lock that is never released and a join would hang.
  std::thread([] { err_fatal_1(&kSecond, 2); }).detach();
  // The lock word reads 2 once the second thread waits on it.
  const auto waiting = tp::testing::wait_until("the second thread waits on the fatal lock", [] {
    return __atomic_load_n(&err_fatal_state.lock.state, __ATOMIC_ACQUIRE) == 2;
  });
  if (!waiting) {
    std::fprintf(stderr, "%s\n", waiting.message());
    // Ends the child at once, without exit handlers, so the status tells this case from the
    // expected ones.
    std::_Exit(kChildGaveUpWaiting);
  }
}

TEST_F(ErrFatal, SecondThreadWaitsWhileTheFirstEndsTheDomain) {
  // The second thread never gets past the lock, so it neither overwrites the record nor starts the
  // re-entry chain: the domain ends with the raise status, and the record has kDesc and 1 instead
  // of kSecond and 2.
  EXPECT_EXIT(
      {
        // This observer runs before the error device reports the record.
        tp::sim::add_exit_observer(fail_from_another_thread, nullptr);
        tp::testing::attach_crash_record();
        err_init();
        err_fatal_1(&kDesc, 1);
      },
      ::testing::ExitedWithCode(tp::sim::kExitRaised),
      CrashIs({.file = "err_fatal_test", .text = "fatal %d %d %d", .line = 321, .p1 = 1}));
}

// ---- a stop from the host (the end of a --run-for run)

using ::testing::AllOf;
using ::testing::HasSubstr;
using ::testing::Not;

// The record as the text entry leaves it halfway: the flags say the copy
// began, the text is not there yet.
void write_half_a_record() {
  // Written without taking the fatal lock, so only the record's contents show that an error was
  // under way.
  tp::store_le32(coredump.err + ERR_DESCRIPTOR, tp::address_word(&kDesc));
  tp::store_le32(coredump.err + ERR_FLAGS, ERR_FLAGS_AUX_PRE);
}

TEST_F(ErrFatal, HostStopReadsNoRecordThatAFatalErrorIsStillWriting) {
  EXPECT_EXIT(
      {
        tp::testing::attach_crash_record();
        err_init();
        write_half_a_record();
        tp::sim::stop_domain(0);
      },
      ::testing::ExitedWithCode(0),
      AllOf(HasSubstr("velo_exit status=0"), Not(HasSubstr("err_dak_pd: crash"))));
}

// Either the fatal error ends the domain and its whole record is read, or the
// stop ends it and reads nothing.
bool ended_by_the_error_or_the_stop(int status) {
  // An end by a signal is refused; 0 means the stop came first, kExitRaised that the fatal error
  // did.
  return WIFEXITED(status) &&
         (WEXITSTATUS(status) == 0 || WEXITSTATUS(status) == tp::sim::kExitRaised);
}

// The longest text that fits in front of the terminator, so none of it is cut.
constexpr size_t kRacingTextLength = 255;

// If the output lacks the raise, the stop won and no crash line may be there. If it has the raise,
// the crash line must be present with all 255 characters; a shorter text would mean the record was
// read too early.
bool whole_record_or_none(const std::string& output) {
  const auto line = tp::testing::parse_crash_line(output);
  if (output.find("velo_raise_error") == std::string::npos) return !line.has_value();
  return line.has_value() && line->aux == std::string(kRacingTextLength, 'x');
}

// The stop comes while the fatal path holds its lock and writes the record
// (under TSan a stop that reads it then is reported as a race).
TEST_F(ErrFatal, HostStopDuringAFatalErrorEndsOneWayWithTheRecordWholeOrUnread) {
  // Either thread may win, so no single status or record can be expected; the two predicates
  // accept both endings and tie each to its own rule.
  EXPECT_EXIT(
      {
        tp::testing::attach_crash_record();
        err_init();
        static const std::string text(kRacingTextLength, 'x');
        std::thread([] { err_fatal_aux_msg(&kDesc, text.data(), text.size()); }).detach();
        const auto entered = tp::testing::wait_until("the fatal path takes its lock", [] {
          // Any nonzero state will do, since it is enough that the lock is held; no second waiter
          // is needed here.
          return __atomic_load_n(&err_fatal_state.lock.state, __ATOMIC_ACQUIRE) != 0;
        });
        if (!entered) {
          std::fprintf(stderr, "%s\n", entered.message());
          std::_Exit(kChildGaveUpWaiting);
        }
        tp::sim::stop_domain(0);
      },
      ended_by_the_error_or_the_stop, ::testing::Truly(whole_record_or_none));
}

}  // namespace
