// The ring side of the diagnostics decoder: the slot walker and the packets
// that travel in slots (shrunk messages, chained log-record parameters).
#include <algorithm>
#include <atomic>
#include <cstdarg>
#include <cstdio>

#include "platform/rootdomain/diag_decode.h"
#include "platform/rootdomain/diag_decode_bytes.h"
#include "platform/report.h"

namespace tp::sim::diag {
namespace {

using bytes::format;
using bytes::le16;
using bytes::le32;

constexpr uint8_t kTrailer0 = 0xDE;
constexpr uint8_t kTrailer1 = 0xAD;
// A slot's header-length byte may hold just this value or 4; committed_slot refuses others.
constexpr uint8_t kHeaderLengthUnset = 0xFF;
constexpr uint8_t kHeaderLengthLogRecord = 4;
constexpr uint32_t kChainPlain = 0;
constexpr uint32_t kChainHeader = 1;
constexpr uint32_t kChainBody = 2;

constexpr uint8_t kCodeShrunkMessage = 0x99;
constexpr uint8_t kCodeLogRecord = 0x10;
// Code, time-stamp type, width and count, drops, 8-byte time stamp, 4-byte index, two database id
// bytes: 4 + 8 + 4 + 2 = 18.
constexpr size_t kShrunkHeaderBytes = 18;
constexpr uint32_t kShrunkMaxArgs = 9;
// Message ids run from 0xF8000000 up to 0xF801E000, eight ids per index.
constexpr uint32_t kShrunkIndexLimit = 0x1E000 >> 3;

constexpr size_t kChainV1Bytes = 8;
constexpr size_t kChainV2Bytes = 38;
constexpr size_t kChainV2NameAt = 14;
// The name field is the last 24 bytes (38 - 14), so 23 characters leave room for the terminating
// NUL.
constexpr size_t kChainV2NameMax = 23;

// The slot's header word and length, published together by the writer.
uint32_t load_slot_word(uint8_t* data, uint32_t index) {
  // The acquire load keeps the payload reads that follow from moving ahead of it. atomic_ref needs
  // a 4-aligned word, which is why walk_ring refuses unaligned areas and positions.
  return std::atomic_ref<uint32_t>(*reinterpret_cast<uint32_t*>(data + index))
      .load(std::memory_order_acquire);
}

// Zero still takes one byte. decode_shrunk_message uses this to insist on the narrowest width.
uint32_t width_needed(uint32_t value) {
  if (value <= 0xFF) return 1;
  if (value <= 0xFFFF) return 2;
  if (value <= 0xFFFFFF) return 3;
  return 4;
}

// Positions run over two laps, 0 up to 2 * size, so tail == head means empty while a full ring has
// them one size apart. With size 64, position 112 is index 48 of the second lap. The head is fixed
// for the whole walk.
class Walker {
 public:
  Walker(uint8_t* data, uint32_t size, uint32_t head) : data_(data), size_(size), head_(head) {}

  // Bytes from position p up to the head.
  uint32_t ahead(uint32_t p) const { return head_ >= p ? head_ - p : head_ + 2 * size_ - p; }
  uint32_t index(uint32_t p) const { return p < size_ ? p : p - size_; }
  // Testing for equality is enough because walk_ring refuses slots that run past the lap or the
  // head: 112 + 16 = 128 becomes 0 for size 64.
  uint32_t advance(uint32_t p, uint32_t n) const { return p + n == 2 * size_ ? 0 : p + n; }

  // Checks a committed slot at index whose word is `word`, with `room` bytes
  // up to the head; fills view (without position) or answers an error.
  std::string committed_slot(uint32_t at, uint32_t word, uint32_t room, SlotView* view) const {
    // The low half of the word is the header, the high half the payload length.
    const auto header = static_cast<uint16_t>(word);
    const uint32_t length = word >> 16;
    const uint32_t bytes = slot_bytes(length);
    if (length == 0) return format("slot at %u has an empty payload", at);
    // These two bounds come before any byte behind the word is read, so a corrupt length cannot
    // lead outside the area or past the head.
    if (bytes > size_ - at) return format("slot at %u (%u bytes) runs past the end of the lap", at, bytes);
    if (bytes > room) return format("slot at %u (%u bytes) runs past the head", at, bytes);
    // The 7 is the 4-byte word, two trailer bytes and the header-length byte. A 20-byte payload in
    // a 28-byte slot leaves 28 - 20 - 7 = 1 byte of padding.
    if (slot_padding(header) != bytes - length - 7) {
      return format("slot at %u: padding %u, expected %u", at, slot_padding(header), bytes - length - 7);
    }
    const std::span<const uint8_t> slot(data_ + at, bytes);
    if (slot[4 + length] != kTrailer0 || slot[5 + length] != kTrailer1) {
      return format("slot at %u: trailer %02x %02x, expected de ad", at, slot[4 + length], slot[5 + length]);
    }
    const uint8_t header_length = slot[6 + length];
    if (header_length != kHeaderLengthUnset && header_length != kHeaderLengthLogRecord) {
      return format("slot at %u: header-length byte 0x%02x", at, header_length);
    }
    // A stream bit above the low three does not count here: the mask must have at least one of
    // those three set.
    if ((slot_streams(header) & 0x7) == 0) return format("slot at %u goes to no stream", at);
    *view = SlotView{0, at, bytes, header, slot.subspan(4, length), header_length, {}};
    return {};
  }

