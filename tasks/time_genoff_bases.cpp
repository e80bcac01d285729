// The local copy of the public time bases and the queries on it.
//
// Each base is a sequence lock kept by the update thread alone: the
// sequence is odd while a store is under way.  A reader takes no lock: it
// retries while the sequence is odd or moved during its read, so it never
// combines the fields of two updates.  Fields are stored with release after
// the odd sequence and loaded with acquire before the second sequence load:
// a reader that sees any field of a newer store also sees the sequence
// move.  (No standalone fences: the thread sanitizer does not model them;
// on x86 and Arm64 these orders cost no more than the fences.)
#include <cstring>

#include "base/fatal.h"
#include "base/msg_send.h"
#include "base/qword.h"
#include "platform/platform.h"
#include "tasks/time_genoff.h"
#include "tasks/time_genoff_internal.h"

ERR_FATAL_SOURCE("time_genoff")

std::atomic<uint8_t> time_genoff_initialized{0};

namespace {

constexpr uint32_t kMsgBadUnit = 0xF8014018;

struct BaseEntry {
  std::atomic<uint32_t> sequence{0};
  std::atomic<uint64_t> value{0};
  std::atomic<uint64_t> update_word{0};
  std::atomic<uint8_t> kind{0};
  std::atomic<uint64_t> offset{0};  // time-stamp format
};

BaseEntry g_public_bases[TIME_GENOFF_PUBLIC_BASES];
// Bases the domain keeps for itself; none in this system.
BaseEntry* const g_private_bases[TIME_GENOFF_PRIVATE_BASES] = {};

// What a reader sees of one base, all from the same update.
struct BaseSnapshot {
  uint64_t value;
  uint8_t kind;
  uint64_t offset;
  uint64_t ticks;  // the counter read inside the same window
};

// The entry of a base id; null for a well-formed private id past the
// private table, which the queries treat as absent.
BaseEntry* find_base(uint32_t base) {
  if (base < TIME_GENOFF_PUBLIC_BASES) return &g_public_bases[base];
  if (base <= TIME_GENOFF_PRIVATE_ID_BASE) ERR_FATAL("base=%d is incorrect", base);
  const uint32_t id = base - TIME_GENOFF_PRIVATE_ID_BASE;
  const uint32_t index = id & 0xFF;
  if ((id >> 8) != (TIME_GENOFF_PRIVATE_CHECK ^ index)) {
    ERR_FATAL("Private base=%d is incorrect", base);
  }
  if (index >= TIME_GENOFF_PRIVATE_BASES) return nullptr;
  if (g_private_bases[index] == nullptr) ERR_FATAL("Private base=%d is incorrect", base);
  return g_private_bases[index];
}

// A consistent snapshot; `ticks` is read inside the window so a stamp
// computed from it belongs to that update.
BaseSnapshot read_base(const BaseEntry& entry, bool caller_ticks, uint64_t ticks) {
  for (;;) {
    const uint32_t before = entry.sequence.load(std::memory_order_acquire);
    if ((before & 1) != 0) continue;
    BaseSnapshot snapshot{entry.value.load(std::memory_order_acquire),
                          entry.kind.load(std::memory_order_acquire),
                          entry.offset.load(std::memory_order_acquire),
                          caller_ticks ? ticks : velo_timer_get_ticks()};
    if (entry.sequence.load(std::memory_order_relaxed) == before) return snapshot;
  }
}

time_type stamp_of(const BaseSnapshot& base) {
  time_type stamp = 0;
  switch (base.kind) {
    case TIME_GENOFF_KIND_ADD:
      stamp = base.offset;
      time_add_timetick(&stamp, base.ticks);
      break;
    case TIME_GENOFF_KIND_SUBTRACT:
      time_add_timetick(&stamp, base.ticks);
      time_stamp_sub(&stamp, &base.offset);
      break;
    default:
      time_add_timetick(&stamp, base.ticks);
      break;
  }
  return stamp;
}

bool ready() { return time_genoff_initialized.load(std::memory_order_acquire) != 0; }

uint64_t read_value(uint32_t base) {
  return read_base(g_public_bases[base], true, 0).value;
}

// A get into a u64 value.
int get_scalar(time_genoff_args_type* request) {
  time_genoff_get_stamp(request);
  auto* value = static_cast<uint64_t*>(request->value);
  switch (request->unit) {
    case TIME_UNIT_USEC: time_stamp_to_us(value); break;
    case TIME_UNIT_MSEC: time_stamp_to_ms(value); break;
    case TIME_UNIT_SECS: *value = time_stamp_to_secs(*value); break;
    default: break;
  }
  return TIME_GENOFF_SUCCESS;
}

int get_calendar(const time_genoff_args_type* request) {
  uint64_t seconds = 0;
  time_genoff_args_type nested{};
  nested.base = request->base;
  nested.value = &seconds;
  nested.unit = TIME_UNIT_SECS;
  nested.operation = TIME_GENOFF_OP_GET;
  nested.root_parameter = request->root_parameter;
  get_scalar(&nested);
  time_secs_to_julian(seconds, static_cast<time_julian_type*>(request->value));
  return TIME_GENOFF_SUCCESS;
}

}  // namespace

