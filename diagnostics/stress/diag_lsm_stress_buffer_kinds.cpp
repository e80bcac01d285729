// The stress kinds of a task given a buffer log: messages, log records and
// events written into the test buffer log, and the ring-log prints on it.
#include <array>
#include <cstdint>
#include <cstdlib>

#include "diagnostics/buflog/diagbuffer.h"
#include "diagnostics/buftest/diagbuffer_test_log.h"
#include "diagnostics/stress/diag_lsm_stress_internal.h"

namespace tp::diag::stress {
namespace {

// Turns one iteration of a stress task into the output its kind number selects, with the task's
// log handle passed to the writer. run_buffer_log_kind unpacks i, u and n once, then its switch
// either calls a writer directly or goes through a helper that builds a record or prints a series.
// The record helpers obtain a record, fill it and hand it over, and give up quietly when they get
// none. Chained variants pass 1 together with the iteration's chain parameter, the others 0 with a
// null pointer. Nothing is kept here between iterations except the std::rand sequence behind kind
// 112.
constexpr uint32_t kRandomLogExtra = 23;

// A descriptor holds the line of its own definition, so the output points here and not at the case
// that sends it. The digit in the text is the argument count: i, u and n come first, then strings
// that spell their own position. Kind 63 in iteration 1 of task 0 with one iteration gives
// "MSG_SPRINTF_5 Iter 1 uid 0 num_iter 1 4 5".
constexpr msg_sprintf_desc kSprintf1{__LINE__, kSsid, kSsMask, "MSG_SPRINTF_1 Iter %d", kFile};
constexpr msg_sprintf_desc kSprintf2{__LINE__, kSsid, kSsMask, "MSG_SPRINTF_2 Iter %d uid %d", kFile};
constexpr msg_sprintf_desc kSprintf3{__LINE__, kSsid, kSsMask,
                                     "MSG_SPRINTF_3 Iter %d uid %d num_iter %d", kFile};
constexpr msg_sprintf_desc kSprintf4{__LINE__, kSsid, kSsMask,
                                     "MSG_SPRINTF_4 Iter %d uid %d num_iter %d %s", kFile};
constexpr msg_sprintf_desc kSprintf5{__LINE__, kSsid, kSsMask,
                                     "MSG_SPRINTF_5 Iter %d uid %d num_iter %d %s %s", kFile};
constexpr msg_sprintf_desc kSprintf6{__LINE__, kSsid, kSsMask,
                                     "MSG_SPRINTF_6_EXT Iter %d uid %d num_iter %d %s %s %s", kFile};
constexpr msg_sprintf_desc kSprintf7{
    __LINE__, kSsid, kSsMask, "MSG_SPRINTF_7_EXT Iter %d uid %d num_iter %d %s %s %s %s", kFile};
constexpr msg_sprintf_desc kSprintf8{
    __LINE__, kSsid, kSsMask, "MSG_SPRINTF_8_EXT Iter %d uid %d num_iter %d %s %s %s %s %s", kFile};

void log_kind(const Iteration& it, ULogHandle* log, uint32_t length, bool chained) {
  // The length includes the 12-byte record header, so kind 16 with 524 bytes carries 512 bytes of
  // payload.
  log_hdr_type* record = diagbuffer_log_alloc(log, it.log_code, length, chained ? 1 : 0,
                                              chained ? it.chain_parameter : nullptr);
  if (record == nullptr) return;
  // The fill has to come before the commit, which hands the record over to the log.
  fill_log_record(record, length, it);
  _diagbuffer_log_commit(log, record);
}

void heap_log_kind(const Iteration& it, ULogHandle* log, bool chained) {
  log_hdr_type* record = alloc_heap_log_record(it);
  if (record == nullptr) return;
  (void)diagbuffer_log_write(log, record, chained ? 1 : 0, chained ? it.chain_parameter : nullptr);
  // The heap block stays owned by this function, so it is freed whether or not the write
  // succeeded; the result above is dropped on purpose of pure load.
  std::free(record);
}

// Every kind of ring-log record, on the buffer log.
void ring_log_prints(const Iteration& it, ULogHandle* log) {
  const uint32_t i = it.i, u = it.u, n = it.n;
  const std::array<uint32_t, 3> words = {i, u, n};
  // The parts and the end call belong to a successful begin. With any other result all of them are
  // skipped, so no part lands in the log as a separate print and no end comes without its begin.
  if (ULog_MultipartMsgBegin(log) == 1) {
    // The two %m stand for the two prints that follow; adding or removing a part means changing
    // this format too.
    ULog_RealTimePrintf(log, "Test for Multipart Message strings , %m %m");
    ULog_RealTimePrintf(log, "Multipart Message String 1");
    ULog_RealTimePrintf(log, "Multipart Message String 2");
    ULog_MultipartMsgEnd(log);
  }
  ULog_RealTimePrintf(log, "Realtime printf with 0 args");
  ULog_RealTimePrintf(log, "Realtime printf with 1 args %d", i);
  ULog_RealTimePrintf(log, "Realtime printf with 2 args %d %d", i, u);
  ULog_RealTimePrintf(log, "Realtime printf with 3 args %d %d %d", i, u, n);
  // From the fourth argument on, each literal equals its own position, so a lost or shifted
  // argument shows up in the decoded line.
  ULog_RealTimePrintf(log, "Realtime printf with 4 args %d %d %d %d", i, u, n, 4u);
  ULog_RealTimePrintf(log, "Realtime printf with 5 args %d %d %d %d %d", i, u, n, 4u, 5u);
  ULog_RealTimePrintf(log, "Realtime printf with 6 args %d %d %d %d %d %d", i, u, n, 4u, 5u, 6u);
  ULog_RealTimePrintf(log, "Realtime printf with 7 args %d %d %d %d %d %d %d", i, u, n, 4u, 5u,
                      6u, 7u);
  ULog_RealTimePrintf(log, "Realtime printf with 8 args %d %d %d %d %d %d %d %d", i, u, n, 4u,
                      5u, 6u, 7u, 8u);
  ULog_RealTimePrintf(log, "Realtime printf with 9 args %d %d %d %d %d %d %d %d %d", i, u, n, 4u,
                      5u, 6u, 7u, 8u, 9u);
  ULog_RealTimePrintf(log, "Realtime printf with 10 args %d %d %d %d %d %d %d %d %d %d", i, u, n,
                      4u, 5u, 6u, 7u, 8u, 9u, 10u);
  ULog_RealTimeWords(log, i, u, n);
  // The same three words go out with different size units: 12 bytes here, 3 words in the next
  // call, and 3 elements of 4 bytes in the vector call.
  ULog_RealTimeData(log, sizeof words, words.data());
  ULog_RealTimeWordArray(log, words.size(), words.data(), ULOG_FORMAT_WORDS);
  ULog_RealTimeString(log, "RealTimeString test");
  ULog_RealTimeVector(log, "%i, some text ", sizeof(uint32_t), words.size(), words.data());
  // The iteration fills the high word and the task number the low one: i = 1 and u = 0 print
  // 0x100000000.
  ULog_RealTimePrintf(log, "64 bit data to be logged is 0x%llx",
                      static_cast<unsigned long long>(uint64_t{i} << 32 | u));
  ULog_RealTimePrintf(log, "Example of RealTimePrintf with float arg, %f", 1.5 * i);
}

}  // namespace

void run_buffer_log_kind(const Iteration& it, uint8_t kind, ULogHandle* log) {
  const uint32_t i = it.i, u = it.u, n = it.n;
  const uint32_t payload[] = {i, u, n};
  const void* chain = it.chain_parameter;
  switch (kind) {
    case 0: diagbuffer_msg_send(log, 0xF80040A0, 0, nullptr); break;
    case 1: diagbuffer_msg_send(log, 0xF80040A8, 0, nullptr, i); break;
    case 2: diagbuffer_msg_send(log, 0xF80040B0, 0, nullptr, i, u); break;
    case 3: diagbuffer_msg_send(log, 0xF80040B8, 0, nullptr, i, u, n); break;
    case 4: diagbuffer_msg_send(log, 0xF80040C0, 0, nullptr, i, u, n, 0u); break;
    case 5: diagbuffer_msg_send(log, 0xF80040C8, 0, nullptr, i, u, n, 0u, 5u); break;
    case 6: diagbuffer_msg_send(log, 0xF80040D0, 0, nullptr, i, u, n, 0u, 0u, 0u); break;
    // Kinds 47 to 52 are the message kinds that carry the chain parameter; kinds 0 to 6 above send
    // without it.
    case 47: diagbuffer_msg_send(log, 0xF80040D8, 1, chain); break;
    case 48: diagbuffer_msg_send(log, 0xF80040E0, 1, chain, i); break;
    case 49: diagbuffer_msg_send(log, 0xF80040E8, 1, chain, i, u); break;
    case 50: diagbuffer_msg_send(log, 0xF80040F0, 1, chain, i, u, n); break;
    case 51: diagbuffer_msg_send(log, 0xF80040F8, 1, chain, i, u, n, 0u); break;
    case 52:
      diagbuffer_msg_send(log, 0xF8004100, 1, chain, i, u, n, 0u, 5u, 6u, 7u, 8u, 9u);
      break;
    // The lengths come from log_length_of, so the kinds in these two groups differ only in size
    // and in chaining.
    case 16: case 71: case 135: log_kind(it, log, log_length_of(kind), false); break;
    case 53: case 54: case 55: case 56: case 57: case 58: case 64: case 65: case 136:
      log_kind(it, log, log_length_of(kind), true);
      break;
    case 17: (void)diagbuffer_event_write(log, 486, 0, nullptr, 0, nullptr); break;
    // The payload is the three words i, u and n, 12 bytes; event 486 is written without one.
    case 18: (void)diagbuffer_event_write(log, 487, sizeof payload, payload, 0, nullptr); break;
    case 69: (void)diagbuffer_event_write(log, 486, 0, nullptr, 1, chain); break;
    case 70: (void)diagbuffer_event_write(log, 487, sizeof payload, payload, 1, chain); break;
    case 59: diagbuffer_msg_sprintf(log, 0, nullptr, kSprintf1, as_int(i)); break;
    case 60: diagbuffer_msg_sprintf(log, 0, nullptr, kSprintf2, as_int(i), as_int(u)); break;
    case 61:
      diagbuffer_msg_sprintf(log, 0, nullptr, kSprintf3, as_int(i), as_int(u), as_int(n));
      break;
    case 62:
      diagbuffer_msg_sprintf(log, 0, nullptr, kSprintf4, as_int(i), as_int(u), as_int(n), "4");
      break;
    case 63:
      diagbuffer_msg_sprintf(log, 0, nullptr, kSprintf5, as_int(i), as_int(u), as_int(n), "4", "5");
      break;
    case 66:
      diagbuffer_msg_sprintf(log, 0, nullptr, kSprintf6, as_int(i), as_int(u), as_int(n), "4", "5",
                             "6");
      break;
    case 67:
      diagbuffer_msg_sprintf(log, 0, nullptr, kSprintf7, as_int(i), as_int(u), as_int(n), "4", "5",
                             "6", "7");
      break;
    case 68:
      diagbuffer_msg_sprintf(log, 0, nullptr, kSprintf8, as_int(i), as_int(u), as_int(n), "4", "5",
                             "6", "7", "8");
      break;
    case 72: heap_log_kind(it, log, false); break;
    case 73: heap_log_kind(it, log, true); break;
    case 112: {
      // The result runs from 23 to 8214: a draw of 8191 gives 8214 and a draw of 8192 wraps to 23.
      // The added constant keeps even a remainder of 0 longer than the 12-byte header.
      const auto length =
          static_cast<uint32_t>(std::rand()) % kRandomLogBytes + kRandomLogExtra;
      log_kind(it, log, length, false);
      break;
    }
    case 119: ring_log_prints(it, log); break;
    // A kind found only in the other table, such as 15 or 130, writes nothing here.
    default: break;
  }
}

}  // namespace tp::diag::stress
