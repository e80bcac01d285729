// Shared by the shrunk-message files (msg_v4_*, msg_mask, msg_f3_trace).
#pragma once

#include <atomic>
#include <cstdint>

namespace tp::diag {

// The messages-enabled word: 0 stops every shrunk message at its gate.
extern std::atomic<uint32_t> messages_enabled;

// One message for the RAM trace.
struct TracedMessage {
  uint32_t key;         // the message index, or the id itself when it is outside the valid range
  bool has_row;         // false for an id outside the valid range
  uint32_t row_mask;    // the gating row's subsystem mask
  const uint8_t* args;  // count × width packed argument bytes
  uint32_t count;
  uint32_t width;
};

}  // namespace tp::diag

// Records a message in the RAM trace (sent or not).
void f3_trace_save(const tp::diag::TracedMessage& message);

namespace tp::diag {
// Set once the RAM trace is set up and records: senders test it before they
// build a record.
extern std::atomic<bool> f3_trace_live;
}  // namespace tp::diag

inline bool f3_trace_recording() {
  return tp::diag::f3_trace_live.load(std::memory_order_relaxed);
}
