// Test fixture of the buffer logs: the diagnostics client started over the
// simulated "/dev/diag", which provides the logs' storage, and helpers to
// make a log and read back what it holds as the root domain decodes it.
#pragma once

#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <vector>

#include "diagnostics/buflog/diagbuffer.h"
#include "diagnostics/lsm/diag_lsm_test_fixture.h"
#include "platform/rootdomain/diag_buffer_logs.h"
#include "platform/rootdomain/diag_decode_buflog.h"

namespace tp::testing {

// The handle the root domain provides must have the domain's layout.
#define TP_SAME_OFFSET(field)                                                     \
  static_assert(offsetof(ULogHandle, field) == offsetof(sim::DiagProvidedHandle, field), \
                #field " differs between the domain's and the driver's handle")
TP_SAME_OFFSET(buffer);
TP_SAME_OFFSET(size);
TP_SAME_OFFSET(mask);
TP_SAME_OFFSET(owner);
TP_SAME_OFFSET(read_block);
TP_SAME_OFFSET(write_block);
TP_SAME_OFFSET(hold);
TP_SAME_OFFSET(drain_mode);
TP_SAME_OFFSET(transport_mode);
TP_SAME_OFFSET(self);
#undef TP_SAME_OFFSET
static_assert(sizeof(ULogHandle) == sizeof(sim::DiagProvidedHandle));
static_assert(sizeof(ULogWriteBlock) == sizeof(sim::DiagBufferLogWriteBlock));

class BufferLogTest : public DiagLsmTest {
 protected:
  static constexpr uint32_t kAttributes = ULOG_ATTR_DIAG_BUFFER | ULOG_ATTR_WRITABLE |
                                          ULOG_ATTR_READABLE;

  void SetUp() override {
    DiagLsmTest::SetUp();
    start();
  }

  ULogHandle* make_log(const char* name, uint32_t size) {
    ULogHandle* log = nullptr;
    EXPECT_EQ(ULogCore_Create(&log, name, size, kAttributes, ULOG_LOCK_MUTEX, 2), 0);
    return log;
  }

  sim::DiagBufferLogs& logs() { return driver_.buffer_logs(); }

  static sim::DiagProvidedHandle* provided(ULogHandle* log) {
    return reinterpret_cast<sim::DiagProvidedHandle*>(log);
  }

  // Drains the log as the root domain does and answers what it decoded.
  std::vector<sim::diag::BufferLogRecord> drain(ULogHandle* log) {
    logs().drain(provided(log));
    return logs().records(provided(log));
  }

  // The bytes of the one record at the log's tail, as stored.
  static std::vector<uint8_t> first_record(const ULogHandle* log) {
    const uint32_t tail = log->write_block->tail;
    uint32_t header = 0;
    std::memcpy(&header, log->buffer + (tail & log->mask), 4);
    std::vector<uint8_t> bytes(ulog_header_length(header));
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = log->buffer[(tail + i) & log->mask];
    return bytes;
  }
};

}  // namespace tp::testing