namespace tp::time_genoff {

void store_update(const time_genoff_update_type& update) {
  BaseEntry* entry = find_base(update.base);
  if (entry == nullptr) return;
  uint32_t offset_words[2];
  std::memcpy(offset_words, update.offset, sizeof offset_words);
  const uint64_t offset = (static_cast<uint64_t>(offset_words[1]) << 32) | offset_words[0];

  const uint32_t sequence = entry->sequence.load(std::memory_order_relaxed);
  entry->sequence.store(sequence + 1, std::memory_order_relaxed);
  entry->value.store(update.value, std::memory_order_release);
  entry->offset.store(offset, std::memory_order_release);
  entry->kind.store(update.kind, std::memory_order_release);
  entry->update_word.store(update.update_word, std::memory_order_release);
  entry->sequence.store(sequence + 2, std::memory_order_release);
}

}  // namespace tp::time_genoff

void time_genoff_get_stamp(time_genoff_args_type* request) {
  auto* value = static_cast<uint64_t*>(request->value);
  if (!ready()) {
    *value = 0;
    return;
  }
  const BaseEntry* entry = find_base(request->base);
  if (entry == nullptr) {
    *value = 0;
    return;
  }
  const bool caller_ticks = request->marker == TIME_GENOFF_TICKS_MARKER;
  *value = stamp_of(read_base(*entry, caller_ticks, request->ticks));
}

int time_genoff_operate(time_genoff_args_type* request) {
  if (request == nullptr || request->value == nullptr) return TIME_GENOFF_INVALID_REQUEST;
  if ((request->operation & TIME_GENOFF_OP_GET) != 0) {
    switch (request->unit) {
      case TIME_UNIT_STAMP:
      case TIME_UNIT_USEC:
      case TIME_UNIT_MSEC:
      case TIME_UNIT_SECS:
        return get_scalar(request);
      case TIME_UNIT_CALENDAR:
        return get_calendar(request);
      default:
        tp::diag::msg_v4(kMsgBadUnit, request->unit);
        return TIME_GENOFF_INVALID_REQUEST;
    }
  }
  if ((request->operation & TIME_GENOFF_OP_SET) != 0) {
    return velo_dak_handle_invoke(tp::time_genoff::g_handle.load(std::memory_order_acquire),
                                  tp::time_genoff::TIME_GENOFF_METHOD_SET, request);
  }
  return TIME_GENOFF_INVALID_REQUEST;
}

int time_get(time_type* stamp) {
  if (stamp == nullptr) return 0;
  if (!ready()) {
    *stamp = 0;
    return 0;
  }
  // One snapshot of base 1 decides and, when its value is set, answers.
  BaseSnapshot base = read_base(g_public_bases[TIME_GENOFF_BASE_PRIMARY], false, 0);
  if (base.value == 0) base = read_base(g_public_bases[TIME_GENOFF_BASE_FALLBACK], false, 0);
  *stamp = stamp_of(base);
  return 0;
}

uint8_t time_genoff_get_offset(uint32_t base, qword offset) {
  const BaseEntry* entry = find_base(base);
  if (entry == nullptr) {
    qw_set(offset, 0, 0);
    return 0;
  }
  const BaseSnapshot snapshot = read_base(*entry, true, 0);
  qw_set(offset, static_cast<uint32_t>(snapshot.offset >> 32),
         static_cast<uint32_t>(snapshot.offset));
  return snapshot.kind;
}

uint64_t time_genoff_get_base_value(uint32_t n) {
  return n < TIME_GENOFF_PUBLIC_BASES ? read_value(n) : 0;
}
