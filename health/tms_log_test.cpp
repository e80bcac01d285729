// Health logs and health lines: the three logs, the ready gate, the shrunk
// message through the simulated root domain's ring, the ring-log records and
// the per-thread format buffers.
#include "health/tms_log.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <set>
#include <string>
#include <vector>

#include "health/testing/crash_expect.h"
#include "health/tms_test_support.h"
#include "platform/sim/kernel.h"
#include "platform/testing/case_name.h"

// Writes health lines through the two macros and tp::tms::line, then reads both outputs back: the
// messages through the fixture and the ring records by log name. The tests count on starting with
// no logs and the ready flag clear; tms_init opens both gates, and the test of closed gates leaves
// it out. TmsWriters adds threads that write at the same time, either after the init or across it.
// The source name set here becomes the prefix of macro-written records, so the expected texts
// depend on it.
ERR_FATAL_SOURCE("dog_virtual_user")

namespace {

using tp::tms::Log;
using tp::tms::testing::Message;
using tp::tms::testing::records_on;
using tp::tms::testing::text_at;

// `size` is written as a number in the table, not taken from the header's constant, so a changed
// constant fails the test.
struct LogCase {
  const char* name;
  Log log;
  const char* log_name;
  uint32_t size;
};

const LogCase kLogCases[] = {
    {"Runtime", Log::kRuntime, TMS_RUNTIME_LOG_NAME, 8192},
    {"Startup", Log::kStartup, TMS_STARTUP_LOG_NAME, 4096},
    {"Shutdown", Log::kShutdown, TMS_SHUTDOWN_LOG_NAME, 2048},
};

class TmsLines : public tp::tms::testing::HealthRingTest {};

// The parameter comes in through WithParamInterface because TmsLines already brings the GoogleTest
// fixture base; TestWithParam would add a second one.
class TmsLogs : public TmsLines, public ::testing::WithParamInterface<LogCase> {};

void PrintTo(const LogCase& c, std::ostream* os) {
  *os << c.name;
}

TEST_P(TmsLogs, InitCreatesTheLogOnceWithItsSize) {
  const LogCase& c = GetParam();
  EXPECT_EQ(ULogCore_FindByName(c.log_name), nullptr);
  EXPECT_EQ(tp::tms::log_handle(c.log), nullptr);
  tms_init();
  ULogHandle* log = tp::tms::log_handle(c.log);
  ASSERT_NE(log, nullptr);
  EXPECT_EQ(ULogCore_FindByName(c.log_name), log);
  EXPECT_EQ(log->size, c.size);
  EXPECT_EQ(log->lock_type, ULOG_LOCK_MUTEX);
  // Only the local-log bit is compared, so other attribute bits may be set.
  EXPECT_EQ(log->attributes & ULOG_ATTRS_LOCAL_LOG, ULOG_ATTRS_LOCAL_LOG);
  // tms_utils_msg_init has no guard against a second run: it repeats each step and stores the
  // handles again. The handle stays the same only if ULogCore_Create hands back the existing log
  // for a known name.
  tms_init();
  EXPECT_EQ(tp::tms::log_handle(c.log), log) << "a second init keeps the same log";
  EXPECT_EQ(log->size, c.size);
}

TEST_P(TmsLogs, ALineGoesToItsOwnLogOnly) {
  const LogCase& c = GetParam();
  tms_init();
  TMS_LINE(c.log, 0xF800C008, "dog_disable_state from root: 0x%x", 0x24u);
  // Walks all three logs, so a line that went to a wrong log as well as its own is caught too.
  for (const LogCase& other : kLogCases) {
    EXPECT_EQ(records_on(other.log_name).size(), other.log == c.log ? 1u : 0u) << other.log_name;
  }
}

INSTANTIATE_TEST_SUITE_P(Logs, TmsLogs, ::testing::ValuesIn(kLogCases),
                         tp::testing::CaseName());

// Covers both gates with both kinds of line: the ready flag holds back the message, and the null
// handle holds back the record.
TEST_F(TmsLines, LinesBeforeInitProduceNothing) {
  TMS_LINE(Log::kRuntime, 0xF800C008, "dog_disable_state from root: 0x%x", 0x24u);
  TMS_TEXT_LINE(Log::kStartup, "Task %s started: Prio: 0x%lx", "dog_hb", 121);
  EXPECT_FALSE(tp::tms::ready());
  EXPECT_EQ(messages(), std::vector<Message>{}) << "no message before health logging is ready";
  for (const LogCase& c : kLogCases) EXPECT_EQ(ULogCore_FindByName(c.log_name), nullptr);
}

TEST_F(TmsLines, AShrunkLineSendsItsValuesAndRecordsThemBehindSourceAndLine) {
  tms_init();
  EXPECT_TRUE(tp::tms::ready());
  // Has to stand directly above the TMS_LINE whose number it predicts; even a comment between the
  // two breaks the compare below.
  const uint32_t line = __LINE__ + 1;
  TMS_LINE(Log::kRuntime, 0xF800E010, "ERR:Invalid task_name length: %d", 16);
  TMS_LINE(Log::kRuntime, 0xF800E008, "ERR:Invalid inputs");

  // The message carries just the line's values. Source and line number go only into the ring
  // record.
  EXPECT_EQ(messages(), (std::vector<Message>{{0xF800E010, {16}}, {0xF800E008, {}}}));
  const auto records = records_on(TMS_RUNTIME_LOG_NAME);
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0].format, ULOG_FORMAT_PRINTF);
  EXPECT_EQ(records[0].text, "%s:%d:ERR:Invalid task_name length: %d");
  // One word each for source, line number and value. The assert stops the test before the indexing
  // below could run past a shorter record.
  ASSERT_EQ(records[0].words.size(), 3u);
  // The record holds the source name as a 32-bit address word, not as characters, so text_at is
  // needed to get the text back.
  EXPECT_EQ(text_at(records[0].words[0]), "dog_virtual_user");
  EXPECT_EQ(records[0].words[1], line);
  EXPECT_EQ(records[0].words[2], 16u);
  EXPECT_EQ(records[1].text, "%s:%d:ERR:Invalid inputs");
  EXPECT_EQ(records[1].words.size(), 2u);
}

