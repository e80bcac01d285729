// The message RAM trace: every shrunk message, sent or not, as a record in a
// circular buffer of this domain, for post-mortem dumps.
//
// Record, continued at the buffer's start when it reaches the end:
//   u32 0xA55A6BB6 | u16 flags | u32 message index (or the id itself when it
//   is outside the valid range) | 6 bytes: low 48 bits of the free-running
//   timer (flags bit 1) | count × width argument bytes (flags bit 0)
// Flags: bit 0 arguments stored, bit 1 time stamp stored, bits 2-3 4 - width,
// bits 4-7 4 (a shrunk message), bits 8-11 count, bits 12-13 3.
//
// Writers reserve their stretch with a compare-and-swap of the position and
// then write it byte by byte without a lock.  Once writers lap the buffer a
// slow writer's bytes may meet a faster one's; the bytes are stored as
// relaxed atomics so that this only garbles the trace, never the program.
#include <atomic>
#include <cstring>

#include "base/byte_order.h"
#include "devaccess/devaccess.h"
#include "diagnostics/lsm/diag_lsm_state.h"
#include "diagnostics/lsm/diag_lsm_ulog.h"
#include "diagnostics/msg/msg_v4.h"
#include "diagnostics/msg/msg_v4_internal.h"
#include "platform/platform.h"

f3_trace_descriptor_type f3_trace_descriptor;
std::atomic<bool> tp::diag::f3_trace_live{false};

namespace {

constexpr uint32_t kMagic = 0xA55A6BB6;
// Configuration constants of the image.  Enable: bit 0 records, bit 3
// records without the mask filter.  Detail: bit 0 stores the arguments, bit 1
// a time stamp, bits 3-7 are the filter's mask bits.
constexpr uint8_t kEnable = 0x01;
constexpr uint8_t kDetail = 0xFF;
constexpr uint32_t kFixedBytes = 10;
constexpr uint32_t kStampBytes = 6;
constexpr uint16_t kKindShrunk = 4;

// The buffer and its length are stored only until the trace is set up;
// writers read them only after `initialised` (acquire).  Set-up runs when a
// usable buffer is handed over, so writers never need to run it.
std::atomic<uint8_t*> buffer{nullptr};
std::atomic<uint32_t> length{0};
uint32_t position = 0;  // next write; accessed atomically (compare-and-swap)
std::atomic<uint8_t> wrapped{0};
std::atomic<uint8_t> initialised{0};
uint32_t init_once = 0;    // 0 -> 1 by the thread that sets the trace up
uint32_t attach_once = 0;  // 0 -> 1 by the single attempt to attach the timer
std::atomic<bool> timer_attached{false};
DalDeviceHandle* system_timer = nullptr;  // kept for the life of the domain

// The time stamps come from the free-running counter behind "SystemTimer";
// without the device the trace records nothing.
bool attach_system_timer() {
  return DAL_StringDeviceAttach("SystemTimer", &system_timer) == DAL_SUCCESS &&
         system_timer != nullptr;
}

std::atomic_ref<uint32_t> position_ref() {
  return std::atomic_ref<uint32_t>(position);
}

// The one-time set-up; 1 when this call made it.
int set_up() {
  if (velo_atomic_compare_and_set(&init_once, 0, 1) == 0) return 0;
  position_ref().store(0, std::memory_order_relaxed);
  wrapped.store(0, std::memory_order_relaxed);
  f3_trace_descriptor.zero = 0;
  f3_trace_descriptor.self = &f3_trace_descriptor.zero;
  std::memset(f3_trace_descriptor.name, 0, sizeof f3_trace_descriptor.name);
  std::strncpy(f3_trace_descriptor.name, "ZORAP", sizeof f3_trace_descriptor.name - 1);
  std::memset(buffer.load(std::memory_order_relaxed), 0, length.load(std::memory_order_relaxed));
  if (velo_atomic_compare_and_set(&attach_once, 0, 1) != 0) {
    timer_attached.store(attach_system_timer(), std::memory_order_relaxed);
  }
  // Pairs with the writers' acquire: the cleared buffer before any record.
  initialised.store(1, std::memory_order_release);
  tp::diag::f3_trace_live.store((kEnable & 0x1) != 0 && timer_attached.load(),
                                std::memory_order_relaxed);
  return 1;
}

// Writes bytes from a reserved position on, wrapping at the buffer's end.
class TraceWriter {
 public:
  TraceWriter(uint8_t* buffer, uint32_t length, uint32_t at)
      : buffer_(buffer), length_(length), at_(at) {}
  void put(const uint8_t* bytes, uint32_t count) {
    for (uint32_t i = 0; i < count; ++i) {
      std::atomic_ref<uint8_t>(buffer_[at_]).store(bytes[i], std::memory_order_relaxed);
      at_ = at_ + 1 == length_ ? 0 : at_ + 1;
    }
  }
  void put_le(uint64_t value, uint32_t bytes) {
    uint8_t le[8];
    tp::store_le64(le, value);
    put(le, bytes);
  }

