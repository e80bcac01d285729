// Many writers and the root domain's drainer on one small ring at once: every
// record is decoded whole, in each writer's order, and the statistics in the
// ring header match what the writers saw exactly.  Also many threads sending
// shrunk messages into the ring and the message RAM trace.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <thread>
#include <vector>

#include "base/byte_order.h"
#include "devaccess/devaccess.h"
#include "diagnostics/ring/diag_ring_test_fixture.h"
#include "platform/rootdomain/dal_dispatcher.h"

namespace {

using tp::testing::RingTest;

constexpr int kWriters = 16;
constexpr uint8_t kCode = 0x7E;
// Payload: code, writer, u32 sequence number, then a pattern of the pair.
constexpr uint32_t kStampBytes = 6;

uint8_t pattern(uint32_t writer, uint32_t seq, uint32_t at) {
  return static_cast<uint8_t>(writer * 31 + seq * 7 + at);
}

// A small deterministic generator per writer.
struct Lcg {
  uint32_t state;
  uint32_t next() { return state = state * 1664525u + 1013904223u; }
};

struct Delivered {
  uint32_t seq;
  uint32_t length;
};

struct WriterLog {
  uint64_t accepted = 0;
  uint64_t accepted_bytes = 0;
  uint64_t dropped = 0;
  uint64_t dropped_bytes = 0;
  std::vector<Delivered> committed;  // in order
};

// Runs |body| on kWriters threads at once, plus the drainer until they end;
// drains what is left at the end.
template <typename Body>
void run_with_drainer(tp::sim::DiagDriver& driver, Body body) {
  std::atomic<int> running{kWriters};
  std::thread drainer([&] {
    while (running.load() > 0) driver.drain();
  });
  std::vector<std::thread> writers;
  for (int w = 0; w < kWriters; ++w) {
    writers.emplace_back([&, w] {
      body(static_cast<uint32_t>(w));
      --running;
    });
  }
  for (std::thread& t : writers) t.join();
  drainer.join();
  driver.drain();
}

class RingStress : public RingTest {
 protected:
  RingStress() : RingTest(8192) {}
  // Each writer keeps going until this many of its records were committed,
  // however many a slow drainer (e.g. under a sanitizer) makes it drop, so
  // the ring laps many times on any machine.
  static constexpr size_t kCommittedPerWriter = 100;
};

TEST_F(RingStress, SixteenWritersAndTheDrainerLoseNothingAndCountExactly) {
  std::vector<WriterLog> logs(kWriters);
  run_with_drainer(driver_, [&](uint32_t w) {
    WriterLog& log = logs[w];
    Lcg random{w + 1};
    // Even writers send messages, odd ones log records: both classes count.
    const uint32_t request_class =
        w % 2 == 0 ? DIAGBUF_ALLOC_REQUEST_MSG : DIAGBUF_ALLOC_REQUEST_LOG;
    for (uint32_t seq = 0; log.committed.size() < kCommittedPerWriter; ++seq) {
      uint32_t length = kStampBytes + random.next() % 300;
      auto* p = static_cast<uint8_t*>(diagbuf_mpd_alloc(kCode, length, 0, request_class, 0, 0));
      if (p == nullptr) {
        ++log.dropped;
        log.dropped_bytes += length;
        std::this_thread::yield();  // lets the drainer make room, so that most records pass
        continue;
      }
      ++log.accepted;
      log.accepted_bytes += length;
      p[1] = static_cast<uint8_t>(w);
      tp::store_le32(p + 2, seq);
      for (uint32_t at = kStampBytes; at < length; ++at) p[at] = pattern(w, seq, at);
      const uint32_t choice = random.next() % 16;
      if (choice == 0) {
        diagbuf_mpd_shorten(p, 0);  // freed: a hole the root domain skips
        continue;
      }
      if (choice < 4 && length > kStampBytes) {
        length = kStampBytes + random.next() % (length - kStampBytes);
        diagbuf_mpd_shorten(p, length);
      }
      diagbuf_mpd_commit(p);
      log.committed.push_back({seq, length});
    }
  });

  std::vector<std::vector<Delivered>> seen(kWriters);
  for (const tp::sim::DiagDrainedPacket& packet : driver_.drained()) {
    const std::vector<uint8_t>& b = packet.payload;
    ASSERT_GE(b.size(), kStampBytes);
    ASSERT_EQ(b[0], kCode);
    ASSERT_LT(b[1], kWriters);
    const uint32_t w = b[1];
    const uint32_t seq = tp::load_le32(b.data() + 2);
    for (uint32_t at = kStampBytes; at < b.size(); ++at) {
      ASSERT_EQ(b[at], pattern(w, seq, at)) << "record " << w << "/" << seq << " is whole";
    }
    seen[w].push_back({seq, static_cast<uint32_t>(b.size())});
  }
  uint64_t totals[2][4] = {};  // [msg, log] × {accepted, bytes, dropped, dropped bytes}
  uint64_t delivered_bytes = 0;
  for (int w = 0; w < kWriters; ++w) {
    const WriterLog& log = logs[w];
    ASSERT_EQ(seen[w].size(), log.committed.size())
        << "writer " << w << ": every committed record, once";
    for (size_t i = 0; i < seen[w].size(); ++i) {
      ASSERT_EQ(seen[w][i].seq, log.committed[i].seq) << "writer " << w << ": in order";
      ASSERT_EQ(seen[w][i].length, log.committed[i].length);
    }
    uint64_t* t = totals[w % 2];
    t[0] += log.accepted;
    t[1] += log.accepted_bytes;
    t[2] += log.dropped;
    t[3] += log.dropped_bytes;
    for (const Delivered& d : log.committed) delivered_bytes += (d.length + 10) & ~3u;
  }
  EXPECT_GT(delivered_bytes, 3u * ring_bytes_) << "the ring must have lapped";
  EXPECT_EQ(hdr_->msg_alloc_count, totals[0][0]);
  EXPECT_EQ(hdr_->msg_alloc_bytes, totals[0][1]);
  EXPECT_EQ(hdr_->msg_drop_count, totals[0][2]);
  EXPECT_EQ(hdr_->msg_drop_bytes, totals[0][3]);
  EXPECT_EQ(hdr_->log_alloc_count, totals[1][0]);
  EXPECT_EQ(hdr_->log_alloc_bytes, totals[1][1]);
  EXPECT_EQ(hdr_->log_drop_count, totals[1][2]);
  EXPECT_EQ(hdr_->log_drop_bytes, totals[1][3]);
  EXPECT_EQ(hdr_->head_with_wrap & DIAGBUF_HEAD_MASK, hdr_->tail) << "everything was consumed";
}

class MessageStress : public RingTest {
 protected:
  MessageStress() : RingTest(16384) {}
  static constexpr uint32_t kMessagesPerWriter = 500;
  static constexpr uint32_t kId = 0xF8006008;  // group 3: subsystem 7, mask 0x8
};

TEST_F(MessageStress, MessagesFromManyThreadsReachTheRingAndTheTraceWhole) {
  enable_messages(7, 0x8);
  // Large enough that the trace does not wrap: every record stays readable.
  std::vector<uint8_t> trace(kWriters * kMessagesPerWriter * 32);
  // The trace stamps from "SystemTimer", reached through the dispatcher.
  tp::sim::install_dal_dispatcher();
  ASSERT_EQ(DALRemoteInit(), DAL_SUCCESS);
  ASSERT_EQ(diag_lsm_f3_trace_init(trace.data(), static_cast<uint32_t>(trace.size())), 1);
  run_with_drainer(driver_, [&](uint32_t w) {
    for (uint32_t seq = 0; seq < kMessagesPerWriter; ++seq) msg_v4_send_3(kId, w, seq, 0x12345);
  });

  std::vector<uint32_t> next_seq(kWriters, 0);
  uint64_t delivered = 0;
  for (const auto& message : drained_messages()) {
    ASSERT_EQ(message.index, 0xC01u);
    ASSERT_EQ(message.args.size(), 3u);
    const uint32_t w = message.args[0];
    ASSERT_LT(w, kWriters);
    ASSERT_GE(message.args[1], next_seq[w]) << "a writer's messages stay in order";
    next_seq[w] = message.args[1] + 1;
    ASSERT_EQ(message.args[2], 0x12345u);
    ++delivered;
  }
  EXPECT_EQ(delivered + hdr_->msg_drop_count, uint64_t{kWriters} * kMessagesPerWriter);
  EXPECT_EQ(hdr_->msg_alloc_count, delivered);

  // Each record: magic, flags (width 3, three arguments, time stamp),
  // index, 6-byte time stamp, 9 argument bytes.
  constexpr uint32_t kRecordBytes = 4 + 2 + 4 + 6 + 9;
  ASSERT_FALSE(f3_trace_wrapped());
  ASSERT_EQ(f3_trace_position(), kWriters * kMessagesPerWriter * kRecordBytes)
      << "every message is traced";
  for (uint32_t at = 0; at < f3_trace_position(); at += kRecordBytes) {
    ASSERT_EQ(tp::load_le32(trace.data() + at), 0xA55A6BB6u) << "record at " << at;
    ASSERT_EQ(tp::load_le16(trace.data() + at + 4), 0x3347u);
    ASSERT_EQ(tp::load_le32(trace.data() + at + 6), 0xC01u);
  }
}

}  // namespace