TEST_F(TmsLines, StartUpLinesCarryTheirFixedSourceAndLine) {
  tms_init();
  // Calls the function directly because the macro would put in this file's source name and the
  // current line instead of the fixed pair.
  tp::tms::line(Log::kStartup, 0xF800C058, "rcinit_lite_task", 133,
                "%s:%d:RCInit Processing Done %c", 'a');
  tp::tms::line(Log::kStartup, 0xF800C050, "rcinit_lite_task", 68,
                "%s:%d:Providing handshake signal");

  EXPECT_EQ(messages(), (std::vector<Message>{{0xF800C058, {'a'}}, {0xF800C050, {}}}));
  const auto records = records_on(TMS_STARTUP_LOG_NAME);
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0].text, "%s:%d:RCInit Processing Done %c");
  ASSERT_EQ(records[0].words.size(), 3u);
  EXPECT_EQ(text_at(records[0].words[0]), "rcinit_lite_task");
  EXPECT_EQ(records[0].words[1], 133u);
  // A character travels as a full argument word, here 97 for 'a'.
  EXPECT_EQ(records[0].words[2], static_cast<uint32_t>('a'));
  EXPECT_EQ(records[1].text, "%s:%d:Providing handshake signal");
  ASSERT_EQ(records[1].words.size(), 2u);
  EXPECT_EQ(records[1].words[1], 68u);
}

TEST_F(TmsLines, ATextLineRecordsTheFormattedText) {
  tms_init();
  const int line = __LINE__ + 1;
  TMS_TEXT_LINE(Log::kShutdown, "sys_m_listen_read event: %s", "ssr:shutdown");
  const auto records = records_on(TMS_SHUTDOWN_LOG_NAME);
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].format, ULOG_FORMAT_STRING);
  // Unlike a printf record, a string record holds the finished text, with the prefix and the event
  // name already filled in.
  EXPECT_EQ(records[0].text,
            "dog_virtual_user:" + std::to_string(line) + ":sys_m_listen_read event: ssr:shutdown");
  EXPECT_EQ(messages(), std::vector<Message>{}) << "no shrunk message";
  const auto extended = extended_messages();
  ASSERT_EQ(extended.size(), 1u);
  // Has no source or line in its text because write_text_line skips the first two arguments for
  // the extended message; the site carries them separately.
  EXPECT_EQ(extended[0].text, "TALO:sys_m_listen_read event: ssr:shutdown");
  EXPECT_EQ(extended[0].ssid, TMS_EXT_MSG_SSID);
  EXPECT_EQ(extended[0].ss_mask, TMS_EXT_MSG_MASK);
  EXPECT_EQ(extended[0].line, line);
  EXPECT_EQ(extended[0].file, "dog_virtual_user") << "the site's source name";
}

TEST_F(TmsLines, ATextLineIsCutToTheFormatBuffer) {
  tms_init();
  // At 300 characters the name alone is longer than the 127 that fit beside the terminator, so the
  // cut falls inside it whatever the length of the prefix.
  const std::string long_name(300, 'n');
  TMS_TEXT_LINE(Log::kRuntime, "DOG_HB detects same name of task: %s & device_p->name: %s",
                long_name.c_str(), "doghb");
  const auto records = records_on(TMS_RUNTIME_LOG_NAME);
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].text.size(), TMS_FMT_BUFFER_SIZE - 1);
  EXPECT_EQ(records[0].text.substr(0, 17), "dog_virtual_user:");
  // The last character kept is from the name, so nothing of the format behind it, such as " &
  // device_p", reached the record.
  EXPECT_EQ(records[0].text.back(), 'n');
}

// Writer threads, each writing its own lines through its own format buffer.
struct Writer {
  // Must stay a single digit: lines_written matches "writer [0-9]", so no more than ten writers
  // fit the pattern.
  int number;
  // Points to the fixture's flag, which has to outlive the thread.
  std::atomic<bool>* go;
};
constexpr int kWriters = 4;
constexpr int kLinesEach = 25;