 private:
  uint8_t* buffer_;
  uint32_t length_;
  uint32_t at_;
};

}  // namespace

int diag_lsm_f3_trace_init(void* trace_buffer, uint32_t trace_length) {
  // A trace that is set up keeps its buffer: records already reserved would
  // otherwise land outside the new one.
  if (trace_buffer != nullptr && initialised.load(std::memory_order_acquire) == 0) {
    buffer.store(static_cast<uint8_t*>(trace_buffer), std::memory_order_relaxed);
    length.store(trace_length, std::memory_order_relaxed);
  }
  int result = 0;
  if (trace_buffer == nullptr || trace_length == 0) {
    diag_lsm_errors_printf("diag_lsm_f3_trace_init -Invalid F3 buffer 0x%x length %d bytes",
                           tp::address_word(trace_buffer), trace_length);
  } else {
    result = set_up();
  }
  // Installs the time source unless it is installed already.
  diag_lsm_time_api_init();
  return result;
}

void f3_trace_save(const tp::diag::TracedMessage& message) {
  if (message.key == 0 || (kEnable & 0x1) == 0) return;
  if ((kEnable & 0x8) == 0 && message.has_row && (message.row_mask & (kDetail >> 3)) == 0) return;
  // The trace is set up when its buffer is handed over; until then (and
  // while it is being set up) nothing is recorded.
  if (initialised.load(std::memory_order_acquire) == 0) return;
  if (!timer_attached.load(std::memory_order_relaxed)) return;
  uint8_t* const trace = buffer.load(std::memory_order_relaxed);
  const uint32_t trace_length = length.load(std::memory_order_relaxed);
  const bool with_args = (kDetail & 0x1) != 0;
  const bool with_stamp = (kDetail & 0x2) != 0;
  const uint32_t arg_bytes = message.count * message.width;
  const uint32_t size = kFixedBytes + (with_stamp ? kStampBytes : 0) + (with_args ? arg_bytes : 0);
  // A record longer than the buffer would overwrite itself.
  if (size > trace_length) return;

  uint32_t at = 0;
  uint32_t next = 0;
  do {
    at = position_ref().load(std::memory_order_relaxed);
    next = at + size;
    if (next >= trace_length) next -= trace_length;
  } while (velo_atomic_compare_and_set(&position, at, next) == 0);
  if (next <= at) wrapped.store(1, std::memory_order_relaxed);

  const uint16_t flags = static_cast<uint16_t>((with_args ? 0x1 : 0) | (with_stamp ? 0x2 : 0) |
                                               (4 - message.width) << 2 | kKindShrunk << 4 |
                                               message.count << 8 | 3u << 12);
  TraceWriter out(trace, trace_length, at);
  out.put_le(kMagic, 4);
  out.put_le(flags, 2);
  out.put_le(message.key, 4);
  if (with_stamp) out.put_le(velo_timer_get_ticks(), kStampBytes);
  if (with_args) out.put(message.args, arg_bytes);
}

uint32_t f3_trace_position() {
  return position_ref().load(std::memory_order_relaxed);
}

bool f3_trace_wrapped() {
  return wrapped.load(std::memory_order_relaxed) != 0;
}
