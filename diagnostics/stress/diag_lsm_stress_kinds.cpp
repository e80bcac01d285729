// The stress kinds without a buffer log: messages, log records and events
// through the shared ring and the event path.
#include <array>
#include <cstdlib>

#include "base/fatal.h"
#include "base/msg_send.h"
#include "diagnostics/event/event_report.h"
#include "diagnostics/lsm/diag_lsm_ulog.h"
#include "diagnostics/msg/msg_ext.h"
#include "diagnostics/stress/diag_lsm_stress_internal.h"

// Produces one iteration's output for a task that has no buffer log, calling the message, log and
// event functions without a log handle. run_ring_kind dispatches in two stages: a kind with a
// nonzero log_length_of is handled as a log record and returns, and the rest go to a second switch
// for messages, events, formatted text and the special cases. The record helpers share one order,
// which is allocate, fill, then commit, submit or free. A failed allocation ends the iteration's
// output without a retry. Kind 15 does not return at all.
ERR_FATAL_SOURCE("Diag_LSM_test")

namespace tp::diag::stress {
namespace {


// These texts end in a newline, unlike their namesakes for the buffer log, and the tests compare
// them exactly.
constexpr msg_sprintf_desc kSprintf1{__LINE__, kSsid, kSsMask, "MSG_SPRINTF_1 Iter %d\n", kFile};
constexpr msg_sprintf_desc kSprintf2{__LINE__, kSsid, kSsMask, "MSG_SPRINTF_2 Iter %d uid %d\n",
                                     kFile};
constexpr msg_sprintf_desc kSprintf3{__LINE__, kSsid, kSsMask,
                                     "MSG_SPRINTF_3 Iter %d uid %d num_iter %d\n", kFile};
constexpr msg_sprintf_desc kSprintf4{__LINE__, kSsid, kSsMask,
                                     "MSG_SPRINTF_4 Iter %d uid %d num_iter %d %s \n", kFile};
constexpr msg_sprintf_desc kSprintf5{__LINE__, kSsid, kSsMask,
                                     "MSG_SPRINTF_5 Iter %d uid %d num_iter %d %s %s \n", kFile};
constexpr msg_sprintf_desc kSprintfFl0{__LINE__, kSsid, kSsMask, "Test MSG_SPRINTF_FL with no arg ",
                                       kFile};
constexpr msg_sprintf_desc kSprintfFl3{__LINE__, kSsid, kSsMask,
                                       "MSG_SPRINTF_FL_3 Iter %d uid %d num_iter %d\n", kFile};
constexpr msg_sprintf_desc kSprintfFl9{
    __LINE__, kSsid, kSsMask,
    "MSG_SPRINTF_FL_9 Iter %d uid %d num_iter %d Iter %d uid %d num_iter %d Iter %d uid %d "
    "num_iter %d \n",
    kFile};

// A log record of the iteration's code and `length` bytes, filled; chained
// with the task's parameter when `chained`.
void log_kind(const Iteration& it, uint32_t length, bool chained) {
  // The two allocators differ only in the chain word attached to the record; filling and
  // committing are the same afterwards.
  log_hdr_type* record = chained ? log_alloc_ex(it.log_code, length, LOG_CHAIN_WORD, it.chain_parameter)
                                 : log_alloc(it.log_code, length);
  if (record == nullptr) return;
  fill_log_record(record, length, it);
  log_commit(record);
}

// A 76-byte log built on the heap and handed whole to the log writer.
void heap_log_kind(const Iteration& it, bool chained) {
  log_hdr_type* record = alloc_heap_log_record(it);
  if (record == nullptr) return;
  // The submit results are ignored, and the free below runs on both paths because the heap block
  // still belongs to this function.
  if (chained) {
    (void)log_submit_ex(record, LOG_CHAIN_WORD, it.chain_parameter);
  } else {
    (void)log_submit(record);
  }
  std::free(record);
}

void random_log_kind(const Iteration& it) {
  // The arithmetic is signed so that short draws fall out below: a remainder of 0 gives -1 and 1
  // gives 0, both dropped, while 8191 gives 8190, the longest record.
  const int length = std::rand() % static_cast<int>(kRandomLogBytes) - 1;
  if (length <= 0) return;
  log_kind(it, static_cast<uint32_t>(length), false);
}

// Allocates, pauses, then frees the record uncommitted, with its lines in
// "DiagLSM_Debug".
void freed_log_kind(const Iteration& it) {
  // The handle is read once, so both debug lines of an iteration go to the same log; the acquire
  // load pairs with a release store of the handle.
  ULogHandle* debug = diag_debug_log_handle.load(std::memory_order_acquire);
  log_hdr_type* record =
      log_alloc_ex(it.log_code, log_length_of(152), LOG_CHAIN_WORD, it.chain_parameter);
  // This line is written even when the allocation failed, so an alloc line with no matching free
  // line can mean that no record was obtained.
  ULog_RealTimePrintf(debug, "log_free stress test alloc iter %d max Iter %d", as_int(it.i),
                      as_int(it.n));
  // The allocation is held across the pause, which keeps its space occupied while other tasks
  // write. The pause also happens without a record, so a failing task does not spin.
  osal_sleep(it.pause_ms, T_MSEC, 1);
  if (record == nullptr) return;
  fill_log_record(record, log_length_of(152), it);
  ULog_RealTimePrintf(debug, "log_free stress test free iter %d max Iter %d", as_int(it.i),
                      as_int(it.n));
  // Freeing takes the place of the commit, so the filled record does not appear in the output.
  log_free(record);
}

void shortened_log_kind(const Iteration& it) {
  constexpr uint32_t kShortened = 140;
  log_hdr_type* record = log_alloc(it.log_code, log_length_of(153));
  if (record == nullptr) return;
  fill_log_record(record, log_length_of(153), it);
  // The record is filled at its full length and then cut to 140 bytes before the commit. What
  // remains is the 12-byte header, i, u and n, and 29 filler words: 12 + 12 + 116.
  log_shorten(record, kShortened);
  log_commit(record);
}

[[noreturn]] void fatal_kind(const Iteration& it) {
  // Ten messages numbered 0 to 9 go out first, so the fatal error comes with fresh traffic just
  // before it.
  for (uint32_t j = 0; j < 10; ++j) msg_v4(0xF8008008, j, it.u, 0u);
  ERR_FATAL("ERR_FATAL Iter %d uid %d num_iter %d \n", it.i, it.u, it.n);
}

void argument_width_kind(const Iteration& it) {
  // The count must equal the array's size, as the pointer alone does not carry it. The temporary
  // array lives until the end of the full expression, which covers the call.
  msg_v4_send_var(0xF8004080, 6,
                  std::array<uint32_t, 6>{0xDD2F1AA0, 0x40250624, it.i, 0xDD2F1AA0, 0x40250624, it.i}
                      .data());
  msg_v4(0xF8004088, 0x12345678u, 0xFFFFFFFFu);
  msg_v4_send_var(0xF8004090, 4,
                  std::array<uint32_t, 4>{it.i, 0xFFFF1234, 0x20000000, 0x40250652}.data());
  msg_v4(0xF8004098, it.i, 0x70267A15u, 0xFFFFF704u);
}

}  // namespace

void run_ring_kind(const Iteration& it, uint8_t kind) {
  const uint32_t i = it.i, u = it.u, n = it.n;
  const uint32_t payload[] = {i, u, n};
  // A nonzero length is what marks a log-record kind. Kind 112 draws its own length, so it is
  // reached in the second switch only while log_length_of returns 0 for it.
  if (const uint32_t length = log_length_of(kind); length != 0) {
    switch (kind) {
      case 72: heap_log_kind(it, false); return;
      case 73: heap_log_kind(it, true); return;
      case 152: freed_log_kind(it); return;
      case 153: shortened_log_kind(it); return;
      case 16: case 40: case 41: case 42: case 43: case 44: case 45: case 46: case 71: case 135:
        log_kind(it, length, false);
        return;
      // Chaining is the default: a new kind given a length is written with the chain parameter
      // unless it is added to the list above.
      default: log_kind(it, length, true); return;  // 53-58, 64, 65, 136
    }
  }
  switch (kind) {
    case 0: msg_v4(0xF8004040); break;
    case 1: msg_v4(0xF8004048, i); break;
    case 2: msg_v4(0xF8004050, i, u); break;
    case 3: msg_v4(0xF8004058, i, u, n); break;
    case 4: msg_v4(0xF8004060, i, u, n, 0u); break;
    case 5: msg_v4(0xF8004068, i, u, n, 0u, 5u); break;
    case 6: msg_v4(0xF8004070, i, u, n, 0u, 0u, 0u); break;
    case 11: msg_v4(0xF8004078, i, u, n); break;
    case 12: msg_v4(0xF8006060, i, u, n); break;
    case 13: msg_v4(0xF8008000, i, u, n); break;
    // No break is needed, since fatal_kind is declared noreturn.
    case 15: fatal_kind(it);
    case 17: (void)event_report(486); break;
    case 18: (void)event_report_payload(487, sizeof payload, payload); break;
    case 69: (void)event_report_ex(486, 1, it.chain_parameter); break;
    case 70: (void)event_report_payload_ex(487, sizeof payload, payload, 1, it.chain_parameter); break;
    case 59: tp::diag::msg_sprintf(kSprintf1, as_int(i)); break;
    case 60: tp::diag::msg_sprintf(kSprintf2, as_int(i), as_int(u)); break;
    case 61: tp::diag::msg_sprintf(kSprintf3, as_int(i), as_int(u), as_int(n)); break;
    case 62: tp::diag::msg_sprintf(kSprintf4, as_int(i), as_int(u), as_int(n), "4"); break;
    case 63: tp::diag::msg_sprintf(kSprintf5, as_int(i), as_int(u), as_int(n), "4", "5"); break;
    case 74: {
      // The format pointer is known only at run time, so this descriptor is built for each call
      // instead of being a constant. It lives on the stack and is gone when the block ends.
      const msg_sprintf_desc writable{__LINE__, kSsid, kSsMask, it.writable_format, kFile};
      ::msg_sprintf(&writable, as_int(i), as_int(u), as_int(n));
      break;
    }
    case 112: random_log_kind(it); break;
    case 121: msg_ext(kSsid, kSsMask, "Test MSG_FL with no arg ", kFile, __LINE__); break;
    case 122:
      // The arguments stay raw words here: the message carries the unexpanded format with 1, 0, 1
      // beside it, whereas the msg_sprintf kinds send finished text.
      msg_ext(kSsid, kSsMask, "MSG_FL_3 Iter %d uid %d num_iter %d\n", kFile, __LINE__, i, u, n);
      break;
    case 123:
      msg_ext(kSsid, kSsMask,
              "MSG_FL_9 Iter %d uid %d num_iter %d Iter %d uid %d num_iter %d Iter %d uid %d "
              "num_iter %d \n",
              kFile, __LINE__, i, u, n, i, u, n, i, u, n);
      break;
    case 124: tp::diag::msg_sprintf(kSprintfFl0); break;
    case 125: tp::diag::msg_sprintf(kSprintfFl3, as_int(i), as_int(u), as_int(n)); break;
    case 126:
      tp::diag::msg_sprintf(kSprintfFl9, as_int(i), as_int(u), as_int(n), as_int(i), as_int(u),
                            as_int(n), as_int(i), as_int(u), as_int(n));
      break;
    case 130: argument_width_kind(it); break;
    // Kinds without an entry, such as 9, produce no output and no error.
    default: break;
  }
}

}  // namespace tp::diag::stress
