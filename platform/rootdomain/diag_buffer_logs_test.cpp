// The drain of a buffer log against a test that plays the domain: records
// written as the domain writes them (header with length 0, body, write
// index, then the commit) and the log emptied as enabling it does, between
// the drain's steps.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/rootdomain/diag_buffer_logs.h"

namespace tp::sim {
namespace {

constexpr uint32_t kLogBytes = 256;

class BufferLogDrain : public ::testing::Test {
 protected:
  void SetUp() override {
    const dak_word words[] = {0, reinterpret_cast<dak_word>(&log_), kLogBytes};
    ASSERT_EQ(logs_.create(words), 0);
    ASSERT_NE(log_, nullptr);
  }

  // Event `id` (format 22, 16 bytes), or with `payload_words` words of
  // payload format 23; the log must have room.
  void write_event(uint16_t id, uint32_t payload_words = 0) {
    const uint32_t length = 16 + 4 * payload_words;
    const uint32_t start = log_->write_block->write;
    ASSERT_LE(start + length - log_->write_block->tail, kLogBytes);
    put(start, payload_words == 0 ? 22u : 23u);
    put(start + 4, id);  // the time stamp
    put(start + 8, 0);
    put(start + 12, id);  // event id, kind 0
    for (uint32_t k = 0; k < payload_words; ++k) put(start + 16 + 4 * k, 0x7E000000 | id);
    log_->write_block->write = start + length;
    put(start, get(start) | length << 16);
  }

  // What enabling the log does: both index blocks zeroed, the bytes left.
  void empty_log() {
    std::memset(log_->read_block, 0, sizeof *log_->read_block);
    std::memset(log_->write_block, 0, sizeof *log_->write_block);
  }

  // Drains and answers the event ids drained so far.
  std::vector<uint16_t> drained_ids() {
    logs_.drain(log_);
    std::vector<uint16_t> ids;
    for (const auto& record : logs_.records(log_)) ids.push_back(record.event_id);
    return ids;
  }

  void put(uint32_t index, uint32_t word) {
    std::memcpy(log_->buffer + (index & log_->mask), &word, 4);
  }
  uint32_t get(uint32_t index) const {
    uint32_t word = 0;
    std::memcpy(&word, log_->buffer + (index & log_->mask), 4);
    return word;
  }

  DiagBufferLogs logs_;
  DiagProvidedHandle* log_ = nullptr;
};

TEST_F(BufferLogDrain, ALogEmptiedWhileARecordIsCopiedIsReadFromItsNewStart) {
  const struct {
    const char* what;
    std::vector<uint16_t> drained_first;  // before the record that is being copied
    uint32_t payload_words;               // of the records written after the emptying
  } cases[] = {
      // Longer records than before: the old read index falls inside one.
      {"read index 48", {1, 2, 3}, 2},
      // Records of the same size: the read index is 0 before and after, and
      // the new header at 0 is the old one.
      {"read index 0", {}, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    logs_.set_copy_hook({});
    empty_log();
    std::vector<uint16_t> expected = drained_ids();
    for (uint16_t id : c.drained_first) write_event(id);
    expected.insert(expected.end(), c.drained_first.begin(), c.drained_first.end());
    ASSERT_EQ(drained_ids(), expected);
    write_event(4);
    write_event(5);
    bool emptied = false;
    logs_.set_copy_hook([&] {
      if (emptied) return;
      emptied = true;
      empty_log();
      for (uint16_t id : {10, 11, 12, 13}) write_event(id, c.payload_words);
    });
    expected.insert(expected.end(), {10, 11, 12, 13});
    EXPECT_EQ(drained_ids(), expected)
        << "the record copied while the log was emptied is lost; every record after is kept";
    EXPECT_EQ(log_->read_block->read, 4 * (16 + 4 * c.payload_words))
        << "the read index must follow the emptied log";
    write_event(14);
    expected.push_back(14);
    EXPECT_EQ(drained_ids(), expected);
  }
  EXPECT_EQ(logs_.errors(), std::vector<std::string>{});
}

TEST_F(BufferLogDrain, ARecordPastTheWriteIndexIsNotDecoded) {
  write_event(1);
  log_->write_block->write = 8;
  EXPECT_EQ(drained_ids(), std::vector<uint16_t>{});
  const std::vector<std::string> errors = logs_.errors();
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_NE(errors[0].find("runs past the write index 8"), std::string::npos) << errors[0];
  EXPECT_EQ(log_->read_block->read, 0u) << "the drain must not move past what it did not take";
}

}  // namespace
}  // namespace tp::sim