  // A committed slot at position p: a plain packet or a chained pair.
  std::string packet(uint32_t p, uint32_t word, SlotView* view) const {
    const uint32_t at = index(p);
    if (std::string error = committed_slot(at, word, ahead(p), view); !error.empty()) return error;
    // committed_slot knows just the index and leaves position 0, so the lap-aware position is
    // filled in here.
    view->position = p;
    const uint32_t chain = slot_chain(view->header);
    const uint32_t version = slot_version(view->header);
    if (chain == kChainPlain) {
      return version == 0 ? std::string() : format("plain slot at %u has chain version %u", at, version);
    }
    // A good body is consumed together with its parameter slot below, so a walk that lands on one
    // has met a broken pair.
    if (chain == kChainBody) return format("chained body at %u has no parameter slot", at);
    if (chain != kChainHeader || (version != 1 && version != 2)) {
      return format("slot at %u: chain %u version %u", at, chain, version);
    }
    if (view->payload[0] != kCodeLogRecord) return format("parameter slot at %u is not a log record", at);
    // The body must follow in the same lap, directly behind the parameter slot: a 16-byte
    // parameter slot at 8 puts the body at 24.
    const uint32_t body_at = at + view->bytes;
    const uint32_t room = ahead(p) - view->bytes;
    // Four bytes must remain before the head and the end of the lap, or the body's word could not
    // be loaded.
    if (room < 4 || body_at + 4 > size_) return format("parameter slot at %u has no body", at);
    const uint32_t body_word = load_slot_word(data_, body_at);
    // A committed parameter slot vouches for its body, so an unfinished body is an error here, not
    // a reason to wait as in walk_ring.
    if (slot_status(static_cast<uint16_t>(body_word)) != kSlotCommitted) {
      return format("parameter slot at %u is committed before its body", at);
    }
    SlotView body{};
    if (std::string error = committed_slot(body_at, body_word, room, &body); !error.empty()) return error;
    if (slot_chain(body.header) != kChainBody || slot_version(body.header) != version) {
      return format("slot at %u does not continue the chain at %u", body_at, at);
    }
    // The pair is handed on as one view: header and payload from the body, place from the
    // parameter slot, and the bytes of both (16 + 24 = 40), so that one advance passes the two.
    body.position = p;
    body.index = at;
    body.bytes += view->bytes;
    body.chain_parameter = view->payload;
    *view = body;
    return {};
  }

