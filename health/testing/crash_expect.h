// Death tests of the fatal-error path, for every folder's tests.
//
//   EXPECT_CRASH(mem_free(&heap, p),
//                {.file = "memheap",
//                 .text = "In task 0x%x, Assertion heap_ptr != NULL failed."});
//
// runs the statement in a death test (threadsafe style), after handing the
// crash record to the simulated error device, and matches the crash line the
// device prints when the domain ends: the descriptor's source file and text,
// and whichever of line, parameters, aux_msg and flags the expectation names.
// For byte-exact checks a CrashRecordFile makes the device also write the raw
// record, which the test reads back after the death.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/rootdomain/err_dak_pd.h"
#include "platform/sim/kernel.h"

namespace tp::testing {

// Hands the crash record to the simulated error device the way the error
// client's open does, without err_init (so a test can also watch a fatal
// error made before err_init).  Idempotent.
void attach_crash_record();

// The crash line the device printed, parsed back.
struct CrashLine {
  uint32_t descriptor = 0;
  std::string file;
  unsigned line = 0;
  std::string text;
  uint32_t params[3] = {};
  uint32_t err_flags = 0;
  uint32_t hdr_flags = 0;
  std::string aux;
  std::string message;  // the text expanded over the parameters
  // The kernel error code the domain was ended with, when it was raised.
  std::optional<uint32_t> kernel_code;
};
// Finds and parses the crash line in a death test's stderr.
std::optional<CrashLine> parse_crash_line(const std::string& output);

// What a crash must show; unset fields match anything.
struct ExpectedCrash {
  std::string file;
  std::string text;
  std::optional<unsigned> line = std::nullopt;
  std::optional<uint32_t> p1 = std::nullopt;
  std::optional<uint32_t> p2 = std::nullopt;
  std::optional<uint32_t> p3 = std::nullopt;
  std::optional<std::string> aux = std::nullopt;
  std::optional<std::string> message = std::nullopt;
  std::optional<uint32_t> err_flags = std::nullopt;
  std::optional<uint32_t> hdr_flags = std::nullopt;
  std::optional<uint32_t> kernel_code = std::nullopt;
};
::testing::Matcher<const std::string&> CrashIs(ExpectedCrash expected);

// Names a per-test file in TP_CRASH_RECORD_FILE for the device's raw record.
// A death test's child inherits the name, so the parent reads what the child
// wrote.  Construct it before the death test.
class CrashRecordFile {
 public:
  CrashRecordFile();
  ~CrashRecordFile();
  CrashRecordFile(const CrashRecordFile&) = delete;
  CrashRecordFile& operator=(const CrashRecordFile&) = delete;

  // The record's 0xF20 bytes; empty when nothing was written.
  std::vector<uint8_t> bytes() const;
  // The record decoded by offset; fails the test when nothing was written.
  tp::sim::CrashRecordFields fields() const;

 private:
  std::string path_;
};

}  // namespace tp::testing

// A statement that must end the domain through the fatal path's kernel
// error, with a crash line that matches the expectation.
#define EXPECT_CRASH(statement, ...)          \
  EXPECT_EXIT(                                \
      {                                       \
        ::tp::testing::attach_crash_record(); \
        statement;                            \
      },                                      \
      ::testing::ExitedWithCode(::tp::sim::kExitRaised), ::tp::testing::CrashIs(__VA_ARGS__))
