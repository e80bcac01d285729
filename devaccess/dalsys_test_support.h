// Test support for devaccess/: reading the event log back, and the death
// expectation of a fatal event-log record.
#pragma once

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "devaccess/devaccess.h"
#include "health/testing/crash_expect.h"
#include "platform/sim/kernel.h"

namespace tp::dalsys::testing {

inline uint32_t write_index() {
  return dalsys_log_ring.write_index.load();
}

inline const DALSYSLogRecord& record_at_index(uint32_t index) {
  return dalsys_log_ring.records[index % DALSYS_LOG_RECORDS];
}

// The format of the newest record, or null when none was written since the
// index `since`.
inline const char* format_since(uint32_t since) {
  const uint32_t now = write_index();
  return now == since ? nullptr : record_at_index(now).format;
}

// The formats of the records written since the index `since`, oldest first
// (at most the ring's 128).
inline std::vector<std::string> formats_since(uint32_t since) {
  std::vector<std::string> formats;
  const uint32_t now = write_index();
  const uint32_t count = std::min(now - since, DALSYS_LOG_RECORDS);
  for (uint32_t i = count; i > 0; --i) formats.emplace_back(record_at_index(now - i + 1).format);
  return formats;
}

// Prints the newest record's format as the domain ends, so that the parent of
// a death test sees which record the fatal end followed.  Uses write(2): the
// dying thread may hold locks.
inline void print_newest_record_at_end(void*, bool, uint32_t) {
  const char* format = record_at_index(write_index()).format;
  constexpr char kPrefix[] = "newest record: ";
  (void)!write(STDERR_FILENO, kPrefix, sizeof kPrefix - 1);
  (void)!write(STDERR_FILENO, format, std::strlen(format));
  (void)!write(STDERR_FILENO, "\n", 1);
}

// The output of a domain ended by a level-1 record of `format` from `device`.
inline ::testing::Matcher<const std::string&> EndedByFatalRecord(uint32_t device,
                                                                 const char* format) {
  tp::testing::ExpectedCrash crash;
  crash.file = "DALSysLogEvent";
  crash.text = "DALLOG Device [0x%0x] Type [%s] Log [%s]";
  crash.line = 172;
  crash.p1 = device;
  return ::testing::AllOf(tp::testing::CrashIs(crash),
                          ::testing::HasSubstr(std::string("newest record: ") + format + "\n"));
}

}  // namespace tp::dalsys::testing

// A statement that must write a level-1 record of `format` from `device` and
// end the domain through the fatal path.
#define EXPECT_DALSYS_FATAL(statement, device, format)                                            \
  EXPECT_EXIT(                                                                                    \
      {                                                                                           \
        ::tp::testing::attach_crash_record();                                                     \
        ::tp::sim::add_exit_observer(::tp::dalsys::testing::print_newest_record_at_end, nullptr); \
        statement;                                                                                \
      },                                                                                          \
      ::testing::ExitedWithCode(::tp::sim::kExitRaised),                                          \
      ::tp::dalsys::testing::EndedByFatalRecord(device, format))