 private:
  uint8_t* data_;
  uint32_t size_;
  uint32_t head_;
};

}  // namespace

// Visits slots from tail to head and stops at the head, at a slot still being written, or at the
// first error. The returned tail lies behind the last visited slot, so a later walk can resume
// there. The views' spans point into the ring itself; a visitor that keeps the bytes past their
// reuse must copy them.
RingWalk walk_ring(uint8_t* data, uint32_t size, uint32_t tail, uint32_t head,
                   const SlotVisitor& visit) {
  RingWalk walk{tail, 0, {}};
  // The upper limit keeps 2 * size, and with it every position, within 32 bits.
  if (data == nullptr || size == 0 || size % 4 != 0 || size > 0x7FFFFFFC ||
      reinterpret_cast<uintptr_t>(data) % 4 != 0) {
    walk.error = format("ring of %u bytes is not a 4-aligned area of whole words", size);
    return walk;
  }
  if (tail >= 2 * size || head >= 2 * size || tail % 4 != 0 || head % 4 != 0) {
    walk.error = format("tail %u or head %u is not a word position below %u", tail, head, 2 * size);
    return walk;
  }
  const Walker walker(data, size, head);
  uint32_t p = tail;
  while (p != head) {
    const uint32_t at = walker.index(p);
    const uint32_t word = load_slot_word(data, at);
    const auto header = static_cast<uint16_t>(word);
    const uint32_t status = slot_status(header);
    // Not an error: the slot is reserved but its content is not published yet, and nothing behind
    // it may be visited before it.
    if (status == kSlotAllocated) break;
    SlotView view{p, at, 0, header, {}, 0, {}};
    SlotKind kind = SlotKind::kPacket;
    if (status == kSlotWrapMarker) {
      kind = SlotKind::kWrapMarker;
      // The marker has no length of its own; it gives up the rest of the lap. At index 48 of 64
      // that is 16 bytes.
      view.bytes = size - at;
    } else if (status == kSlotHole) {
      kind = SlotKind::kHole;
      // A hole's length leaves out its own word: 12 in the high half makes 16 bytes.
      view.bytes = 4 + (word >> 16);
      if (view.bytes % 4 != 0 || view.bytes > size - at) {
        walk.error = format("hole at %u (%u bytes) is not whole words inside the lap", at, view.bytes);
      }
    } else if (status == kSlotCommitted) {
      walk.error = walker.packet(p, word, &view);
    } else {
      walk.error = format("slot at %u has status %u", at, status);
    }
    // Markers and holes meet the head check here for the first time. An earlier error is kept,
    // since it is the more exact one.
    if (walk.error.empty() && view.bytes > walker.ahead(p)) {
      walk.error = format("slot at %u (%u bytes) runs past the head", at, view.bytes);
    }
    // Leaving before the visit and the advance keeps the tail in front of the bad slot.
    if (!walk.error.empty()) break;
    visit(kind, view);
    ++walk.visited;
    p = walker.advance(p, view.bytes);
    walk.tail = p;
  }
  return walk;
}

// Fields are filled before they are checked, so a failed result can hold rejected values; callers
// must test ok() first.
Decoded<ShrunkMessage> decode_shrunk_message(std::span<const uint8_t> payload) {
  Decoded<ShrunkMessage> out;
  if (payload.size() < kShrunkHeaderBytes) {
    out.error = format("shrunk message of %zu bytes is shorter than its header", payload.size());
    return out;
  }
  ShrunkMessage& m = out.value;
  m.timestamp_type = payload[1];
  // One byte holds both numbers: 0x21 is width 2 with one argument.
  m.width = payload[2] >> 4;
  const uint32_t count = payload[2] & 0xFu;
  m.drops = payload[3];
  m.timestamp = bytes::le64(payload, 4);
  m.index = le32(payload, 12);
  m.database_id_byte15 = payload[16];
  m.database_id_byte14 = payload[17];
  if (payload[0] != kCodeShrunkMessage) {
    out.error = format("command code 0x%02x is not a shrunk message", payload[0]);
  } else if (m.timestamp_type != 0) {
    out.error = format("time-stamp type %u", m.timestamp_type);
  } else if (m.width < 1 || m.width > 4 || count > kShrunkMaxArgs) {
    // The count nibble can reach 15, so it needs its own limit.
    out.error = format("width %u, %u arguments", m.width, count);
  } else if (payload.size() != kShrunkHeaderBytes + count * m.width) {
    out.error = format("%zu bytes for %u arguments of width %u", payload.size(), count, m.width);
  } else if (m.index >= kShrunkIndexLimit) {
    out.error = format("message index 0x%x is out of range", m.index);
  }
  if (!out.ok()) return out;
  // Starting at 1 means a message without arguments must state width 1.
  uint32_t widest = 1;
  for (uint32_t i = 0; i < count; ++i) {
    uint32_t value = 0;
    for (uint32_t b = 0; b < m.width; ++b) {
      // Arguments are little-endian: bytes 34 12 give 0x1234.
      value |= static_cast<uint32_t>(payload[kShrunkHeaderBytes + i * m.width + b]) << (8 * b);
    }
    m.args.push_back(value);
    widest = std::max(widest, width_needed(value));
  }
  if (widest != m.width) out.error = format("width %u, but the widest argument needs %u", m.width, widest);
  return out;
}

Decoded<ChainParameter> decode_chain_parameter(std::span<const uint8_t> payload) {
  Decoded<ChainParameter> out;
  ChainParameter& c = out.value;
  // The size is compared first, so payload[1] is not read from a shorter payload.
  const bool v1 = payload.size() == kChainV1Bytes && payload[1] == 1;
  const bool v2 = payload.size() == kChainV2Bytes && payload[1] == 2;
  if ((!v1 && !v2) || payload[0] != kCodeLogRecord || payload[2] != 0 || payload[3] != 0) {
    out.error = format("chain parameter of %zu bytes: %s", payload.size(), bytes::hex(payload, 8).c_str());
    return out;
  }
  c.version = payload[1];
  if (v1) {
    c.word = le32(payload, 4);
    return out;
  }
  const size_t name_length = payload[4];
  if (payload[5] != 0 || !bytes::all_zero(payload, 6, kChainV2NameAt)) {
    out.error = "chain parameter: bytes 5-13 are not zero";
  } else if (name_length > kChainV2NameMax || payload[kChainV2NameAt + name_length] != 0) {
    // The length is bounded before it is used as an index; at 23 the terminator is byte 37, the
    // last one.
    out.error = format("chain parameter: log name of %zu bytes is not terminated there", name_length);
  } else {
    c.log_name.assign(reinterpret_cast<const char*>(payload.data() + kChainV2NameAt), name_length);
    // A NUL inside means the stated length is longer than the real name.
    if (c.log_name.find('\0') != std::string::npos) out.error = "chain parameter: log name holds a NUL";
  }
  return out;
}

// Expects a non-empty payload for packets, which committed_slot ensures for walked slots. Decoding
// errors become part of the text.
std::string describe_slot(SlotKind kind, const SlotView& slot) {
  if (kind == SlotKind::kHole) return format("hole of %u bytes", slot.bytes);
  if (kind == SlotKind::kWrapMarker) return format("wrap marker (%u bytes unused)", slot.bytes);
  if (!slot.chain_parameter.empty()) {
    const auto parameter = decode_chain_parameter(slot.chain_parameter);
    if (!parameter.ok()) return "malformed " + parameter.error;
    const std::string tag = parameter.value.version == 1
                                ? format("word 0x%x", parameter.value.word)
                                : "log \"" + bytes::escaped(parameter.value.log_name) + "\"";
    // The body is a whole log record: decoded as a plain one, with its chain.
    return describe_log_record(slot.payload, slot_streams(slot.header)) + " (chained, " + tag + ")";
  }
  if (slot.payload[0] == kCodeShrunkMessage) {
    const auto message = decode_shrunk_message(slot.payload);
    if (!message.ok()) return "malformed " + message.error;
    std::string args;
    for (uint32_t arg : message.value.args) args += format("%s0x%x", args.empty() ? "" : " ", arg);
    return format("msg index=0x%x ts=%llu drops=%u args=[%s]", message.value.index,
                  static_cast<unsigned long long>(message.value.timestamp), message.value.drops,
                  args.c_str());
  }
  if (slot.payload[0] == 0x79) {
    const auto message = decode_extended_message(slot.payload);
    if (!message.ok()) return "malformed " + message.error;
    return format("ext ssid=%u line=%u ts=%llu drops=%u \"%s\" %s%s", message.value.ssid,
                  message.value.line, static_cast<unsigned long long>(message.value.timestamp),
                  message.value.drops, bytes::escaped(message.value.text).c_str(),
                  bytes::escaped(message.value.file).c_str(),
                  message.value.args.empty() ? "" : format(" (%zu raw args)", message.value.args.size()).c_str());
  }
  if (slot.payload[0] == 0x10) return describe_log_record(slot.payload, slot_streams(slot.header));
  return format("packet 0x%02x streams=0x%x %zu bytes: %s", slot.payload[0],
                slot_streams(slot.header), slot.payload.size(), bytes::hex(slot.payload, 24).c_str());
}

namespace bytes {

std::string format(const char* fmt, ...) {
  va_list args;
  va_start(args, fmt);
  va_list again;
  // The first vsnprintf, which measures, uses up args; the second needs its own copy.
  va_copy(again, args);
  const int length = vsnprintf(nullptr, 0, fmt, args);
  va_end(args);
  // One extra byte takes the NUL that vsnprintf writes and pop_back then removes. A failed
  // measurement ends as an empty string.
  std::string text(length > 0 ? static_cast<size_t>(length) + 1 : 1, '\0');
  vsnprintf(text.data(), text.size(), fmt, again);
  va_end(again);
  text.pop_back();
  return text;
}

std::string escaped(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    char printable[4];
    // The returned length is passed on, so printable needs no terminator; \x01 fills all four
    // characters.
    out.append(printable, escape_control(c, printable));
  }
  return out;
}

// Cuts off after max_bytes and marks the cut with " ...".
std::string hex(std::span<const uint8_t> b, size_t max_bytes) {
  std::string out;
  for (size_t i = 0; i < b.size() && i < max_bytes; ++i) out += format(i ? " %02x" : "%02x", b[i]);
  if (b.size() > max_bytes) out += " ...";
  return out;
}

}  // namespace bytes
}  // namespace tp::sim::diag
