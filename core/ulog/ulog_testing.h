// Test helpers for ring logs: making a log, reading back every record a log
// holds through the record walker, and little-endian golden bytes.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

#include "core/ulog/ulog.h"
#include "core/ulog/ulog_record_walker.h"

namespace tp::ulog::testing {

using Bytes = std::vector<uint8_t>;

// Bytes of 32-bit words, each little-endian (how golden records are written
// down: word by word from the record layout).
inline Bytes le_words(std::initializer_list<uint32_t> words) {
  Bytes out;
  for (uint32_t w : words) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(w >> (8 * i)));
  }
  return out;
}

inline Bytes operator+(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

inline Bytes text_bytes(const std::string& text) {
  return Bytes(text.begin(), text.end());
}

// Creates a local log of `size` bytes; fails the test unless it is enabled.
inline ULogHandle* make_log(const char* name, uint32_t size, ULogLockType lock_type) {
  ULogHandle* log = nullptr;
  EXPECT_EQ(ULogCore_Create(&log, name, size, ULOG_ATTRS_LOCAL_LOG, lock_type, 2), 0) << name;
  return log;
}

// Every record the log holds, oldest first, each exactly its length; fails
// the test when the walk does not end exactly at the write index.
inline std::vector<Bytes> records_of(const ULogHandle* log) {
  std::vector<Bytes> records;
  RecordWalker walker(log);
  RingRecord record;
  WalkStep step;
  while ((step = walker.next(&record)) == WalkStep::kRecord) {
    Bytes bytes(ulog_header_length(record.header));
    walker.copy(record, bytes.data());
    records.push_back(std::move(bytes));
  }
  EXPECT_EQ(step, WalkStep::kEnd) << "the ring must parse from its tail to its write index";
  return records;
}

// A buffer log's handle and storage as the root domain provides them (one
// per process; buffer at most 256 bytes).
struct ProvidedBufferLog {
  ULogHandle handle;
  uint8_t buffer[256];
  ULogReadBlock read_block;
  ULogWriteBlock write_block;
};
inline ProvidedBufferLog& provided_buffer_log() {
  static ProvidedBufferLog provided;
  return provided;
}

// A buffer-log provider (ULogCore_SetBufferLogProvider) that hands out
// provided_buffer_log() with all its storage.
inline int32_t provide_complete_buffer_log(ULogHandle** out, const char* /*name*/, uint32_t size) {
  ProvidedBufferLog& p = provided_buffer_log();
  p.handle.self = &p.handle;
  p.handle.owner = &p.handle;
  p.handle.buffer = p.buffer;
  p.handle.size = size;
  p.handle.mask = size - 1;
  p.handle.read_block = &p.read_block;
  p.handle.write_block = &p.write_block;
  *out = &p.handle;
  return 0;
}

inline uint32_t status_of(const ULogHandle* log) {
  return log->write_block->status;
}

}  // namespace tp::ulog::testing