void write_lines(void* raw) {
  const auto* writer = static_cast<const Writer*>(raw);
  // Spins until start() has created all the threads, so that their writes overlap instead of
  // running one thread after another.
  while (!writer->go->load()) {
  }
  for (int i = 0; i < kLinesEach; ++i) {
    TMS_TEXT_LINE(Log::kRuntime, "writer %d line %d", writer->number, i);
  }
}

// Writes until kLinesEach lines were written with the log in place.
void write_lines_across_init(void* raw) {
  // Ignores `go`, so its first lines can come before the init. The loop ends only after the
  // runtime log exists: tms_init has to run before anyone joins this thread.
  const auto* writer = static_cast<const Writer*>(raw);
  int logged = 0;
  for (int i = 0; logged < kLinesEach; ++i) {
    // Read before the line is written: a handle seen here is still there for the write, so that
    // line counts as one that must be kept. Testing afterwards could count a line that had been
    // dropped.
    const bool log_exists = tp::tms::log_handle(Log::kRuntime) != nullptr;
    TMS_TEXT_LINE(Log::kRuntime, "writer %d line %d", writer->number, i);
    if (log_exists) ++logged;
  }
}

// Owns the threads' arguments and start flag as members, so a test must call join() before it ends
// and before it reads the records.
class TmsWriters : public TmsLines {
 protected:
  // Returns void, as join() does, because the ASSERT macros leave the function with a plain
  // return.
  void start(velo_thread_entry entry) {
    for (int w = 0; w < kWriters; ++w) {
      writers_[w] = {w, &go_};
      velo_thread_attr attr{};
      std::snprintf(attr.name, sizeof attr.name, "writer%d", w);
      attr.priority = 100;
      ASSERT_EQ(velo_thread_create(&ids_[w], &attr, entry, &writers_[w]), 0);
    }
    go_ = true;
  }
  void join() {
    for (velo_thread_id id : ids_) ASSERT_EQ(velo_thread_join(id, nullptr), 0);
  }
  // The "writer N line M" part of every record; fails on any other record.
  static std::multiset<std::string> lines_written() {
    // A multiset keeps duplicates, so a line recorded twice makes the compare with the expected
    // set fail.
    std::multiset<std::string> lines;
    for (const auto& record : records_on(TMS_RUNTIME_LOG_NAME)) {
      EXPECT_THAT(record.text,
                  ::testing::MatchesRegex("dog_virtual_user:[0-9]+:writer [0-9] line [0-9]+"));
      lines.insert(record.text.substr(record.text.find(":writer ") + 1));
    }
    return lines;
  }

  std::atomic<bool> go_{false};
  Writer writers_[kWriters] = {};
  velo_thread_id ids_[kWriters] = {};
};

TEST_F(TmsWriters, KeepTheirLinesWholeAndFreeTheirBuffers) {
  tms_init();
  // Taken after tms_init, so whatever the init itself takes from the heap is not counted against
  // the writers.
  const uint32_t heap_used_before = brimheap_built_heap()->used_bytes;
  start(write_lines);
  join();
  std::multiset<std::string> expected;
  for (int w = 0; w < kWriters; ++w) {
    for (int i = 0; i < kLinesEach; ++i) {
      expected.insert("writer " + std::to_string(w) + " line " + std::to_string(i));
    }
  }
  // The order between threads is open, so only the set is compared. All 4 * 25 = 100 records must
  // still be in the 8192-byte log, which limits how far the two constants can grow.
  EXPECT_EQ(lines_written(), expected) << "every line once, none torn";
  // Each writer allocated one 128-byte buffer on its first line. Only the key's destructor frees
  // it, so the check has to follow join().
  EXPECT_EQ(brimheap_built_heap()->used_bytes, heap_used_before)
      << "each thread's format buffer is freed when the thread ends";
}

TEST_F(TmsWriters, LinesWrittenWhileInitRunsAreDroppedOrWhole) {
  // The writers start before the init on purpose: some lines may meet null handles and vanish,
  // while those that get through must still match the pattern in lines_written.
  start(write_lines_across_init);
  tms_init();
  join();
  const std::multiset<std::string> lines = lines_written();
  for (int w = 0; w < kWriters; ++w) {
    // The trailing space ends the number, so the prefix cannot match a longer number that begins
    // with the same digit.
    const std::string prefix = "writer " + std::to_string(w) + " ";
    const auto count = std::count_if(lines.begin(), lines.end(), [&](const std::string& line) {
      return line.starts_with(prefix);
    });
    // A lower bound, because a line whose handle check came just before the log was published may
    // still be recorded without being counted.
    EXPECT_GE(count, kLinesEach) << prefix << "lines written with the log in place are kept";
  }
}

// The expected source is the one tms_log.cpp sets for itself, not this file's, since the fatal
// error is raised there when the key cannot be created.
TEST_F(TmsLines, InitEndsTheDomainWhenNoKeyIsLeft) {
  EXPECT_CRASH(
      {
        tp::sim::exhaust_tls_keys();
        tms_init();
      },
      {.file = "tms_utils_msg", .text = "TMS ULOG TLS key create failed"});
}

}  // namespace
